/*
 * Turns command-line text into paths and numbers, reads small files whole, and replaces files by
 * way of a temporary sibling. A TargetWriter checks its target, creates the sibling, takes the
 * writes, then commits and renames in Install, so the target keeps its old content until the
 * rename. Failures surface as ToolError, with kExitBadFile for files and kExitUsage for numbers.
 */
#include "tool_files.h"

#include <random>
#include <system_error>

#include "fwtool.h"
#include "platform/text.h"
#include "report.h"
#include "sim/number.h"

namespace fwu::tool {

namespace fs = std::filesystem;

fs::path ToPath(std::u16string_view text) {
  return fs::path(std::u16string(text));
}

std::string DisplayPath(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::vector<uint8_t> ReadWholeFile(const fs::path& path, uint64_t max_size,
                                   std::string_view too_large) {
  const std::unique_ptr<InputFile> file = InputFile::Open(path);
  const uint64_t size = file->size();
  if (size > max_size) {
    throw ToolError(kExitBadFile, DisplayPath(path) + ": " + std::to_string(size) + " bytes is " +
                                      std::string(too_large));
  }
  // The spare byte exposes a file that grew after opening: one opened at 512 bytes then yields
  // 513, and one that shrank yields fewer than 512. An empty file still asks for one byte and gets
  // 0.
  std::vector<uint8_t> bytes(static_cast<size_t>(size) + 1);
  const size_t got = file->Read(bytes.data(), bytes.size());
  if (got != size) {
    throw ToolError(kExitBadFile, DisplayPath(path) + ": changed while being read");
  }
  bytes.resize(got);
  return bytes;
}

// Only looks for a free name and reserves nothing, so the caller must create it in a way that
// fails if it has been taken since.
fs::path TemporarySibling(const fs::path& target) {
  std::random_device random;
  for (;;) {
    const std::string name = Format(".fwtool-%08x%08x.tmp", static_cast<unsigned>(random()),
                                    static_cast<unsigned>(random()));
    fs::path candidate = target.parent_path() / name;
    if (KindOf(candidate) == PathKind::kMissing) return candidate;
  }
}

void CheckReplaceable(const fs::path& target) {
  switch (KindOf(target)) {
    case PathKind::kMissing:
    case PathKind::kRegularFile:
      return;
    case PathKind::kFolder:
      throw ToolError(kExitBadFile, DisplayPath(target) + ": is a folder, not a file");
    case PathKind::kOther:
      throw ToolError(kExitBadFile, DisplayPath(target) +
                                        ": is not a regular file (a link, FIFO or device); "
                                        "fwtool does not replace it");
  }
}

TargetWriter::TargetWriter(fs::path target) : target_(std::move(target)) {
  CheckReplaceable(target_);
  // Created exclusively: a name taken meanwhile fails, and another is tried.
  for (int attempt = 0;; ++attempt) {
    temporary_ = TemporarySibling(target_);
    try {
      file_ = OutputFile::Create(temporary_, target_);
      return;
    } catch (const ToolError&) {
      // If nothing exists under the temporary name, the failure was not a collision and a new name
      // would not help. Attempts 0 to 3 allow four creations in all.
      if (attempt >= 3 || KindOf(temporary_) == PathKind::kMissing) throw;
    }
  }
}

void TargetWriter::Install() {
  // Until Commit succeeds, the OutputFile removes the temporary file itself. Afterwards the file
  // stays, so the handler below has to delete it when the check or the rename fails.
  file_->Commit();
  try {
    // The target may have become something else meanwhile: still never replace that.
    CheckReplaceable(target_);
    ReplaceByRename(temporary_, target_);
  } catch (const ToolError&) {
    std::error_code error;
    // The error_code overload keeps a failed removal from replacing the error being rethrown.
    fs::remove(temporary_, error);
    throw;
  }
}

void WriteNewFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  const std::unique_ptr<OutputFile> file = OutputFile::Create(path);
  file->Write(bytes.data(), bytes.size());
  file->Commit();
}

namespace {

// The command line's number syntax, whatever the value: "0x"/"0X" and hexadecimal digits,
// or decimal digits.
bool IsNumberText(std::string_view text) {
  bool hex = false;
  // A bare "0x" keeps its prefix and then fails at the 'x', which is no decimal digit.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    hex = true;
    text.remove_prefix(2);
  }
  if (text.empty()) return false;
  for (char c : text) {
    const bool digit = c >= '0' && c <= '9';
    const bool hex_letter = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit && !(hex && hex_letter)) return false;
  }
  return true;
}

}  // namespace

uint32_t ParseNumber(std::u16string_view text, uint32_t max, std::string_view what) {
  // The rule device.ini itself follows, so a number means the same on both.
  const std::string shown = Utf8FromUtf16(text);
  uint64_t value = 0;
  // Parsing against the 64-bit limit separates syntax from range: with `max` 0xFFFF, "0x10000"
  // parses as 65536 and is reported as too large.
  const bool parsed = fwsim::ParseNumber(shown, UINT64_MAX, &value);
  if (!parsed && !IsNumberText(shown)) {
    throw ToolError(kExitUsage,
                    Format("%.*s: '%s' is not a number (write 0x hexadecimal or plain decimal)",
                           static_cast<int>(what.size()), what.data(), shown.c_str()));
  }
  // Text that failed to parse but has number syntax, such as a digit string beyond 64 bits, ends
  // here too.
  if (!parsed || value > max) {
    throw ToolError(kExitUsage,
                    Format("%.*s: %s is too large (at most 0x%X)", static_cast<int>(what.size()),
                           what.data(), shown.c_str(), max));
  }
  return static_cast<uint32_t>(value);
}

}  // namespace fwu::tool
