// RFC 4122 version 4 UUIDs from random bytes (the POSIX platform's NewUuid). Pure, so the
// bit layout is tested on every platform.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace fwu {

inline constexpr int kUuidRandomBytes = 16;

// The UUID whose 16 bytes, in RFC 4122 order (data1, data2 and data3 big-endian), are
// `bytes` with the version nibble (high nibble of data3) set to 4 and the variant bits
// (top two of data4[0]) set to binary 10.
Uuid UuidFromRandomBytes(const uint8_t* bytes);

}  // namespace fwu
