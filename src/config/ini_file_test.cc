// CIniFile and its parsers: the growing buffer of GetString, the numeric readers as one
// table of value text to number, and ParseHexAfterPrefix on its own.
#include "config/ini_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "platform/fake_platform.h"
#include "tests/support/scratch_folder.h"

namespace fwu {
namespace {

namespace fs = std::filesystem;
constexpr char16_t kSection[] = u"CIS_Setting";
constexpr char16_t kPath[] = u"/exe/test.ini";

// A FakePlatform that counts profile lookups.
class CountingPlatform : public FakePlatform {
 public:
  int lookups = 0;
  size_t GetProfileString(std::u16string_view path, std::u16string_view section,
                          std::u16string_view key, std::u16string_view default_text,
                          char16_t* buffer, size_t capacity) override {
    ++lookups;
    return FakePlatform::GetProfileString(path, section, key, default_text, buffer, capacity);
  }
};

TEST(CIniFile, MissingFileSectionOrKeyGivesTheDefaults) {
  FakePlatform platform;
  platform.files[kPath] = "[CIS_Setting]\nKey=0x12\n[Other]\nLone=1\n";
  for (const char16_t* path : {u"/exe/missing.ini", kPath}) {
    SCOPED_TRACE(std::u16string(path).size());
    CIniFile ini(platform, path);
    EXPECT_EQ(ini.GetString(kSection, u"Lone", u"dflt"), u"dflt");
    EXPECT_EQ(ini.GetInt(kSection, u"Lone", -9), -9);
    EXPECT_EQ(ini.GetHex(kSection, u"Lone", 0xCAFEF00D), 0xCAFEF00Du);
    EXPECT_EQ(ini.GetByte(kSection, u"Lone", 0x5A), 0x5A);
    EXPECT_EQ(ini.GetString(u"Missing", u"Key", u"dflt"), u"dflt");
  }
  CIniFile ini(platform, kPath);
  EXPECT_EQ(ini.GetString(kSection, u"Key", u"dflt"), u"0x12");
  EXPECT_EQ(ini.path(), kPath);
}

// Values around each capacity the buffer passes through come back whole.
TEST(CIniFile, LongValuesComeBackWhole) {
  for (size_t length : {2045u, 2046u, 2047u, 2048u, 2049u, 4094u, 4095u, 4096u, 9000u}) {
    SCOPED_TRACE(length);
    FakePlatform platform;
    std::string value(length, 'v');
    value.back() = 'E';
    platform.files[kPath] = "[CIS_Setting]\nKey=" + value + "\n";
    CIniFile ini(platform, kPath);
    std::u16string expected(length, u'v');
    expected.back() = u'E';
    EXPECT_EQ(ini.GetString(kSection, u"Key", u""), expected);
  }
}

// A 10 MB value takes two lookups (the second buffer holds the whole file), not thousands of
// lookups of the whole file.
TEST(CIniFile, TenMegabyteValueTakesFewLookups) {
  CountingPlatform platform;
  const size_t kLength = 10'000'000;
  platform.files[kPath] = "[CIS_Setting]\nKey=" + std::string(kLength, 'x') + "\n";
  CIniFile ini(platform, kPath);
  EXPECT_EQ(ini.GetString(kSection, u"Key", u"").size(), kLength);
  EXPECT_EQ(platform.lookups, 2);
}

class TempFile {
 public:
  // In a folder of its own, so that no two files share a path.
  explicit TempFile(const std::string& bytes) { std::ofstream(path_, std::ios::binary) << bytes; }
  std::u16string path() const { return path_.u16string(); }

 private:
  testing::ScratchFolder folder_{"fwu-ini-file"};
  fs::path path_ = folder_.path() / "settings.ini";
};

// On a real file through the build's own lookup (the Windows function under Wine, which
// drops a quoted value's last unit when only the closing quote misses the buffer).
TEST(CIniFile, RealFilesComeBackWhole) {
  for (size_t length : {2046u, 2047u, 2048u, 4095u}) {
    SCOPED_TRACE(length);
    const std::string inner(length, 'q');
    TempFile file("[CIS_Setting]\nQuoted=\"" + inner + "\"\nPlain=" + inner + "\n");
    CIniFile ini(SystemPlatform(), file.path());
    EXPECT_EQ(ini.GetString(kSection, u"Quoted", u"").size(), length);
    EXPECT_EQ(ini.GetString(kSection, u"Plain", u"").size(), length);
  }
  const size_t kLength = 10'000'000;
  TempFile big("[CIS_Setting]\nKey=" + std::string(kLength, 'x') + "\nNext=0x2A\n");
  CIniFile ini(SystemPlatform(), big.path());
  EXPECT_EQ(ini.GetString(kSection, u"Key", u"").size(), kLength);
  EXPECT_EQ(ini.GetByte(kSection, u"Next", 0), 0x2A);
}

// The three numeric readers on one value each. `value` is written after "Key=" (so the
// lookup drops its surrounding blanks; quotes keep them).
struct NumberCase {
  const char* value;
  int32_t as_int;
  uint32_t as_hex;
  uint8_t as_byte;
};

constexpr int32_t kIntDefault = -77;
constexpr uint32_t kHexDefault = 0xDEADBEEF;
constexpr uint8_t kByteDefault = 0xA5;

TEST(CIniFile, NumericReaders) {
  const NumberCase cases[] = {
      {"", kIntDefault, kHexDefault, kByteDefault},  // empty value: the defaults
      {"0x3F", 0, 0x3F, 0x3F},
      {"0x1FF", 0, 0x1FF, 0xFF},
      {"0x123456789", 0, 0x23456789, 0x89},           // the last eight digits
      {"0xFFFFFFFFFFFFFFFFFF", 0, 0xFFFFFFFF, 0xFF},  // wraps past 64 bits
      {"3F", 3, 0, 0},                                // both characters taken as the prefix
      {"0x", 0, 0, 0},
      {"0x12G4", 0, 0x12, 0x12},
      {"0xab", 0, 0xAB, 0xAB},
      {"0XAB", 0, 0xAB, 0xAB},
      {"zz1A", 0, 0x1A, 0x1A},
      {"0x-1", 0, 0, 0},
      {"0x0x1", 0, 0, 0},
      {"0xGG", 0, 0, 0},
      {"42", 42, 0, 0},
      {"\"  42\"", 42, 0x42, 0x42},  // blanks kept by the quotes
      {"\"\t\v\f42\"", 42, 0, 0},
      {"-5", -5, 0, 0},
      {"+7", 7, 0, 0},
      {"7 word", 7, 0, 0},
      {"word", 0, 0, 0},
      {"+-5", 0, 5, 5},  // "+-" is the prefix
      {"- 5", 0, 5, 5},
      {"0x3", 0, 3, 3},
      {"2147483647", 2147483647, 0x47483647, 0x47},
      {"2147483648", 2147483647, 0x47483648, 0x48},
      {"99999999999999999999999", 2147483647, 0x99999999, 0x99},
      {"-2147483648", std::numeric_limits<int32_t>::min(), 0x47483648, 0x48},
      {"-2147483649", std::numeric_limits<int32_t>::min(), 0x47483649, 0x49},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.value);
    FakePlatform platform;
    platform.files[kPath] = std::string("[CIS_Setting]\nKey=") + c.value + "\n";
    CIniFile ini(platform, kPath);
    EXPECT_EQ(ini.GetInt(kSection, u"Key", kIntDefault), c.as_int);
    EXPECT_EQ(ini.GetHex(kSection, u"Key", kHexDefault), c.as_hex);
    EXPECT_EQ(ini.GetByte(kSection, u"Key", kByteDefault), c.as_byte);
  }
}

TEST(ParseHexAfterPrefix, ReadsDigitsAfterTwoUnits) {
  struct Case {
    std::u16string text;
    size_t length;
    uint64_t expected;
  };
  const Case cases[] = {
      {u"0x1A", 4, 0x1A},
      {u"0X1A", 4, 0x1A},
      {u"##1a", 4, 0x1A},
      {u"0x1234", 4, 0x12},  // only `length` units are read
      {u"0x1234", 2, 0},
      {u"0x1234", 0, 0},
      {u"0x1234", 99, 0x1234},  // never past the text
      {u"0x", 2, 0},
      {u"0", 1, 0},
      {u"", 0, 0},
      {u"0x123456789ABCDEF0", 18, 0x123456789ABCDEF0},
      {u"0x1123456789ABCDEF0", 19, 0x123456789ABCDEF0},  // modulo 2^64
      {u"0xfF", 4, 0xFF},
      {u"0x1 2", 5, 1},
      {u"0x\uFF11", 3, 0},  // a fullwidth digit is no digit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size() * 1000 + c.length);
    EXPECT_EQ(ParseHexAfterPrefix(c.text, c.length), c.expected);
  }
}

}  // namespace
}  // namespace fwu
