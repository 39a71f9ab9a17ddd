// `passed/h`, one definition for the station board and `fwtool log report`: the passes
// divided by the hours of a span (the board: since the station started; the report: between
// a group's first and last record), to two decimals. None for a span under one second, too
// short to make a rate of.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

namespace fwu {

inline constexpr uint64_t kShortestRateSpanMs = 1000;

inline std::optional<double> PassedPerHour(uint64_t passed, uint64_t span_ms) {
  if (span_ms < kShortestRateSpanMs) return std::nullopt;
  const double per_hour = static_cast<double>(passed) * 3600000.0 / static_cast<double>(span_ms);
  return std::round(per_hour * 100) / 100;
}

}  // namespace fwu
