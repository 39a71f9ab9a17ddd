// Lines of the call log (FWSIM_LOG): "Operation name=value ... -> result".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fwsim {

class LogLine {
 public:
  explicit LogLine(std::string_view operation) : text_(operation) {}

  LogLine& Decimal(std::string_view name, int64_t value);
  // "0x" and upper-case digits, at least `digits` of them; negative values as their 32-bit
  // pattern.
  LogLine& Hex(std::string_view name, int64_t value, int digits = 1);
  LogLine& Text(std::string_view name, std::string_view value);
  // The finished line, newline included.
  std::string Result(int32_t result) const;

 private:
  std::string text_;
};

}  // namespace fwsim
