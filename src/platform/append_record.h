// The production log's append rule, shared by the platforms: a record always starts on a
// line of its own, and a record that cannot be written whole leaves nothing behind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fwu {

// The file operations one append needs, as a platform does them on its open file.
class AppendTarget {
 public:
  virtual ~AppendTarget() = default;
  // The file's length now; nullopt for what has none (a pipe).
  virtual std::optional<uint64_t> Length() = 0;
  // The byte at `offset`; nullopt when it cannot be read (a file opened for writing only).
  virtual std::optional<char> ByteAt(uint64_t offset) = 0;
  // Writes `bytes` with one write at the file's end. False, with the system's reason in
  // `error`, when not all of them were written.
  virtual bool Write(std::string_view bytes, std::string* error) = 0;
  // Flushes what was written to the disk. False, with the reason in `error`, on failure.
  virtual bool Flush(std::string* error) = 0;
  // Cuts the file back to `length` bytes (and flushes that). False when it cannot.
  virtual bool Truncate(uint64_t length) = 0;
};

// Appends `record` to `target` in one write. A file whose last byte is not '\n', or one
// that `line_open` says may end in the middle of a line, gets a '\n' first, in the same
// write. When the write or the flush fails the file is cut back to its length before the
// append; where that cannot be done (or the file has no length), `line_open` is set so that
// the next append starts on a new line. False, with the reason in `error`, when the record
// was not written.
bool AppendRecord(AppendTarget& target, std::string_view record, bool* line_open,
                  std::string* error);

}  // namespace fwu
