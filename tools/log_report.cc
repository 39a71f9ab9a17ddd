#include "log_report.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>

#include "fwtool.h"
#include "iso_time.h"
#include "platform/text.h"
#include "report.h"
#include "run/passed_per_hour.h"
#include "stage_inference.h"
#include "tool_system.h"

namespace fwu::tool {
namespace {

constexpr int64_t kMsPerHour = 3600 * 1000;

}  // namespace

// ---- Durations ----

void DurationCounts::Add(uint64_t milliseconds) {
  ++count_;
  if (milliseconds >= kDenseLimit) {
    ++sparse_[milliseconds];
    return;
  }
  if (dense_.empty()) dense_.resize(kDenseLimit / kChunk);
  std::unique_ptr<uint64_t[]>& chunk = dense_[milliseconds / kChunk];
  if (chunk == nullptr) chunk = std::make_unique<uint64_t[]>(kChunk);
  ++chunk[milliseconds % kChunk];
}

std::optional<uint64_t> DurationCounts::Percentile(unsigned percent) const {
  if (count_ == 0) return std::nullopt;
  // The rank ceil(percent/100 * count), at least 1.
  const uint64_t rank = std::max<uint64_t>(1, (count_ * percent + 99) / 100);
  uint64_t seen = 0;
  for (size_t chunk = 0; chunk < dense_.size(); ++chunk) {
    if (dense_[chunk] == nullptr) continue;
    for (size_t i = 0; i < kChunk; ++i) {
      seen += dense_[chunk][i];
      if (seen >= rank) return chunk * kChunk + i;
    }
  }
  for (const auto& [value, count] : sparse_) {
    seen += count;
    if (seen >= rank) return value;
  }
  return std::nullopt;  // not reached: the counts add up to count_
}

// ---- Gathering ----

namespace {

// An attempt's UUID as the open updates are found by: either case of its letters.
std::string AttemptKey(std::string_view attempt) {
  std::string key(attempt);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return key;
}

std::optional<std::string> Copy(const std::optional<std::string_view>& text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

// The stages at which an update ends before its started record is written: their verdicts
// close no update.
bool EndsBeforeStart(std::string_view stage) {
  return stage == "settings" || stage == "no_device" || stage == "open" || stage == "busy";
}

}  // namespace

double LogReport::Figures::UnitsPerHour() const {
  // Divides by the hours that had at least one counted attempt, passed or failed, so idle hours do
  // not lower the rate. 100 passed units over 3 such hours give 33.33.
  if (hours.empty()) return 0;
  return std::round(static_cast<double>(passed) / static_cast<double>(hours.size()) * 100) / 100;
}

std::optional<double> LogReport::Figures::PassedPerHourValue() const {
  if (first_ms > last_ms) return std::nullopt;
  return PassedPerHour(passed, static_cast<uint64_t>(last_ms - first_ms));
}

std::vector<std::pair<std::string, uint64_t>> LogReport::Figures::StagesByCount() const {
  std::vector<std::pair<std::string, uint64_t>> stages(failures_by_stage.begin(),
                                                       failures_by_stage.end());
  std::stable_sort(stages.begin(), stages.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  return stages;
}

uint32_t LogReport::AddFile(std::string name) {
  files_.push_back(std::move(name));
  return static_cast<uint32_t>(files_.size() - 1);
}

void LogReport::AddBadLine(uint32_t file, uint64_t line_number) {
  ++bad_lines_;
  if (listed_bad_lines_.size() < kListedBadLines) listed_bad_lines_.push_back({file, line_number});
}

LogReport::Figures& LogReport::Group(FiguresMap& groups, std::string_view name) {
  auto it = groups.find(name);
  if (it == groups.end()) it = groups.emplace(std::string(name), Figures{}).first;
  return it->second;
}

LogReport::Figures& LogReport::Station(std::string_view name) {
  if (last_station_ != nullptr && name == last_station_name_) return *last_station_;
  last_station_name_ = name;
  last_station_ = &Group(stations_, name);
  return *last_station_;
}

void LogReport::Count(Figures& figures, const Attempt& attempt) {
  HourCount& in_hour = figures.hours[attempt.hour];
  figures.first_ms = std::min(figures.first_ms, attempt.time_ms);
  figures.last_ms = std::max(figures.last_ms, attempt.time_ms);
  if (attempt.success) {
    ++figures.passed;
    ++in_hour.passed;
  } else {
    ++figures.failed;
    ++in_hour.failed;
    auto it = figures.failures_by_stage.find(attempt.stage);
    if (it == figures.failures_by_stage.end()) {
      figures.failures_by_stage.emplace(attempt.stage, 1);
    } else {
      ++it->second;
    }
  }
  if (attempt.duration_ms) figures.durations.Add(*attempt.duration_ms);
}

void LogReport::AddStarted(int64_t time_ms, const LogRecord& record) {
  OpenUpdate open{time_ms,
                  sequence_,
                  std::string(record.time),
                  std::string(record.station),
                  Copy(record.port),
                  Copy(record.device_path),
                  Copy(record.attempt),
                  std::string()};
  if (options_.by_tag) {
    open.tag_group = std::string(record.Tag(*options_.by_tag).value_or(kNoTagGroup));
  }
  if (!record.attempt) {
    open_without_attempt_.push_back(std::move(open));
    return;
  }
  std::string key = AttemptKey(*record.attempt);
  // Its verdict came first (a later log named before an earlier one): closed already.
  if (const auto early = early_verdicts_.find(key); early != early_verdicts_.end()) {
    early_verdicts_.erase(early);
    return;
  }
  open_.try_emplace(std::move(key), std::move(open));
}

void LogReport::CloseAttempt(std::string_view attempt) {
  std::string key = AttemptKey(attempt);
  if (open_.erase(key) != 0) return;
  // Perhaps its started record is still to come: remembered, the oldest forgotten first.
  if (early_verdicts_.contains(key)) return;
  if (early_order_.size() >= kRememberedVerdicts) {
    const auto& [oldest, when] = early_order_.front();
    const auto it = early_verdicts_.find(oldest);
    if (it != early_verdicts_.end() && it->second == when) early_verdicts_.erase(it);
    early_order_.pop_front();
  }
  early_verdicts_.emplace(key, sequence_);
  early_order_.emplace_back(std::move(key), sequence_);
}

void LogReport::AddSlow(uint64_t duration_ms, int64_t time_ms, const LogRecord& record) {
  // Slowest first; of equal durations the earlier, then the one read first.
  const auto before = [](const SlowRow& a, const SlowRow& b) {
    return std::tie(b.duration_ms, a.time_ms, a.sequence) <
           std::tie(a.duration_ms, b.time_ms, b.sequence);
  };
  const SlowRow key{duration_ms, time_ms, sequence_, {}, {}, {}, {}, {}};
  if (slowest_.size() >= kSlowestListed && !before(key, slowest_.back())) return;
  SlowRow row{duration_ms,
              time_ms,
              sequence_,
              std::string(record.time),
              std::string(record.station),
              Copy(record.port),
              Copy(record.device_path),
              Copy(record.serial)};
  const auto at = std::upper_bound(slowest_.begin(), slowest_.end(), row, before);
  slowest_.insert(at, std::move(row));
  if (slowest_.size() > kSlowestListed) slowest_.pop_back();
}

void LogReport::PortPathKey(std::string_view station, const std::optional<std::string_view>& port,
                            std::string_view device_path, std::string* key) {
  // Each part after its size, so that no two triples make one key whatever they hold; a port
  // of none is marked apart from an empty label.
  key->assign(std::to_string(station.size())).append(1, ':').append(station);
  if (port) {
    key->append(1, 'p').append(std::to_string(port->size())).append(1, ':').append(*port);
  } else {
    key->append(1, 'n');
  }
  key->append(device_path);
}

void LogReport::AddPass(int64_t time_ms, const LogRecord& record) {
  if (record.serial && record.uuid) serials_.Add(*record.serial, *record.uuid, time_ms);
  if (!record.device_path) return;
  // One key buffer for every pass: a station's ports are few, their keys made once.
  PortPathKey(record.station, record.port, *record.device_path, &path_key_);
  const auto it = pass_at_path_.find(path_key_);
  if (it == pass_at_path_.end()) {
    pass_at_path_.emplace(path_key_, time_ms);
  } else {
    it->second = std::max(it->second, time_ms);
  }
}

bool LogReport::PassedSince(const ReworkRow& row) const {
  if (row.serial) {
    const std::optional<int64_t> pass = serials_.LastPass(*row.serial);
    return pass && *pass > row.time_ms;
  }
  if (!row.device_path) return false;
  const std::optional<std::string_view> port =
      row.port ? std::optional<std::string_view>(*row.port) : std::nullopt;
  std::string key;
  PortPathKey(row.station, port, *row.device_path, &key);
  const auto it = pass_at_path_.find(key);
  return it != pass_at_path_.end() && it->second > row.time_ms;
}

void LogReport::AddLine(uint32_t file, uint64_t line_number, bool is_record,
                        const LogRecord& record) {
  ++sequence_;
  const std::optional<int64_t> time = is_record ? ParseIsoTime(record.time) : std::nullopt;
  if (!time) {
    AddBadLine(file, line_number);
    return;
  }
  const bool in_window = !(options_.since_ms && *time < *options_.since_ms) &&
                         !(options_.until_ms && *time >= *options_.until_ms);
  // The record with which an update began is no attempt: its verdict's record is. Without
  // one it is an unfinished update.
  if (record.started) {
    if (in_window) AddStarted(*time, record);
    return;
  }
  std::string stage;
  if (!record.success) {
    if (record.stage) {
      stage = *record.stage;
    } else {
      stage = InferStage(record.failure.value_or(""));
    }
  }
  // A verdict closes its update wherever it falls, in the window or not: an update running
  // at the window's end is not unfinished.
  if (record.attempt && !record.dry_run && !EndsBeforeStart(stage)) CloseAttempt(*record.attempt);
  if (!in_window) return;
  // Neither a dry run nor a device another updater held is an attempt.
  if (record.dry_run || stage == "busy") return;
  const int64_t hour = *time >= 0 ? *time / kMsPerHour : (*time - kMsPerHour + 1) / kMsPerHour;
  const Attempt attempt{*time, hour, record.success, record.duration_ms, stage};
  Count(total_, attempt);
  Count(Station(record.station), attempt);
  if (record.port) Count(Group(ports_, *record.port), attempt);
  if (options_.by_tag) {
    Count(Group(tag_groups_, record.Tag(*options_.by_tag).value_or(kNoTagGroup)), attempt);
  }
  if (record.duration_ms) AddSlow(*record.duration_ms, *time, record);
  if (record.success) {
    AddPass(*time, record);
    return;
  }
  ReworkRow row{*time,
                std::string(record.time),
                std::string(record.station),
                Copy(record.port),
                Copy(record.device_path),
                Copy(record.serial),
                std::move(stage),
                Copy(record.failure),
                {}};
  for (const auto& [key, value] : record.tags) row.tags.emplace_back(key, value);
  rework_.push_back(std::move(row));
}

size_t LogReport::duplicate_serials() const {
  return lists_.duplicates.size();
}

uint64_t LogReport::bad_lines() const {
  return bad_lines_;
}

void LogReport::Finish() {
  lists_ = Lists{};
  serials_.Collect(&lists_.duplicates, &lists_.reflashed);
  for (const ReworkRow& row : rework_) {
    if (!PassedSince(row)) lists_.rework.push_back(&row);
  }
  std::stable_sort(lists_.rework.begin(), lists_.rework.end(),
                   [](const ReworkRow* a, const ReworkRow* b) { return a->time_ms < b->time_ms; });
  for (const auto& [key, open] : open_) lists_.unfinished.push_back(&open);
  for (const OpenUpdate& open : open_without_attempt_) lists_.unfinished.push_back(&open);
  std::sort(lists_.unfinished.begin(), lists_.unfinished.end(),
            [](const OpenUpdate* a, const OpenUpdate* b) {
              return std::tie(a->time_ms, a->sequence) < std::tie(b->time_ms, b->sequence);
            });
  // Counted once, however often the lists are gathered.
  if (finished_) return;
  finished_ = true;
  for (const OpenUpdate* open : lists_.unfinished) {
    ++total_.unfinished;
    ++Station(open->station).unfinished;
    if (open->port) ++Group(ports_, *open->port).unfinished;
    if (options_.by_tag) ++Group(tag_groups_, open->tag_group).unfinished;
  }
}

// ---- Reading a file ----

void ReadLog(InputFile& file, uint32_t file_index, LogRecordReader& reader, LogReport& report) {
  // One buffer: a block read after what is left of the last line, each line parsed in
  // place with the padding the reader needs behind it.
  constexpr size_t kRead = 1 << 20;
  // Left uninitialized: only the pages a file reaches become resident, and the padding's
  // contents do not matter to the reader.
  constexpr size_t kBufferSize = kMaxLogLine + kRead + kLogLinePadding;
  const std::unique_ptr<char[]> storage(new char[kBufferSize]);
  char* const buffer = storage.get();
  size_t filled = 0;
  uint64_t line_number = 0;
  bool skipping = false;  // inside a line longer than kMaxLogLine
  LogRecord record;
  const auto line = [&](const char* begin, const char* end) {
    // Blank lines are numbered and passed on as well; they are no JSON object and so end up as bad
    // lines.
    ++line_number;
    if (line_number == 1 && end - begin >= 3 && std::memcmp(begin, "\xEF\xBB\xBF", 3) == 0) {
      begin += 3;
    }
    if (end > begin && end[-1] == '\r') --end;
    const bool is_record = reader.Read(std::string_view(begin, end - begin), &record);
    report.AddLine(file_index, line_number, is_record, record);
  };
  for (;;) {
    // At most kMaxLogLine bytes are carried over, so there is always room for a full block. A
    // request for 0 bytes would look like the end of the file.
    const size_t got = file.Read(reinterpret_cast<uint8_t*>(buffer + filled),
                                 std::min(kRead, kBufferSize - kLogLinePadding - filled));
    const bool at_end = got == 0;
    filled += got;
    const char* data = buffer;
    size_t start = 0;
    for (;;) {
      const void* found = std::memchr(data + start, '\n', filled - start);
      if (found == nullptr) break;
      const size_t end = static_cast<const char*>(found) - data;
      // This is the end of an overlong line that was already numbered and reported, so `line` must
      // not count it again.
      if (skipping) {
        skipping = false;
      } else {
        line(data + start, data + end);
      }
      start = end + 1;
    }
    if (at_end) {
      if (skipping) {
        // counted when it began
      } else if (start < filled) {
        // A last line without a line end is still read; after a final line end nothing is left and
        // no extra line is counted.
        line(data + start, data + filled);
      }
      return;
    }
    // The unfinished line moves to the front so that the next block joins it; the two ranges may
    // overlap, hence memmove.
    std::memmove(buffer, data + start, filled - start);
    filled -= start;
    if (filled > kMaxLogLine && !skipping) {
      // Too long to be a record: counted now, its rest dropped up to its line end.
      ++line_number;
      report.AddBadLine(file_index, line_number);
      skipping = true;
    }
    // Dropping each piece at once keeps the buffer from filling up, however long the line goes on.
    if (skipping) filled = 0;
  }
}

}  // namespace fwu::tool
