// CalcCRC32: the firmware image checksum. A CRC over whole 32-bit little-endian words with
// the IEEE 802.3 polynomial 0x04C11DB7 taken most-significant bit first, no reflection, no
// final XOR. The register starts at 0x52325032 and takes one fixed word, 0x00000046, before
// the data; 1 to 3 bytes after the last whole word are neither counted nor read.
//
// Equivalently: a byte-wise MSB-first CRC started from kCrc32Seed and fed the bytes of
// each word in the order b3, b2, b1, b0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fwu {

// The register after the fixed leading word: the checksum of no data.
inline constexpr uint32_t kCrc32Seed = 0x1D9408D5;

// The checksum of floor(length / 4) whole words at `data`.
uint32_t CalcCRC32(const uint8_t* data, uint32_t length);

// Continues a checksum: `crc` is the register so far (kCrc32Seed to start), and
// floor(length / 4) whole words at `data` are taken in. Feeding a long input in pieces
// whose lengths are multiples of 4 gives the same result as CalcCRC32 over all of it.
uint32_t UpdateCRC32(uint32_t crc, const uint8_t* data, size_t length);

}  // namespace fwu
