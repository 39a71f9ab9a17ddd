#include "platform/console_color.h"

namespace fwu {
namespace {

// Console bits blue 1, green 2, red 4 to the ANSI index, whose bits are red 1, green 2,
// blue 4.
int AnsiIndex(unsigned nibble) {
  return ((nibble & 0x4) ? 1 : 0) | ((nibble & 0x2) ? 2 : 0) | ((nibble & 0x1) ? 4 : 0);
}

int SgrCode(unsigned nibble, int base) {
  return base + AnsiIndex(nibble) + ((nibble & 0x8) ? 60 : 0);
}

}  // namespace

std::string SgrSequence(uint16_t attribute) {
  if (attribute == 7) return "\x1b[0m";
  unsigned foreground = attribute & 0x0F;
  unsigned background = (attribute >> 4) & 0x0F;
  return "\x1b[" + std::to_string(SgrCode(foreground, 30)) + ";" +
         std::to_string(SgrCode(background, 40)) + "m";
}

}  // namespace fwu
