// The production log reader and report on any bytes as a log file: every line through both
// JSON readers, which must agree on every line (whether it is a record at all and, when it
// is, every field); then the whole report through the line reader, in every output form,
// whose figures must add up.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "fuzz_support.h"
#include "log_record.h"
#include "log_report.h"
#include "tool_system.h"

namespace {

using fwu::fuzz::Require;
using fwu::tool::LogRecord;
using fwu::tool::LogRecordReader;

// The input as a file.
class MemoryInput : public fwu::tool::InputFile {
 public:
  MemoryInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint64_t size() const override { return size_; }
  // Sequential reads go through ReadAt and move the position by what was copied, so it never
  // passes the end; once there, the result is 0.
  size_t Read(uint8_t* buffer, size_t length) override {
    const size_t n = ReadAt(at_, buffer, length);
    at_ += n;
    return n;
  }
  size_t ReadAt(uint64_t offset, uint8_t* buffer, size_t length) const override {
    // Checked first because the subtraction below would wrap for an offset past the end. With 10
    // bytes, a read of 4 at offset 8 gives 2 and one at offset 10 gives 0.
    if (offset >= size_) return 0;
    const size_t n = std::min<size_t>(length, size_ - static_cast<size_t>(offset));
    std::memcpy(buffer, data_ + offset, n);
    return n;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// A field that is not compared here can differ between the readers unnoticed, so a new field of
// the record has to be added to this list.
bool SameRecord(const LogRecord& a, const LogRecord& b) {
  return a.time == b.time && a.station == b.station && a.success == b.success &&
         a.started == b.started && a.dry_run == b.dry_run && a.device_path == b.device_path &&
         a.has_stage == b.has_stage && a.stage == b.stage && a.failure == b.failure &&
         a.serial == b.serial && a.uuid == b.uuid && a.duration_ms == b.duration_ms &&
         a.port == b.port && a.attempt == b.attempt && a.tags == b.tags;
}

void CompareReaders(std::string_view text) {
  // Both readers are built once and serve the lines of all inputs, so anything a reader keeps from
  // one line is still there for the next.
  static const std::unique_ptr<LogRecordReader> kNlohmann =
      fwu::tool::MakeNlohmannLogRecordReader();
  static const std::unique_ptr<LogRecordReader> kSimdjson =
      fwu::tool::MakeSimdjsonLogRecordReader();
  // Without a second reader there is nothing to compare; the report checks in the entry still run.
  if (kSimdjson == nullptr) return;
  size_t start = 0;
  // The bound is inclusive, so an empty input and the end after a final line break each give an
  // empty line. For "a" and a line break, the lines are "a" and "", and start then reaches 3, past
  // the size of 2.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // simdjson may read beyond the end of its text, so the line is copied with spaces behind it.
    // The view is taken after the append, which may move the buffer, and leaves the spaces out.
    std::string padded(line);
    padded.append(fwu::tool::kLogLinePadding, ' ');
    const std::string_view view(padded.data(), line.size());
    LogRecord by_nlohmann, by_simdjson;
    const bool nlohmann_record = kNlohmann->Read(view, &by_nlohmann);
    const bool simdjson_record = kSimdjson->Read(view, &by_simdjson);
    // Printed before the check, which aborts without naming the line.
    if (nlohmann_record != simdjson_record) {
      std::fprintf(stderr, "line (a record to %s only): %.*s\n",
                   nlohmann_record ? "nlohmann-json" : "simdjson", static_cast<int>(line.size()),
                   line.data());
    }
    Require(nlohmann_record == simdjson_record, "both readers take the same lines as records");
    if (nlohmann_record) {
      Require(SameRecord(by_nlohmann, by_simdjson), "both readers read the same fields");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CompareReaders(fwu::fuzz::AsText(data, size));

  MemoryInput input(data, size);
  fwu::tool::LogReportOptions options;
  // Grouping by a tag gives the by_tag part of the JSON, whose sums are checked below.
  options.by_tag = "work_order";
  fwu::tool::LogReport report(options);
  const auto reader = fwu::tool::MakeLogRecordReader();
  fwu::tool::ReadLog(input, report.AddFile("fuzz.jsonl"), *reader, report);
  report.Finish();

  std::ostringstream json_out;
  report.WriteJson(json_out);
  // With exceptions off, broken JSON gives a discarded value, which is no object, so it ends in
  // the check below.
  const nlohmann::json json = nlohmann::json::parse(json_out.str(), nullptr, false);
  Require(json.is_object() && json.size() == (json.contains("ports") ? 11u : 10u),
          "the JSON form is one object of ten keys, eleven with ports");
  const auto& total = json["total"];
  // Every record is of one station and one tag group: each adds up to the total.
  for (const auto* groups : {&json["stations"], &json["by_tag"]["groups"]}) {
    uint64_t attempts = 0, passed = 0, unfinished = 0;
    for (const auto& [name, figures] : groups->items()) {
      attempts += figures["attempts"].get<uint64_t>();
      passed += figures["passed"].get<uint64_t>();
      unfinished += figures["unfinished"].get<uint64_t>();
    }
    Require(total["attempts"] == attempts && total["passed"] == passed &&
                total["unfinished"] == unfinished,
            "the groups add up to the total");
  }
  Require(total["unfinished"] == json["unfinished"].size(), "every unfinished update is listed");
  const auto& slowest = json["slowest"];
  Require(slowest.size() <= fwu::tool::kSlowestListed &&
              slowest.size() <= total["attempts"].get<uint64_t>(),
          "at most five slowest updates");
  for (size_t i = 0; i < slowest.size(); ++i) {
    // The first entry has no predecessor to compare with, and equal durations are allowed.
    Require(i == 0 || slowest[i - 1]["duration_ms"] >= slowest[i]["duration_ms"],
            "the slowest first");
  }
  if (!slowest.empty()) {
    Require(total["duration_ms_max"] == slowest[0]["duration_ms"], "the slowest is the maximum");
  }
  Require(json["rework"].size() <= total["failed"].get<uint64_t>(),
          "the re-work list holds failures only");
  Require(total["attempts"] == total["passed"].get<uint64_t>() + total["failed"].get<uint64_t>(),
          "attempts are passes and failures");
  Require(json["bad_lines_total"] == report.bad_lines(), "every bad line is counted");
  // The list stops at its limit while the total goes on counting, hence the smaller of the two.
  Require(json["bad_lines"].size() == std::min(report.bad_lines(), fwu::tool::kListedBadLines),
          "the first bad lines are listed");

  std::ostringstream text_out;
  report.WriteText(text_out);
  std::istringstream text(text_out.str());
  for (std::string line; std::getline(text, line);) {
    for (char c : line) {
      // Where char is signed, UTF-8 bytes from 0x80 up would be negative and fail as controls
      // without the cast.
      Require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F, "no control character");
    }
    Require(line.find(": ") != std::string::npos, "each line is key: value");
  }

  const std::string page = report.Html();
  size_t charts = 0;
  // The exact count also catches log text that reaches the page unescaped: a station name holding
  // a raw svg tag would raise it to three or more.
  for (size_t at = page.find("<svg "); at != std::string::npos; at = page.find("<svg ", at + 1)) {
    ++charts;
  }
  Require(charts == 2, "the page holds two charts");
  Require(page.find("<script") == std::string::npos, "the page holds no script");
  return 0;
}
