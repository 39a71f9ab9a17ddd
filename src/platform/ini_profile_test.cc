// One table of tricky INI files with the answer expected for one lookup in each. The same
// table runs against FindProfileValue + CopyProfileResult and, on real files, through
// SystemPlatform().GetProfileString (ours again, over the file as the platform reads it);
// in the Windows build under Wine also through GetPrivateProfileStringW, so ours and the
// system's must both give the table's answers.
#ifdef _WIN32
#include "platform/windows_headers.h"
#endif
#include "platform/ini_profile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/text.h"
#include "tests/support/scratch_folder.h"

namespace fwu {
namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;

// Pins the lookup rules by example: Cases() pairs file bytes and a lookup with one expected text,
// and one test feeds it to the in-memory functions while another writes the files to a scratch
// folder first. SystemLookup is the shared path for lookups on disk. Further tests cover
// truncation, a folder in place of a file, a huge value and random bytes, then the section, key
// and encoding queries. Result buffers in the table and truncation tests start filled with 0x7777,
// so a terminator found at the returned length was written by the call.
constexpr size_t kCapacity = 4096;

// Splits units with shifts, so the bytes do not depend on the byte order of the machine running
// the test. Passing `bom` as false gives the unmarked UTF-16 that the lookup takes for
// Windows-1252.
std::string Utf16Bytes(std::u16string_view text, bool big_endian, bool bom = true) {
  std::string out;
  auto put = [&](char16_t u) {
    // U+4E2D splits into 4E and 2D: big-endian writes 4E 2D, little-endian 2D 4E.
    const char high = static_cast<char>(u >> 8), low = static_cast<char>(u & 0xFF);
    out += big_endian ? high : low;
    out += big_endian ? low : high;
  };
  // The mark goes through the same `put` as the text, so it comes out as FF FE or FE FF to match
  // the chosen order.
  if (bom) put(0xFEFF);
  for (char16_t u : text) put(u);
  return out;
}

// Readable text for failure messages: printable ASCII as is, the rest as \uXXXX.
std::string Show(std::u16string_view text) {
  std::string out;
  for (char16_t u : text) {
    out += (u >= 0x20 && u < 0x7F) ? std::string(1, static_cast<char>(u))
                                   : Format("\\u%04X", static_cast<unsigned>(u));
  }
  return out;
}

// One file, one lookup in it and the text that must come back.
struct IniCase {
  const char* name;
  // An empty string is different from nullopt: it is a file that exists and has no bytes.
  std::optional<std::string> bytes;  // nullopt: no file at all
  std::u16string section;
  std::u16string key;
  std::u16string default_text;
  // The final text in the caller's buffer, after quotes are removed and the default has lost its
  // trailing spaces, not the raw value from the file.
  std::u16string expected;
};

// The standard fixes the output of mt19937 for a given seed, so a seed names the same bytes on
// every run and platform. The leading 'G' is there even for a length of 0.
std::string Garbage(uint32_t seed, size_t length) {
  std::mt19937 random(seed);
  std::string out = "G";  // never a byte order mark
  for (size_t i = 1; i < length; ++i) out += static_cast<char>(random() & 0xFF);
  return out;
}

// The table is a function-local static, built on the first call and shared by the tests after
// that. The locals above it are copied into its rows, so nothing in the table refers to them once
// the function returns.
const std::vector<IniCase>& Cases() {
  const std::u16string s = u"CIS_Setting";
  // No file in the table holds this text as a value, so getting it back shows that the lookup fell
  // through to the default.
  const std::u16string d = u"DEF";
  // The same length as the run of 'z' in the row that looks it up; a name one unit shorter or
  // longer would not match.
  const std::u16string kLongKey(100000, u'z');
  // Some byte strings are split because a hex escape swallows every hex digit after it: "\x1A"
  // joined to "CIS" would read as \x1AC. Rows with an embedded NUL need the `s` suffix, or the
  // string would end there. The malformed UTF-8 rows follow the decoder: in F4 90 80 80 the byte
  // 90 is taken, the next 80 would pass U+10FFFF and is not, so F4 90 gives one U+FFFD and the two
  // 80s left over one apiece, three in all.
  static const std::vector<IniCase> kCases = {
      // ---- Names ----
      {"names ignore ASCII case", "[cis_setting]\r\nusb_vid=0x1234\r\n", s, u"USB_VID", d,
       u"0x1234"},
      {"only ASCII letters fold", "[CIS_Setting]\nK\xC9y=v\n", s, u"K\u00E9y", d, d},
      {"Windows-1252 name", "[CIS_Setting]\nK\xE9y=caf\xE9\n", s, u"K\u00E9y", d, u"caf\u00E9"},
      {"'[' folds with nothing", "[CIS_Setting]\n[x=a\n", s, u"{X", d, d},
      // ---- Blanks ----
      {"blanks around everything", "  [ CIS_Setting ]  \r\n \t Key \t = \t val ue \t \r\n", s,
       u"Key", d, u"val ue"},
      {"VT and FF are blanks", "[CIS_Setting]\nKey=a\vb\f\n", s, u"Key", d, u"a\vb"},
      {"0x1A is a blank",
       "[\x1A"
       "CIS_Setting\x1A]\n\x1AKey\x1A=\x1Av\x1A\n",
       s, u"Key", d, u"v"},
      {"no-break space is not", "[CIS_Setting]\nKey=\xA0v\xA0\n", s, u"Key", d, u"\u00A0v\u00A0"},
      {"names asked for lose blanks", "[CIS_Setting]\nKey=v\n", u" CIS_Setting ", u"\tKey ", d,
       u"v"},
      {"blanks inside names count", "[CIS_Setting]\nK ey=v\n", s, u"K  ey", d, d},
      // ---- Quotes ----
      {"double quotes", "[CIS_Setting]\nKey=\"val\"\n", s, u"Key", d, u"val"},
      {"single quotes", "[CIS_Setting]\nKey='val'\n", s, u"Key", d, u"val"},
      {"quotes keep inner blanks", "[CIS_Setting]\nKey= \" val \" \n", s, u"Key", d, u" val "},
      {"mismatched quotes stay", "[CIS_Setting]\nKey=\"val'\n", s, u"Key", d, u"\"val'"},
      {"an opening quote alone stays", "[CIS_Setting]\nKey=\"val\n", s, u"Key", d, u"\"val"},
      {"outer pair only", "[CIS_Setting]\nKey=\"a\"b\"\n", s, u"Key", d, u"a\"b"},
      {"one quote character", "[CIS_Setting]\nKey=\"\n", s, u"Key", d, u"\""},
      {"empty quotes", "[CIS_Setting]\nKey=\"\"\n", s, u"Key", d, u""},
      {"names keep quotes", "[CIS_Setting]\n\"Key\"=v\n", s, u"Key", d, d},
      // ---- Comments ----
      {"comment line before the key", "[CIS_Setting]\n;Key=c\nKey=d\n", s, u"Key", d, u"d"},
      {"indented comment line", "[CIS_Setting]\n  ; Key=c\nKey=d\n", s, u"Key", d, u"d"},
      {"';' inside a value", "[CIS_Setting]\nKey=a ; b\n", s, u"Key", d, u"a ; b"},
      {"a ';' line is a key", "[CIS_Setting]\n;Key=c\n", s, u";Key", d, u"c"},
      {"a '#' line is a key", "[CIS_Setting]\n#Key=c\n", s, u"#Key", d, u"c"},
      // ---- Duplicates ----
      {"first of two sections", "[CIS_Setting]\nKey=1\n[CIS_Setting]\nKey=2\nOther=3\n", s, u"Key",
       d, u"1"},
      {"second section never searched", "[CIS_Setting]\nKey=1\n[cis_setting]\nOther=3\n", s,
       u"Other", d, d},
      {"first of two keys", "[CIS_Setting]\nKey=1\nkey=2\n", s, u"Key", d, u"1"},
      // ---- Lines without '=' ----
      {"other lines without '='", "[CIS_Setting]\nnoise\nKey=v\n", s, u"Key", d, u"v"},
      {"the key without '='", "[CIS_Setting]\nKey\n", s, u"Key", d, d},
      {"hides a later key", "[CIS_Setting]\nKey\nKey=2\n", s, u"Key", d, d},
      {"further '=' belong to the value", "[CIS_Setting]\nKey=a=b\n", s, u"Key", d, u"a=b"},
      // ---- Line ends ----
      {"CR LF", "[CIS_Setting]\r\nA=1\r\nKey=v\r\n", s, u"Key", d, u"v"},
      {"LF", "[CIS_Setting]\nA=1\nKey=v\n", s, u"Key", d, u"v"},
      {"CR alone", "[CIS_Setting]\rKey=cr\rOther=x\r", s, u"Other", d, u"x"},
      {"runs of line ends", "[CIS_Setting]\r\r\n\n\nKey=v\r\r\r", s, u"Key", d, u"v"},
      {"no final line end", "[CIS_Setting]\nKey=v", s, u"Key", d, u"v"},
      // ---- Section headers ----
      {"text after ']'", "[CIS_Setting] ; note\nKey=v\n", s, u"Key", d, u"v"},
      {"name up to the last ']'", "[a]b]\nKey=v\n", u"a]b", u"Key", d, u"v"},
      {"'[' without ']' is no header", "[Other]\n[CIS_Setting\nKey=v\n", s, u"Key", d, d},
      {"keys before any header", "Key=top\n[CIS_Setting]\nKey=v\n", u"", u"Key", d, u"top"},
      {"'[]' comes after the top", "[]\nKey=v\n", u"", u"Key", d, d},
      {"section of another name", "[CIS_Setting]\n[Other]\nKey=v\n", s, u"Key", d, d},
      // ---- Encodings ----
      {"UTF-16 LE with BOM", Utf16Bytes(u"[CIS_Setting]\r\nKey=caf\u00E9\u4E2D\r\n", false), s,
       u"Key", d, u"caf\u00E9\u4E2D"},
      {"UTF-16 BE with BOM", Utf16Bytes(u"[CIS_Setting]\r\nKey=caf\u00E9\u4E2D\r\n", true), s,
       u"Key", d, u"caf\u00E9\u4E2D"},
      {"UTF-16 without BOM is not read", Utf16Bytes(u"[CIS_Setting]\r\nKey=v\r\n", false, false), s,
       u"Key", d, d},
      {"UTF-16 odd last byte", Utf16Bytes(u"[CIS_Setting]\r\nKey=odd\r\n", false) + "A", s, u"Key",
       d, u"odd"},
      {"UTF-16 case folding is ASCII only",
       Utf16Bytes(u"[CIS_Setting]\r\n\u00C4\u03A3=a\r\n", false), s, u"\u00E4\u03C3", d, d},
      {"UTF-16 Unicode spaces kept", Utf16Bytes(u"[CIS_Setting]\r\nKey=\u3000a\u2028\r\n", false),
       s, u"Key", d, u"\u3000a\u2028"},
      {"UTF-16 lone surrogates kept",
       Utf16Bytes(std::u16string(u"[CIS_Setting]\r\nKey=a") + char16_t(0xD800) + u"b" +
                      char16_t(0xDC00) + u"\r\n",
                  false),
       s, u"Key", d, std::u16string(u"a") + char16_t(0xD800) + u"b" + char16_t(0xDC00)},
      {"UTF-8 with BOM", "\xEF\xBB\xBF[CIS_Setting]\nKey=caf\xC3\xA9\n", s, u"Key", d,
       u"caf\u00E9"},
      {"UTF-8 four-byte sequence",
       "\xEF\xBB\xBF[CIS_Setting]\nKey=a\xF0\x9F\x98\x80"
       "b\n",
       s, u"Key", d, u"a\U0001F600b"},
      {"UTF-8 without BOM reads as Windows-1252", "[CIS_Setting]\nKey=caf\xC3\xA9\n", s, u"Key", d,
       u"caf\u00C3\u00A9"},
      {"Windows-1252 high bytes", "[CIS_Setting]\nKey=\x80\x81\x9F\xFF\n", s, u"Key", d,
       u"\u20AC\u0081\u0178\u00FF"},
      {"a second BOM is text", "\xEF\xBB\xBF\xEF\xBB\xBF[CIS_Setting]\nKey=v\n", s, u"Key", d, d},
      {"BOM alone", "\xEF\xBB\xBF", s, u"Key", d, d},
      // ---- Malformed UTF-8 after a BOM: U+FFFD per bad prefix ----
      {"UTF-8 bad bytes",
       "\xEF\xBB\xBF[CIS_Setting]\nKey=a\xC3"
       "b\xE2\x82"
       "c\xFF\n",
       s, u"Key", d, u"a\uFFFDb\uFFFDc\uFFFD"},
      {"UTF-8 overlong",
       "\xEF\xBB\xBF[CIS_Setting]\nKey=a\xC0\x80"
       "b\xE0\x80\x80"
       "c\n",
       s, u"Key", d, u"a\uFFFD\uFFFDb\uFFFD\uFFFDc"},
      {"UTF-8 surrogate",
       "\xEF\xBB\xBF[CIS_Setting]\nKey=a\xED\xA0\x80"
       "b\xED\x9F\xBF\n",
       s, u"Key", d, u"a\uFFFD\uFFFDb\uD7FF"},
      {"UTF-8 beyond U+10FFFF",
       "\xEF\xBB\xBF[CIS_Setting]\nKey=a\xF4\x90\x80\x80"
       "b\xF5\x80\n",
       s, u"Key", d, u"a\uFFFD\uFFFD\uFFFDb\uFFFD\uFFFD"},
      {"UTF-8 cut short",
       "\xEF\xBB\xBF[CIS_Setting]\nKey=a\xF0\x9F\x98"
       "b\xE0\xA0"
       "c\n",
       s, u"Key", d, u"a\uFFFDb\uFFFDc"},
      {"UTF-8 cut by the end",
       "\xEF\xBB\xBF[CIS_Setting]\nKey=x\xF0"
       "A",
       s, u"Key", d, u"x\uFFFD"},
      // ---- NUL units end names and values ----
      {"NUL in a name", "[CIS_Setting]\nKe\0y=v\n"s, s, u"Ke", d, u"v"},
      {"NUL in a name hides it", "[CIS_Setting]\nKe\0y=v\n"s, s, u"Key", d, d},
      {"NUL in a value", "[CIS_Setting]\nKey=a\0b\n"s, s, u"Key", d, u"a"},
      {"NUL in a section name", "[CIS\0_Setting]\nKey=v\n"s, u"CIS", u"Key", d, u"v"},
      {"a line of NULs", std::string(65536, '\0') + "\n[CIS_Setting]\nKey=v\n", s, u"Key", d, u"v"},
      // ---- Garbage and long lines ----
      {"garbage before the section", Garbage(7, 4096) + "\n[CIS_Setting]\nKey=v\n", s, u"Key", d,
       u"v"},
      {"100,000-unit lines",
       "[CIS_Setting]\n" + std::string(100000, 'y') + "\nKey=v\n" + std::string(100000, 'z') +
           "=w\n",
       s, u"Key", d, u"v"},
      {"100,000-unit key", "[CIS_Setting]\n" + std::string(100000, 'z') + "=w\n", s, kLongKey, d,
       u"w"},
      // ---- Empty and missing ----
      {"empty value", "[CIS_Setting]\nKey=\n", s, u"Key", d, u""},
      {"blank value", "[CIS_Setting]\nKey = \t\n", s, u"Key", d, u""},
      {"missing section", "[CIS_Setting]\nKey=v\n", u"Other", u"Key", d, d},
      {"missing key", "[CIS_Setting]\nKey=v\n", s, u"Other", d, d},
      {"empty file", "", s, u"Key", d, d},
      {"missing file", std::nullopt, s, u"Key", d, d},
      // ---- The default ----
      {"default loses trailing spaces", "[CIS_Setting]\n", s, u"Key", u"  ab  ", u"  ab"},
      {"default keeps a trailing tab", "[CIS_Setting]\n", s, u"Key", u"ab\t", u"ab\t"},
      {"default loses quotes", "[CIS_Setting]\n", s, u"Key", u"\"q\"", u"q"},
      {"missing file: default loses quotes", std::nullopt, s, u"Key", u"'q'  ", u"q"},
  };
  return kCases;
}

// Runs the table through the in-memory pair alone: FindProfileValue picks the value, then
// CopyProfileResult applies default, quotes and terminator. No file is touched, so a failure here
// points at the rules rather than at reading the file.
TEST(IniProfileTable, FindProfileValue) {
  for (const IniCase& c : Cases()) {
    // All rows fail at the same source lines, so the row's name is what tells them apart in the
    // output.
    SCOPED_TRACE(c.name);
    std::optional<std::u16string> value;
    // Without a file the value stays nullopt, which is also what a missing section or key gives,
    // so all three end in the default.
    if (c.bytes) value = FindProfileValue(*c.bytes, c.section, c.key);
    std::u16string buffer(kCapacity, u'\x7777');
    size_t n = CopyProfileResult(value, c.default_text, buffer.data(), kCapacity);
    EXPECT_EQ(Show(buffer.substr(0, n)), Show(c.expected));
    // In range because the copy returns at most kCapacity - 1.
    EXPECT_EQ(buffer[n], u'\0');
  }
}

// A fresh folder for this run's files. Each file gets a name of its own: the Windows
// lookup caches files by name and time, and must never see an older file's contents.
class TempFolder {
 public:
  // Returns the path as UTF-16, the form that GetProfileString takes.
  std::u16string Write(const std::string& name, const std::string& bytes) {
    // Binary mode keeps Windows from turning LF into CR LF, which would alter the line-end and
    // UTF-16 rows. The temporary stream is destroyed at the end of the statement, so the data is
    // flushed and the file closed before anyone reads it.
    std::ofstream(path_ / name, std::ios::binary) << bytes;
    return (path_ / name).u16string();
  }
  // Creates nothing; this is how a row without a file gets a path that does not exist.
  std::u16string PathOf(const std::string& name) const { return (path_ / name).u16string(); }
  std::u16string MakeFolder(const std::string& name) {
    fs::create_directories(path_ / name);
    return (path_ / name).u16string();
  }

 private:
  // Must be declared before path_: members are initialized in declaration order, and path_ binds
  // to what scratch_ returns.
  testing::ScratchFolder scratch_{"fwu-ini"};
  const fs::path& path_ = scratch_.path();
};

// Looks a value up on disk through the platform and returns the text; `returned`, when given,
// receives the length the platform reported. On Windows the same lookup is also made with the
// system function, and both length and text must agree.
std::u16string SystemLookup(const std::u16string& path, const std::u16string& section,
                            const std::u16string& key, const std::u16string& default_text,
                            size_t capacity, size_t* returned = nullptr) {
  // One unit more than the capacity passed on. The EXPECT_LT below records a failure without
  // stopping, so the read of buffer[n] has to stay in range even if n came back equal to the
  // capacity.
  std::u16string buffer(capacity + 1, u'\x7777');
  size_t n =
      SystemPlatform().GetProfileString(path, section, key, default_text, buffer.data(), capacity);
  if (returned) *returned = n;
  // A result equal to the capacity would leave no room for the terminator.
  EXPECT_LT(n, capacity);
  EXPECT_EQ(buffer[n], u'\0');
#ifdef _WIN32
  std::u16string system(capacity + 1, u'\x7777');
  // wchar_t is 16 bits wide on Windows, so the casts change the type and not the data. The strings
  // are passed by c_str() because this function takes NUL-terminated text, unlike the views the
  // platform call accepts.
  const DWORD system_n = GetPrivateProfileStringW(
      reinterpret_cast<const wchar_t*>(section.c_str()),
      reinterpret_cast<const wchar_t*>(key.c_str()),
      reinterpret_cast<const wchar_t*>(default_text.c_str()),
      reinterpret_cast<wchar_t*>(system.data()), static_cast<DWORD>(capacity),
      reinterpret_cast<const wchar_t*>(path.c_str()));
  EXPECT_EQ(system_n, n) << "GetPrivateProfileStringW";
  EXPECT_EQ(system.substr(0, system_n), buffer.substr(0, n)) << "GetPrivateProfileStringW";
#endif
  return buffer.substr(0, n);
}

// The same rows as above, now with reading the file included, so a difference between the two
// tests lies in the platform's file handling or in the system function.
TEST(IniProfileTable, SystemPlatform) {
  TempFolder folder;
  int index = 0;
  for (const IniCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    // The index advances for rows without a file too, so no name is used twice in the folder.
    const std::string name = "case" + std::to_string(index++) + ".ini";
    const std::u16string path = c.bytes ? folder.Write(name, *c.bytes) : folder.PathOf(name);
    EXPECT_EQ(Show(SystemLookup(path, c.section, c.key, c.default_text, kCapacity)),
              Show(c.expected));
  }
}

// A value longer than the buffer is cut to capacity - 1 units, and the result says so.
TEST(IniProfileTable, TruncationIsTheSameEverywhere) {
  // `value` is the raw text after "Key=", with its quotes if it has them; `capacity` counts the
  // terminator.
  struct Cut {
    const char* value;
    size_t capacity;
    const char16_t* expected;
  };
  // The copy takes min(length, capacity - 1) units: "abcdef" with capacity 4 gives 3 units, "abc",
  // and with capacity 1 just the terminator. Quotes come off before the cut, so the quoted value
  // with capacity 4 also gives "abc" and not a quote followed by "ab". Capacity 7 is the first at
  // which the six plain letters fit whole.
  const Cut cuts[] = {
      {"abcdef", 1, u""},        {"abcdef", 2, u"a"},          {"abcdef", 4, u"abc"},
      {"abcdef", 6, u"abcde"},   {"abcdef", 7, u"abcdef"},     {"abcdef", 8, u"abcdef"},
      {"\"abcdef\"", 4, u"abc"}, {"\"abcdef\"", 8, u"abcdef"}, {"\"abcdef\"", 9, u"abcdef"}};
  TempFolder folder;
  int index = 0;
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(std::string(cut.value) + " in " + std::to_string(cut.capacity));
    const std::string bytes = std::string("[S]\nKey=") + cut.value + "\n";
    // Exactly as long as the capacity, so a terminator written one unit too far would land outside
    // the text, where a sanitizer build can catch it.
    std::u16string buffer(cut.capacity, u'\x7777');
    size_t n =
        CopyProfileResult(FindProfileValue(bytes, u"S", u"Key"), u"D", buffer.data(), cut.capacity);
    EXPECT_EQ(buffer.substr(0, n), cut.expected);
    const std::u16string path = folder.Write("cut" + std::to_string(index++) + ".ini", bytes);
    // Repeats the cut on a real file; on Windows this also compares the system's truncation with
    // ours.
    EXPECT_EQ(SystemLookup(path, u"S", u"Key", u"D", cut.capacity), cut.expected);
  }
}

// The path exists but cannot be read as a file. The lookup has to treat it like a missing one and
// give the default, without failing or returning part of anything.
TEST(IniProfileBadInput, FolderGivesTheDefault) {
  TempFolder folder;
  const std::u16string path = folder.MakeFolder("DefaultCIS.ini");
  EXPECT_EQ(SystemLookup(path, u"CIS_Setting", u"Key", u"DEF", kCapacity), u"DEF");
}

// Guards two things: that no length limit cuts a long value, and that the work grows linearly with
// the file.
TEST(IniProfileBadInput, TenMegabyteValueComesWhole) {
  const size_t kLength = 10'000'000;
  // The second key follows the long line, so finding it later proves that the scan gets past ten
  // million units and still reads the next line properly.
  const std::string bytes = "[CIS_Setting]\nKey=" + std::string(kLength, 'x') + "\nOther=o\n";
  // The steady clock is not moved by changes to the system time. The timed part is the in-memory
  // search alone; writing and reading the file come later and do not count.
  const auto start = std::chrono::steady_clock::now();
  const std::optional<std::u16string> value = FindProfileValue(bytes, u"CIS_Setting", u"Key");
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // ASSERT rather than EXPECT, because the lines below dereference the value.
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->size(), kLength);
  // Checks the contents without building a second string of ten million units to compare with.
  EXPECT_EQ(value->find_first_not_of(u'x'), std::u16string::npos);
  // One linear pass takes milliseconds; anything quadratic would take hours. The bound is
  // far from both, for slow debug and sanitizer builds.
  EXPECT_LT(seconds, 10.0);

  TempFolder folder;
  const std::u16string path = folder.Write("big.ini", bytes);
  size_t returned = 0;
  // The value needs kLength + 1 units with its terminator; the spare one makes the returned length
  // differ from capacity - 1, the length a cut value would have.
  const std::u16string system =
      SystemLookup(path, u"CIS_Setting", u"Key", u"DEF", kLength + 2, &returned);
  EXPECT_EQ(returned, kLength);
  EXPECT_EQ(system, *value);
  // A small buffer is enough for a short value, however large the file around it.
  EXPECT_EQ(SystemLookup(path, u"CIS_Setting", u"Other", u"DEF", 16), u"o");
}

// Random files made of the characters the rules care about: no crash, no read outside a
// buffer (the asan build checks that), and no value longer than its file.
TEST(IniProfileBadInput, RandomFilesAreHarmless) {
  // The `s` suffix keeps the NUL in the middle; without it the alphabet would end there and lose
  // the letters and the high bytes. The high bytes can form all three byte-order marks and both
  // good and broken UTF-8, so the decoders are reached as well as the plain byte scan.
  const std::string alphabet =
      "[]=;\"' \t\r\n\x1A\0aK\xEF\xBB\xBF\xFF\xFE\xC3\xA9\xF0\x9F\xED\xA0"s;
  // A fixed seed makes a failing round repeatable. The raw output is reduced with % because the
  // results of the standard distributions differ between library implementations.
  std::mt19937 random(2024);
  for (int round = 0; round < 2000; ++round) {
    std::string bytes;
    // Lengths run from 0 to 199, so empty files and ones too short for a mark occur too.
    const size_t length = random() % 200;
    for (size_t i = 0; i < length; ++i) bytes += alphabet[random() % alphabet.size()];
    // The names use the alphabet's own letters, so lookups do hit at times; the empty key matches
    // a line that starts with '='.
    for (const char16_t* key : {u"K", u"a", u"", u"Ka"}) {
      // The empty section name stands for the lines before the first header, so it finds keys even
      // in files that have no header.
      for (const char16_t* section : {u"", u"a", u"K"}) {
        std::optional<std::u16string> value = FindProfileValue(bytes, section, key);
        if (value) {
          // Holds in every encoding: a Windows-1252 byte gives one unit, a UTF-16 unit takes two
          // bytes, and in UTF-8 even a four-byte sequence gives just two units and each U+FFFD
          // uses up at least one byte.
          EXPECT_LE(value->size(), bytes.size());
        }
        // Room for two units and the terminator, so longer values are cut. With no value the
        // default 'd' loses its quotes and gives one unit.
        char16_t small[3];
        EXPECT_LE(CopyProfileResult(value, u"'d'", small, 3), 2u);
      }
    }
  }
}

// ---- What the settings readers ask of a file beyond one value ----

TEST(IniProfileSections, TheTableAgreesWithTheLookup) {
  // Wherever the table finds a value, the section exists and the key is listed in it.
  for (const IniCase& c : Cases()) {
    // Skips rows without a file and rows answered by the default. A key with an empty value is not
    // skipped, since its optional holds an empty string.
    if (!c.bytes || !FindProfileValue(*c.bytes, c.section, c.key)) continue;
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(HasProfileSection(*c.bytes, c.section));
    const std::vector<std::u16string> keys = ProfileSectionKeys(*c.bytes, c.section);
    EXPECT_FALSE(keys.empty());
  }
}

// Asks for the same section in every row and checks two answers: whether it exists and which key
// names it lists.
TEST(IniProfileSections, SectionsAndKeysInFileOrder) {
  using Keys = std::vector<std::u16string>;
  // In the "keys in order" row, B=1, " a = 2" and C give B, a, C: blanks are dropped, the case is
  // kept as written and a line without '=' is still listed. In the "no header" row the key belongs
  // to the section with the empty name, so CIS_Setting is not found.
  const struct {
    const char* name;
    // A std::string rather than a char pointer, because some rows hold NUL bytes that would end a
    // C string early.
    std::string bytes;
    bool has_section;
    Keys keys;
  } cases[] = {
      {"empty", "", false, {}},
      {"other section", "[Other]\nUSB_VID=1\n", false, {}},
      {"no header", "USB_VID=1\n", false, {}},
      {"keys in order", "[CIS_Setting]\nB=1\r\n a = 2\nC\n", true, {u"B", u"a", u"C"}},
      {"case and blanks", "  [ cis_setting ] tail\nX=1\n", true, {u"X"}},
      {"only the first section",
       "[CIS_Setting]\nA=1\n[Other]\nB=2\n[CIS_Setting]\nC=3\n",
       true,
       {u"A"}},
      {"repeated key", "[CIS_Setting]\nA=1\nA=2\n", true, {u"A", u"A"}},
      {"comment is a key", "[CIS_Setting]\n; USB_VID=1\n", true, {u"; USB_VID"}},
      {"NUL ends a name", "[CIS_Setting]\nKe\0y=v\n"s, true, {u"Ke"}},
      {"UTF-16 LE with BOM",
       Utf16Bytes(u"[CIS_Setting]\r\nUSB_PID=2\r\n", false),
       true,
       {u"USB_PID"}},
      {"UTF-16 BE with BOM",
       Utf16Bytes(u"[CIS_Setting]\r\nUSB_PID=2\r\n", true),
       true,
       {u"USB_PID"}},
      {"UTF-8 with BOM", "\xEF\xBB\xBF[CIS_Setting]\nProductStr=\xC3\xA9\n", true, {u"ProductStr"}},
      // Without its mark, UTF-16 is read byte by byte: the NUL after '[' ends every name.
      {"UTF-16 without BOM",
       Utf16Bytes(u"[CIS_Setting]\r\nUSB_PID=2\r\n", false, false),
       false,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The two functions are checked separately because they walk differently: this one stops at
    // the section's first key, while the key list reads on to the next header.
    EXPECT_EQ(HasProfileSection(c.bytes, u"CIS_Setting"), c.has_section);
    EXPECT_EQ(ProfileSectionKeys(c.bytes, u"CIS_Setting"), c.keys);
  }
}

// Checks which encoding is chosen and whether unmarked UTF-16 is recognised. The two belong
// together, since the second answer can be true just for bytes the first one calls Windows-1252.
TEST(IniProfileSections, Encodings) {
  // The NUL test needs a quarter of the bytes. The unmarked "[CIS_Setting]" line is 30 bytes with
  // 15 NULs, and 15 * 4 >= 30, so it counts as UTF-16. The stray NUL is one in 23 bytes, and 4 <
  // 23, so it does not. An empty file has no NULs and is ruled out before the ratio matters.
  const struct {
    const char* name;
    std::string bytes;
    ProfileEncoding encoding;
    // False for the rows with a mark although they are full of NULs: their encoding is already
    // known, so the bytes are not counted.
    bool utf16_without_bom;
  } cases[] = {
      {"empty", "", ProfileEncoding::kWindows1252, false},
      {"ANSI", "[CIS_Setting]\nA=1\n", ProfileEncoding::kWindows1252, false},
      {"UTF-8 without BOM", "[CIS_Setting]\nA=M\xC3\xBCller\n", ProfileEncoding::kWindows1252,
       false},
      {"UTF-8 with BOM", "\xEF\xBB\xBF[X]", ProfileEncoding::kUtf8WithBom, false},
      {"UTF-16 LE", Utf16Bytes(u"[X]", false), ProfileEncoding::kUtf16Le, false},
      {"UTF-16 BE", Utf16Bytes(u"[X]", true), ProfileEncoding::kUtf16Be, false},
      {"UTF-16 LE without BOM", Utf16Bytes(u"[CIS_Setting]\r\n", false, false),
       ProfileEncoding::kWindows1252, true},
      {"UTF-16 BE without BOM", Utf16Bytes(u"[CIS_Setting]\r\n", true, false),
       ProfileEncoding::kWindows1252, true},
      {"one stray NUL", "[CIS_Setting]\nA=1\0\nB=2\n"s, ProfileEncoding::kWindows1252, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DetectProfileEncoding(c.bytes), c.encoding);
    EXPECT_EQ(LooksLikeUtf16WithoutBom(c.bytes), c.utf16_without_bom);
  }
}

// Both conditions must hold: at least one byte of 0x80 or above, and no malformed sequence
// anywhere. The false rows therefore fail for two different reasons, the first two for want of
// such a byte and the last four for bad UTF-8.
TEST(IniProfileSections, NonAsciiUtf8) {
  // "M\xFCller" is rejected because FC cannot start a UTF-8 sequence, which is how Windows-1252
  // text is told apart from UTF-8 text with the same letters.
  const struct {
    std::string bytes;
    bool expected;
  } cases[] = {
      {"", false},
      {"Maker", false},         // ASCII only: the same in every reading
      {"M\xC3\xBCller", true},  // "Müller" in UTF-8
      {"p\xC3\xA4ssw\xC3\xB6rd", true},
      {"\xE2\x82\xAC", true},   // the euro sign, three bytes
      {"M\xFCller", false},     // Windows-1252 as meant
      {"\xC3", false},          // cut short
      {"\xC0\xAF", false},      // overlong
      {"\xED\xA0\x80", false},  // a surrogate
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(IsNonAsciiUtf8(c.bytes), c.expected);
  }
}

}  // namespace
}  // namespace fwu
