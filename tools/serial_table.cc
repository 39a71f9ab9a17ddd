#include "serial_table.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "fwtool.h"
#include "platform/text.h"
#include "report.h"

namespace fwu::tool {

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

}  // namespace fwu::tool
