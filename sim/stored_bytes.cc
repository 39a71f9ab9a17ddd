#include "sim/stored_bytes.h"

#include <cstring>

namespace fwsim {

bool StoredBytes::Write(size_t offset, const uint8_t* data, size_t size) {
  std::string error;
  if (file_exists_) {
    if (!host::WriteAt(path_, offset, data, size, &error)) {
      errors_(error);
      return false;
    }
  } else {
    std::vector<uint8_t> whole = bytes_;
    std::memcpy(whole.data() + offset, data, size);
    if (!host::WriteAt(path_, 0, whole.data(), whole.size(), &error)) {
      errors_(error);
      return false;
    }
    file_exists_ = true;
  }
  std::memcpy(bytes_.data() + offset, data, size);
  return true;
}

}  // namespace fwsim
