/*
 * Folds the path into a 64-bit hash, so its length never affects the name's.
 */
#include "platform/device_lock_name.h"

#include <cstdint>

#include "platform/text.h"

namespace fwu {

std::string DeviceLockName(std::string_view device_path) {
  uint64_t hash = 14695981039346656037ull;  // FNV-1a offset basis
  for (char byte : device_path) {
    // Without the cast, a negative char would sign-extend into the upper 56 bits.
    hash ^= static_cast<uint8_t>(byte);
    hash *= 1099511628211ull;  // FNV prime
  }
  return Format("fwupdater-device-%016llx", static_cast<unsigned long long>(hash));
}

}  // namespace fwu
