// The production log reader on nlohmann-json: the whole line is parsed into a value, then
// the fields are looked up. Used by the Windows build; natively it is the comparison for
// the simdjson reader (scripts/bench-report).
#include <nlohmann/json.hpp>

#include "log_record.h"

namespace fwu::tool {
namespace {

using Json = nlohmann::json;

// A nullable text field: absent or null gives none; another type makes the line no record.
bool OptionalText(const Json& object, const char* key, std::optional<std::string_view>* out) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  *out = it->get_ref<const std::string&>();
  return true;
}

bool RequiredText(const Json& object, const char* key, std::string_view* out) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return false;
  *out = it->get_ref<const std::string&>();
  return true;
}

class NlohmannReader : public LogRecordReader {
 public:
  bool Read(std::string_view line, LogRecord* record) override {
    record->Clear();
    // nlohmann-json would skip a byte order mark, simdjson does not: one is dropped only at
    // the start of a file (ReadLog), so that both builds judge every other line alike.
    if (line.starts_with("\xEF\xBB\xBF")) return false;
    // nlohmann-json ends its input at a NUL byte; JSON has none, so the line is no record.
    if (line.find('\0') != std::string_view::npos) return false;
    value_ = Json::parse(line.begin(), line.end(), nullptr, false);
    if (!value_.is_object()) return false;
    std::string_view result;
    if (!RequiredText(value_, "time", &record->time) ||
        !RequiredText(value_, "station", &record->station) ||
        !RequiredText(value_, "result", &result)) {
      return false;
    }
    if (result == "success") {
      record->success = true;
    } else if (result == "started") {
      record->started = true;
    } else if (result != "failure") {
      return false;
    }
    if (const auto it = value_.find("dry_run"); it != value_.end() && !it->is_null()) {
      if (!it->is_boolean()) return false;
      record->dry_run = it->get<bool>();
    }
    if (const auto it = value_.find("duration_ms"); it != value_.end() && !it->is_null()) {
      // nlohmann-json keeps a number written with a minus sign as signed: -0 is 0, as
      // simdjson reads it.
      if (!it->is_number_integer() || (!it->is_number_unsigned() && it->get<int64_t>() < 0)) {
        return false;
      }
      record->duration_ms = it->get<uint64_t>();
    }
    if (const auto it = value_.find("tags"); it != value_.end() && !it->is_null()) {
      if (!it->is_object()) return false;
      // The object keeps one value per key, the last given, sorted by key.
      for (auto tag = it->cbegin(); tag != it->cend(); ++tag) {
        if (!tag->is_string()) return false;
        record->tags.emplace_back(tag.key(), tag->get_ref<const std::string&>());
      }
    }
    record->has_stage = value_.contains("stage");
    return OptionalText(value_, "device_path", &record->device_path) &&
           OptionalText(value_, "stage", &record->stage) &&
           OptionalText(value_, "failure", &record->failure) &&
           OptionalText(value_, "serial", &record->serial) &&
           OptionalText(value_, "uuid", &record->uuid) &&
           OptionalText(value_, "port", &record->port) &&
           OptionalText(value_, "attempt", &record->attempt);
  }
  const char* name() const override { return "nlohmann-json"; }

 private:
  Json value_;  // holds the texts the record's views point into
};

}  // namespace

std::unique_ptr<LogRecordReader> MakeNlohmannLogRecordReader() {
  return std::make_unique<NlohmannReader>();
}

}  // namespace fwu::tool
