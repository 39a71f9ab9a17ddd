// File and argument helpers of fwtool: whole small files with one-line errors, writes that
// replace their target only when complete, and numbers as the command line writes them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tool_system.h"

namespace fwu::tool {

std::filesystem::path ToPath(std::u16string_view text);
// The path as UTF-8 text, for reports and messages.
std::string DisplayPath(const std::filesystem::path& path);

// The whole file, at most `max_size` bytes. Throws ToolError(kExitBadFile) when it is
// missing, not a regular file, unreadable (with the system's reason), or larger: then the
// message is "<name>: <size> bytes is <too_large>".
std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& path, uint64_t max_size,
                                   std::string_view too_large);

// A name beside `target` that nothing uses yet: ".fwtool-<random>.tmp" in its folder. Its
// length does not depend on the target's, so it fits wherever the target's name fits.
std::filesystem::path TemporarySibling(const std::filesystem::path& target);

// Throws ToolError(kExitBadFile) unless `target` is missing or a regular file: fwtool never
// replaces a folder, a symbolic link, a FIFO or a device.
void CheckReplaceable(const std::filesystem::path& target);

// A new file beside `target` under a temporary name, with the permissions of `target` when
// it exists; Install renames it over `target` once complete. A TargetWriter dropped
// without Install leaves nothing behind.
class TargetWriter {
 public:
  explicit TargetWriter(std::filesystem::path target);
  void Write(const uint8_t* data, size_t length) { file_->Write(data, length); }
  void Install();

 private:
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  std::unique_ptr<OutputFile> file_;
};

// Writes `bytes` to a new file `path` (for files inside a folder still being built).
// Throws ToolError(kExitBadFile) with the system's reason.
void WriteNewFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// A number written as 0x hexadecimal (0X too) or plain decimal, at most `max`. Throws
// ToolError(kExitUsage) naming `what` (the option) otherwise: "not a number" for any other
// text, "too large" for a number above `max`, however many digits it has.
uint32_t ParseNumber(std::u16string_view text, uint32_t max, std::string_view what);

}  // namespace fwu::tool
