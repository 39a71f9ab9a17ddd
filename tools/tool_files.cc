#include "tool_files.h"

#include <fstream>
#include <random>
#include <system_error>

#include "fwtool.h"
#include "platform/text.h"
#include "report.h"
#include "sim/number.h"
#include "whole_file.h"

namespace fwu::tool {

namespace fs = std::filesystem;

static_assert(kMaxFileSize == 256u << 20);  // as the message says

fs::path ToPath(std::u16string_view text) {
  return fs::path(std::u16string(text));
}

std::string DisplayPath(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::vector<uint8_t> ReadWholeFile(const fs::path& path) {
  WholeFile file = tool::ReadWholeFile(path, kMaxFileSize);
  if (!file.contents) throw ToolError(kExitBadFile, DisplayPath(path) + ": " + file.problem);
  return std::vector<uint8_t>(file.contents->begin(), file.contents->end());
}

fs::path TemporarySibling(const fs::path& target) {
  std::random_device random;
  for (;;) {
    const std::string suffix = Format(".fwtool-%08x", static_cast<unsigned>(random()));
    std::u8string name = u8".";
    name.append(target.filename().u8string());
    fs::path candidate = target.parent_path() / name;
    candidate += suffix;
    std::error_code error;
    if (!fs::exists(fs::symlink_status(candidate, error))) return candidate;
  }
}

void WriteNewFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) {
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
  }
  if (!out) throw ToolError(kExitBadFile, DisplayPath(path) + ": cannot be written");
}

void WriteFileByRename(const fs::path& target, const std::vector<uint8_t>& bytes) {
  std::error_code error;
  if (fs::is_directory(target, error)) {
    throw ToolError(kExitBadFile, DisplayPath(target) + ": is a folder, not a file");
  }
  const fs::path temporary = TemporarySibling(target);
  try {
    WriteNewFile(temporary, bytes);
  } catch (const ToolError&) {
    fs::remove(temporary, error);
    throw ToolError(kExitBadFile, DisplayPath(target) + ": cannot be written");
  }
  fs::rename(temporary, target, error);
  if (error) {
    const std::string reason = error.message();
    fs::remove(temporary, error);
    throw ToolError(kExitBadFile, DisplayPath(target) + ": cannot be written: " + reason);
  }
}

uint32_t ParseNumber(std::u16string_view text, uint32_t max, std::string_view what) {
  // The rule device.ini itself follows, so a number means the same on both.
  const std::string shown = Utf8FromUtf16(text);
  uint64_t value = 0;
  if (!fwsim::ParseNumber(shown, UINT64_MAX, &value)) {
    throw ToolError(kExitUsage,
                    Format("%.*s: '%s' is not a number (write 0x hexadecimal or plain decimal)",
                           static_cast<int>(what.size()), what.data(), shown.c_str()));
  }
  if (value > max) {
    throw ToolError(kExitUsage,
                    Format("%.*s: %s is too large (at most 0x%X)", static_cast<int>(what.size()),
                           what.data(), shown.c_str(), max));
  }
  return static_cast<uint32_t>(value);
}

}  // namespace fwu::tool
