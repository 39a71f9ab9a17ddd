#include "firmware/crc32.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "platform/byte_order.h"

namespace fwu {
namespace {

// The checksum one shift step at a time: the register starts at 0x52325032, takes the
// fixed word 0x46 and then every whole little-endian data word, 32 steps each.
uint32_t BitwiseCrc32(const uint8_t* data, size_t length) {
  auto take = [](uint32_t r, uint32_t word) {
    r ^= word;
    for (int step = 0; step < 32; ++step) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
    return r;
  };
  uint32_t r = take(0x52325032u, 0x00000046u);
  for (size_t i = 0; i + 4 <= length; i += 4) r = take(r, LoadLe32(data + i));
  return r;
}

std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t length) {
  std::vector<uint8_t> bytes(length);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

TEST(Crc32Test, CheckValues) {
  const uint8_t abcd[] = {0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67};
  EXPECT_EQ(CalcCRC32(nullptr, 0), 0x1D9408D5u);
  EXPECT_EQ(kCrc32Seed, 0x1D9408D5u);
  for (uint32_t n = 1; n <= 3; ++n) EXPECT_EQ(CalcCRC32(abcd, n), 0x1D9408D5u) << n;
  EXPECT_EQ(CalcCRC32(abcd, 4), 0xB5E5F86Au);
  EXPECT_EQ(BitwiseCrc32(abcd, 4), 0xB5E5F86Au);
}

// Lengths around every path of the table-driven form: below, at and above one 16-byte
// block, with 0 to 3 trailing bytes, and a few long ones.
TEST(Crc32Test, MatchesBitwiseFormOnRandomData) {
  std::mt19937 rng(20261220);
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 70; ++n) lengths.push_back(n);
  for (int i = 0; i < 200; ++i) lengths.push_back(rng() % 5000);
  lengths.push_back(40960);
  lengths.push_back(40961 + rng() % 3);
  lengths.push_back(1 << 20);
  for (size_t length : lengths) {
    std::vector<uint8_t> data = RandomBytes(rng, length);
    ASSERT_EQ(CalcCRC32(data.data(), static_cast<uint32_t>(length)),
              BitwiseCrc32(data.data(), length))
        << "length " << length;
  }
}

TEST(Crc32Test, UnalignedStartGivesTheSameValue) {
  std::mt19937 rng(7);
  std::vector<uint8_t> data = RandomBytes(rng, 4099);
  for (size_t shift = 1; shift < 8; ++shift) {
    std::vector<uint8_t> shifted(shift);
    shifted.insert(shifted.end(), data.begin(), data.end());
    EXPECT_EQ(CalcCRC32(shifted.data() + shift, 4099), BitwiseCrc32(data.data(), 4099));
  }
}

TEST(Crc32Test, PiecesOfWholeWordsContinueTheChecksum) {
  std::mt19937 rng(11);
  std::vector<uint8_t> data = RandomBytes(rng, 10000);
  const uint32_t whole = CalcCRC32(data.data(), 10000);
  for (size_t cut : {0, 4, 12, 16, 20, 4096, 9996, 10000}) {
    uint32_t crc = UpdateCRC32(kCrc32Seed, data.data(), cut);
    crc = UpdateCRC32(crc, data.data() + cut, data.size() - cut);
    EXPECT_EQ(crc, whole) << "cut at " << cut;
  }
}

// The byte-wise form the checksum is also known by: MSB first from the seed, each word's
// bytes fed highest first.
TEST(Crc32Test, EqualsByteWiseFormWithReversedWordBytes) {
  std::mt19937 rng(3);
  std::vector<uint8_t> data = RandomBytes(rng, 256);
  uint32_t r = 0x1D9408D5u;
  for (size_t i = 0; i < data.size(); i += 4) {
    for (int k = 3; k >= 0; --k) {
      r ^= static_cast<uint32_t>(data[i + k]) << 24;
      for (int step = 0; step < 8; ++step) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
    }
  }
  EXPECT_EQ(CalcCRC32(data.data(), 256), r);
}

}  // namespace
}  // namespace fwu
