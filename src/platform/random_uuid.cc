/*
 * Splits the 16 bytes in order across the fields, then overwrites six bits, leaving 122 as given.
 */
#include "platform/random_uuid.h"

#include "platform/byte_order.h"

namespace fwu {

Uuid UuidFromRandomBytes(const uint8_t* bytes) {
  Uuid uuid;
  uuid.data1 = LoadBe32(bytes);
  uuid.data2 = LoadBe16(bytes + 4);
  // 0x0677 becomes 0x4677.
  uuid.data3 = static_cast<uint16_t>((LoadBe16(bytes + 6) & 0x0FFF) | 0x4000);
  for (int i = 0; i < 8; ++i) uuid.data4[i] = bytes[8 + i];
  uuid.data4[0] = static_cast<uint8_t>((uuid.data4[0] & 0x3F) | 0x80);
  return uuid;
}

}  // namespace fwu
