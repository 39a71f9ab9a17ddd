// One line of a production log, read as a record: the few fields `fwtool log report` uses.
// Two implementations of the one reader: simdjson's DOM parser (natively; it validates and
// reads a line at several hundred MB/s) and nlohmann-json (header-only, for the Windows
// build, where Debian ships no simdjson library). MakeLogRecordReader picks the build's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace fwu::tool {

// Every line handed to a reader must have this many readable bytes after its end (their
// contents do not matter): simdjson reads ahead in blocks.
inline constexpr size_t kLogLinePadding = 64;

// The fields of a record. The views stay valid until the reader's next Read.
struct LogRecord {
  std::string_view time;     // as written, e.g. "2026-12-21T09:30:15.123Z"
  std::string_view station;  // the station's name
  bool success = false;      // "result": "success" (else "failure" or "started")
  bool started = false;      // "result": "started": an update began, its verdict's record follows
  bool dry_run = false;      // absent: false
  std::optional<std::string_view> device_path;
  // Records written before the field existed have no "stage" key at all; a success has
  // "stage": null.
  bool has_stage = false;
  std::optional<std::string_view> stage;
  std::optional<std::string_view> failure;
  std::optional<std::string_view> serial;
  std::optional<std::string_view> uuid;
  std::optional<uint64_t> duration_ms;
  std::optional<std::string_view> port;     // the port's label, or none
  std::optional<std::string_view> attempt;  // the update's UUID, the same in its started record
  // "tags": key and value, sorted by key, one per key (the last when a key is given twice);
  // empty when absent or null.
  std::vector<std::pair<std::string_view, std::string_view>> tags;

  // The value of tag `key`, or none.
  std::optional<std::string_view> Tag(std::string_view key) const;
  // Every field back to its default, the tags' storage kept for the next line.
  void Clear();
};

// Sorts `tags` by key, keeping of each key only its last value: the readers' common order
// whatever order a line wrote them in.
void NormalizeTags(std::vector<std::pair<std::string_view, std::string_view>>* tags);

// A line is a record when it is valid JSON throughout (every value checked, the ones the
// report skips too; blanks around the value and nothing else; a number beyond a double's
// range is refused), one object whose "time", "station" and "result" ("success",
// "failure" or "started") are strings, and whose other fields this reader knows have their types:
// "dry_run" a boolean, "duration_ms" a whole number of 0 or more (-0 is 0), the text fields
// (also "port" and "attempt") strings, "tags" an object whose values are all strings, each of
// these also null except "time", "station" and "result". Unknown fields are skipped. A key
// given twice counts with its last value.
class LogRecordReader {
 public:
  virtual ~LogRecordReader() = default;
  // Reads `line` (no line end) into `record`; false when it is not a record.
  // `line.data() + line.size()` must be followed by kLogLinePadding readable bytes.
  virtual bool Read(std::string_view line, LogRecord* record) = 0;
  // "simdjson" or "nlohmann-json".
  virtual const char* name() const = 0;
};

// The reader of this build: simdjson where the build has it, else nlohmann-json.
std::unique_ptr<LogRecordReader> MakeLogRecordReader();
// The nlohmann-json reader, in every build (for comparison and the fuzz target).
std::unique_ptr<LogRecordReader> MakeNlohmannLogRecordReader();
// The simdjson reader; null in a build without simdjson.
std::unique_ptr<LogRecordReader> MakeSimdjsonLogRecordReader();

}  // namespace fwu::tool
