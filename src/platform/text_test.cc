// The text conversions' edge cases: byte names that are not UTF-8 keep their bytes.
#include "platform/text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace fwu {
namespace {

TEST(PosixBytesTest, InvalidBytesBecomeLoneSurrogatesAndComeBackAsThemselves) {
  struct Case {
    const char* name;
    std::string bytes;
    std::u16string text;
  };
  const Case cases[] = {
      {"ASCII", "run.log", u"run.log"},
      {"valid UTF-8", "M\xC3\xBCller \xE2\x82\xAC \xF0\x9F\x98\x80",
       u"M\u00FCller \u20AC \U0001F600"},
      {"Latin-1", "M\xFCller.ini", u"M\xDCFCller.ini"},
      {"two invalid bytes", "\xFF\xFE.log", u"\xDCFF\xDCFE.log"},
      {"a cut sequence", "a\xE2\x82", u"a\xDCE2\xDC82"},
      {"an overlong slash", "\xC0\xAF", u"\xDCC0\xDCAF"},
      {"an encoded surrogate", "\xED\xB3\xBF", u"\xDCED\xDCB3\xDCBF"},
      {"a lone continuation byte", "\x80x", u"\xDC80x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf16FromPosixBytes(c.bytes), c.text);
    EXPECT_EQ(PosixBytesFromUtf16(c.text), c.bytes);
  }
  // Different bytes stay different; the plain conversion makes both U+FFFD U+FFFD.
  EXPECT_NE(Utf16FromPosixBytes("\xFF\xFE"), Utf16FromPosixBytes("\xFE\xFF"));
  EXPECT_EQ(Utf16FromUtf8("\xFF\xFE"), Utf16FromUtf8("\xFE\xFF"));
}

TEST(PosixBytesTest, EveryByteStringComesBack) {
  std::mt19937 random(12345);
  for (int round = 0; round < 5000; ++round) {
    std::string bytes(random() % 12, '\0');
    for (char& b : bytes) b = static_cast<char>(random() % 256);
    ASSERT_EQ(PosixBytesFromUtf16(Utf16FromPosixBytes(bytes)), bytes);
  }
}

TEST(PosixBytesTest, SurrogatesThatStandForNoByteBecomeTheReplacement) {
  // U+DC00..U+DC7F would be ASCII bytes, which are never escaped; a high surrogate alone
  // stands for nothing.
  EXPECT_EQ(PosixBytesFromUtf16(u"\xDC41"), "\xEF\xBF\xBD");
  EXPECT_EQ(PosixBytesFromUtf16(u"\xD800x"), "\xEF\xBF\xBDx");
  // The plain conversion never writes a lone byte.
  EXPECT_EQ(Utf8FromUtf16(u"\xDCFF"), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace fwu
