/*
 * Builds one log line by appending " name=value" fields to the operation name; each appender
 * returns the line itself so calls can be chained, and Result returns a finished copy, leaving the
 * line unchanged.
 */
#include "sim/call_log.h"

namespace fwsim {

LogLine& LogLine::Decimal(std::string_view name, int64_t value) {
  text_ += ' ';
  text_ += name;
  text_ += '=';
  text_ += std::to_string(value);
  return *this;
}

LogLine& LogLine::Hex(std::string_view name, int64_t value, int digits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // Only the low 32 bits are kept, so eight digits are enough: -1 gives FFFFFFFF.
  uint32_t bits = static_cast<uint32_t>(value);
  char reversed[8];
  int count = 0;
  // Runs at least once, so zero still yields a digit.
  do {
    reversed[count++] = kDigits[bits & 0xF];
    bits >>= 4;
  } while (bits != 0);
  while (count < digits && count < 8) reversed[count++] = '0';
  text_ += ' ';
  text_ += name;
  text_ += "=0x";
  while (count > 0) text_ += reversed[--count];
  return *this;
}

LogLine& LogLine::Text(std::string_view name, std::string_view value) {
  text_ += ' ';
  text_ += name;
  text_ += '=';
  text_ += value;
  return *this;
}

std::string LogLine::Result(int32_t result) const {
  return text_ + " -> " + std::to_string(result) + "\n";
}

}  // namespace fwsim
