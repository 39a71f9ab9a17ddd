// The one whole-file read of fwtool, its tests and the end-to-end runner.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace fwu::tool {

struct WholeFile {
  std::optional<std::string> contents;  // the file's bytes; empty when it could not be read
  // Why not, one phrase to follow "<path>: " ("no such file", "is a folder, not a file",
  // "cannot read: <reason>", "cannot be opened", "<n> bytes is too large (at most <m>
  // MiB)", "changed or failed while being read"); empty on success.
  std::string problem;
};

// Reads the file at `path` whole, refusing one larger than `max_size` bytes.
WholeFile ReadWholeFile(const std::filesystem::path& path, uintmax_t max_size = UINTMAX_MAX);

}  // namespace fwu::tool
