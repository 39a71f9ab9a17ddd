// How a console character attribute (Windows console scheme) is rendered on a terminal
// that understands SGR escape sequences. Pure: the POSIX platform decides whether to write
// the sequence at all (terminal, NO_COLOR).
#pragma once

#include <cstdint>
#include <string>

namespace fwu {

// The SGR sequence for `attribute`: bits 0-3 foreground (blue 1, green 2, red 4, bright 8),
// bits 4-7 background in the same order. Each becomes an ANSI colour (black, red, green,
// yellow, blue, magenta, cyan, white), 30+index for the foreground and 40+index for the
// background, bright adding 60. Attribute 7, the console's ordinary look, is a reset,
// "\x1b[0m", so the terminal returns to its own default colours.
std::string SgrSequence(uint16_t attribute);

}  // namespace fwu
