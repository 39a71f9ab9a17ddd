// The image the run tests update with: 12 KiB for chip family 3 (the virtual device's
// default chip), and the flash it leaves.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "firmware/crc32.h"
#include "firmware/firmware.h"
#include "platform/byte_order.h"

namespace fwu::testing {

// `image` with its last four bytes replaced by the checksum of the bytes before them.
inline std::string Resealed(std::string image) {
  const size_t stored_at = image.size() - 4;
  StoreBe32(reinterpret_cast<uint8_t*>(image.data() + stored_at),
            CalcCRC32(reinterpret_cast<const uint8_t*>(image.data()), stored_at));
  return image;
}

// A 12 KiB image for chip family 3 (the virtual device's default chip) with its checksum.
inline std::string FamilyThreeImage() {
  std::string image(0x3000, '\0');
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 31 + 5);
  image[0x1003] = 0x23;
  return Resealed(std::move(image));
}

// The flash of a 64 KiB device after `image` was programmed into it.
inline std::vector<uint8_t> ProgrammedFlash(const std::string& image) {
  std::vector<uint8_t> flash(0x10000, 0xFF);
  std::fill_n(flash.begin(), kProgrammedAreaSize, kImageFiller);
  std::copy(image.begin(), image.end(), flash.begin());
  return flash;
}

}  // namespace fwu::testing
