#include "log_report.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>

#include "fwtool.h"
#include "platform/text.h"
#include "report.h"
#include "run/passed_per_hour.h"
#include "run/stages.h"
#include "tool_system.h"

namespace fwu::tool {

// ---- Times ----

namespace {

constexpr int64_t kMsPerHour = 3600 * 1000;

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<int64_t>(day_of_era) - 719468;
}

bool IsLeap(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Reads exactly `count` digits at `pos`.
bool Digits(std::string_view text, size_t& pos, size_t count, int* value) {
  if (pos + count > text.size()) return false;
  int v = 0;
  for (size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  pos += count;
  *value = v;
  return true;
}

}  // namespace

std::optional<int64_t> ParseIsoTime(std::string_view text) {
  size_t pos = 0;
  int year, month, day, hour = 0, minute = 0, second = 0, millisecond = 0;
  if (!Digits(text, pos, 4, &year) || pos >= text.size() || text[pos++] != '-' ||
      !Digits(text, pos, 2, &month) || pos >= text.size() || text[pos++] != '-' ||
      !Digits(text, pos, 2, &day)) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return std::nullopt;
  if (pos < text.size() && (text[pos] == 'T' || text[pos] == ' ')) {
    ++pos;
    if (!Digits(text, pos, 2, &hour) || pos >= text.size() || text[pos++] != ':' ||
        !Digits(text, pos, 2, &minute)) {
      return std::nullopt;
    }
    if (pos < text.size() && text[pos] == ':') {
      ++pos;
      if (!Digits(text, pos, 2, &second)) return std::nullopt;
      if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
        ++pos;
        const size_t start = pos;
        int scale = 100;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
          millisecond += (text[pos] - '0') * scale;  // digits past the third are cut
          scale /= 10;
          ++pos;
        }
        if (pos == start) return std::nullopt;
      }
    }
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  }
  int offset_minutes = 0;
  if (pos < text.size()) {
    const char sign = text[pos++];
    if (sign == 'Z') {
      // UTC
    } else if (sign == '+' || sign == '-') {
      int offset_hours = 0, offset_rest = 0;
      if (!Digits(text, pos, 2, &offset_hours)) return std::nullopt;
      if (pos < text.size() && text[pos] == ':') ++pos;
      if (pos < text.size() && !Digits(text, pos, 2, &offset_rest)) return std::nullopt;
      if (offset_hours > 23 || offset_rest > 59) return std::nullopt;
      offset_minutes = (offset_hours * 60 + offset_rest) * (sign == '-' ? -1 : 1);
    } else {
      return std::nullopt;
    }
  }
  if (pos != text.size()) return std::nullopt;
  const int64_t days =
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  const int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second - offset_minutes * 60;
  return seconds * 1000 + millisecond;
}

// ---- Stages of old records ----

std::string_view InferStage(std::string_view failure) {
  while (!failure.empty() && (failure.back() == ' ' || failure.back() == '\r')) {
    failure.remove_suffix(1);
  }
  // The console lines the steps print, exactly.
  struct Line {
    std::string_view text;
    std::string_view stage;
  };
  static constexpr Line kLines[] = {
      {"DefaultCIS is not Exists", "settings"},
      {"Can Not Read DefaultCIS.ini", "settings"},
      {"Kalmore CIS is not Exists", "settings"},
      {"Config File is not Exists.", "settings"},
      {"Input Parameter Error.", "settings"},
      {"!!! No device found!", "no_device"},
      {"The device is being updated by another process, nothing was written.", "busy"},
      {"Not find device", "open"},
      {"FW File is Not Found !", "image_check"},
      {"FW File is Not Found.", "image_check"},
      {"FW File is Not Found", "image_check"},
      {"FW File is Too Short !", "image_check"},
      {"FW File is Too Short.", "image_check"},
      {"Can't open firmware bin file !", "image_check"},
      {"Can't open firmware bin file.", "image_check"},
      {"Can't open firmware bin file", "image_check"},
      {"Read FW Fail.", "image_check"},
      {"Read FW Fail", "image_check"},
      {"Not enough memory to load firmware bin file", "image_check"},
      {"Check FW CRC Fail.", "image_check"},
      {"Read CIS Fail, Please Check The Device.", "cis_backup"},
      {"CIS backup fail", "cis_backup"},
      {"FW Download Fail!", "program"},
      {"FW Download Fail !!", "verify"},
      {"FW Compare Fail!", "verify"},
      {"CIS write fail", "cis_write"},
      {"CIS Read Fail", "cis_write"},
      {"CIS Verify Fail", "cis_write"},
      {"Update Fail, Please Check The Device.", "cis_write"},
  };
  for (const Line& line : kLines) {
    if (failure == line.text) return line.stage;
  }
  // The closing summaries, by how each stage's begins.
  for (const StageRow& row : StageRows()) {
    if (row.summary_head != nullptr && *row.code != '\0' && failure.starts_with(row.summary_head)) {
      return row.code;
    }
  }
  // Lines that carry a name or a number.
  struct Prefix {
    std::string_view text;
    std::string_view stage;
  };
  static constexpr Prefix kPrefixes[] = {
      {"Cannot read ", "settings"},
      {"Device access component not available", "no_device"},
      {"Unknown FlashTypeIndex ", "flash_type"},
  };
  for (const Prefix& prefix : kPrefixes) {
    if (failure.starts_with(prefix.text)) return prefix.stage;
  }
  if (failure.starts_with("Device ") && failure.find(" not found: ") != std::string_view::npos) {
    return "no_device";
  }
  if (failure.starts_with("nothing was written: ")) {
    const auto has = [&](std::string_view part) {
      return failure.find(part) != std::string_view::npos;
    };
    if (has(" is being updated by another process")) return "busy";
    if (has(" is for chip family ")) return "chip_check";
    if (has(" could not be read whole or its checksum is wrong") ||
        has(" could not be loaded for programming") || has(" could not be read") ||
        has(" was not found") || has(" cannot be opened") ||
        has(" is too short to name a chip family")) {
      return "image_check";
    }
  }
  return "unknown";
}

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

// ---- Serial numbers ----

namespace {

// An entry in the arena, 4-byte aligned: how often the pair was updated (4 bytes), the
// serial's size (4), the time of the serial's last success (8, milliseconds since 1970; kept
// in the serial's first entry), a form byte (kPackedUuid: the UUID is 16 bytes, else its
// size (4) and text; kPackedSerial: the serial, 1 to 19 digits, is a 64-bit number, else
// its text), the UUID, then the serial.
constexpr size_t kCountAt = 0;
constexpr size_t kSerialSizeAt = 4;
constexpr size_t kLastPassAt = 8;
constexpr size_t kFormAt = 16;
constexpr size_t kUuidAt = 17;
constexpr uint8_t kPackedUuid = 1;
constexpr uint8_t kPackedSerial = 2;
constexpr size_t kPackedUuidSize = 16;
constexpr size_t kPackedSerialSize = 8;
constexpr char kHexDigits[] = "0123456789abcdef";

// Per byte: 1 a decimal digit or a lower-case hexadecimal letter, 2 an upper-case one.
constexpr std::array<uint8_t, 256> kHexClass = [] {
  std::array<uint8_t, 256> classes{};
  for (int c = '0'; c <= '9'; ++c) classes[c] = 1;
  for (int c = 'a'; c <= 'f'; ++c) classes[c] = 1;
  for (int c = 'A'; c <= 'F'; ++c) classes[c] = 2;
  return classes;
}();

// The 8-4-4-4-12 form of a UUID; `lower_only`: written in lower case, the form kept packed
// (it unpacks as written). Without a branch per digit: one device's UUID is random.
bool IsUuidForm(std::string_view uuid, bool lower_only) {
  if (uuid.size() != 36) return false;
  const uint8_t accepted = lower_only ? 1 : 3;
  bool ok = uuid[8] == '-' && uuid[13] == '-' && uuid[18] == '-' && uuid[23] == '-';
  for (size_t i = 0; i < 36; ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) continue;
    ok &= (kHexClass[static_cast<unsigned char>(uuid[i])] & accepted) != 0;
  }
  return ok;
}

bool IsCanonicalUuid(std::string_view uuid) {
  return IsUuidForm(uuid, true);
}

// A hexadecimal digit's value, either case: the low four bits, plus 9 for a letter.
int HexValue(char c) {
  return (c & 0x0F) + (c >> 6) * 9;
}

// UUIDs name the same device whatever the case of their hexadecimal digits.
bool SameUuid(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

void PackUuid(std::string_view uuid, char* out) {
  size_t n = 0;
  for (size_t i = 0; i < 36; i += 2) {
    if (uuid[i] == '-') ++i;
    out[n++] = static_cast<char>(HexValue(uuid[i]) << 4 | HexValue(uuid[i + 1]));
  }
}

std::string UnpackUuid(const char* packed) {
  std::string uuid;
  for (size_t i = 0; i < kPackedUuidSize; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) uuid += '-';
    const auto byte = static_cast<unsigned char>(packed[i]);
    uuid += kHexDigits[byte >> 4];
    uuid += kHexDigits[byte & 0x0F];
  }
  return uuid;
}

// A serial of 1 to 19 decimal digits as its number (the size keeps leading zeros).
std::optional<uint64_t> DigitSerial(std::string_view serial) {
  if (serial.empty() || serial.size() > 19) return std::nullopt;
  uint64_t value = 0;
  for (char c : serial) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

uint32_t Load32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
void Store32(char* p, uint32_t v) {
  std::memcpy(p, &v, sizeof v);
}
uint64_t Load64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
void Store64(char* p, uint64_t v) {
  std::memcpy(p, &v, sizeof v);
}

// A slot names an entry by its block and its offset in 4-byte units, plus one (0 is an
// empty slot).
constexpr unsigned kOffsetBits = 20;
static_assert((size_t{1} << kOffsetBits) * 4 == SerialTable::kBlockSize);
constexpr size_t kMaxBlocks = (size_t{1} << (32 - kOffsetBits)) - 1;

}  // namespace

struct SerialTable::EntryView {
  char* at;
  uint32_t serial_size;
  uint8_t form;
  const char* uuid;  // 16 bytes when packed, else the text
  size_t uuid_size;
  const char* serial;  // 8 bytes when packed, else the text
  size_t size;         // of the whole entry, aligned

  bool SerialIs(std::string_view other) const {
    if (other.size() != serial_size) return false;
    if (!(form & kPackedSerial)) return std::memcmp(serial, other.data(), serial_size) == 0;
    const std::optional<uint64_t> value = DigitSerial(other);
    return value && *value == Load64(serial);
  }
  std::string SerialText() const {
    if (!(form & kPackedSerial)) return std::string(serial, serial_size);
    return Format("%0*llu", static_cast<int>(serial_size),
                  static_cast<unsigned long long>(Load64(serial)));
  }
  bool UuidIs(std::string_view other) const {
    if (!(form & kPackedUuid)) return SameUuid(std::string_view(uuid, uuid_size), other);
    if (!IsUuidForm(other, false)) return false;
    char bytes[kPackedUuidSize];
    PackUuid(other, bytes);
    return std::memcmp(bytes, uuid, kPackedUuidSize) == 0;
  }
  std::string UuidText() const {
    return form & kPackedUuid ? UnpackUuid(uuid) : std::string(uuid, uuid_size);
  }
};

SerialTable::SerialTable() : slots_(1024, 0) {}

SerialTable::EntryView SerialTable::View(uint32_t slot) const {
  const uint32_t position = slot - 1;
  char* at = blocks_[position >> kOffsetBits].get() + (position & ((1u << kOffsetBits) - 1)) * 4;
  EntryView view{};
  view.at = at;
  view.serial_size = Load32(at + kSerialSizeAt);
  view.form = static_cast<uint8_t>(at[kFormAt]);
  size_t serial_at;
  if (view.form & kPackedUuid) {
    view.uuid = at + kUuidAt;
    view.uuid_size = kPackedUuidSize;
    serial_at = kUuidAt + kPackedUuidSize;
  } else {
    view.uuid_size = Load32(at + kUuidAt);
    view.uuid = at + kUuidAt + 4;
    serial_at = kUuidAt + 4 + view.uuid_size;
  }
  view.serial = at + serial_at;
  const size_t serial_bytes = view.form & kPackedSerial ? kPackedSerialSize : view.serial_size;
  view.size = (serial_at + serial_bytes + 3) & ~size_t{3};
  return view;
}

uint32_t SerialTable::Append(std::string_view serial, std::string_view uuid, int64_t time_ms) {
  const bool packed_uuid = IsCanonicalUuid(uuid);
  const std::optional<uint64_t> digits = DigitSerial(serial);
  const size_t uuid_part = packed_uuid ? kPackedUuidSize : 4 + uuid.size();
  const size_t serial_part = digits ? kPackedSerialSize : serial.size();
  const size_t size = (kUuidAt + uuid_part + serial_part + 3) & ~size_t{3};
  if (block_used_ + size > kBlockSize) {
    if (blocks_.size() >= kMaxBlocks) {
      throw ToolError(kExitBadFile, "too many distinct serial numbers to keep");
    }
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(std::max(kBlockSize, size)));
    block_used_ = 0;
  }
  char* at = blocks_.back().get() + block_used_;
  const uint32_t slot =
      static_cast<uint32_t>(((blocks_.size() - 1) << kOffsetBits) | (block_used_ / 4)) + 1;
  // A block larger than kBlockSize holds one entry only.
  block_used_ = size > kBlockSize ? kBlockSize : block_used_ + size;
  Store32(at + kCountAt, 1);
  Store32(at + kSerialSizeAt, static_cast<uint32_t>(serial.size()));
  Store64(at + kLastPassAt, static_cast<uint64_t>(time_ms));
  at[kFormAt] = static_cast<char>((packed_uuid ? kPackedUuid : 0) | (digits ? kPackedSerial : 0));
  char* serial_at;
  if (packed_uuid) {
    PackUuid(uuid, at + kUuidAt);
    serial_at = at + kUuidAt + kPackedUuidSize;
  } else {
    Store32(at + kUuidAt, static_cast<uint32_t>(uuid.size()));
    std::memcpy(at + kUuidAt + 4, uuid.data(), uuid.size());
    serial_at = at + kUuidAt + 4 + uuid.size();
  }
  if (digits) {
    Store64(serial_at, *digits);
  } else {
    std::memcpy(serial_at, serial.data(), serial.size());
  }
  return slot;
}

void SerialTable::Grow() {
  std::vector<uint64_t> slots(slots_.size() * 2, 0);
  const size_t mask = slots.size() - 1;
  for (uint64_t slot : slots_) {
    if (slot == 0) continue;
    size_t index = (slot >> 32) & mask;
    while (slots[index] != 0) index = (index + 1) & mask;
    slots[index] = slot;
  }
  slots_.swap(slots);
}

size_t SerialTable::Find(std::string_view serial, uint32_t hash) const {
  const size_t mask = slots_.size() - 1;
  size_t index = hash & mask;
  for (; slots_[index] != 0; index = (index + 1) & mask) {
    // The hash beside the entry's name spares a visit to the arena for every other serial.
    if (slots_[index] >> 32 != hash) continue;
    if (View(static_cast<uint32_t>(slots_[index])).SerialIs(serial)) return index;
  }
  return index;
}

void SerialTable::Add(std::string_view serial, std::string_view uuid, int64_t time_ms) {
  const auto hash = static_cast<uint32_t>(std::hash<std::string_view>{}(serial));
  const size_t index = Find(serial, hash);
  if (slots_[index] == 0) {
    slots_[index] = uint64_t{hash} << 32 | Append(serial, uuid, time_ms);
    if (++entries_ * 2 > slots_.size()) Grow();
    return;
  }
  const auto entry = static_cast<uint32_t>(slots_[index]);
  const EntryView view = View(entry);
  if (static_cast<int64_t>(Load64(view.at + kLastPassAt)) < time_ms) {
    Store64(view.at + kLastPassAt, static_cast<uint64_t>(time_ms));
  }
  if (view.UuidIs(uuid)) {
    Store32(view.at + kCountAt, Load32(view.at + kCountAt) + 1);
    return;
  }
  auto& more = more_uuids_[entry];
  for (auto& [text, count] : more) {
    if (SameUuid(text, uuid)) {
      ++count;
      return;
    }
  }
  more.emplace_back(std::string(uuid), 1);
}

std::optional<int64_t> SerialTable::LastPass(std::string_view serial) const {
  const auto hash = static_cast<uint32_t>(std::hash<std::string_view>{}(serial));
  const size_t index = Find(serial, hash);
  if (slots_[index] == 0) return std::nullopt;
  return static_cast<int64_t>(Load64(View(static_cast<uint32_t>(slots_[index])).at + kLastPassAt));
}

void SerialTable::Collect(std::vector<Duplicate>* duplicates,
                          std::vector<Reflash>* reflashed) const {
  for (size_t block = 0; block < blocks_.size(); ++block) {
    const size_t used = block + 1 == blocks_.size() ? block_used_ : kBlockSize;
    for (size_t offset = 0; offset < used;) {
      const auto slot = static_cast<uint32_t>((block << kOffsetBits) | (offset / 4)) + 1;
      const EntryView view = View(slot);
      offset = view.size > kBlockSize ? used : offset + view.size;
      const uint32_t count = Load32(view.at + kCountAt);
      if (count > 1) reflashed->push_back({view.SerialText(), view.UuidText(), count});
      const auto more = more_uuids_.find(slot);
      if (more == more_uuids_.end()) continue;
      Duplicate duplicate{view.SerialText(), {view.UuidText()}};
      for (const auto& [text, times] : more->second) {
        duplicate.uuids.push_back(text);
        if (times > 1) reflashed->push_back({duplicate.serial, text, times});
      }
      std::sort(duplicate.uuids.begin(), duplicate.uuids.end());
      duplicates->push_back(std::move(duplicate));
    }
  }
  std::sort(duplicates->begin(), duplicates->end(),
            [](const Duplicate& a, const Duplicate& b) { return a.serial < b.serial; });
  std::sort(reflashed->begin(), reflashed->end(), [](const Reflash& a, const Reflash& b) {
    return std::tie(a.serial, a.uuid) < std::tie(b.serial, b.uuid);
  });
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
    ++line_number;
    if (line_number == 1 && end - begin >= 3 && std::memcmp(begin, "\xEF\xBB\xBF", 3) == 0) {
      begin += 3;
    }
    if (end > begin && end[-1] == '\r') --end;
    const bool is_record = reader.Read(std::string_view(begin, end - begin), &record);
    report.AddLine(file_index, line_number, is_record, record);
  };
  for (;;) {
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
        line(data + start, data + filled);
      }
      return;
    }
    std::memmove(buffer, data + start, filled - start);
    filled -= start;
    if (filled > kMaxLogLine && !skipping) {
      // Too long to be a record: counted now, its rest dropped up to its line end.
      ++line_number;
      report.AddBadLine(file_index, line_number);
      skipping = true;
    }
    if (skipping) filled = 0;
  }
}

}  // namespace fwu::tool
