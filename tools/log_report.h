// `fwtool log report`: the figures of one or more production logs, gathered as the lines
// stream past and printed as `key: value` lines, one JSON object or an HTML page.
//
// Memory grows with the distinct serial numbers, the stations, ports, tag values and hours
// that have records, and with the lists the report prints (re-work list, unfinished updates,
// duplicate serials, re-flashed devices; of the lines that are not records only the first
// kListedBadLines are kept, the rest counted), never with the log's size as such: the durations,
// whose median and 95th percentile must be exact, are kept as a count per millisecond value (see
// DurationCounts in log_report.cc), the five slowest updates in a list of five, and every line is
// read in place from one buffer. An update's `started` record is held only until its verdict's
// record is read (so the open ones are at most the updates running when the log ends, plus the
// unfinished ones the report lists); a verdict read before its started record (logs named
// newest first) is remembered among the last kRememberedVerdicts such verdicts only.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "log_record.h"
#include "serial_table.h"

namespace fwu::tool {

class InputFile;

// Exact percentiles of durations without keeping every duration: one count per
// millisecond value, in a table for values below kDenseLimit (grown only as far as the
// largest value seen, so at most 512 KiB) and in a map for the rare longer ones.
class DurationCounts {
 public:
  static constexpr uint64_t kDenseLimit = 65536;
  // The table is kept in chunks of this many values, each made when a value first falls in
  // it: one slow update makes one chunk, not a table up to its value.
  static constexpr uint64_t kChunk = 1024;
  void Add(uint64_t milliseconds);
  // The nearest-rank percentile: the smallest value that at least `percent` % of the
  // values do not exceed. None without values.
  std::optional<uint64_t> Percentile(unsigned percent) const;
  uint64_t count() const { return count_; }

 private:
  std::vector<std::unique_ptr<uint64_t[]>> dense_;  // kDenseLimit / kChunk chunks, or null
  std::map<uint64_t, uint64_t> sparse_;
  uint64_t count_ = 0;
};

// The lines that are not records listed by file and line number, at most: the first ones,
// the rest only counted (a log of millions of blank lines would otherwise make a report
// of millions of lines).
inline constexpr uint64_t kListedBadLines = 1000;

// How many verdicts read before their update's started record are remembered (see above).
inline constexpr size_t kRememberedVerdicts = 4096;

// How many of the slowest updates the report lists.
inline constexpr size_t kSlowestListed = 5;

// The group of the records without the tag `--by` names.
inline constexpr std::string_view kNoTagGroup = "(none)";

// How every page the report writes begins: its fixed doctype and head, with a generator
// mark. `--html` replaces an existing file only when it begins so (a page written before),
// never a log or anything else a forgotten output name would point at.
inline constexpr std::string_view kHtmlPageStart =
    "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<meta name=\"generator\" content=\"fwtool log report\">\n";

struct LogReportOptions {
  std::optional<int64_t> since_ms;    // keep records at or after
  std::optional<int64_t> until_ms;    // keep records before
  std::optional<std::string> by_tag;  // --by: figures per value of this tag
};

class LogReport {
 public:
  explicit LogReport(LogReportOptions options) : options_(options) {}

  // Files are numbered in the order they are added; the name is what the report shows.
  uint32_t AddFile(std::string name);
  // One line of `file`: `is_record` and `record` as the reader gave them.
  void AddLine(uint32_t file, uint64_t line_number, bool is_record, const LogRecord& record);
  void AddBadLine(uint32_t file, uint64_t line_number);

  // After the last line: gathers the lists the outputs print.
  void Finish();

  void WriteText(std::ostream& out) const;
  void WriteJson(std::ostream& out) const;
  std::string Html() const;

  size_t duplicate_serials() const;
  uint64_t bad_lines() const;

 private:
  using Tags = std::vector<std::pair<std::string, std::string>>;
  struct HourCount {
    uint64_t passed = 0;
    uint64_t failed = 0;
  };
  struct Figures {
    uint64_t passed = 0;
    uint64_t failed = 0;
    uint64_t unfinished = 0;
    DurationCounts durations;
    std::map<std::string, uint64_t, std::less<>> failures_by_stage;
    std::map<int64_t, HourCount> hours;  // by hour since 1970 (UTC)
    // The times of the group's first and last attempt.
    int64_t first_ms = INT64_MAX;
    int64_t last_ms = INT64_MIN;
    double UnitsPerHour() const;
    std::optional<double> PassedPerHourValue() const;
    // Stages, most frequent first (then by name).
    std::vector<std::pair<std::string, uint64_t>> StagesByCount() const;
  };
  using FiguresMap = std::map<std::string, Figures, std::less<>>;
  // One attempt (a pass or a failure) as the figures count it.
  struct Attempt {
    int64_t time_ms;
    int64_t hour;
    bool success;
    std::optional<uint64_t> duration_ms;
    const std::string& stage;
  };
  struct ReworkRow {
    int64_t time_ms;
    std::string time;
    std::string station;
    std::optional<std::string> port;
    std::optional<std::string> device_path;
    std::optional<std::string> serial;
    std::string stage;
    std::optional<std::string> failure;
    Tags tags;
  };
  struct SlowRow {
    uint64_t duration_ms;
    int64_t time_ms;
    uint64_t sequence;  // reading order
    std::string time;
    std::string station;
    std::optional<std::string> port;
    std::optional<std::string> device_path;
    std::optional<std::string> serial;
  };
  struct OpenUpdate {
    int64_t time_ms;
    uint64_t sequence;
    std::string time;
    std::string station;
    std::optional<std::string> port;
    std::optional<std::string> device_path;
    std::optional<std::string> attempt;
    std::string tag_group;  // with --by
  };
  struct BadLine {
    uint32_t file;
    uint64_t line;
  };
  struct Lists {
    std::vector<SerialTable::Duplicate> duplicates;
    std::vector<SerialTable::Reflash> reflashed;
    std::vector<const ReworkRow*> rework;       // by time, then in reading order
    std::vector<const OpenUpdate*> unfinished;  // likewise
  };

  static Figures& Group(FiguresMap& groups, std::string_view name);
  Figures& Station(std::string_view name);
  static void Count(Figures& figures, const Attempt& attempt);
  void AddStarted(int64_t time_ms, const LogRecord& record);
  // A verdict's record closes its update's started record, read or still to come.
  void CloseAttempt(std::string_view attempt);
  void AddSlow(uint64_t duration_ms, int64_t time_ms, const LogRecord& record);
  void AddPass(int64_t time_ms, const LogRecord& record);
  // Whether the failure in `row` was followed by a pass of its device.
  bool PassedSince(const ReworkRow& row) const;
  // The key of pass_at_path_ for a station, port and device path, into `key`.
  static void PortPathKey(std::string_view station, const std::optional<std::string_view>& port,
                          std::string_view device_path, std::string* key);

  LogReportOptions options_;
  std::vector<std::string> files_;
  uint64_t sequence_ = 0;
  Figures total_;
  FiguresMap stations_;
  FiguresMap ports_;
  FiguresMap tag_groups_;
  std::string last_station_name_;
  Figures* last_station_ = nullptr;
  SerialTable serials_;
  // The last pass by station, port and device path, for failures whose serial is unknown.
  std::unordered_map<std::string, int64_t> pass_at_path_;
  std::string path_key_;  // reused for each pass's key
  std::deque<ReworkRow> rework_;
  std::vector<SlowRow> slowest_;  // at most kSlowestListed, slowest first
  // Started records whose verdict has not been read, by attempt (lower case); those without
  // an attempt can never be closed.
  std::unordered_map<std::string, OpenUpdate> open_;
  std::deque<OpenUpdate> open_without_attempt_;
  // Verdicts read before their started record, at most kRememberedVerdicts.
  std::unordered_map<std::string, uint64_t> early_verdicts_;  // attempt -> its place in order
  std::deque<std::pair<std::string, uint64_t>> early_order_;
  std::vector<BadLine> listed_bad_lines_;  // the first kListedBadLines
  uint64_t bad_lines_ = 0;                 // all of them
  bool finished_ = false;
  Lists lists_;  // by Finish
};

// Reads the log `file` line by line through `reader` into `report` as file `file_index`.
// Lines longer than kMaxLogLine bytes are not records (and are not held). A UTF-8 byte
// order mark at the start and a CR before a line end are dropped. Throws ToolError when
// the file cannot be read.
inline constexpr size_t kMaxLogLine = 4 << 20;
void ReadLog(InputFile& file, uint32_t file_index, LogRecordReader& reader, LogReport& report);

}  // namespace fwu::tool
