#include "config/ini_file.h"

#include <algorithm>
#include <limits>
#include <memory>

namespace fwu {
namespace {

constexpr size_t kFirstCapacity = 2048;

}  // namespace

CIniFile::CIniFile(Platform& platform, std::u16string path)
    : platform_(platform), path_(std::move(path)) {}

CIniFile::~CIniFile() = default;

// The lookup copies at most capacity - 1 units and says so by returning capacity - 1, so a
// value that may not have fit is asked for again in a larger buffer. A value never has more
// units than its file has bytes (in every encoding a unit takes at least one byte), so the
// second buffer is made large enough for the whole file: any value then takes two lookups,
// where growing by 2048 units each time would take n / 2048 lookups of the whole file
// (quadratic in a 10 MB value). The capacity at least doubles each time, in case the file
// cannot be measured or grows meanwhile. A return of capacity - 2 is also asked again: the
// Windows lookup returns that for a quoted value when only its closing quote did not fit,
// having dropped the value's last unit.
std::u16string CIniFile::GetString(std::u16string_view section, std::u16string_view key,
                                   std::u16string_view default_text) {
  size_t capacity = kFirstCapacity;
  for (;;) {
    auto buffer = std::make_unique_for_overwrite<char16_t[]>(capacity);
    buffer[0] = u'\0';
    const size_t copied = std::min(
        platform_.GetProfileString(path_, section, key, default_text, buffer.get(), capacity),
        capacity - 1);
    if (copied + 2 < capacity) {
      const char16_t* const end = std::find(buffer.get(), buffer.get() + copied, u'\0');
      return std::u16string(buffer.get(), static_cast<size_t>(end - buffer.get()));
    }
    capacity = std::max(capacity * 2, FileSizeBound() + 3);
  }
}

// The file's size in bytes, or 0 when it cannot be opened.
size_t CIniFile::FileSizeBound() {
  const std::unique_ptr<ReadableFile> file = platform_.OpenForRead(path_);
  if (!file) return 0;
  const uint64_t size = file->Size();
  return size < std::numeric_limits<size_t>::max() / 4 ? static_cast<size_t>(size) : 0;
}

int32_t CIniFile::GetInt(std::u16string_view section, std::u16string_view key,
                         int32_t default_value) {
  const std::u16string text = GetString(section, key, u"");
  return text.empty() ? default_value : ParseDecimalInt32(text);
}

uint32_t CIniFile::GetHex(std::u16string_view section, std::u16string_view key,
                          uint32_t default_value) {
  const std::u16string text = GetString(section, key, u"");
  return text.empty() ? default_value
                      : static_cast<uint32_t>(ParseHexAfterPrefix(text, text.size()));
}

uint8_t CIniFile::GetByte(std::u16string_view section, std::u16string_view key,
                          uint8_t default_value) {
  return ByteFromText(GetString(section, key, u""), default_value);
}

uint8_t ByteFromText(std::u16string_view text, uint8_t default_value) {
  return text.empty() ? default_value
                      : static_cast<uint8_t>(ParseHexAfterPrefix(text, text.size()));
}

bool HasHexPrefix(std::u16string_view text) {
  return text.size() >= 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X');
}

uint64_t ParseHexAfterPrefix(std::u16string_view text, size_t length) {
  length = std::min(length, text.size());
  uint64_t value = 0;
  for (size_t i = 2; i < length; ++i) {
    // Upper-casing first, as the reader always has, changes nothing but a-f: no other
    // character's upper case is a hexadecimal digit.
    const char16_t c = text[i];
    unsigned digit;
    if (c >= u'0' && c <= u'9') {
      digit = c - u'0';
    } else if (c >= u'A' && c <= u'F') {
      digit = c - u'A' + 10;
    } else if (c >= u'a' && c <= u'f') {
      digit = c - u'a' + 10;
    } else {
      break;
    }
    value = value * 16 + digit;
  }
  return value;
}

int32_t ParseDecimalInt32(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= 0x09 && text[i] <= 0x0D))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  // Accumulate the magnitude, stopping once it is past every 32-bit value.
  constexpr int64_t kBeyond = int64_t{std::numeric_limits<int32_t>::max()} + 2;
  int64_t magnitude = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    magnitude = std::min(magnitude * 10 + (text[i] - u'0'), kBeyond);
  }
  const int64_t value = negative ? -magnitude : magnitude;
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

}  // namespace fwu
