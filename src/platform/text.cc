#include "platform/text.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "platform/platform.h"

namespace fwu {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Windows-1252 bytes 0x80-0x9F; the five bytes Windows leaves undefined map to the C1
// code point of the same value, as MultiByteToWideChar does.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Takes a code point up to 0x10FFFF and does not look for surrogates, so callers filter those
// first. U+20AC takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void AppendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    // Taking off 0x10000 leaves 20 bits, ten for each half: U+1F600 becomes 0xF600, then D83D and
    // DE00.
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}

bool IsHighSurrogate(char16_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLowSurrogate(char16_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

// UTF-16 to UTF-8; with `escaped`, a lone U+DC80..U+DCFF becomes the byte it stands for.
std::string ToUtf8(std::u16string_view text, bool escaped) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t u = text[i];
    if (IsHighSurrogate(u) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      char32_t c = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      AppendUtf8(out, c);
      // Skips the low half; met alone, one in U+DC80..U+DCFF would be taken for an escaped byte.
      ++i;
    } else if (escaped && u >= 0xDC80 && u <= 0xDCFF) {
      out += static_cast<char>(u - 0xDC00);
    } else if (IsHighSurrogate(u) || IsLowSurrogate(u)) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

// UTF-8 to UTF-16; a byte of an invalid sequence becomes U+FFFD, or with `escaped` the lone
// surrogate U+DC00 + the byte.
std::u16string ToUtf16(std::string_view text, bool escaped, bool* valid) {
  std::u16string out;
  out.reserve(text.size());
  bool ok = true;
  size_t i = 0;
  while (i < text.size()) {
    uint8_t b = static_cast<uint8_t>(text[i]);
    int extra = 0;
    char32_t c = 0;
    char32_t min = 0;
    if (b < 0x80) {
      c = b;
    } else if ((b & 0xE0) == 0xC0) {
      extra = 1, c = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      extra = 2, c = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      extra = 3, c = b & 0x07, min = 0x10000;
    } else {
      // b is at least 0x80 here, so its escape falls in U+DC80..U+DCFF, the range ToUtf8 turns
      // back.
      ok = false;
      AppendUtf16(out, escaped ? 0xDC00 + b : kReplacement);
      ++i;
      continue;
    }
    // The last byte of the sequence must lie inside the text. In 61 E2 82 the lead at index 1
    // needs index 3 of a length of 3, so E2 is bad, and 82 then fails as a lead of its own.
    bool sequence_ok = i + static_cast<size_t>(extra) < text.size();
    for (int k = 1; sequence_ok && k <= extra; ++k) {
      uint8_t next = static_cast<uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) {
        sequence_ok = false;
      } else {
        c = (c << 6) | (next & 0x3F);
      }
    }
    // The minimum catches overlong forms: C0 AF decodes to 0x2F, below 0x80. Encoded surrogates
    // must fail too: ED B3 BF would otherwise become U+DCFF and come back as the single byte FF.
    if (!sequence_ok || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      ok = false;
      AppendUtf16(out, escaped ? 0xDC00 + b : kReplacement);
      ++i;  // resynchronise on the next byte
      continue;
    }
    AppendUtf16(out, c);
    i += 1 + extra;
  }
  if (valid) *valid = ok;
  return out;
}

}  // namespace

std::string Utf8FromUtf16(std::u16string_view text) {
  return ToUtf8(text, false);
}

std::u16string Utf16FromUtf8(std::string_view text, bool* valid) {
  return ToUtf16(text, false, valid);
}

std::u16string Utf16FromPosixBytes(std::string_view bytes) {
  return ToUtf16(bytes, true, nullptr);
}

std::string PosixBytesFromUtf16(std::u16string_view text) {
  return ToUtf8(text, true);
}

std::u16string Utf16FromWindows1252(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    uint8_t b = static_cast<uint8_t>(ch);
    out += (b >= 0x80 && b < 0xA0) ? kWindows1252High[b - 0x80] : static_cast<char16_t>(b);
  }
  return out;
}

std::string Windows1252FromUtf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t u : text) {
    // U+0080..U+009F go to the table, where only the five undefined bytes match: U+0081 gives
    // 0x81, but U+0080 gives '?'. A surrogate pair gives two '?'.
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
      out += static_cast<char>(u);
      continue;
    }
    char mapped = '?';
    for (int i = 0; i < 32; ++i) {
      if (kWindows1252High[i] == u) {
        mapped = static_cast<char>(0x80 + i);
        break;
      }
    }
    out += mapped;
  }
  return out;
}

std::u16string Widen(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  // Without the uint8_t step, a signed char 0xE9 would widen to 0xFFE9.
  for (char ch : text) out += static_cast<char16_t>(static_cast<uint8_t>(ch));
  return out;
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The measuring pass uses up its argument list, so it gets a copy and the printing pass keeps
  // the first.
  va_list copy;
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (length > 0) {
    // One more byte for the terminating zero vsnprintf writes, cut off again below. An error or an
    // empty result skips this and returns an empty string.
    out.resize(static_cast<size_t>(length) + 1);
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<size_t>(length));
  }
  va_end(args);
  return out;
}

std::string UuidText(const Uuid& uuid) {
  return Format("%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", uuid.data1, uuid.data2,
                uuid.data3, uuid.data4[0], uuid.data4[1], uuid.data4[2], uuid.data4[3],
                uuid.data4[4], uuid.data4[5], uuid.data4[6], uuid.data4[7]);
}

}  // namespace fwu
