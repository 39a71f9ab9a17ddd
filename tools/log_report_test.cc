// fwtool log report in process: a fixture of two stations' logs with known contents, read
// back in every output form; the pieces it rests on (times, stages of old records, the
// durations' percentiles, the serial table, both JSON readers) each with their edge cases.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "fwtool.h"
#include "iso_time.h"
#include "log_record.h"
#include "log_report.h"
#include "platform/text.h"
#include "stage_inference.h"
#include "tests/support/scratch_folder.h"

namespace fwu::tool {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::u16string>;

// ---- Fixture records ----

struct Rec {
  // The fixtures fill this aggregate by position, as in {time, station, success, stage, failure,
  // serial, uuid, duration, dry run, path}, so a field added or moved in the middle shifts the
  // values of the rows below. New fields belong at the end with a default.
  const char* time;
  const char* station;
  bool success;
  const char* stage = nullptr;  // nullptr: null; kNoStage: the key is missing (old record)
  const char* failure = nullptr;
  const char* serial = nullptr;
  const char* uuid = nullptr;
  // In milliseconds, and small in this fixture (5 to 900), so the medians and 95th percentiles
  // expected below can be read off a sorted list by hand.
  int duration_ms = 400;
  bool dry_run = false;
  // Written only for records of the new form. A row with kNoStage drops the key whatever stands
  // here, which is why old failures show "-" in the report's device column although their rows
  // keep this default.
  const char* device_path = "devices/dev0";
};

// A marker known by its address, not its text: Line compares the pointer, so a row must name
// kNoStage itself, and a literal "(none)" in its place would be written out as a real stage.
const char kNoStage[] = "(none)";

// Gives a JSON value ready to paste into a line built by hand: null without quotes for a null
// pointer, else the text quoted and escaped by the JSON library. The pointer is tested first
// because a JSON string cannot be built from a null pointer.
std::string JsonOrNull(const char* text) {
  return text == nullptr ? "null" : nlohmann::json(text).dump();
}

// A record shaped as fwupdater writes it, fields in their order.
std::string Line(const Rec& r) {
  // Compares pointers on purpose. A null stage is a new record with "stage":null, while kNoStage
  // is an old one that lacks the keys device_path, stage and tags altogether. The report has to
  // tell the two apart to know when to infer a stage from the failure text.
  const bool old = r.stage == kNoStage;
  // The line is put together as text rather than dumped from a JSON object, so keys can be left
  // out one by one and their order stays as written here. There is no "port" or "attempt" key, so
  // reports of these logs have no port groups and show "-" or null for the port.
  std::string line = "{\"time\":" + JsonOrNull(r.time) + ",\"station\":" + JsonOrNull(r.station) +
                     ",\"program\":\"fwupdater 5.0.0.0\",\"run_mode\":3,\"dry_run\":" +
                     (r.dry_run ? "true" : "false") + ",\"device\":1,";
  if (!old) line += "\"device_path\":" + JsonOrNull(r.device_path) + ",";
  line +=
      "\"usb_vid\":\"0x1234\",\"usb_pid\":\"0x5678\",\"chip_id\":\"0x30\","
      "\"fw_version_before\":\"13.5.0.1\",\"image\":\"firmware.bin\",\"image_size\":16384,"
      "\"image_crc\":\"0x0EA3253D\",\"fw_crc32\":\"0x70943F69\",\"cis\":\"rebuilt\",\"serial\":" +
      JsonOrNull(r.serial) + ",\"uuid\":" + JsonOrNull(r.uuid) + ",\"result\":\"" +
      (r.success ? "success" : "failure") + "\",";
  if (!old) line += "\"stage\":" + JsonOrNull(r.stage) + ",";
  line +=
      "\"failure\":" + JsonOrNull(r.failure) + ",\"duration_ms\":" + std::to_string(r.duration_ms);
  // Tags go with the new form only, so in the re-work list a new failure shows work_order=WO-17
  // and an old one "-" in the text or an empty object in the JSON.
  if (!old) line += ",\"tags\":{\"work_order\":\"WO-17\"}";
  return line + "}";
}

// The UUIDs decide which lists a serial lands in. Serial 2026122109000000 passes with kU1 on
// line-1 and with kU5 on line-2, which makes it a duplicate; 2026122109300000 passes twice with
// kU3, which makes it a re-flashed device. kU9 appears on failed records alone and enters neither
// list.
constexpr char kU1[] = "a69d1a3e-b7b5-4bbd-adc5-2fe82ba42406";
constexpr char kU2[] = "0f4c2a10-7d1e-4a55-9b7e-1c2d3e4f5a61";
constexpr char kU3[] = "5b6c7d8e-9fa0-4b1c-8d2e-3f4a5b6c7d8e";
constexpr char kU4[] = "11111111-2222-4333-8444-555555555555";
// Being upper case, it also fixes the order inside the duplicate's row: the UUIDs are sorted by
// byte, 'B' comes before 'a', so kU5 is expected ahead of kU1 although kU1 passed first.
constexpr char kU5[] = "B2C3D4E5-0000-4000-8000-000000000005";  // upper case: kept as text
constexpr char kU6[] = "66666666-7777-4888-9999-aaaaaaaaaaaa";
constexpr char kU9[] = "99999999-9999-4999-8999-999999999999";
constexpr char kEraseSummary[] =
    "update failed at the erase: the flash may be partly erased and holds no usable firmware; "
    "run the update again";

// Station line-1 in a.jsonl (its line 8 is torn), line-2 in b.jsonl.
std::string FileA() {
  // The dry run at 10:15 is the trap in this list. It repeats serial 2026122109000000 with kU1 and
  // lasts 100 ms; if it were counted, line-1 would have 7 attempts, a smaller median and a second
  // re-flashed device.
  const Rec records[] = {
      {"2026-12-21T09:00:00.000Z", "line-1", true, nullptr, nullptr, "2026122109000000", kU1, 400},
      {"2026-12-21T09:10:00.000Z", "line-1", true, nullptr, nullptr, "2026122109100000", kU2, 410},
      {"2026-12-21T09:20:00.000Z", "line-1", false, "erase", kEraseSummary, "2026122109200000", kU9,
       300, false, "devices/dev1"},
      {"2026-12-21T09:30:00.000Z", "line-1", true, nullptr, nullptr, "2026122109300000", kU3, 420},
      {"2026-12-21T10:05:00.000Z", "line-1", true, nullptr, nullptr, "2026122109300000", kU3, 430},
      {"2026-12-21T10:10:00.000Z", "line-1", false, "cis_write",
       "Update Fail, Please Check The Device.", "2026122110100000", kU9, 900},
      {"2026-12-21T10:15:00.000Z", "line-1", true, nullptr, nullptr, "2026122109000000", kU1, 100,
       true},
  };
  std::string text;
  for (const Rec& r : records) text += Line(r) + "\n";
  // The torn line lacks its closing brace but ends with a newline, so it is a whole line of broken
  // JSON. It follows seven records, hence the a.jsonl:8 expected in the reports.
  return text + "{\"time\":\"2026-12-21T10:20:00.000Z\",\"station\":\"line-1\"\n";
}

std::string FileB() {
  // The three kNoStage rows make the report work out a stage: "Check FW CRC Fail." becomes
  // image_check, "FW Download Fail !!" verify, and "Something odd happened" unknown. The busy row
  // wrote nothing to a device, so it must count neither as an attempt nor as a failure, nor stand
  // on the re-work list.
  const Rec records[] = {
      {"2026-12-21T09:05:00.000Z", "line-2", true, nullptr, nullptr, "2026122109050000", kU4, 500},
      {"2026-12-21T09:15:00.000Z", "line-2", true, nullptr, nullptr, "2026122109000000", kU5, 510},
      {"2026-12-21T09:25:00.000Z", "line-2", false, kNoStage, "Check FW CRC Fail.", nullptr,
       nullptr, 50},
      {"2026-12-21T09:35:00.000Z", "line-2", false, kNoStage, "FW Download Fail !!", nullptr,
       nullptr, 700},
      {"2026-12-21T09:45:00.000Z", "line-2", false, "busy",
       "The device is being updated by another process, nothing was written.", nullptr, nullptr, 5},
      {"2026-12-21T11:00:00.000Z", "line-2", false, kNoStage, "Something odd happened", nullptr,
       nullptr, 60},
      {"2026-12-21T11:30:00.000Z", "line-2", true, nullptr, nullptr, "2026122111300000", kU6, 520},
      {"2026-12-21T11:40:00.000Z", "line-2", false, "erase", kEraseSummary, nullptr, nullptr, 310,
       false, "devices/dev3"},
  };
  std::string text;
  // Written on Windows: CR LF line ends, and a byte order mark.
  text += "\xEF\xBB\xBF";
  // The report has to take off the mark and the carriage returns itself: the record readers refuse
  // a line that starts with the mark, as the readers' test below shows. If the mark stayed, the
  // 09:05 pass would turn into a bad line and line-2 would have 6 attempts.
  for (const Rec& r : records) text += Line(r) + "\r\n";
  return text;
}

// What one run of the tool gave. As the tests use it, status 0 is a clean report, 1 a report that
// found duplicate serials or bad lines or a log that could not be read, and 2 a refused command
// line. Failed updates alone leave it at 0.
struct Result {
  int status;
  std::string out;
  std::string err;
};

class LogReportTest : public ::testing::Test {
 protected:
  // Runs before each test, so a test may add, replace or link files in the folder without
  // affecting the next one. Both logs are written every time, but a run reads just those it names.
  void SetUp() override {
    Write("a.jsonl", FileA());
    Write("b.jsonl", FileB());
  }

  void Write(const std::string& name, const std::string& text) {
    // Binary mode keeps the bytes as given: text mode on Windows would turn each "\n" into CR LF
    // and spoil both the CR LF fixture and the byte comparisons. The stream is a temporary, closed
    // at the end of the statement, so the file is complete before the next Run reads it.
    std::ofstream(root_ / name, std::ios::binary) << text;
  }
  // The tool takes its arguments as UTF-16, while its output is UTF-8. Tests pass this form to Run
  // and convert it with Utf8FromUtf16 when they look for the path in the output.
  std::u16string PathOf(const std::string& name) { return (root_ / name).u16string(); }

  Result Run(Args words) {
    // The words are taken by value so the program and command names can be put in front without
    // touching the caller's list; several tests run the same arguments twice.
    words.insert(words.begin(), {u"fwtool", u"log", u"report"});
    std::ostringstream out, err;
    // The tool's entry point is called directly, with string streams in place of the console.
    // Output and messages are therefore compared apart, and no process is started.
    const int status = FwtoolMain(words, out, err);
    return {status, out.str(), err.str()};
  }

  // Must stay above root_. Members are initialised in the order they are declared, and root_ takes
  // its value from scratch_.path().
  fwu::testing::ScratchFolder scratch_{"log-report-test"};
  const fs::path root_ = scratch_.path();
};

// The figures of the fixture, worked out by hand:
//   line-1: 6 attempts (the dry run left out), 4 passed in 2 hours; durations 300 400 410 420
//           430 900 -> median (3rd) 410, 95th percentile (6th) 900.
//   line-2: 7 attempts (the busy record left out), 3 passed in 2 hours; durations 50 60 310
//           500 510 520 700 -> 500 and 700. Old records' stages from their console lines.
//   total:  13 attempts, 7 passed in 3 hours (2.33 an hour); 13 durations -> 420 and 900.
TEST_F(LogReportTest, TextGivesTheFixturesFigures) {
  // One comparison of the whole text pins the order of the sections, the column padding and the
  // rounding together. Two rates are easily confused: units_per_hour divides by the clock hours
  // that saw a pass, so line-2, with passes in 09 and 11, has 3 / 2 = 1.5, while passed_per_hour
  // divides by the time from first to last attempt, 09:05 to 11:40, giving 1.16.
  const Result result = Run({PathOf("a.jsonl"), PathOf("b.jsonl")});
  EXPECT_EQ(result.status, 1);
  // Each kind of finding has its own singular or plural form and is left out when there is none.
  // Either of the two is enough for exit status 1, though the report is still printed in full.
  EXPECT_EQ(result.err, "fwtool: 1 duplicate serial, 1 line that is not a record\n");
  const std::string a = Utf8FromUtf16(PathOf("a.jsonl"));
  // total.passed_per_hour is 7 passes over 09:00 to 11:40, 160 minutes, which is exactly 2.625 and
  // is expected rounded up to 2.63. The failure at 11:40 ends that span, so failures count for the
  // time though not for the passes. Stages are listed by falling count, then by name. The slowest
  // list stops at five of the 13 attempts and includes failed ones.
  const std::string expected =
      "total.attempts: 13\n"
      "total.passed: 7\n"
      "total.failed: 6\n"
      "total.units_per_hour: 2.33\n"
      "total.duration_ms_median: 420\n"
      "total.duration_ms_p95: 900\n"
      "total.failures_by_stage: erase 2, cis_write 1, image_check 1, unknown 1, verify 1\n"
      "total.passed_per_hour: 2.63\n"
      "total.duration_ms_max: 900\n"
      "total.unfinished: 0\n"
      "station.line-1.attempts: 6\n"
      "station.line-1.passed: 4\n"
      "station.line-1.failed: 2\n"
      "station.line-1.units_per_hour: 2.0\n"
      "station.line-1.duration_ms_median: 410\n"
      "station.line-1.duration_ms_p95: 900\n"
      "station.line-1.failures_by_stage: cis_write 1, erase 1\n"
      "station.line-1.passed_per_hour: 3.43\n"
      "station.line-1.duration_ms_max: 900\n"
      "station.line-1.unfinished: 0\n"
      "station.line-2.attempts: 7\n"
      "station.line-2.passed: 3\n"
      "station.line-2.failed: 4\n"
      "station.line-2.units_per_hour: 1.5\n"
      "station.line-2.duration_ms_median: 500\n"
      "station.line-2.duration_ms_p95: 700\n"
      "station.line-2.failures_by_stage: erase 1, image_check 1, unknown 1, verify 1\n"
      "station.line-2.passed_per_hour: 1.16\n"
      "station.line-2.duration_ms_max: 700\n"
      "station.line-2.unfinished: 0\n"
      "duplicate_serials: 1\n"
      "duplicate_serial: 2026122109000000  B2C3D4E5-0000-4000-8000-000000000005, "
      "a69d1a3e-b7b5-4bbd-adc5-2fe82ba42406\n"
      "reflashed: 1\n"
      "reflashed_device: 2026122109300000  5b6c7d8e-9fa0-4b1c-8d2e-3f4a5b6c7d8e  2 times\n"
      "slowest: 5\n"
      "slowest_update: 2026-12-21T10:10:00.000Z  line-1  -  devices/dev0  2026122110100000  900 "
      "ms\n"
      "slowest_update: 2026-12-21T09:35:00.000Z  line-2  -  -             -                 700 "
      "ms\n"
      "slowest_update: 2026-12-21T11:30:00.000Z  line-2  -  devices/dev0  2026122111300000  520 "
      "ms\n"
      "slowest_update: 2026-12-21T09:15:00.000Z  line-2  -  devices/dev0  2026122109000000  510 "
      "ms\n"
      "slowest_update: 2026-12-21T09:05:00.000Z  line-2  -  devices/dev0  2026122109050000  500 "
      "ms\n"
      "unfinished: 0\n"
      "rework: 6\n"
      "rework_record: 2026-12-21T09:20:00.000Z  line-1  -  devices/dev1  2026122109200000  erase"
      "        work_order=WO-17  " +
      std::string(kEraseSummary) +
      "\n"
      "rework_record: 2026-12-21T09:25:00.000Z  line-2  -  -             -                 "
      "image_check  -                 Check FW CRC Fail.\n"
      "rework_record: 2026-12-21T09:35:00.000Z  line-2  -  -             -                 "
      "verify       -                 FW Download Fail !!\n"
      "rework_record: 2026-12-21T10:10:00.000Z  line-1  -  devices/dev0  2026122110100000  "
      "cis_write    work_order=WO-17  Update Fail, Please Check The Device.\n"
      "rework_record: 2026-12-21T11:00:00.000Z  line-2  -  -             -                 "
      "unknown      -                 Something odd happened\n"
      "rework_record: 2026-12-21T11:40:00.000Z  line-2  -  devices/dev3  -                 "
      "erase        work_order=WO-17  " +
      std::string(kEraseSummary) +
      "\n"
      "bad_lines: 1\n"
      "bad_line: " +
      a + ":8\n";
  EXPECT_EQ(result.out, expected);
}

// A group's figures as --json writes them, in its order.
nlohmann::ordered_json JsonFigures(int attempts, int passed, int failed, double uph, int median,
                                   int p95, nlohmann::ordered_json stages,
                                   nlohmann::ordered_json pph, int max, int unfinished) {
  // The result is compared as ordered_json, whose objects are equal only when their keys come in
  // the same order, so moving a pair here changes what the tests demand. The passes per hour are
  // passed as JSON rather than a double because a group without a time span has null there.
  return nlohmann::ordered_json{{"attempts", attempts},
                                {"passed", passed},
                                {"failed", failed},
                                {"units_per_hour", uph},
                                {"duration_ms_median", median},
                                {"duration_ms_p95", p95},
                                {"failures_by_stage", stages},
                                {"passed_per_hour", pph},
                                {"duration_ms_max", max},
                                {"unfinished", unfinished}};
}

TEST_F(LogReportTest, JsonGivesTheSameFigures) {
  // The logs are named in the other order than in the text test, with the option between them. The
  // figures and lists must not change: rows are ordered by time, duration or name, not by the file
  // they came from.
  const Result result = Run({PathOf("b.jsonl"), u"--json", PathOf("a.jsonl")});
  EXPECT_EQ(result.status, 1);
  const nlohmann::ordered_json report = nlohmann::ordered_json::parse(result.out);
  // This fixture has no started records, so the unfinished count is 0 in every group and is filled
  // in here once.
  const auto figures = [](int attempts, int passed, int failed, double uph, int median, int p95,
                          nlohmann::ordered_json stages, double pph, int max) {
    return JsonFigures(attempts, passed, failed, uph, median, p95, stages, pph, max, 0);
  };
  using J = nlohmann::ordered_json;
  // Lists are written with J::array because nested braces whose items are all pairs starting with
  // a string would be read as an object. The three empty lists hold places: they set the order of
  // the keys now and get their rows further down.
  J expected = {
      {"total",
       figures(13, 7, 6, 2.33, 420, 900,
               J{{"erase", 2}, {"cis_write", 1}, {"image_check", 1}, {"unknown", 1}, {"verify", 1}},
               2.63, 900)},
      {"stations",
       J{{"line-1", figures(6, 4, 2, 2.0, 410, 900, J{{"cis_write", 1}, {"erase", 1}}, 3.43, 900)},
         {"line-2",
          figures(7, 3, 4, 1.5, 500, 700,
                  J{{"erase", 1}, {"image_check", 1}, {"unknown", 1}, {"verify", 1}}, 1.16, 700)}}},
      {"duplicate_serials", J::array({J{{"serial", "2026122109000000"}, {"uuids", {kU5, kU1}}}})},
      {"reflashed", J::array({J{{"serial", "2026122109300000"}, {"uuid", kU3}, {"times", 2}}})},
      {"slowest", J::array()},
      {"unfinished", J::array()},
      {"rework", J::array()},
      {"bad_lines", J::array({J{{"file", Utf8FromUtf16(PathOf("a.jsonl"))}, {"line", 8}}})},
      {"bad_lines_total", 1},
  };
  // The null test is needed because a JSON string cannot be built from a null pointer; old records
  // have neither path nor serial, and the report shows both as null.
  const auto or_null = [](const char* text) { return text == nullptr ? J(nullptr) : J(text); };
  // Records of the new form carry the fixture's tag, old ones none.
  const auto rework = [&](const char* time, const char* station, const char* path,
                          const char* stage, const char* failure, const char* serial, bool old) {
    // An old record's tags are expected as an empty object, not null, so J::object() is spelled
    // out; empty braces alone would make a null.
    return J{{"time", time},
             {"station", station},
             {"device_path", or_null(path)},
             {"stage", stage},
             {"failure", failure},
             {"port", nullptr},
             {"serial", or_null(serial)},
             {"tags", old ? J::object() : J{{"work_order", "WO-17"}}}};
  };
  const auto slow = [&](const char* time, const char* station, const char* path, const char* serial,
                        int duration) {
    return J{{"time", time},
             {"station", station},
             {"port", nullptr},
             {"device_path", or_null(path)},
             {"serial", or_null(serial)},
             {"duration_ms", duration}};
  };
  // Assigning to a key that exists keeps its place in the ordered object. The rows run by falling
  // duration, 900, 700, 520, 510, 500, and mix both stations.
  expected["slowest"] = J::array(
      {slow("2026-12-21T10:10:00.000Z", "line-1", "devices/dev0", "2026122110100000", 900),
       slow("2026-12-21T09:35:00.000Z", "line-2", nullptr, nullptr, 700),
       slow("2026-12-21T11:30:00.000Z", "line-2", "devices/dev0", "2026122111300000", 520),
       slow("2026-12-21T09:15:00.000Z", "line-2", "devices/dev0", "2026122109000000", 510),
       slow("2026-12-21T09:05:00.000Z", "line-2", "devices/dev0", "2026122109050000", 500)});
  // The re-work list runs by time across both stations. All six failures stay on it, since no
  // later pass in these logs matches one of them; the busy record at 09:45 is absent.
  expected["rework"] =
      J::array({rework("2026-12-21T09:20:00.000Z", "line-1", "devices/dev1", "erase", kEraseSummary,
                       "2026122109200000", false),
                rework("2026-12-21T09:25:00.000Z", "line-2", nullptr, "image_check",
                       "Check FW CRC Fail.", nullptr, true),
                rework("2026-12-21T09:35:00.000Z", "line-2", nullptr, "verify",
                       "FW Download Fail !!", nullptr, true),
                rework("2026-12-21T10:10:00.000Z", "line-1", "devices/dev0", "cis_write",
                       "Update Fail, Please Check The Device.", "2026122110100000", false),
                rework("2026-12-21T11:00:00.000Z", "line-2", nullptr, "unknown",
                       "Something odd happened", nullptr, true),
                rework("2026-12-21T11:40:00.000Z", "line-2", "devices/dev3", "erase", kEraseSummary,
                       nullptr, false)});
  // The output is parsed back before comparing, so white space does not matter but the order of
  // the keys does. The raw text is shown when the test fails.
  EXPECT_EQ(report, expected) << result.out;
}

// ---- A shift of a line ----

// One record of a shared log as fwupdater writes it now: with its port, attempt and tags,
// and the started record an update begins with.
struct ShiftRec {
  // Filled by position like Rec, with the defaults at the end. A started row still has to write -1
  // for the duration to reach the attempt number that follows it.
  const char* time;
  const char* station;
  // Must not be null: ShiftLine appends it to "/dev/" to make the device path, so port and path
  // identify the same slot, B1 being /dev/B1.
  const char* port;
  const char* result;  // "started", "success" or "failure"
  // Required for a "failure" row, because ShiftLine makes the failure text from it, "failed at
  // program" for instance. It stays null for started and passed rows.
  const char* stage = nullptr;
  const char* serial = nullptr;
  int duration_ms = -1;  // -1: null
  int attempt = 0;       // 0: null, else the fixture's attempt N
  const char* work_order = nullptr;
  const char* operator_name = nullptr;
  bool dry_run = false;
};

std::string AttemptId(int n) {
  // Pads the number to the twelve digits of a UUID's last group, so attempt 6 is
  // 00000000-0000-4000-8000-000000000006. The records and the expected output both get the id from
  // here and cannot drift apart.
  return Format("00000000-0000-4000-8000-%012d", n);
}

std::string ShiftLine(const ShiftRec& r) {
  using J = nlohmann::ordered_json;
  // Turns a null pointer into JSON null, since these records carry every key and mark an absent
  // value with null, unlike the old form of the first fixture that leaves keys out.
  const auto text = [](const char* value) { return value == nullptr ? J(nullptr) : J(value); };
  const std::string path = std::string("/dev/") + r.port;
  // Starts as an object so that a record without tags is written as {}. Left as a default value it
  // would be null.
  J tags = J::object();
  if (r.work_order != nullptr) tags["work_order"] = r.work_order;
  if (r.operator_name != nullptr) tags["operator"] = r.operator_name;
  // Compared by content through string_view. Comparing the char pointers with the literals would
  // depend on whether the compiler shares equal literals.
  const bool started = std::string_view(r.result) == "started";
  const bool failed = std::string_view(r.result) == "failure";
  // The UUID is a fixed start plus "00000000" plus the serial, which completes the last group only
  // when the serial has four characters, as 1001 does. One serial therefore has one UUID
  // throughout the shift, and no duplicate serials can arise. The tags are written as work_order
  // then operator, while the report is expected to sort them by key.
  const J line = {
      {"time", r.time},
      {"station", r.station},
      {"program", "fwupdater 5.0.0.0"},
      {"run_mode", 3},
      {"dry_run", r.dry_run},
      {"device", 1},
      {"device_path", path},
      {"usb_vid", "0x1234"},
      {"usb_pid", "0x5678"},
      {"chip_id", "0x30"},
      {"fw_version_before", "13.5.0.1"},
      {"image", "firmware.bin"},
      {"image_size", 16388},
      {"image_crc", "0x0EA3253D"},
      {"fw_crc32", started || failed ? J(nullptr) : J("0x70943F69")},
      {"cis", r.serial == nullptr ? J(nullptr) : J("kept")},
      {"serial", text(r.serial)},
      {"uuid", r.serial == nullptr
                   ? J(nullptr)
                   : J(std::string("5b6c7d8e-9fa0-4b1c-8d2e-") + "00000000" + r.serial)},
      {"result", r.result},
      {"stage", text(r.stage)},
      {"failure", failed ? J(std::string("failed at ") + r.stage) : J(nullptr)},
      {"duration_ms", r.duration_ms < 0 ? J(nullptr) : J(r.duration_ms)},
      {"tags", tags},
      {"port", r.port},
      {"attempt", r.attempt == 0 ? J(nullptr) : J(AttemptId(r.attempt))},
  };
  return line.dump();
}

// Two stations of a line sharing one log, 06:00 to 07:31 UTC. st-a serves ports A1 and A2
// (work order WO-1, operator ann), st-b ports B1 and B2 (WO-2, bob):
//   attempt 1  A1 passes (40 s).
//   attempt 2  A2 fails at program with a kept serial 1002; attempt 3 passes it (45 s): the
//              unit is off the re-work list, matched by its serial.
//   attempt 4  B1 fails at program, serial 2002, and never passes: the one re-work row.
//   attempt 5  B2 passes after 70 s (beyond the durations' table).
//   attempt 6  B2 begins and has no verdict: unfinished.
//   attempt 7  a dry run on A1 and attempt 8 a busy B1: no attempts.
//   attempt 9  A1 passes (50 s) with the operator's tag only: work order "(none)".
//   attempt 10 A2 fails at cis_backup with no serial; attempt 11 passes on the same port
//              and path: off the list, matched by port and device path.
std::vector<ShiftRec> Shift() {
  // The rows are in time order and their positions matter: the split test cuts before index 18,
  // the last row, which is the pass of attempt 11. A row added earlier moves that cut. Attempts 7
  // and 8, the dry run and the busy record, have no started row.
  return {
      {"2026-12-21T06:00:00.000Z", "st-a", "A1", "started", nullptr, "1001", -1, 1, "WO-1", "ann"},
      {"2026-12-21T06:00:40.000Z", "st-a", "A1", "success", nullptr, "1001", 40000, 1, "WO-1",
       "ann"},
      {"2026-12-21T06:01:00.000Z", "st-a", "A2", "started", nullptr, nullptr, -1, 2, "WO-1", "ann"},
      {"2026-12-21T06:01:30.000Z", "st-a", "A2", "failure", "program", "1002", 30000, 2, "WO-1",
       "ann"},
      {"2026-12-21T06:05:00.000Z", "st-a", "A2", "started", nullptr, "1002", -1, 3, "WO-1", "ann"},
      {"2026-12-21T06:05:45.000Z", "st-a", "A2", "success", nullptr, "1002", 45000, 3, "WO-1",
       "ann"},
      {"2026-12-21T06:10:00.000Z", "st-b", "B1", "started", nullptr, nullptr, -1, 4, "WO-2", "bob"},
      {"2026-12-21T06:10:20.000Z", "st-b", "B1", "failure", "program", "2002", 20000, 4, "WO-2",
       "bob"},
      {"2026-12-21T06:20:00.000Z", "st-b", "B2", "started", nullptr, nullptr, -1, 5, "WO-2", "bob"},
      {"2026-12-21T06:21:10.000Z", "st-b", "B2", "success", nullptr, "2001", 70000, 5, "WO-2",
       "bob"},
      {"2026-12-21T06:30:00.000Z", "st-b", "B2", "started", nullptr, nullptr, -1, 6, "WO-2", "bob"},
      {"2026-12-21T06:40:00.000Z", "st-a", "A1", "success", nullptr, "1001", 1000, 7, "WO-1", "ann",
       true},
      {"2026-12-21T06:45:00.000Z", "st-b", "B1", "failure", "busy", nullptr, 5, 8, "WO-2", "bob"},
      {"2026-12-21T07:00:00.000Z", "st-a", "A1", "started", nullptr, nullptr, -1, 9, nullptr,
       "ann"},
      {"2026-12-21T07:00:50.000Z", "st-a", "A1", "success", nullptr, "1003", 50000, 9, nullptr,
       "ann"},
      {"2026-12-21T07:20:00.000Z", "st-a", "A2", "started", nullptr, nullptr, -1, 10, "WO-1",
       "ann"},
      {"2026-12-21T07:20:10.000Z", "st-a", "A2", "failure", "cis_backup", nullptr, 10000, 10,
       "WO-1", "ann"},
      {"2026-12-21T07:30:00.000Z", "st-a", "A2", "started", nullptr, nullptr, -1, 11, "WO-1",
       "ann"},
      {"2026-12-21T07:30:55.000Z", "st-a", "A2", "success", nullptr, "1004", 55000, 11, "WO-1",
       "ann"},
  };
}

class LogReportShiftTest : public LogReportTest {
 protected:
  // The shift's records [begin, end) as the file `name`.
  void WriteShift(const std::string& name, size_t begin, size_t end) {
    // The end may lie past the list; the loop stops at the last record. Callers use 100 to say "to
    // the end", which holds as long as the shift has no more than 100 rows.
    const std::vector<ShiftRec> records = Shift();
    std::string text;
    for (size_t i = begin; i < end && i < records.size(); ++i) text += ShiftLine(records[i]) + "\n";
    Write(name, text);
  }
  void SetUp() override {
    // The base fixture is set up first, so a.jsonl and b.jsonl lie in the folder too. The tests of
    // this class do not name them, so they do not enter the figures.
    LogReportTest::SetUp();
    WriteShift("shift.jsonl", 0, 100);
  }
};

// The shift's figures, worked out by hand. Attempts (durations in s): st-a 40 P, 30 F, 45 P,
// 50 P, 10 F, 55 P; st-b 20 F, 70 P.
//   total: 8 attempts, 5 passed in 2 hours (2.5/h); 5 passes over 06:00:40-07:30:55 (5415 s)
//          3.32/h; durations sorted 10 20 30 40 45 50 55 70: median (4th) 40, 95th (8th) and
//          max 70; program 2, cis_backup 1; attempt 6 unfinished.
//   st-a:  6 attempts, 4 passed, 2.0/h; 4 over 5415 s = 2.66/h; 10 30 40 45 50 55 -> 40, 55, 55.
//   st-b:  2 attempts, 1 passed in 1 hour; 1 over 06:10:20-06:21:10 (650 s) = 5.54/h; 20 70 ->
//          20, 70, 70; 1 unfinished.
//   A1: 40 P, 50 P over 3610 s (1.99/h). A2: 30 F, 45 P, 10 F, 55 P over 5365 s (1.34/h);
//   median (2nd) 30. B1: 20 F, one record: no rate. B2: 70 P and the unfinished one.
//   WO-1: attempts 1, 2, 3, 10, 11: 3 passed over 5415 s (1.99/h); 10 30 40 45 55 -> 40, 55.
//   WO-2: as st-b. (none): attempt 9 alone.
TEST_F(LogReportShiftTest, TextGivesEveryFigure) {
  // The shift contains failures, a re-work row and an unfinished update and still exits 0 with no
  // message: these are results of production, whereas duplicate serials and unreadable lines are
  // problems of the logs.
  const Result result = Run({PathOf("shift.jsonl"), u"--by", u"work_order"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // Expands one compact row into the ten lines of a group. For "port.B1." the row
  // "1|0|1|0.0|20000|20000|program 1|none|20000|0" gives "port.B1.attempts: 1" and so on. The word
  // none stands for an empty list of stages as well as for a rate that cannot be formed.
  const auto figures = [](const std::string& prefix, const char* f) {
    // f: attempts passed failed units_per_hour median p95 stages pph max unfinished, by '|'
    std::vector<std::string> v;
    std::string part;
    for (const char* c = f;; ++c) {
      // The end of the string closes the last field too, so a row has one bar fewer than fields.
      // The zero is handled in the same branch, otherwise the unfinished count would be lost.
      if (*c == '|' || *c == '\0') {
        v.push_back(part);
        part.clear();
        if (*c == '\0') break;
      } else {
        part += *c;
      }
    }
    const char* keys[] = {"attempts",
                          "passed",
                          "failed",
                          "units_per_hour",
                          "duration_ms_median",
                          "duration_ms_p95",
                          "failures_by_stage",
                          "passed_per_hour",
                          "duration_ms_max",
                          "unfinished"};
    std::string text;
    // The position in the row picks the key, so the order of keys[] has to match the report's.
    // Using at() makes a row with too few fields throw instead of reading past the vector.
    for (size_t i = 0; i < 10; ++i) text += prefix + keys[i] + ": " + v.at(i) + "\n";
    return text;
  };
  // B1 and B2 each have a single verdict, so the time from first to last is zero and
  // passed_per_hour is none rather than a division by zero. units_per_hour still exists: 0.0 for
  // B1, and 1.0 for B2 with one pass in one clock hour. The group "(none)" sorts before WO-1
  // because '(' comes first in byte order.
  const std::string expected =
      figures("total.", "8|5|3|2.5|40000|70000|program 2, cis_backup 1|3.32|70000|1") +
      figures("station.st-a.", "6|4|2|2.0|40000|55000|cis_backup 1, program 1|2.66|55000|0") +
      figures("station.st-b.", "2|1|1|1.0|20000|70000|program 1|5.54|70000|1") +
      figures("port.A1.", "2|2|0|1.0|40000|50000|none|1.99|50000|0") +
      figures("port.A2.", "4|2|2|1.0|30000|55000|cis_backup 1, program 1|1.34|55000|0") +
      figures("port.B1.", "1|0|1|0.0|20000|20000|program 1|none|20000|0") +
      figures("port.B2.", "1|1|0|1.0|70000|70000|none|none|70000|1") + "by_tag: work_order\n" +
      figures("by_tag.(none).", "1|1|0|1.0|50000|50000|none|none|50000|0") +
      figures("by_tag.WO-1.", "5|3|2|1.5|40000|55000|cis_backup 1, program 1|1.99|55000|0") +
      figures("by_tag.WO-2.", "2|1|1|1.0|20000|70000|program 1|5.54|70000|1") +
      "duplicate_serials: 0\n"
      "reflashed: 0\n"
      "slowest: 5\n"
      "slowest_update: 2026-12-21T06:21:10.000Z  st-b  B2  /dev/B2  2001  70000 ms\n"
      "slowest_update: 2026-12-21T07:30:55.000Z  st-a  A2  /dev/A2  1004  55000 ms\n"
      "slowest_update: 2026-12-21T07:00:50.000Z  st-a  A1  /dev/A1  1003  50000 ms\n"
      "slowest_update: 2026-12-21T06:05:45.000Z  st-a  A2  /dev/A2  1002  45000 ms\n"
      "slowest_update: 2026-12-21T06:00:40.000Z  st-a  A1  /dev/A1  1001  40000 ms\n"
      "unfinished: 1\n"
      "unfinished_update: 2026-12-21T06:30:00.000Z  st-b  B2  /dev/B2  " +
      AttemptId(6) +
      "\n"
      "rework: 1\n"
      "rework_record: 2026-12-21T06:10:20.000Z  st-b  B1  /dev/B1  2002  program  "
      "operator=bob,work_order=WO-2  failed at program\n"
      "bad_lines: 0\n";
  EXPECT_EQ(result.out, expected);
  // Without --by the same report has no by_tag lines, the rest the same.
  const Result plain = Run({PathOf("shift.jsonl")});
  // The by_tag part is cut out of the expected text, from its heading up to the duplicate serials.
  // The search includes the colon and space so that it finds the heading and not a "by_tag.WO-1."
  // line.
  const size_t by = expected.find("by_tag: ");
  const size_t after = expected.find("duplicate_serials: ");
  EXPECT_EQ(plain.out, expected.substr(0, by) + expected.substr(after));
}

TEST_F(LogReportShiftTest, JsonGivesEveryFigure) {
  const Result result = Run({PathOf("shift.jsonl"), u"--json", u"--by", u"work_order"});
  EXPECT_EQ(result.status, 0) << result.err;
  using J = nlohmann::ordered_json;
  // The shared function is used directly here, not through a wrapper as in the first fixture,
  // because the unfinished count and the null rates differ from group to group.
  const auto figures = JsonFigures;
  // Equal counts are listed by name, so cis_backup comes before program in these groups. In the
  // total, program has 2 and moves to the front, which is why that list is written out separately.
  const J both = {{"cis_backup", 1}, {"program", 1}};
  const J program = {{"program", 1}};
  const auto slow = [](const char* time, const char* station, const char* port, const char* serial,
                       int duration) {
    return J{{"time", time},     {"station", station},
             {"port", port},     {"device_path", std::string("/dev/") + port},
             {"serial", serial}, {"duration_ms", duration}};
  };
  // The "ports" and "by_tag" sections are present here and absent from the first fixture's JSON:
  // the first needs records with a port, the second the --by option. Their place after the
  // stations is part of what is compared. An empty failures_by_stage is an object, a rate without
  // a time span null.
  const J expected = {
      {"total",
       figures(8, 5, 3, 2.5, 40000, 70000, {{"program", 2}, {"cis_backup", 1}}, 3.32, 70000, 1)},
      {"stations",
       {{"st-a", figures(6, 4, 2, 2.0, 40000, 55000, both, 2.66, 55000, 0)},
        {"st-b", figures(2, 1, 1, 1.0, 20000, 70000, program, 5.54, 70000, 1)}}},
      {"ports",
       {{"A1", figures(2, 2, 0, 1.0, 40000, 50000, J::object(), 1.99, 50000, 0)},
        {"A2", figures(4, 2, 2, 1.0, 30000, 55000, both, 1.34, 55000, 0)},
        {"B1", figures(1, 0, 1, 0.0, 20000, 20000, program, nullptr, 20000, 0)},
        {"B2", figures(1, 1, 0, 1.0, 70000, 70000, J::object(), nullptr, 70000, 1)}}},
      {"by_tag",
       {{"tag", "work_order"},
        {"groups",
         {{"(none)", figures(1, 1, 0, 1.0, 50000, 50000, J::object(), nullptr, 50000, 0)},
          {"WO-1", figures(5, 3, 2, 1.5, 40000, 55000, both, 1.99, 55000, 0)},
          {"WO-2", figures(2, 1, 1, 1.0, 20000, 70000, program, 5.54, 70000, 1)}}}}},
      {"duplicate_serials", J::array()},
      {"reflashed", J::array()},
      {"slowest", J::array({slow("2026-12-21T06:21:10.000Z", "st-b", "B2", "2001", 70000),
                            slow("2026-12-21T07:30:55.000Z", "st-a", "A2", "1004", 55000),
                            slow("2026-12-21T07:00:50.000Z", "st-a", "A1", "1003", 50000),
                            slow("2026-12-21T06:05:45.000Z", "st-a", "A2", "1002", 45000),
                            slow("2026-12-21T06:00:40.000Z", "st-a", "A1", "1001", 40000)})},
      {"unfinished", J::array({J{{"time", "2026-12-21T06:30:00.000Z"},
                                 {"station", "st-b"},
                                 {"port", "B2"},
                                 {"device_path", "/dev/B2"},
                                 {"attempt", AttemptId(6)}}})},
      {"rework", J::array({J{{"time", "2026-12-21T06:10:20.000Z"},
                             {"station", "st-b"},
                             {"device_path", "/dev/B1"},
                             {"stage", "program"},
                             {"failure", "failed at program"},
                             {"port", "B1"},
                             {"serial", "2002"},
                             {"tags", {{"operator", "bob"}, {"work_order", "WO-2"}}}}})},
      {"bad_lines", J::array()},
      {"bad_lines_total", 0},
  };
  EXPECT_EQ(J::parse(result.out), expected) << result.out;
}

TEST_F(LogReportShiftTest, HtmlGivesEveryFigure) {
  const Result result =
      Run({PathOf("shift.jsonl"), u"--by", u"work_order", u"--html", PathOf("shift.html")});
  EXPECT_EQ(result.status, 0) << result.err;
  std::ifstream file(root_ / "shift.html", std::ios::binary);
  // Reads the raw bytes up to the end of the file. The extra parentheses around the first iterator
  // keep the line from being parsed as the declaration of a function.
  const std::string page((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Builds a table row as the page writes it: the first text_cells cells are plain, the others
  // carry the class for numbers. The count must match the column types, so the figures' tables
  // pass 1 and the re-work list, which is text throughout, passes 8.
  const auto row = [](std::vector<std::string> cells, size_t text_cells) {
    std::string text = "<tr>";
    for (size_t i = 0; i < cells.size(); ++i) {
      text += (i < text_cells ? "<td>" : "<td class=\"n\">") + cells[i] + "</td>";
    }
    return text + "</tr>\n";
  };
  // The figures' tables: name, attempts, passed, failed, units/h, passed/h, median, p95, max,
  // unfinished; each under its heading.
  const std::vector<std::pair<const char*, std::vector<std::vector<std::string>>>> tables = {
      {"<h2>Stations</h2>",
       {{"st-a", "6", "4", "2", "2.0", "2.66", "40000", "55000", "55000", "0"},
        {"st-b", "2", "1", "1", "1.0", "5.54", "20000", "70000", "70000", "1"},
        {"total", "8", "5", "3", "2.5", "3.32", "40000", "70000", "70000", "1"}}},
      {"<h2>Ports</h2>",
       {{"A1", "2", "2", "0", "1.0", "1.99", "40000", "50000", "50000", "0"},
        {"A2", "4", "2", "2", "1.0", "1.34", "30000", "55000", "55000", "0"},
        {"B1", "1", "0", "1", "0.0", "none", "20000", "20000", "20000", "0"},
        {"B2", "1", "1", "0", "1.0", "none", "70000", "70000", "70000", "1"}}},
      {"<h2>By tag work_order</h2>",
       {{"(none)", "1", "1", "0", "1.0", "none", "50000", "50000", "50000", "0"},
        {"WO-1", "5", "3", "2", "1.5", "1.99", "40000", "55000", "55000", "0"},
        {"WO-2", "2", "1", "1", "1.0", "5.54", "20000", "70000", "70000", "1"}}},
  };
  // Each table is looked for from its heading on. The "</tr>\n" before the rows closes the row
  // above them and "</table>" must follow at once, so the rows have to be adjacent, in this order,
  // and the last of the table; an extra row at the end would fail.
  for (const auto& [heading, rows] : tables) {
    const size_t at = page.find(heading);
    ASSERT_NE(at, std::string::npos) << heading;
    std::string body;
    for (const auto& cells : rows) body += row(cells, 1);
    EXPECT_NE(page.find("</tr>\n" + body + "</table>", at), std::string::npos) << heading << "\n"
                                                                               << body;
  }
  const std::vector<std::pair<const char*, std::string>> lists = {
      {"<h2>Slowest updates</h2>",
       row({"2026-12-21T06:21:10.000Z", "st-b", "B2", "/dev/B2", "2001", "70000"}, 5) +
           row({"2026-12-21T07:30:55.000Z", "st-a", "A2", "/dev/A2", "1004", "55000"}, 5) +
           row({"2026-12-21T07:00:50.000Z", "st-a", "A1", "/dev/A1", "1003", "50000"}, 5) +
           row({"2026-12-21T06:05:45.000Z", "st-a", "A2", "/dev/A2", "1002", "45000"}, 5) +
           row({"2026-12-21T06:00:40.000Z", "st-a", "A1", "/dev/A1", "1001", "40000"}, 5)},
      {"<h2>Unfinished updates</h2>",
       row({"2026-12-21T06:30:00.000Z", "st-b", "B2", "/dev/B2", AttemptId(6)}, 5)},
      {"<h2>Re-work list</h2>",
       row({"2026-12-21T06:10:20.000Z", "st-b", "B1", "/dev/B1", "2002", "program",
            "operator=bob,work_order=WO-2", "failed at program"},
           8)},
  };
  // The same search for the lists. Durations are the bare number here, without the "ms" of the
  // text report, because the column holds numbers.
  for (const auto& [heading, body] : lists) {
    const size_t at = page.find(heading);
    ASSERT_NE(at, std::string::npos) << heading;
    EXPECT_NE(page.find("</tr>\n" + body + "</table>", at), std::string::npos) << heading << "\n"
                                                                               << body;
  }
  EXPECT_NE(page.find("<h2>Failures by stage</h2>\n<table>\n<tr><th>stage</th><th>failures</th>"
                      "</tr>\n<tr><td>program</td><td class=\"n\">2</td></tr>\n<tr><td>cis_backup"
                      "</td><td class=\"n\">1</td></tr>\n</table>"),
            std::string::npos);
}

// The unfinished list needs no order of the logs: the shift cut between attempt 11's started
// record and its verdict, the later file named first, reports the same. A window that ends
// while attempt 11 runs leaves it out, neither an attempt nor unfinished.
TEST_F(LogReportShiftTest, UnfinishedWhateverTheOrderOfTheLogs) {
  const Result whole = Run({PathOf("shift.jsonl"), u"--json"});
  // The first 18 rows end with the start of attempt 11; its verdict is the single row of
  // late.jsonl. With the late file read first, the verdict arrives before the start it belongs to,
  // and the two must still be paired by attempt id.
  WriteShift("early.jsonl", 0, 18);
  WriteShift("late.jsonl", 18, 100);
  const Result split = Run({PathOf("late.jsonl"), PathOf("early.jsonl"), u"--json"});
  EXPECT_EQ(split.status, 0) << split.err;
  // Parsed as plain json, whose objects ignore the order of keys; what matters is that the figures
  // and the rows are the same.
  EXPECT_EQ(nlohmann::json::parse(split.out), nlohmann::json::parse(whole.out));

  const Result window =
      Run({PathOf("shift.jsonl"), u"--json", u"--until", u"2026-12-21T07:30:30Z"});
  const auto report = nlohmann::json::parse(window.out);
  // The window ends at 07:30:30, between the start of attempt 11 at 07:30:00 and its verdict at
  // 07:30:55. The verdict lies outside, so 8 attempts become 7, yet it has to be seen when the
  // unfinished ones are sought, or attempt 11 would be listed beside attempt 6.
  EXPECT_EQ(report["total"]["attempts"], 7);
  EXPECT_EQ(report["total"]["unfinished"], 1);
  ASSERT_EQ(report["unfinished"].size(), 1u);
  EXPECT_EQ(report["unfinished"][0]["attempt"], AttemptId(6));
  // Attempt 10's failure has no pass after it in the window: back on the list.
  ASSERT_EQ(report["rework"].size(), 2u);
  // The list runs by time, so B1's failure of 06:10 comes first and this one of 07:20 second.
  EXPECT_EQ(report["rework"][1]["stage"], "cis_backup");
}

TEST_F(LogReportTest, SinceAndUntilKeepAHalfOpenWindow) {
  // 09:30 is kept, 11:00 is not. The torn line has no time: it is reported whatever the
  // window.
  Result result = Run({PathOf("a.jsonl"), PathOf("b.jsonl"), u"--json", u"--since",
                       u"2026-12-21T09:30:00Z", u"--until", u"2026-12-21T12:00+01:00"});
  // The torn line alone causes this status: the duplicate serial is gone from the window.
  EXPECT_EQ(result.status, 1);
  auto report = nlohmann::json::parse(result.out);
  // 12:00+01:00 is 11:00 UTC. What remains is the passes of 09:30 and 10:05 and the failures of
  // 09:35 and 10:10; the dry run and the busy record lie inside the window but are no attempts.
  EXPECT_EQ(report["total"]["attempts"], 4);
  EXPECT_EQ(report["stations"]["line-1"]["passed"], 2);
  EXPECT_EQ(report["stations"]["line-1"]["failed"], 1);
  EXPECT_EQ(report["stations"]["line-2"]["failed"], 1);
  // The two passes that make the duplicate, at 09:00 and 09:15, are before the window, while both
  // passes of the re-flashed device, at 09:30 and 10:05, are inside. The lists thus follow the
  // window as the figures do.
  EXPECT_EQ(report["duplicate_serials"].size(), 0u);
  EXPECT_EQ(report["reflashed"].size(), 1u);
  EXPECT_EQ(report["bad_lines"].size(), 1u);

  // The last hour of line-2 alone: nothing wrong, exit 0.
  result = Run({PathOf("b.jsonl"), u"--since", u"2026-12-21T11:00"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_NE(result.out.find("total.attempts: 3\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("total.units_per_hour: 1.0\n"), std::string::npos);
  // The serial column is one character wide here, against 16 in the full report, because neither
  // failure in this window has a serial. Column widths follow the rows that are listed.
  EXPECT_NE(result.out.find("rework_record: 2026-12-21T11:00:00.000Z  line-2  -  -             -  "
                            "unknown"),
            std::string::npos)
      << result.out;

  // Nothing in the window: every figure empty.
  result = Run({PathOf("b.jsonl"), u"--json", u"--since", u"2030-01-01"});
  // An empty window is a valid question and not an error. The total keeps its keys, with 0 for
  // counts and null for a median of nothing, while the stations are an empty object because a
  // station appears with its first counted record.
  EXPECT_EQ(result.status, 0);
  report = nlohmann::json::parse(result.out);
  EXPECT_EQ(report["total"]["attempts"], 0);
  EXPECT_TRUE(report["total"]["duration_ms_median"].is_null());
  EXPECT_TRUE(report["stations"].empty());
}

TEST_F(LogReportTest, HtmlIsOneSelfContainedPageWithTwoCharts) {
  const Result result = Run({PathOf("a.jsonl"), PathOf("b.jsonl"), u"--html", PathOf("r.html")});
  EXPECT_EQ(result.status, 1);
  // The text report is still printed when --html is given; the page comes in addition to it.
  EXPECT_TRUE(result.out.starts_with("total.attempts: 13\n"));
  std::ifstream file(root_ / "r.html", std::ios::binary);
  const std::string page((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n<html")) << page.substr(0, 40);
  EXPECT_TRUE(page.ends_with("</html>\n"));
  size_t charts = 0;
  // Steps one character past each hit, so every opening tag is counted once.
  for (size_t at = page.find("<svg "); at != std::string::npos; at = page.find("<svg ", at + 1)) {
    ++charts;
  }
  EXPECT_EQ(charts, 2u);
  // None of these may occur anywhere, so the page opens without a network and loads nothing. The
  // ban on "http:" also rules out the usual namespace attribute on the svg elements, which SVG
  // placed directly in HTML does not need.
  for (const char* absent : {"<script", "http:", "https:", "src=", "href=", "url("}) {
    EXPECT_EQ(page.find(absent), std::string::npos) << absent;
  }
  // The tables: every re-work row, the duplicate, the bad line.
  EXPECT_NE(page.find("<td>Check FW CRC Fail.</td>"), std::string::npos);
  EXPECT_NE(page.find("<td>2026122109000000</td>"), std::string::npos);
  // A label of the chart by station and hour. line-2 failed at 11:00 and 11:40 and passed at
  // 11:30, so that hour shows 1 passed and 2 failed.
  EXPECT_NE(page.find("line-2 2026-12-21 11:00: 1 passed, 2 failed"), std::string::npos);
}

// --html refuses a name that is one of the logs (however it is spelled) or an existing
// file that is no page of ours: exit 2, and nothing is touched (every file keeps its
// bytes, no page or temporary file appears). A page written before is replaced.
TEST_F(LogReportTest, HtmlReplacesNoLogAndNoOtherFile) {
  const std::string kIsTheLog = ": names the log ";
  const std::string kNoPage = ": exists and is not a page fwtool log report wrote";
  Write("notes.txt", "shift notes\n");
  // A page as an earlier fwtool wrote it, without the generator mark, and another's page.
  Write("old.html",
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>Production log report</title>\n");
  Write("empty.html", "");
  // Makes a real page for the cases below through the tool itself. b.jsonl alone has neither a
  // duplicate nor a bad line, so the status is 0.
  ASSERT_EQ(Run({PathOf("b.jsonl"), u"--html", PathOf("page.html")}).status, 0);
  struct Case {
    const char* what;
    Args args;
    std::string message;
  };
  // In the first case --html takes a.jsonl as its value and b.jsonl is the only log, so the
  // refusal rests on what a.jsonl contains. For a file that is both our page and a log being read,
  // the log counts: page.html could be replaced by its form, but the message must say that it
  // names the log.
  std::vector<Case> cases = {
      {"a forgotten page name", {u"--html", PathOf("a.jsonl"), PathOf("b.jsonl")}, kNoPage},
      {"a log read",
       {PathOf("a.jsonl"), PathOf("b.jsonl"), u"--html", PathOf("b.jsonl")},
       kIsTheLog},
      {"a log in another spelling",
       {PathOf("a.jsonl"), u"--html", (root_ / "." / "a.jsonl").u16string()},
       kIsTheLog},
      {"a page read as a log", {PathOf("page.html"), u"--html", PathOf("page.html")}, kIsTheLog},
      {"a text file", {PathOf("a.jsonl"), u"--html", PathOf("notes.txt")}, kNoPage},
      {"a page without the mark", {PathOf("a.jsonl"), u"--html", PathOf("old.html")}, kNoPage},
      {"an empty file", {PathOf("a.jsonl"), u"--html", PathOf("empty.html")}, kNoPage},
  };
  std::error_code error;
  // The overload with an error code does not throw. Where the file system or the user's rights do
  // not allow links, the case is left out and the rest of the test still runs; a successful call
  // clears the code, so one variable serves both links.
  fs::create_hard_link(root_ / "page.html", root_ / "hard.html", error);
  if (!error) {
    // The two names share no path, and neither is a link to the other, so the match has to come
    // from the identity of the file and not from comparing resolved paths.
    cases.push_back({"a hard link to a page read as a log",
                     {PathOf("page.html"), u"--html", PathOf("hard.html")},
                     kIsTheLog});
  }
  fs::create_symlink(root_ / "a.jsonl", root_ / "soft.html", error);
  if (!error) {
    cases.push_back({"a symbolic link to a log read",
                     {PathOf("a.jsonl"), u"--html", PathOf("soft.html")},
                     kIsTheLog});
  }
  // Maps each file name to its bytes, so a changed file, a missing one and a new one, such as a
  // temporary file left behind, all show as a difference.
  const auto snapshot = [&] {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(root_)) {
      std::ifstream in(entry.path(), std::ios::binary);
      files[entry.path().filename().string()] =
          std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    return files;
  };
  // Taken after the links are made, so they belong to the expected state.
  const auto before = snapshot();
  for (const Case& c : cases) {
    // Both output forms are tried, since the refusal has to come before either prints anything:
    // the output must be empty and not a report followed by an error.
    for (bool json : {false, true}) {
      Args args = c.args;
      if (json) args.push_back(u"--json");
      const Result result = Run(args);
      EXPECT_EQ(result.status, 2) << c.what;
      EXPECT_EQ(result.out, "") << c.what;
      EXPECT_TRUE(result.err.starts_with("fwtool: --html ")) << c.what << ": " << result.err;
      EXPECT_NE(result.err.find(c.message), std::string::npos) << c.what << ": " << result.err;
      // Compared inside EXPECT_TRUE so that a failure prints the case's name and not the contents
      // of whole files.
      EXPECT_TRUE(snapshot() == before) << c.what << ": the folder's files changed";
    }
  }

  // Its own page, written before, is replaced.
  const Result again = Run({PathOf("a.jsonl"), u"--html", PathOf("page.html")});
  // Status 1 comes from the torn line in a.jsonl and does not mean the page was refused.
  EXPECT_EQ(again.status, 1) << again.err;
  std::ifstream file(root_ / "page.html", std::ios::binary);
  const std::string page((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(page.starts_with(kHtmlPageStart));
  // The page was first made from b.jsonl, so finding the path of a.jsonl in it shows that the new
  // content was written.
  EXPECT_NE(page.find(Utf8FromUtf16(PathOf("a.jsonl"))), std::string::npos);
}

// One log named twice, in another spelling or through a link, is read once, under its
// first name: the figures are those of the logs named once. A copy is another file.
TEST_F(LogReportTest, ALogNamedTwiceIsReadOnce) {
  // The reference run: its output is what every run with a twin must repeat byte for byte, and its
  // messages must follow the notice about the twin.
  const Result once = Run({PathOf("a.jsonl"), PathOf("b.jsonl"), u"--json"});
  ASSERT_EQ(once.status, 1);
  // If a twin were read again, each of its passes would count twice and nearly every serial of
  // line-1 would show up as re-flashed, so equal output is a strict check.
  std::vector<std::pair<const char*, fs::path>> twins = {
      {"the same name", root_ / "a.jsonl"},
      {"another spelling", root_ / "." / "a.jsonl"},
      {"through the parent folder", root_ / ".." / root_.filename() / "a.jsonl"},
  };
  std::error_code error;
  fs::create_hard_link(root_ / "a.jsonl", root_ / "hard.jsonl", error);
  if (!error) twins.emplace_back("a hard link", root_ / "hard.jsonl");
  fs::create_symlink(root_ / "a.jsonl", root_ / "soft.jsonl", error);
  if (!error) twins.emplace_back("a symbolic link", root_ / "soft.jsonl");
  for (const auto& [what, twin] : twins) {
    const Result twice = Run({PathOf("a.jsonl"), PathOf("b.jsonl"), twin.u16string(), u"--json"});
    EXPECT_EQ(twice.status, once.status) << what;
    EXPECT_EQ(twice.out, once.out) << what;
    // The notice names the later spelling first and the one that was kept second. It does not
    // change the exit status.
    EXPECT_EQ(twice.err, "fwtool: " + Utf8FromUtf16(twin.u16string()) + " is the same file as " +
                             Utf8FromUtf16(PathOf("a.jsonl")) + ": read once\n" + once.err)
        << what;
  }
  fs::copy_file(root_ / "a.jsonl", root_ / "copy.jsonl");
  const Result copy = Run({PathOf("a.jsonl"), PathOf("copy.jsonl"), u"--json"});
  // The copy has its own identity on disk, so its torn line is reported as well: one bad line from
  // each file makes 2.
  EXPECT_EQ(nlohmann::json::parse(copy.out)["bad_lines_total"], 2);
}

TEST_F(LogReportTest, ErrorsOfTheCommandLine) {
  // In order: no log at all, an option but no log, an unknown option, options without their value,
  // a time that cannot be read, a day that does not exist, a window whose end equals its start and
  // so holds nothing, an option given twice, and --by with a missing, empty or repeated value.
  const std::vector<Args> usage = {
      {},
      {u"--json"},
      {PathOf("a.jsonl"), u"--top", u"3"},
      {PathOf("a.jsonl"), u"--html"},
      {PathOf("a.jsonl"), u"--since"},
      {PathOf("a.jsonl"), u"--since", u"yesterday"},
      {PathOf("a.jsonl"), u"--until", u"2026-02-30"},
      {PathOf("a.jsonl"), u"--since", u"2026-12-21T10:00", u"--until", u"2026-12-21T10:00"},
      {PathOf("a.jsonl"), u"--since", u"2026-12-21", u"--since", u"2026-12-22"},
      {PathOf("a.jsonl"), u"--by"},
      {PathOf("a.jsonl"), u"--by", u""},
      {PathOf("a.jsonl"), u"--by", u"lot", u"--by", u"work_order"},
  };
  for (const Args& args : usage) {
    const Result result = Run(args);
    // The last argument labels the failing case. The first list is empty and has no last element,
    // so it is tested before back() is called.
    EXPECT_EQ(result.status, 2) << (args.empty() ? "" : Utf8FromUtf16(args.back()));
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with("fwtool: ")) << result.err;
  }
  // A file that cannot be read: nothing reported, no page written.
  const Result missing =
      Run({PathOf("a.jsonl"), PathOf("missing.jsonl"), u"--html", PathOf("r.html")});
  // A missing log gives 1, not the 2 of a wrong command line. Although a.jsonl can be read, no
  // partial report appears, as figures from some of the logs would look complete.
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_TRUE(missing.err.starts_with("fwtool: ")) << missing.err;
  EXPECT_FALSE(fs::exists(root_ / "r.html"));
}

// Lines that are not records, by file and line, in runs; a line longer than any record is
// skipped without being held, and the record after it is read.
TEST_F(LogReportTest, LinesThatAreNotRecords) {
  const std::string good =
      Line({"2026-12-21T09:00:00.000Z", "s", true, nullptr, nullptr, "1", kU1, 400});
  // Nine lines: a blank one, good, "not json", an array, good, one past kMaxLogLine, good, an
  // empty object, good. The last has no newline and must still be read, which gives the 4 passes.
  // The long line counts as one line, or the numbers after it would be off.
  Write("c.jsonl", "\n" + good + "\nnot json\n[1,2]\n" + good + "\n" +
                       std::string(kMaxLogLine + 100, 'x') + "\n" + good + "\n{}\n" + good);
  const Result result = Run({PathOf("c.jsonl"), u"--json"});
  EXPECT_EQ(result.status, 1);
  const auto report = nlohmann::json::parse(result.out);
  std::vector<int> lines;
  for (const auto& bad : report["bad_lines"]) lines.push_back(bad["line"]);
  EXPECT_EQ(lines, (std::vector<int>{1, 3, 4, 6, 8}));
  EXPECT_EQ(report["bad_lines_total"], 5);
  EXPECT_EQ(report["total"]["passed"], 4);
  // The four good lines are the same record with one serial and one UUID, so they make a single
  // re-flashed device with 4 passes and no duplicate.
  EXPECT_EQ(report["reflashed"][0]["times"], 4);
  EXPECT_EQ(result.err, "fwtool: 5 lines that are not records\n");
}

// Past kListedBadLines the lines that are not records are only counted: every form says
// how many there are and that the list is cut, and the records among them still count.
TEST_F(LogReportTest, LongListsOfLinesThatAreNotRecordsAreCut) {
  const std::string good =
      Line({"2026-12-21T09:00:00.000Z", "s", true, nullptr, nullptr, "1", kU1, 400});
  std::string first, second;
  for (int i = 0; i < 1200; ++i) first += i % 100 == 0 ? good + "\n" : "\n";  // 1188 blank
  for (int i = 0; i < 312; ++i) second += "not json\n";
  second += good + "\n";
  Write("c.jsonl", first);
  Write("d.jsonl", second);
  const std::string c = Utf8FromUtf16(PathOf("c.jsonl"));
  // The order of the files matters here: c.jsonl alone has more bad lines than the list holds, so
  // the lines of d.jsonl are counted but not listed.
  const Args files = {PathOf("c.jsonl"), PathOf("d.jsonl")};

  Args html_args = files;
  html_args.insert(html_args.end(), {u"--html", PathOf("r.html")});
  const Result text = Run(html_args);
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(text.err, "fwtool: 1500 lines that are not records\n");
  EXPECT_NE(text.out.find("total.passed: 13\n"), std::string::npos);
  // The line bad_lines_listed appears because the list is cut; the shorter reports of the other
  // tests go straight from bad_lines to the first bad_line.
  EXPECT_NE(text.out.find("\nbad_lines: 1500\nbad_lines_listed: 1000\nbad_line: " + c + ":2\n"),
            std::string::npos)
      << text.out.substr(0, 2000);
  size_t listed = 0;
  // The newline in front of the search text keeps "bad_lines:" and text in the middle of a line
  // from being counted.
  for (size_t at = text.out.find("\nbad_line: "); at != std::string::npos;
       at = text.out.find("\nbad_line: ", at + 1)) {
    ++listed;
  }
  EXPECT_EQ(listed, 1000u);
  // The 1000th: line 1011 of c.jsonl (lines 1, 101, ..., 1001 are records).
  EXPECT_TRUE(text.out.ends_with("bad_line: " + c + ":1011\n")) << text.out.substr(0, 200);

  Args json_args = files;
  json_args.push_back(u"--json");
  const Result json = Run(json_args);
  const auto report = nlohmann::json::parse(json.out);
  // The full count has its own key because the length of the array stops at the limit.
  EXPECT_EQ(report["bad_lines_total"], 1500);
  ASSERT_EQ(report["bad_lines"].size(), 1000u);
  EXPECT_EQ(report["bad_lines"][999], (nlohmann::json{{"file", c}, {"line", 1011}}));

  std::ifstream file(root_ / "r.html", std::ios::binary);
  const std::string page((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(page.find("<p>1500 lines; the first 1000 are listed.</p>"), std::string::npos);
  const size_t table = page.find("<h2>Lines that are not records</h2>");
  ASSERT_NE(table, std::string::npos);
  size_t rows = 0;
  // Counts from the heading to the end of the page, which is right as long as this table is the
  // last one. The header row starts with a th cell and is not matched.
  for (size_t at = page.find("<tr><td>", table); at != std::string::npos;
       at = page.find("<tr><td>", at + 1)) {
    ++rows;
  }
  EXPECT_EQ(rows, 1000u);
}

// ---- The pieces ----

TEST(LogReportTime, ParsesIsoTimes) {
  // Values are milliseconds since 1970 in UTC. Digits past the third are cut, not rounded, so
  // .1239 gives 123, and .5 means 500. An offset is taken away: 10:30 at +01:00 and 08:30 at -0100
  // are both 09:30. Times before 1970 are negative, and impossible days, hour 24 and trailing text
  // are refused, not adjusted.
  const std::pair<const char*, std::optional<int64_t>> cases[] = {
      {"1970-01-01", 0},
      {"1970-01-01T00:00:00.001Z", 1},
      {"2026-12-21T09:30:15.123Z", 1797845415123},
      {"2026-12-21T09:30:15.1239Z", 1797845415123},
      {"2026-12-21 09:30:15.5", 1797845415500},
      {"2026-12-21T10:30:15.123+01:00", 1797845415123},
      {"2026-12-21T08:30:15.123-0100", 1797845415123},
      {"2026-12-21T09:30Z", 1797845400000},
      {"2024-02-29", 1709164800000},
      {"1969-12-31T23:59:59.999Z", -1},
      {"2025-02-29", std::nullopt},
      {"2026-13-01", std::nullopt},
      {"2026-12-21T24:00", std::nullopt},
      {"2026-12-21T09:30:15.Z", std::nullopt},
      {"2026-12-21T09", std::nullopt},
      {"2026-12-21X", std::nullopt},
      {"2026-12-21T09:30:15Zjunk", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(ParseIsoTime(text), expected) << text;
}

TEST(LogReportStage, InfersTheStageOfOldRecords) {
  // Small differences decide: "FW Download Fail!" is program, but "FW Download Fail !!" with a
  // space and two marks is verify. "nothing was written" occurs in messages of several stages and
  // cannot decide by itself. A trailing carriage return is ignored, and an empty text, or one that
  // is no known failure, gives unknown instead of an error.
  const std::pair<const char*, const char*> cases[] = {
      {"Check FW CRC Fail.", "image_check"},
      {"FW File is Not Found !", "image_check"},
      {"FW File is Too Short !", "image_check"},
      {"Read CIS Fail, Please Check The Device.", "cis_backup"},
      {"FW Download Fail!", "program"},
      {"FW Download Fail !!", "verify"},
      {"FW Compare Fail!", "verify"},
      {"Update Fail, Please Check The Device.", "cis_write"},
      {"Update Fail, Please Check The Device.\r", "cis_write"},
      {"!!! No device found!", "no_device"},
      {"no device found: nothing was written", "no_device"},
      {"Device 3 not found: 2 devices attached.", "no_device"},
      {"Not find device", "open"},
      {"The device is being updated by another process, nothing was written.", "busy"},
      {"nothing was written: device 2 is being updated by another process", "busy"},
      {"Unknown FlashTypeIndex 0x7 in DefaultCIS.ini, nothing was written.", "flash_type"},
      {"Kalmore CIS is not Exists", "settings"},
      {"Cannot read /x/DeviceSettings.ini: is a folder", "settings"},
      {"interrupted, nothing was written", "interrupted"},
      {kEraseSummary, "erase"},
      {"update failed at the blank check after erasing: the flash is erased", "blank_check"},
      {"update failed while programming: the flash is partly programmed", "program"},
      {"update failed at the verification: the flash holds firmware", "verify"},
      {"update failed at the CIS block write: the firmware is written", "cis_write"},
      {"nothing was written: the image fw.bin is for chip family 3, the device's chip 0x40 "
       "needs 5",
       "chip_check"},
      {"nothing was written: the device's chip 0x70 is not supported", "chip_check"},
      {"nothing was written: the image fw.bin could not be read whole or its checksum is wrong",
       "image_check"},
      {"nothing was written: the device's CIS block could not be read", "cis_backup"},
      {"", "unknown"},
      {"Update Success, Please Remove The Device!", "unknown"},
  };
  for (const auto& [failure, stage] : cases) EXPECT_EQ(InferStage(failure), stage) << failure;
}

TEST(LogReportDurations, PercentilesAreExactAcrossBothStores) {
  // No duration yet means no percentile, which the report turns into null. With a single value
  // every percentile is that value.
  DurationCounts counts;
  EXPECT_EQ(counts.Percentile(50), std::nullopt);
  counts.Add(7);
  EXPECT_EQ(counts.Percentile(50), 7u);
  EXPECT_EQ(counts.Percentile(95), 7u);
  // 1..100 with the long ones past the table: nearest rank.
  DurationCounts hundred;
  // The values 1 to 90 stay as they are, and 91 to 100 are moved past kDenseLimit, so the 95th
  // percentile has to count through the table and go on in the second store. Rank 95 is then
  // kDenseLimit + 95, exact and not rounded to a range.
  for (uint64_t i = 1; i <= 100; ++i) hundred.Add(i <= 90 ? i : DurationCounts::kDenseLimit + i);
  EXPECT_EQ(hundred.Percentile(50), 50u);
  EXPECT_EQ(hundred.Percentile(90), 90u);
  EXPECT_EQ(hundred.Percentile(95), DurationCounts::kDenseLimit + 95);
  EXPECT_EQ(hundred.Percentile(100), DurationCounts::kDenseLimit + 100);
  // Three values around the limit: 0, the last below it and the limit itself. The median is the
  // 2nd of 3 by nearest rank, so a value put on the wrong side of the limit or lost there would
  // show.
  DurationCounts edge;
  edge.Add(DurationCounts::kDenseLimit - 1);
  edge.Add(DurationCounts::kDenseLimit);
  edge.Add(0);
  EXPECT_EQ(edge.Percentile(50), DurationCounts::kDenseLimit - 1);
}

// Many devices: the table grows many times and still finds every serial, each with the
// right UUIDs, whether a UUID is kept packed or as text.
TEST(LogReportSerials, TableFindsEveryDeviceAfterGrowing) {
  SerialTable table;
  // Makes a distinct UUID for each number, in upper case on request. The numbers divisible by 3
  // use upper case below, so the table holds both spellings while it grows.
  const auto uuid = [](int i, bool upper) {
    std::string u = Format("%08x-0000-4000-8000-%012x", i, i * 7);
    if (upper) {
      for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return u;
  };
  constexpr int kDevices = 20000;
  // The first round adds 20000 devices once. The second adds 20 of them again, every 1000th: 0,
  // 5000, 10000 and 15000 with another UUID and the other 16 with their own. That gives the 4
  // duplicates and 16 re-flashed devices expected below.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < kDevices; ++i) {
      // Every 1000th device is flashed twice; every 5000th gets a second UUID.
      if (round == 1 && i % 1000 != 0) continue;
      const bool second_uuid = round == 1 && i % 5000 == 0;
      // The time is the round times 100000 plus the number, so each pass has its own: device 3000
      // passes at 3000 and again at 103000.
      table.Add(Format("SN%06d", i), uuid(second_uuid ? i + 1 : i, i % 3 == 0), round * 100000 + i);
    }
  }
  // The time of -5 shows that a pass before 1970 is a valid time and not a mark for "no pass".
  table.Add(std::string(100, 'L'), "", -5);  // a long serial and an empty UUID
  std::vector<SerialTable::Duplicate> duplicates;
  std::vector<SerialTable::Reflash> reflashed;
  table.Collect(&duplicates, &reflashed);
  ASSERT_EQ(duplicates.size(), 4u);
  // The lists are sorted by serial, so index 0 is SN000000 and index 1 SN005000. 5000 is not
  // divisible by 3, so its UUIDs are in lower case.
  EXPECT_EQ(duplicates[1].serial, "SN005000");
  EXPECT_EQ(duplicates[1].uuids, (std::vector<std::string>{uuid(5000, false), uuid(5001, false)}));
  ASSERT_EQ(reflashed.size(), 16u);
  EXPECT_EQ(reflashed[0].serial, "SN001000");
  EXPECT_EQ(reflashed[0].times, 2u);
  EXPECT_EQ(reflashed[2].uuid, uuid(3000, true));  // the upper-case text kept as written
  // Each serial's last pass, whichever UUID it came with.
  EXPECT_EQ(table.LastPass("SN000001"), 1);
  EXPECT_EQ(table.LastPass("SN003000"), 103000);
  EXPECT_EQ(table.LastPass("SN005000"), 105000);
  EXPECT_EQ(table.LastPass(std::string(100, 'L')), -5);
  // The numbers end at 19999, so this serial was never added; the answer has to be empty, not the
  // time of a neighbour in the table.
  EXPECT_EQ(table.LastPass("SN020000"), std::nullopt);
  EXPECT_EQ(table.LastPass("1"), std::nullopt);
}

// One UUID in two spellings is one UUID: no duplicate serial, one re-flashed device shown
// as first written, whichever spelling came first and whether it was kept packed or as
// text; a second UUID in two spellings is still one more UUID.
TEST(LogReportSerials, UuidsMatchWhateverTheirCase) {
  const std::string lower = "5b6c7d8e-9fa0-4b1c-8d2e-3f4a5b6c7d8e";
  const std::string upper = "5B6C7D8E-9FA0-4B1C-8D2E-3F4A5B6C7D8E";
  const std::string mixed = "5b6C7d8E-9fa0-4B1c-8d2e-3F4a5b6c7D8e";
  const std::string other_lower = "0f4c2a10-7d1e-4a55-9b7e-1c2d3e4f5a61";
  const std::string other_upper = "0F4C2A10-7D1E-4A55-9B7E-1C2D3E4F5A61";
  struct Case {
    std::vector<std::string> uuids;      // of one serial, in order
    std::vector<std::string> duplicate;  // its UUIDs when a duplicate serial, sorted
    std::vector<std::pair<std::string, uint64_t>> reflashed;
  };
  // In the fourth case the serial has two UUIDs, and the second comes twice in different spelling:
  // it is a duplicate serial, and that second UUID is also re-flashed 2 times under its first
  // spelling. The duplicates are sorted by text, so the one starting with 0 comes before the one
  // starting with 5.
  const Case cases[] = {
      {{lower, upper}, {}, {{lower, 2}}},
      {{upper, lower, mixed}, {}, {{upper, 3}}},
      {{"{ABC}", "{abc}"}, {}, {{"{ABC}", 2}}},  // not the 8-4-4-4-12 form: kept as text
      {{lower, other_upper, other_lower}, {other_upper, lower}, {{other_upper, 2}}},
      {{upper, other_lower, lower}, {other_lower, upper}, {{upper, 2}}},
  };
  for (const Case& c : cases) {
    SerialTable table;
    // Each pass has the same time, 0, because here only the number of passes and the spelling
    // count.
    for (const std::string& uuid : c.uuids) table.Add("2026122109300000", uuid, 0);
    std::vector<SerialTable::Duplicate> duplicates;
    std::vector<SerialTable::Reflash> reflashed;
    table.Collect(&duplicates, &reflashed);
    const std::string name = c.uuids.front() + " then " + c.uuids[1];
    if (c.duplicate.empty()) {
      EXPECT_TRUE(duplicates.empty()) << name;
    } else {
      ASSERT_EQ(duplicates.size(), 1u) << name;
      EXPECT_EQ(duplicates[0].uuids, c.duplicate) << name;
    }
    std::vector<std::pair<std::string, uint64_t>> got;
    // Reduced to UUID and count for the comparison; the serial is the same for every pass of a
    // case.
    for (const auto& r : reflashed) got.emplace_back(r.uuid, r.times);
    EXPECT_EQ(got, c.reflashed) << name;
  }
}

// Both readers take and refuse the same lines (natively; the Windows build has one).
TEST(LogReportReaders, TakeAndRefuseTheSameLines) {
  // A key given twice counts by its last value: "result":"maybe" followed by "success" is a
  // record, the other way round is not, and even dry_run 7 is forgiven when false follows. The
  // line with a zero byte is built with its length, 47, since a plain C string would end at the
  // zero and leave a good record.
  const std::pair<std::string, bool> lines[] = {
      {R"({"time":"t","station":"s","result":"success"})", true},
      {R"( {"time":"t","station":"s","result":"failure","stage":null,"x":[1,{"y":2}]} )", true},
      {R"({"time":"t","station":"s","result":"failure","dry_run":null,"duration_ms":null})", true},
      {R"({"time":"t","station":"s\u00e9","result":"success","serial":"a\"b"})", true},
      {R"({"time":"t","station":"s","result":"maybe"})", false},
      {R"({"time":"t","station":"s","result":"maybe","dry_run":7,"result":"success","dry_run":false})",
       true},
      {R"({"time":"t","station":"s","result":"success","result":"maybe"})", false},
      {R"({"time":"t","station":"s"})", false},
      {R"({"time":1,"station":"s","result":"success"})", false},
      {R"({"time":"t","station":"s","result":"success","duration_ms":-1})", false},
      {R"({"time":"t","station":"s","result":"success","duration_ms":1.5})", false},
      {R"({"time":"t","station":"s","result":"success","dry_run":"no"})", false},
      {R"({"time":"t","station":"s","result":"success","serial":7})", false},
      {R"({"time":"t","station":"s","result":"success"} {})", false},
      {R"({"time":"t","station":"s","result":"success"}x)", false},
      {R"({"time":"t","station":"s","result":"success")", false},
      {R"(["time"])", false},
      {"", false},
      {"\"\xff\"", false},
      {std::string("{\"time\":\"t\",\"station\":\"s\",\"result\":\"success\"}\0x", 47), false},
      {"\xEF\xBB\xBF{\"time\":\"t\",\"station\":\"s\",\"result\":\"success\"}", false},
  };
  // A record with one more field: invalid JSON anywhere in the line makes it no record, the
  // values the report skips too; valid JSON beyond simdjson's own limits is still a record.
  const std::pair<std::string, bool> extras[] = {
      {R"("x":tru)", false},
      {R"("x":0x12)", false},
      {R"("x":[1,2,])", false},
      {R"("x":{"a":1,})", false},
      {R"("x":NaN)", false},
      {R"("x":"\q")", false},
      {R"("x":"\u12")", false},
      {R"("x":"\ud800")", false},
      {"\"x\":\"a\tb\"", false},
      {R"("x":01)", false},
      {R"("x":1.)", false},
      {R"("x":-)", false},
      {R"("x":.5)", false},
      {R"("x":+1)", false},
      {R"("x":1e400)", false},
      {R"("x":nulll)", false},
      {R"("x":[1 2])", false},
      {R"("x":123456789012345678901234567890)", true},
      {R"("x":-9223372036854775809)", true},
      {R"("x":-1e-400)", true},
      {R"("x":"\ud83d\ude00")", true},
      {"\"x\":" + std::string(1100, '[') + std::string(1100, ']'), true},
      {R"("duration_ms":-0)", true},
      {R"("duration_ms":0.0)", false},
      {R"("duration_ms":1e2)", false},
      {R"("duration_ms":18446744073709551615)", true},
      {R"("duration_ms":18446744073709551616)", false},
      {R"("port":null,"attempt":null,"tags":null)", true},
      {R"("tags":{})", true},
      {R"("port":7)", false},
      {R"("attempt":{})", false},
      {R"("tags":[])", false},
      {R"("tags":"WO-1")", false},
      {R"("tags":{"work_order":1})", false},
      {R"("tags":{"work_order":null})", false},
      {R"("tags":{"a":"1","b":{"c":"2"}})", false},
      {R"("tags":{"a":1},"tags":{"a":"1"})", true},
  };
  std::vector<std::pair<std::string, bool>> all(std::begin(lines), std::end(lines));
  for (const auto& [extra, is_record] : extras) {
    // The extra field goes behind the required ones, so the line stays a record unless the field
    // itself spoils it.
    all.emplace_back(R"({"time":"t","station":"s","result":"success",)" + extra + "}", is_record);
  }
  std::vector<std::unique_ptr<LogRecordReader>> readers;
  readers.push_back(MakeNlohmannLogRecordReader());
  // The simdjson reader is absent in some builds, where its factory returns null. The test then
  // runs with the other reader alone instead of failing.
  if (auto simdjson = MakeSimdjsonLogRecordReader()) readers.push_back(std::move(simdjson));
  for (const auto& reader : readers) {
    for (const auto& [text, is_record] : all) {
      // A reader may look at kLogLinePadding bytes past the end of the line, so the buffer has to
      // be that much longer. The view passed to Read still covers the text alone.
      std::string padded = text + std::string(kLogLinePadding, ' ');
      LogRecord record;
      EXPECT_EQ(reader->Read(std::string_view(padded.data(), text.size()), &record), is_record)
          << reader->name() << ": " << text;
    }
    // The fields, last key winning, escapes undone.
    const std::string text =
        R"({"time":"2026","station":"a","station":"b\u00e9","result":"failure","dry_run":true,)"
        R"("device_path":"d\\0","serial":"S","uuid":null,"failure":"F","duration_ms":12})";
    // Padded with closing braces this time: a reader that took the padding for part of the line
    // would find text after the record and refuse it.
    std::string padded = text + std::string(kLogLinePadding, '}');
    // One record is used for both reads on purpose, so the second read shows whether values of the
    // first remain.
    LogRecord r;
    ASSERT_TRUE(reader->Read(std::string_view(padded.data(), text.size()), &r)) << reader->name();
    EXPECT_EQ(r.time, "2026");
    EXPECT_EQ(r.station, "b\xC3\xA9");
    EXPECT_FALSE(r.success);
    EXPECT_TRUE(r.dry_run);
    EXPECT_EQ(r.device_path, "d\\0");
    // The line has no "stage" key, which is different from a null stage: this flag is what tells
    // an old record, whose stage has to be inferred, from a new one.
    EXPECT_FALSE(r.has_stage);
    EXPECT_EQ(r.serial, "S");
    EXPECT_EQ(r.uuid, std::nullopt);
    EXPECT_EQ(r.failure, "F");
    EXPECT_EQ(r.duration_ms, 12u);
    EXPECT_EQ(r.port, std::nullopt);
    EXPECT_TRUE(r.tags.empty());

    // The line's port, attempt and tags: sorted by key, of a key given twice the last value,
    // of "tags" given twice the last object; nothing left of the line before.
    const std::string tagged =
        R"({"time":"t","station":"s","result":"started","tags":{"x":"0"},"port":"A\u0031",)"
        R"("tags":{"wo":"W1","lot":"L\u00e9","wo":"W2"},"attempt":"AB-1"})";
    padded = tagged + std::string(kLogLinePadding, ' ');
    ASSERT_TRUE(reader->Read(std::string_view(padded.data(), tagged.size()), &r)) << reader->name();
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.port, "A1");
    EXPECT_EQ(r.attempt, "AB-1");
    // The tags are string views, so the text they refer to has to outlive the checks. Expected are
    // the pairs of the second object, sorted by key, with wo holding its later value W2 and the
    // escape in lot decoded to UTF-8.
    const std::vector<std::pair<std::string_view, std::string_view>> tags = {{"lot", "L\xC3\xA9"},
                                                                             {"wo", "W2"}};
    EXPECT_EQ(r.tags, tags) << reader->name();
    EXPECT_EQ(r.Tag("wo"), "W2");
    // The key x stood in the first "tags" object alone; the last object replaces the earlier one
    // and is not merged with it.
    EXPECT_EQ(r.Tag("x"), std::nullopt);
    // The line before had the failure "F" and this one has no such key, so the reader must clear
    // the field.
    EXPECT_EQ(r.failure, std::nullopt);
  }
}

}  // namespace
}  // namespace fwu::tool
