// `fwtool log report`: the figures of one or more production logs, gathered as the lines
// stream past and printed as `key: value` lines, one JSON object or an HTML page.
//
// Memory grows with the distinct serial numbers, the stations and the hours that have
// records, and with the lists the report prints (re-work list, duplicate serials,
// re-flashed devices; of the lines that are not records only the first
// kListedBadLines are kept, the rest counted), never with the log's size as such: the durations,
// whose median and 95th percentile must be exact, are kept as a count per millisecond value (see
// DurationCounts in log_report.cc), and every line is read in place from one buffer.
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

namespace fwu::tool {

class InputFile;

// Milliseconds since 1970-01-01 UTC of an ISO 8601 time: a date (YYYY-MM-DD), optionally
// followed by 'T' (or a blank) and hh:mm, hh:mm:ss or hh:mm:ss with a fraction, and a zone
// (Z, +hh:mm, -hh:mm, +hhmm, +hh). A time without a zone is UTC, as the records are.
// None for anything else.
std::optional<int64_t> ParseIsoTime(std::string_view text);

// The stage of a failed record written before records had a `stage`: from the console
// line (or summary) in its `failure`. "unknown" when the text names no stage.
std::string_view InferStage(std::string_view failure);

// Exact percentiles of durations without keeping every duration: one count per
// millisecond value, in a table for values below kDenseLimit (grown only as far as the
// largest value seen, so at most 512 KiB) and in a map for the rare longer ones.
class DurationCounts {
 public:
  static constexpr uint64_t kDenseLimit = 65536;
  void Add(uint64_t milliseconds);
  // The nearest-rank percentile: the smallest value that at least `percent` % of the
  // values do not exceed. None without values.
  std::optional<uint64_t> Percentile(unsigned percent) const;
  uint64_t count() const { return count_; }

 private:
  std::vector<uint64_t> dense_;
  std::map<uint64_t, uint64_t> sparse_;
  uint64_t count_ = 0;
};

// The distinct serial numbers of the successful updates, each with its UUIDs and how
// often each pair was updated. Kept compactly, as there is one entry per device (about 36
// bytes for a 16-digit stamp and a canonical UUID, plus 16 to 32 of table): the serial (a
// number when it is all digits) and its first UUID (16 bytes when written in the canonical
// lower-case form) in 4 MiB arena blocks, an open-addressing table of 64-bit slots (hash
// and entry), and a side map for the rare serials that came with more than one UUID.
// UUIDs are compared without regard to the case of their letters (one device's UUID
// written in upper case by one tool and in lower case by another is one UUID), and shown
// as first written.
class SerialTable {
 public:
  static constexpr size_t kBlockSize = 4 << 20;
  SerialTable();
  void Add(std::string_view serial, std::string_view uuid);

  struct Duplicate {
    std::string serial;
    std::vector<std::string> uuids;  // sorted
  };
  struct Reflash {
    std::string serial;
    std::string uuid;
    uint64_t times = 0;
  };
  // Both lists sorted by serial (then UUID).
  void Collect(std::vector<Duplicate>* duplicates, std::vector<Reflash>* reflashed) const;

 private:
  struct EntryView;
  EntryView View(uint32_t slot) const;
  uint32_t Append(std::string_view serial, std::string_view uuid);
  void Grow();

  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t block_used_ = kBlockSize;  // in the last block; full forces a first block
  // The serial's 32-bit hash (high half) and its entry's block and offset (low half, see
  // log_report.cc); 0 is an empty slot.
  std::vector<uint64_t> slots_;
  size_t entries_ = 0;
  // More UUIDs of a serial beyond its first, by the entry's slot value.
  std::unordered_map<uint32_t, std::vector<std::pair<std::string, uint64_t>>> more_uuids_;
};

// The lines that are not records listed by file and line number, at most: the first ones,
// the rest only counted (a log of millions of blank lines would otherwise make a report
// of millions of lines).
inline constexpr uint64_t kListedBadLines = 1000;

// How every page the report writes begins: its fixed doctype and head, with a generator
// mark. `--html` replaces an existing file only when it begins so (a page written before),
// never a log or anything else a forgotten output name would point at.
inline constexpr std::string_view kHtmlPageStart =
    "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
    "<meta name=\"generator\" content=\"fwtool log report\">\n";

struct LogReportOptions {
  std::optional<int64_t> since_ms;  // keep records at or after
  std::optional<int64_t> until_ms;  // keep records before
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
  struct HourCount {
    uint64_t passed = 0;
    uint64_t failed = 0;
  };
  struct Figures {
    uint64_t passed = 0;
    uint64_t failed = 0;
    DurationCounts durations;
    std::map<std::string, uint64_t, std::less<>> failures_by_stage;
    std::map<int64_t, HourCount> hours;  // by hour since 1970 (UTC)
    double UnitsPerHour() const;
    // Stages, most frequent first (then by name).
    std::vector<std::pair<std::string, uint64_t>> StagesByCount() const;
  };
  struct ReworkRow {
    int64_t time_ms;
    std::string time;
    std::string station;
    std::optional<std::string> device_path;
    std::string stage;
    std::optional<std::string> failure;
  };
  struct BadLine {
    uint32_t file;
    uint64_t line;
  };
  struct Lists {
    std::vector<SerialTable::Duplicate> duplicates;
    std::vector<SerialTable::Reflash> reflashed;
    std::vector<const ReworkRow*> rework;  // by time, then in reading order
  };

  Figures& Station(std::string_view name);
  static void Count(Figures& figures, int64_t hour, bool success, uint64_t duration,
                    bool has_duration, const std::string& stage);

  LogReportOptions options_;
  std::vector<std::string> files_;
  Figures total_;
  std::map<std::string, Figures, std::less<>> stations_;
  std::string last_station_name_;
  Figures* last_station_ = nullptr;
  SerialTable serials_;
  std::deque<ReworkRow> rework_;
  std::vector<BadLine> listed_bad_lines_;  // the first kListedBadLines
  uint64_t bad_lines_ = 0;                 // all of them
  Lists lists_;                            // by Finish
};

// Reads the log `file` line by line through `reader` into `report` as file `file_index`.
// Lines longer than kMaxLogLine bytes are not records (and are not held). A UTF-8 byte
// order mark at the start and a CR before a line end are dropped. Throws ToolError when
// the file cannot be read.
inline constexpr size_t kMaxLogLine = 4 << 20;
void ReadLog(InputFile& file, uint32_t file_index, LogRecordReader& reader, LogReport& report);

}  // namespace fwu::tool
