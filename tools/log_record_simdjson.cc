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
    bool have_time = false, have_station = false, have_result = false;
    for (auto field_result : object) {
      od::field field;
      if (std::move(field_result).get(field) != simdjson::SUCCESS) return false;
      std::string_view key;
      if (field.unescaped_key().get(key) != simdjson::SUCCESS) return false;
      od::value value = field.value();
      if (key == "time" || key == "station" || key == "result") {
        std::string_view text;
        if (value.get_string().get(text) != simdjson::SUCCESS) return false;
        if (key == "time") {
          record->time = text;
          have_time = true;
        } else if (key == "station") {
          record->station = text;
          have_station = true;
        } else if (text == "success" || text == "failure") {
          record->success = text == "success";
          have_result = true;
        } else {
          return false;
        }
      } else if (key == "dry_run") {
        bool null = false;
        if (value.is_null().get(null) != simdjson::SUCCESS) return false;
        record->dry_run = false;
        if (!null && value.get_bool().get(record->dry_run) != simdjson::SUCCESS) return false;
      } else if (key == "duration_ms") {
        bool null = false;
        if (value.is_null().get(null) != simdjson::SUCCESS) return false;
        record->duration_ms.reset();
        if (!null) {
          uint64_t duration = 0;
          if (value.get_uint64().get(duration) != simdjson::SUCCESS) return false;
          record->duration_ms = duration;
        }
      } else if (key == "device_path") {
        if (!NullableText(value, &record->device_path)) return false;
      } else if (key == "stage") {
        record->has_stage = true;
        if (!NullableText(value, &record->stage)) return false;
      } else if (key == "failure") {
        if (!NullableText(value, &record->failure)) return false;
      } else if (key == "serial") {
        if (!NullableText(value, &record->serial)) return false;
      } else if (key == "uuid") {
        if (!NullableText(value, &record->uuid)) return false;
      }
      // Any other field is skipped by the next step of the loop.
    }
    // The whole line is the object: the iterator stands at the end of the input.
    const char* after = nullptr;
    if (document.current_location().get(after) != simdjson::OUT_OF_BOUNDS) return false;
    return have_time && have_station && have_result;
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
