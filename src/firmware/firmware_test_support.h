// Test support for the firmware tests: image bytes.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "firmware/crc32.h"
#include "platform/byte_order.h"

namespace fwu::firmwaretest {

inline std::string Bytes(const std::vector<uint8_t>& v) {
  return std::string(v.begin(), v.end());
}

inline std::vector<uint8_t> RandomBytes(size_t length, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(length);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

// `body` followed by CalcCRC32 of it, big-endian, as an image is sealed.
inline std::vector<uint8_t> Sealed(std::vector<uint8_t> body) {
  uint8_t crc[4];
  StoreBe32(crc, CalcCRC32(body.data(), static_cast<uint32_t>(body.size())));
  body.insert(body.end(), crc, crc + 4);
  return body;
}

}  // namespace fwu::firmwaretest
