// The console palette: the character attributes the run's console presentation uses,
// in the Windows console scheme (bits 0-3 foreground: blue 1, green 2, red 4, bright 8;
// bits 4-7 background), as Platform::SetConsoleColor takes them.
#pragma once

#include <cstdint>

namespace fwu::palette {

inline constexpr uint16_t kWarningBox = 224;  // black on bright yellow
inline constexpr uint16_t kBrightWhite = 15;  // after the warning box
inline constexpr uint16_t kDarkRed = 4;       // the no-device line
inline constexpr uint16_t kNormal = 7;        // the console's ordinary look
inline constexpr uint16_t kSuccess = 32;      // black on green
inline constexpr uint16_t kFailure = 64;      // black on red

// Our own lines on standard error, coloured only on a terminal.
inline constexpr uint16_t kSummarySuccess = 10;  // bright green
inline constexpr uint16_t kSummaryFailure = 12;  // bright red
inline constexpr uint16_t kWarningLine = 14;     // bright yellow

}  // namespace fwu::palette
