/*
 * Checks the bit layout on two fixed inputs, then draws 1000 UUIDs from the real platform and
 * checks their marks and uniqueness.
 */
#include "platform/random_uuid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <tuple>

namespace fwu {
namespace {

bool HasVersion4AndRfcVariant(const Uuid& uuid) {
  return (uuid.data3 & 0xF000) == 0x4000 && (uuid.data4[0] & 0xC0) == 0x80;
}

TEST(RandomUuidTest, SetsVersionAndVariantAndKeepsTheOtherBits) {
  uint8_t ones[kUuidRandomBytes];
  // All ones expose the bits that must be cleared: 0xFFFF becomes 0x4FFF and 0xFF becomes 0xBF.
  std::memset(ones, 0xFF, sizeof ones);
  Uuid high = UuidFromRandomBytes(ones);
  EXPECT_EQ(high.data1, 0xFFFFFFFFu);
  EXPECT_EQ(high.data2, 0xFFFF);
  EXPECT_EQ(high.data3, 0x4FFF);
  EXPECT_EQ(high.data4[0], 0xBF);
  EXPECT_EQ(high.data4[7], 0xFF);

  const uint8_t counting[kUuidRandomBytes] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x06, 0x77,
                                              0x48, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0};
  Uuid low = UuidFromRandomBytes(counting);
  EXPECT_EQ(low.data1, 0x00112233u);  // fields are big-endian in RFC 4122 byte order
  EXPECT_EQ(low.data2, 0x4455);
  EXPECT_EQ(low.data3, 0x4677);
  // 0x48 starts with bits 01, so both must change: 0x48 & 0x3F is 0x08, and | 0x80 gives 0x88.
  EXPECT_EQ(low.data4[0], 0x88);
  EXPECT_EQ(low.data4[1], 0x99);
  EXPECT_EQ(low.data4[7], 0xF0);
}

// The real platform: UuidCreate on Windows, the system's random source on POSIX.
TEST(RandomUuidTest, SystemUuidsAreVersion4AndNeverRepeat) {
  // Tuples supply the ordering std::set needs.
  std::set<std::tuple<uint32_t, uint16_t, uint16_t, uint64_t>> seen;
  for (int i = 0; i < 1000; ++i) {
    Uuid uuid = SystemPlatform().NewUuid();
    ASSERT_TRUE(HasVersion4AndRfcVariant(uuid)) << "uuid " << i;
    // Packs all eight bytes without loss, so different tails stay different.
    uint64_t tail = 0;
    for (uint8_t byte : uuid.data4) tail = (tail << 8) | byte;
    EXPECT_TRUE(seen.emplace(uuid.data1, uuid.data2, uuid.data3, tail).second) << "repeat " << i;
  }
}

}  // namespace
}  // namespace fwu
