// The production log reader on simdjson's DOM parser. Each line is parsed in place (the
// caller leaves kLogLinePadding bytes after it) and validated whole, as nlohmann-json does:
// a line with any malformed value, used by the report or not, is no record. Then the
// object's fields are walked once, in the order written, and the ones the report uses read.
//
// simdjson refuses some valid JSON that nlohmann-json takes (integers beyond 64 bits,
// nesting deeper than 1024): a line simdjson cannot parse is handed to the nlohmann-json
// reader, so that both builds judge every line alike. Such lines are rare (torn or blank
// lines, mostly), and cheap to read twice.
#include <simdjson.h>

#include "log_record.h"

namespace fwu::tool {
namespace {

namespace dom = simdjson::dom;

static_assert(kLogLinePadding >= simdjson::SIMDJSON_PADDING);

// A nullable text value: null gives none, a string its text, anything else an error.
bool NullableText(dom::element value, std::optional<std::string_view>* out) {
  if (value.is_null()) {
    out->reset();
    return true;
  }
  std::string_view text;
  if (value.get_string().get(text) != simdjson::SUCCESS) return false;
  *out = text;
  return true;
}

// An object of string values; its pairs in the order written (NormalizeTags sorts them).
bool Tags(dom::element value, std::vector<std::pair<std::string_view, std::string_view>>* out) {
  dom::object object;
  if (value.get_object().get(object) != simdjson::SUCCESS) return false;
  for (const dom::key_value_pair tag : object) {
    std::string_view text;
    if (tag.value.get_string().get(text) != simdjson::SUCCESS) return false;
    out->emplace_back(tag.key, text);
  }
  return true;
}

class SimdjsonReader : public LogRecordReader {
 public:
  bool Read(std::string_view line, LogRecord* record) override {
    record->Clear();
    // simdjson would refuse a byte order mark as well; this is the nlohmann-json reader's
    // own rule, kept here so that such a line is never handed over.
    if (line.starts_with("\xEF\xBB\xBF")) return false;
    dom::element root;
    const simdjson::error_code error = parser_.parse(line.data(), line.size(), false).get(root);
    // A blank line is no JSON to either library.
    if (error == simdjson::EMPTY) return false;
    if (error != simdjson::SUCCESS) return fallback_->Read(line, record);
    dom::object object;
    if (root.get_object().get(object) != simdjson::SUCCESS) return false;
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
      kPort,
      kAttempt,
      kTags,
      kFields
    };
    bool seen[kFields] = {};
    bool bad[kFields] = {};
    std::string_view result;
    for (const dom::key_value_pair field : object) {
      const std::string_view key = field.key;
      const dom::element value = field.value;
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
        record->dry_run = false;
        bad[kDryRun] =
            !value.is_null() && value.get_bool().get(record->dry_run) != simdjson::SUCCESS;
      } else if (key == "duration_ms") {
        // A whole number of 0 or more: simdjson's integers either way (-0 is a signed 0),
        // never one written as a fraction or with an exponent.
        uint64_t duration = 0;
        record->duration_ms.reset();
        bad[kDuration] = !value.is_null() && value.get_uint64().get(duration) != simdjson::SUCCESS;
        if (!value.is_null() && !bad[kDuration]) record->duration_ms = duration;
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
      } else if (key == "port") {
        bad[kPort] = !NullableText(value, &record->port);
      } else if (key == "attempt") {
        bad[kAttempt] = !NullableText(value, &record->attempt);
      } else if (key == "tags") {
        record->tags.clear();
        bad[kTags] = !value.is_null() && !Tags(value, &record->tags);
      }
    }
    if (!seen[kTime] || !seen[kStation] || !seen[kResult]) return false;
    for (bool b : bad) {
      if (b) return false;
    }
    NormalizeTags(&record->tags);
    record->success = result == "success";
    record->started = result == "started";
    return true;
  }
  const char* name() const override { return "simdjson"; }

 private:
  dom::parser parser_;  // its string buffer holds the unescaped texts the views point into
  const std::unique_ptr<LogRecordReader> fallback_ = MakeNlohmannLogRecordReader();
};

}  // namespace

std::unique_ptr<LogRecordReader> MakeSimdjsonLogRecordReader() {
  return std::make_unique<SimdjsonReader>();
}

std::unique_ptr<LogRecordReader> MakeLogRecordReader() {
  return MakeSimdjsonLogRecordReader();
}

}  // namespace fwu::tool
