#include "firmware/crc32.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Every implementation the processor has, against the shift-step definition: every length
// from 0 to 300 at every start alignment from 0 to 15 (the folding forms' 16-byte blocks,
// their minimum numbers of blocks, the blocks left after their rounds and the 0 to 3
// uncounted bytes at every offset), the same from 500 to 1100 for the 512-bit form (its
// minimum of 512 bytes, one and two rounds with every number of blocks left), then long
// inputs.
TEST(Crc32Test, EveryImplementationMatchesTheDefinition) {
  std::mt19937 rng(15);
  const std::vector<uint8_t> data = RandomBytes(rng, (1 << 20) + 64);
  std::vector<size_t> long_lengths = {40960, 40963, 65536 + 60, 1 << 20};
  for (int i = 0; i < 20; ++i) long_lengths.push_back(300 + rng() % 20000);
  for (Crc32Implementation implementation : AvailableCrc32Implementations()) {
    SCOPED_TRACE(Crc32ImplementationName(implementation));
    for (size_t align = 0; align < 16; ++align) {
      for (size_t length = 0; length <= 1100; length = length == 300 ? 500 : length + 1) {
        const uint8_t* start = data.data() + align;
        ASSERT_EQ(UpdateCRC32With(implementation, kCrc32Seed, start, length),
                  BitwiseCrc32(start, length))
            << "length " << length << " at alignment " << align;
      }
    }
    for (size_t length : long_lengths) {
      const size_t align = rng() % 16;
      const uint8_t* start = data.data() + align;
      ASSERT_EQ(UpdateCRC32With(implementation, kCrc32Seed, start, length),
                BitwiseCrc32(start, length))
          << "length " << length << " at alignment " << align;
    }
    // A register other than the seed is carried into the first word.
    EXPECT_EQ(UpdateCRC32With(implementation, 0xFFFFFFFFu, data.data(), 4096),
              UpdateCRC32With(Crc32Implementation::kTable, 0xFFFFFFFFu, data.data(), 4096));
  }
}

// The 1 to 3 bytes after the last whole word are not read: a length that ends inside a
// buffer's last word never touches the bytes beyond it (AddressSanitizer would tell).
TEST(Crc32Test, TrailingBytesAreNotRead) {
  std::mt19937 rng(4);
  for (Crc32Implementation implementation : AvailableCrc32Implementations()) {
    for (size_t words : {0, 1, 15, 16, 17, 63, 64, 65, 200}) {
      const std::vector<uint8_t> data = RandomBytes(rng, words * 4);
      const uint32_t expected = BitwiseCrc32(data.data(), data.size());
      for (size_t extra = 1; extra <= 3; ++extra) {
        std::vector<uint8_t> longer = data;
        longer.resize(data.size() + extra, 0xA5);
        EXPECT_EQ(UpdateCRC32With(implementation, kCrc32Seed, longer.data(), longer.size()),
                  expected)
            << Crc32ImplementationName(implementation) << " " << words << " words + " << extra;
      }
    }
  }
}

// Feeding pieces of whole words to each implementation (and mixing them) equals one call.
TEST(Crc32Test, PiecesEqualOneCallForEveryImplementation) {
  std::mt19937 rng(16);
  const std::vector<uint8_t> data = RandomBytes(rng, 100000);
  const uint32_t whole = BitwiseCrc32(data.data(), data.size());
  const std::vector<Crc32Implementation> implementations = AvailableCrc32Implementations();
  for (int round = 0; round < 50; ++round) {
    uint32_t crc = kCrc32Seed;
    size_t at = 0;
    while (at < data.size()) {
      const size_t piece = std::min(data.size() - at, 4 * static_cast<size_t>(rng() % 3000));
      const auto implementation = implementations[rng() % implementations.size()];
      crc = UpdateCRC32With(implementation, crc, data.data() + at, piece);
      at += piece;
    }
    ASSERT_EQ(crc, whole) << "round " << round;
  }
}

// Pieces checksummed apart, each from register 0, and joined in order give the checksum of
// the whole: split at the start, after one word, at the programmed area's end, in the
// middle, before the last word and at the end; then four pieces, and an input whose last
// 1 to 3 bytes are not counted (the last piece's counted length is what is joined).
TEST(Crc32Test, CombineJoinsPiecesCheckedApart) {
  std::mt19937 rng(17);
  const std::vector<uint8_t> data = RandomBytes(rng, 100003);
  struct Case {
    size_t length;
    std::vector<size_t> cuts;
  };
  const Case cases[] = {
      {100000, {0}},
      {100000, {4}},
      {100000, {40960}},
      {100000, {50000}},
      {100000, {99996}},
      {100000, {100000}},
      {100000, {4, 25000, 75000}},
      {100003, {0, 8192, 65536}},
      {100001, {99996}},
  };
  for (const Case& c : cases) {
    const uint32_t whole = BitwiseCrc32(data.data(), c.length);
    for (uint32_t before : {kCrc32Seed, 0x12345678u}) {
      uint32_t crc = before;
      size_t at = 0;
      std::vector<size_t> ends = c.cuts;
      ends.push_back(c.length);
      for (size_t end : ends) {
        const size_t counted = (end - at) / 4 * 4;
        const uint32_t piece = UpdateCRC32(0, data.data() + at, counted);
        crc = CombineCRC32(crc, piece, counted);
        at = end;
      }
      const uint32_t expected =
          before == kCrc32Seed ? whole : UpdateCRC32(before, data.data(), c.length);
      EXPECT_EQ(crc, expected) << "length " << c.length << ", first cut " << c.cuts.front()
                               << ", from " << before;
    }
  }
}

// Moving a register over zero words is CombineCRC32 with a rest of checksum 0; over 1 MiB
// it is checked against real zeros, and since moving over m and then n bytes is moving
// over m + n, the long lengths are checked as that step taken again and again: beyond
// 2^32 bytes the length's high bits count too.
TEST(Crc32Test, CombineShiftsOverLengthsBeyond4GiB) {
  constexpr uint64_t kStep = 1u << 20;
  const std::vector<uint8_t> zeros(kStep, 0);
  const uint32_t start = 0x89ABCDEFu;
  ASSERT_EQ(CombineCRC32(start, 0, kStep), UpdateCRC32(start, zeros.data(), zeros.size()));
  for (uint64_t length :
       {uint64_t{1} << 32, (uint64_t{1} << 32) + kStep + 8, (uint64_t{5} << 32) + 12}) {
    uint32_t stepped = start;
    uint64_t left = length;
    for (; left >= kStep; left -= kStep) stepped = CombineCRC32(stepped, 0, kStep);
    stepped = UpdateCRC32(stepped, zeros.data(), static_cast<size_t>(left));
    EXPECT_EQ(CombineCRC32(start, 0, length), stepped) << "length " << length;
  }
  // Nothing to join: the register stays.
  EXPECT_EQ(CombineCRC32(start, 0, 0), start);
}

// The switch for tests: the table-driven form can be forced on any processor and CalcCRC32
// follows it; the default is the fastest the processor has.
TEST(Crc32Test, FallbackCanBeForced) {
  const std::vector<Crc32Implementation> available = AvailableCrc32Implementations();
  ASSERT_EQ(available.front(), Crc32Implementation::kTable);
  const Crc32Implementation chosen = ActiveCrc32Implementation();
  EXPECT_EQ(chosen, available.back());
  std::mt19937 rng(9);
  const std::vector<uint8_t> data = RandomBytes(rng, 5000);
  const uint32_t expected = BitwiseCrc32(data.data(), data.size());

  for (Crc32Implementation implementation : available) {
    ASSERT_TRUE(SetCrc32Implementation(implementation));
    EXPECT_EQ(ActiveCrc32Implementation(), implementation);
    EXPECT_EQ(CalcCRC32(data.data(), 5000), expected);
  }
  // One the processor lacks is refused and changes nothing.
  for (Crc32Implementation implementation :
       {Crc32Implementation::kCarrylessMultiply, Crc32Implementation::kVectorCarrylessMultiply,
        Crc32Implementation::kAvx512CarrylessMultiply}) {
    if (std::find(available.begin(), available.end(), implementation) != available.end()) continue;
    EXPECT_FALSE(SetCrc32Implementation(implementation));
    EXPECT_EQ(ActiveCrc32Implementation(), chosen);
  }
  ASSERT_TRUE(SetCrc32Implementation(chosen));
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
