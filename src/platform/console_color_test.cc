#include "platform/console_color.h"

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace fwu {
namespace {

TEST(SgrSequenceTest, MapsEachAttributeToItsTerminalColours) {
  struct Case {
    uint16_t attribute;
    const char* sequence;
  };
  const Case cases[] = {
      // The six the program uses.
      {224, "\x1b[30;103m"},  // black on bright yellow
      {15, "\x1b[97;40m"},    // bright white on black
      {4, "\x1b[31;40m"},     // dark red on black
      {7, "\x1b[0m"},         // the ordinary look: a reset
      {32, "\x1b[30;42m"},    // black on green
      {64, "\x1b[30;41m"},    // black on red
      // Each console bit on its own, to pin the bit-to-ANSI order.
      {0x01, "\x1b[34;40m"},  // blue
      {0x02, "\x1b[32;40m"},  // green
      {0x06, "\x1b[33;40m"},  // red + green = yellow
      {0x05, "\x1b[35;40m"},  // red + blue = magenta
      {0x03, "\x1b[36;40m"},  // green + blue = cyan
      {0x08, "\x1b[90;40m"},  // bright black
      {0x10, "\x1b[30;44m"},  // blue background
      {0x80, "\x1b[30;100m"},
      {0xFF, "\x1b[97;107m"},
      {0x00, "\x1b[30;40m"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SgrSequence(c.attribute), c.sequence) << "attribute " << c.attribute;
  }
}

}  // namespace
}  // namespace fwu
