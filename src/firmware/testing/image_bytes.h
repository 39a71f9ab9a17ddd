// Test support for the firmware tests: image bytes, and the one reading of an image
// beside the fake platform's executable.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "device/flash_opcodes.h"
#include "firmware/crc32.h"
#include "firmware/firmware.h"
#include "platform/byte_order.h"
#include "platform/fake_platform.h"

namespace fwu::testing {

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

// ReadFirmwareImage of `name` beside the fake platform's executable.
inline FirmwareImage ReadExeImage(FakePlatform& platform, std::u16string_view name = u"QB342.bin") {
  return ReadFirmwareImage(
      platform, platform.location.drive + platform.location.directory + std::u16string(name));
}

// The flash type whose transfers take `code`.
inline const flash::FlashType& FlashTypeWithCode(uint8_t code) {
  for (const flash::FlashType& type : flash::kFlashTypes) {
    if (type.code == code) return type;
  }
  return flash::kFlashTypes[0];
}

}  // namespace fwu::testing
