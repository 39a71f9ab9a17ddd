// File and argument helpers of fwtool: whole-file reads with one-line errors, writes that
// replace their target only when complete, and numbers as the command line writes them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fwu::tool {

// Largest file fwtool reads whole: far beyond any SPI NOR flash, small enough to hold.
inline constexpr uint64_t kMaxFileSize = 256u * 1024 * 1024;

std::filesystem::path ToPath(std::u16string_view text);
// The path as UTF-8 text, for reports and messages.
std::string DisplayPath(const std::filesystem::path& path);

// The whole file. Throws ToolError(kExitBadFile) when it is missing, a folder, unreadable
// or larger than kMaxFileSize.
std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& path);

// A name beside `target` that nothing uses yet: ".<name>.fwtool-<random>" in its folder.
std::filesystem::path TemporarySibling(const std::filesystem::path& target);

// Writes `bytes` into a temporary file beside `target` and renames it over `target`, so
// that `target` is either untouched or complete. Throws ToolError(kExitBadFile).
void WriteFileByRename(const std::filesystem::path& target, const std::vector<uint8_t>& bytes);

// Writes `bytes` to a new file `path` (for files inside a folder still being built).
// Throws ToolError(kExitBadFile).
void WriteNewFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// A number written as 0x hexadecimal (0X too) or plain decimal, at most `max`. Throws
// ToolError(kExitUsage) naming `what` (the option) otherwise.
uint32_t ParseNumber(std::u16string_view text, uint32_t max, std::string_view what);

}  // namespace fwu::tool
