// The production log reader on simdjson's on-demand parser. Each line is parsed in place
// (the caller leaves kLogLinePadding bytes after it); the object's fields are walked once,
// in the order written, the ones the report uses read and every other value skipped
// without being converted. After the object nothing but blanks may follow.
#include <simdjson.h>

#include <utility>

#include "log_record.h"

namespace fwu::tool {
namespace {

namespace od = simdjson::ondemand;

static_assert(kLogLinePadding >= simdjson::SIMDJSON_PADDING);

// A nullable text value: null gives none, a string its text, anything else an error.
bool NullableText(od::value value, std::optional<std::string_view>* out) {
  bool null = false;
  if (value.is_null().get(null) != simdjson::SUCCESS) return false;
  if (null) {
    out->reset();
    return true;
  }
  std::string_view text;
  if (value.get_string().get(text) != simdjson::SUCCESS) return false;
  *out = text;
  return true;
}

class SimdjsonReader : public LogRecordReader {
 public:
  bool Read(std::string_view line, LogRecord* record) override {
    *record = LogRecord{};
    od::document document;
    if (parser_.iterate(line.data(), line.size(), line.size() + kLogLinePadding).get(document) !=
        simdjson::SUCCESS) {
      return false;
    }
    od::object object;
    if (document.get_object().get(object) != simdjson::SUCCESS) return false;
    // A key may come more than once: as with nlohmann-json the last one counts, so each
    // field's verdict is kept and judged after the walk.
    enum Field {
      kTime,
      kStation,
      kResult,
      kDryRun,
      kDuration,
      kPath,
      kStage,
      kFailure,
      kSerial,
      kUuid,
      kFields
    };
    bool seen[kFields] = {};
    bool bad[kFields] = {};
    std::string_view result;
    for (auto field_result : object) {
      od::field field;
      if (std::move(field_result).get(field) != simdjson::SUCCESS) return false;
      std::string_view key;
      if (field.unescaped_key().get(key) != simdjson::SUCCESS) return false;
      od::value value = field.value();
      if (key == "time") {
        seen[kTime] = true;
        bad[kTime] = value.get_string().get(record->time) != simdjson::SUCCESS;
      } else if (key == "station") {
        seen[kStation] = true;
        bad[kStation] = value.get_string().get(record->station) != simdjson::SUCCESS;
      } else if (key == "result") {
        seen[kResult] = true;
        bad[kResult] = value.get_string().get(result) != simdjson::SUCCESS ||
                       (result != "success" && result != "failure" && result != "started");
      } else if (key == "dry_run") {
        bool null = false;
        record->dry_run = false;
        bad[kDryRun] = value.is_null().get(null) != simdjson::SUCCESS ||
                       (!null && value.get_bool().get(record->dry_run) != simdjson::SUCCESS);
      } else if (key == "duration_ms") {
        bool null = false;
        uint64_t duration = 0;
        record->duration_ms.reset();
        bad[kDuration] = value.is_null().get(null) != simdjson::SUCCESS ||
                         (!null && value.get_uint64().get(duration) != simdjson::SUCCESS);
        if (!null && !bad[kDuration]) record->duration_ms = duration;
      } else if (key == "device_path") {
        bad[kPath] = !NullableText(value, &record->device_path);
      } else if (key == "stage") {
        record->has_stage = true;
        bad[kStage] = !NullableText(value, &record->stage);
      } else if (key == "failure") {
        bad[kFailure] = !NullableText(value, &record->failure);
      } else if (key == "serial") {
        bad[kSerial] = !NullableText(value, &record->serial);
      } else if (key == "uuid") {
        bad[kUuid] = !NullableText(value, &record->uuid);
      }
      // Any other field is skipped by the next step of the loop.
    }
    if (!seen[kTime] || !seen[kStation] || !seen[kResult]) return false;
    for (bool b : bad) {
      if (b) return false;
    }
    record->success = result == "success";
    record->started = result == "started";
    // The whole line is the object: the iterator stands at the end of the input.
    const char* after = nullptr;
    return document.current_location().get(after) == simdjson::OUT_OF_BOUNDS;
  }
  const char* name() const override { return "simdjson"; }

 private:
  od::parser parser_;  // its string buffer holds the unescaped texts the views point into
};

}  // namespace

std::unique_ptr<LogRecordReader> MakeSimdjsonLogRecordReader() {
  return std::make_unique<SimdjsonReader>();
}

std::unique_ptr<LogRecordReader> MakeLogRecordReader() {
  return MakeSimdjsonLogRecordReader();
}

}  // namespace fwu::tool
