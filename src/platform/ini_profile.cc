// Our INI profile lookup: for the same file it gives what GetPrivateProfileStringW gives on
// Windows. The rules below were checked one by one against the Windows function as Wine
// implements it (the Windows build's tests run the same table of files through it).
//
// Reading the file
//   - EF BB BF first: UTF-8 after those bytes. A malformed sequence becomes U+FFFD, one for
//     each bad prefix the Windows converter rejects (see DecodeUtf8); a sequence cut off by
//     the end of the file takes the rest of the file with it.
//   - FF FE first: UTF-16 little-endian after it; FE FF: big-endian. An odd last byte is
//     dropped. Unpaired surrogates are kept as they are.
//   - Anything else: the ANSI code page, here Windows-1252, byte for byte (the code page of
//     a Western Windows). This includes UTF-8 without a BOM, exactly as Windows reads it
//     ("caf\xC3\xA9" reads as "cafÃ©").
// Lines
//   - A line ends at CR or LF; a run of CRs and LFs ends one line, so CR LF, LF and a lone
//     CR all work.
//   - Blanks are space, tab, LF, VT, FF, CR and 0x1A (the DOS end-of-file mark), nothing
//     else: no Unicode spaces. Blanks are dropped at both ends of every line, around names
//     and between '=' and the value.
//   - A line that starts with '[' and holds a later ']' is a section header. The name is
//     the text between the '[' and the LAST ']' of the line, blanks dropped; what follows
//     that ']' is ignored. A '[' line without a later ']' is a key line.
//   - Any other non-empty line is a key line: the name is the text before its first '=',
//     the value the text after it (further '=' belong to the value). A line without '='
//     is a key without a value: it is found like any key and gives the default, so it
//     hides a later line of the same name.
//   - ';' and '#' are ordinary characters: "; USB_VID=0x1" is a key named "; USB_VID", so
//     a comment line never matches a real key, and "key=a ; b" gives "a ; b".
//   - Lines before the first header belong to a section with the empty name.
// Lookup
//   - Section and key names compare ASCII case-insensitively (only A-Z fold to a-z); the
//     names asked for lose their surrounding blanks first.
//   - Only the first section of the name is searched (a later one of the same name never
//     is), and in it the first key of the name counts.
//   - Names and values are C strings: a NUL unit ends them ("Ke\0y=v" is the key "Ke").
// The copy into the caller's buffer (CopyProfileResult)
//   - The default loses its trailing spaces (U+0020 only).
//   - A value or default of two units or more that begins with " or ' and ends with the
//     same character loses both ('"a"b"' gives 'a"b'; '"' stays '"').
//   - The text is cut to capacity - 1 units and terminated; the result is its length.
//     (Windows itself cuts a quoted value one unit short, and returns capacity - 2, when
//     only its closing quote fails to fit; CIniFile copes with both.)
//
// Cost: a Windows-1252 file is scanned in place, a UTF-8 or UTF-16 file is decoded first;
// either way the work and the memory are linear in the file's size, whatever its lines.
#include "platform/ini_profile.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/text.h"

namespace fwu {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// ---- Decoding ----

// UTF-8 as the Windows converter reads it (MultiByteToWideChar with CP_UTF8, no flags).
// A lead byte announces 1 to 3 continuation bytes (C2-DF, E0-EF, F0-F4; any other byte
// of 0x80 or above is bad on its own). When fewer bytes than announced remain, the rest
// of the input becomes one U+FFFD. Otherwise continuation bytes are taken while they fit;
// the first that does not ends the bad prefix with one U+FFFD and is read again. The
// checks, in the order the converter makes them, with `left` counting the continuation
// bytes still expected including the current one:
//   - not of the form 10xxxxxx: not taken;
//   - left 2 and the code so far reaches beyond U+10FFFF: not taken;
//   - left 3 and below U+10000's prefix (overlong four-byte form): taken, then bad;
//   - left 2 and an overlong three-byte form or a surrogate: taken, then bad;
//   - left 1 and an overlong two-byte form: taken, then bad.
std::u16string DecodeUtf8(std::string_view bytes) {
  // Every unit written takes at least one byte, so the text fits in bytes.size() units.
  std::u16string out(bytes.size(), u'\0');
  char16_t* put = out.data();
  const uint8_t* in = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    const uint8_t lead = in[i++];
    if (lead < 0x80) {
      *put++ = lead;
      continue;
    }
    size_t follow = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      follow = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      follow = 2;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      follow = 3;
    }
    if (follow == 0) {
      *put++ = kReplacement;
      continue;
    }
    if (follow > n - i) {
      *put++ = kReplacement;
      break;
    }
    char32_t code = lead & (0x7F >> (follow + 1));
    bool good = true;
    for (size_t left = follow; left > 0 && good; --left) {
      const uint8_t next = in[i];
      if ((next & 0xC0) != 0x80) {
        good = false;
        break;
      }
      const char32_t extended = (code << 6) | (next & 0x3F);
      if (left == 2 && extended >= (0x110000 >> 6)) {
        good = false;
        break;
      }
      code = extended;
      ++i;
      if (left == 3 && code < (0x10000 >> 12)) good = false;
      if (left == 2 && (code < (0x800 >> 6) || (code >= (0xD800 >> 6) && code <= (0xDFFF >> 6)))) {
        good = false;
      }
      if (left == 1 && code < 0x80) good = false;
    }
    if (!good) {
      *put++ = kReplacement;
    } else if (code < 0x10000) {
      *put++ = static_cast<char16_t>(code);
    } else {  // four bytes give two units
      code -= 0x10000;
      *put++ = static_cast<char16_t>(0xD800 + (code >> 10));
      *put++ = static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    }
  }
  out.resize(static_cast<size_t>(put - out.data()));
  return out;
}

std::u16string DecodeUtf16(std::string_view bytes, bool big_endian) {
  std::u16string out(bytes.size() / 2, u'\0');
  const uint8_t* in = reinterpret_cast<const uint8_t*>(bytes.data());
  char16_t* const end = out.data() + out.size();
  for (char16_t* put = out.data(); put < end; ++put, in += 2) {
    *put = big_endian ? static_cast<char16_t>((in[0] << 8) | in[1])
                      : static_cast<char16_t>((in[1] << 8) | in[0]);
  }
  return out;
}

// A Windows-1252 file is scanned as its bytes: every character the rules look at (line
// ends, blanks, '[', ']', '=', quotes, NUL) is the same byte in it, so only names compared
// and the value returned are widened, through this table (made from the shared converter).
const std::array<char16_t, 256>& Windows1252Table() {
  static const std::array<char16_t, 256> kTable = [] {
    std::string every_byte(256, '\0');
    for (int b = 0; b < 256; ++b) every_byte[b] = static_cast<char>(b);
    const std::u16string units = Utf16FromWindows1252(every_byte);
    std::array<char16_t, 256> result{};
    std::copy_n(units.begin(), result.size(), result.begin());
    return result;
  }();
  return kTable;
}

char16_t Widen(uint8_t byte) {
  return Windows1252Table()[byte];
}

char16_t Widen(char16_t unit) {
  return unit;
}

// ---- Scanning, over bytes (Windows-1252) or UTF-16 units alike ----

template <typename Unit>
struct Span {
  const Unit* begin;
  const Unit* end;
  bool empty() const { return begin == end; }
};

Span<char16_t> SpanOf(std::u16string_view text) {
  return {text.data(), text.data() + text.size()};
}

bool IsBlank(unsigned unit) {
  return unit == u' ' || (unit >= 0x09 && unit <= 0x0D) || unit == 0x1A;
}

template <typename Unit>
Span<Unit> TrimLeft(Span<Unit> text) {
  while (text.begin < text.end && IsBlank(*text.begin)) ++text.begin;
  return text;
}

template <typename Unit>
Span<Unit> TrimRight(Span<Unit> text) {
  while (text.end > text.begin && IsBlank(text.end[-1])) --text.end;
  return text;
}

template <typename Unit>
Span<Unit> Trim(Span<Unit> text) {
  return TrimRight(TrimLeft(text));
}

// The text up to its first NUL unit.
template <typename Unit>
Span<Unit> CString(Span<Unit> text) {
  const Unit* at = text.begin;
  while (at < text.end && *at != 0) ++at;
  return {text.begin, at};
}

char16_t FoldAscii(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
}

template <typename Unit>
bool SameName(Span<Unit> name, Span<char16_t> wanted) {
  if (name.end - name.begin != wanted.end - wanted.begin) return false;
  for (const Unit* at = name.begin; at < name.end; ++at, ++wanted.begin) {
    if (FoldAscii(Widen(*at)) != FoldAscii(*wanted.begin)) return false;
  }
  return true;
}

std::u16string ToText(Span<char16_t> text) {
  return std::u16string(text.begin, text.end);
}

std::u16string ToText(Span<uint8_t> text) {
  const std::array<char16_t, 256>& table = Windows1252Table();
  std::u16string out(static_cast<size_t>(text.end - text.begin), u'\0');
  char16_t* put = out.data();
  for (const uint8_t* at = text.begin; at < text.end; ++at) *put++ = table[*at];
  return out;
}

// Walks the lines of `text` as the lookup reads them. `on_section(name)` is called for each
// section header; `on_key(name, value)` for each key line, `value` null for a line without
// '='. Either returns false to end the walk.
template <typename Unit, typename OnSection, typename OnKey>
void ForEachLine(Span<Unit> text, OnSection on_section, OnKey on_key) {
  const Unit* at = text.begin;
  while (at < text.end) {
    // One line: up to the next CR or LF, noting its first '='; then past the line ends.
    const Unit* const line_begin = at;
    const Unit* equals = nullptr;
    for (; at < text.end && *at != u'\r' && *at != u'\n'; ++at) {
      if (*at == u'=' && equals == nullptr) equals = at;
    }
    const Span<Unit> line = Trim(Span<Unit>{line_begin, at});
    while (at < text.end && (*at == u'\r' || *at == u'\n')) ++at;
    if (line.empty()) continue;

    if (*line.begin == u'[') {
      const Unit* close = line.end - 1;
      while (close > line.begin && *close != u']') --close;
      if (close > line.begin) {
        if (!on_section(CString(Trim(Span<Unit>{line.begin + 1, close})))) return;
        continue;
      }
    }
    // Blanks are never '=', so the first '=' lies inside the trimmed line.
    const Unit* const name_end = equals ? equals : line.end;
    const Span<Unit> name = CString(TrimRight(Span<Unit>{line.begin, name_end}));
    if (equals == nullptr) {
      if (!on_key(name, nullptr)) return;
    } else {
      const Span<Unit> value = CString(TrimLeft(Span<Unit>{equals + 1, line.end}));
      if (!on_key(name, &value)) return;
    }
  }
}

// Calls `on_key(name, value)` for the key lines of the first section named
// `wanted_section`, in order, until it returns false. True when that section exists.
template <typename Unit, typename OnKey>
bool ForEachKeyOfSection(Span<Unit> text, Span<char16_t> wanted_section, OnKey on_key) {
  // True while the lines read belong to the first section named `wanted_section`.
  bool in_wanted = wanted_section.empty();
  bool found = in_wanted;
  ForEachLine(
      text,
      [&](Span<Unit> name) {
        if (in_wanted) return false;  // the first such section has ended
        in_wanted = SameName(name, wanted_section);
        found = found || in_wanted;
        return true;
      },
      [&](Span<Unit> name, const Span<Unit>* value) {
        if (!in_wanted) return true;
        return on_key(name, value);
      });
  return found;
}

template <typename Unit>
std::optional<std::u16string> FindInLines(Span<Unit> text, Span<char16_t> wanted_section,
                                          Span<char16_t> wanted_key) {
  std::optional<std::u16string> result;
  ForEachKeyOfSection(text, wanted_section, [&](Span<Unit> name, const Span<Unit>* value) {
    if (!SameName(name, wanted_key)) return true;
    if (value != nullptr) result = ToText(*value);
    return false;  // the first key of the name counts, a line without '=' included
  });
  return result;
}

// Calls `f` with the file's text as units: its bytes as they are for Windows-1252, the
// decoded text otherwise.
template <typename F>
auto OverUnits(std::string_view file_bytes, F f) {
  std::u16string decoded;
  switch (DetectProfileEncoding(file_bytes)) {
    case ProfileEncoding::kUtf8WithBom:
      decoded = DecodeUtf8(file_bytes.substr(3));
      break;
    case ProfileEncoding::kUtf16Le:
      decoded = DecodeUtf16(file_bytes.substr(2), false);
      break;
    case ProfileEncoding::kUtf16Be:
      decoded = DecodeUtf16(file_bytes.substr(2), true);
      break;
    case ProfileEncoding::kWindows1252: {
      const auto* bytes = reinterpret_cast<const uint8_t*>(file_bytes.data());
      return f(Span<uint8_t>{bytes, bytes + file_bytes.size()});
    }
  }
  return f(SpanOf(decoded));
}

}  // namespace

std::u16string FoldProfileName(std::u16string_view name) {
  std::u16string folded(name);
  for (char16_t& c : folded) c = FoldAscii(c);
  return folded;
}

ProfileEncoding DetectProfileEncoding(std::string_view file_bytes) {
  auto starts_with = [&](std::string_view prefix) {
    return file_bytes.substr(0, prefix.size()) == prefix;
  };
  if (starts_with("\xEF\xBB\xBF")) return ProfileEncoding::kUtf8WithBom;
  if (starts_with("\xFF\xFE")) return ProfileEncoding::kUtf16Le;
  if (starts_with("\xFE\xFF")) return ProfileEncoding::kUtf16Be;
  return ProfileEncoding::kWindows1252;
}

std::optional<std::u16string> FindProfileValue(std::string_view file_bytes,
                                               std::u16string_view section,
                                               std::u16string_view key) {
  const Span<char16_t> wanted_section = Trim(CString(SpanOf(section)));
  const Span<char16_t> wanted_key = Trim(CString(SpanOf(key)));
  return OverUnits(file_bytes,
                   [&](auto text) { return FindInLines(text, wanted_section, wanted_key); });
}

bool HasProfileSection(std::string_view file_bytes, std::u16string_view section) {
  const Span<char16_t> wanted_section = Trim(CString(SpanOf(section)));
  return OverUnits(file_bytes, [&](auto text) {
    return ForEachKeyOfSection(text, wanted_section, [](auto, auto) { return false; });
  });
}

std::vector<std::u16string> ProfileSectionKeys(std::string_view file_bytes,
                                               std::u16string_view section) {
  const Span<char16_t> wanted_section = Trim(CString(SpanOf(section)));
  std::vector<std::u16string> keys;
  OverUnits(file_bytes, [&](auto text) {
    ForEachKeyOfSection(text, wanted_section, [&](auto name, auto) {
      keys.push_back(ToText(name));
      return true;
    });
    return 0;
  });
  return keys;
}

std::vector<std::u16string> ProfileRepeatedSectionKeys(std::string_view file_bytes,
                                                       std::u16string_view section) {
  const Span<char16_t> wanted_section = Trim(CString(SpanOf(section)));
  std::vector<std::u16string> keys;
  OverUnits(file_bytes, [&](auto text) {
    // The lines before the first header are the first section of the empty name.
    int sections = wanted_section.empty() ? 1 : 0;
    bool in_repeated = false;
    ForEachLine(
        text,
        [&](auto name) {
          const bool wanted = SameName(name, wanted_section);
          if (wanted) ++sections;
          in_repeated = wanted && sections > 1;
          return true;
        },
        [&](auto name, auto) {
          if (in_repeated) keys.push_back(ToText(name));
          return true;
        });
    return 0;
  });
  return keys;
}

bool LooksLikeUtf16WithoutBom(std::string_view file_bytes) {
  if (DetectProfileEncoding(file_bytes) != ProfileEncoding::kWindows1252) return false;
  const size_t nuls = static_cast<size_t>(std::count(file_bytes.begin(), file_bytes.end(), '\0'));
  return nuls > 0 && nuls * 4 >= file_bytes.size();
}

bool IsNonAsciiUtf8(std::string_view bytes) {
  if (std::all_of(bytes.begin(), bytes.end(),
                  [](char c) { return static_cast<uint8_t>(c) < 0x80; })) {
    return false;
  }
  bool valid = false;
  Utf16FromUtf8(bytes, &valid);
  return valid;
}

size_t CopyProfileResult(const std::optional<std::u16string>& value,
                         std::u16string_view default_text, char16_t* buffer, size_t capacity) {
  if (buffer == nullptr || capacity == 0) return 0;
  Span<char16_t> text;
  if (value) {
    text = CString(SpanOf(*value));
  } else {
    text = CString(SpanOf(default_text));
    while (!text.empty() && text.end[-1] == u' ') --text.end;
  }
  if (text.end - text.begin >= 2 && (*text.begin == u'"' || *text.begin == u'\'') &&
      text.end[-1] == *text.begin) {
    ++text.begin;
    --text.end;
  }
  const size_t n = std::min(static_cast<size_t>(text.end - text.begin), capacity - 1);
  std::copy_n(text.begin, n, buffer);
  buffer[n] = 0;
  return n;
}

}  // namespace fwu
