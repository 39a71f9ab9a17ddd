#include "sim/stored_bytes.h"

#include <cstring>
#include <vector>

#include "sim/file_readings.h"

namespace fwsim {

bool StoredBytes::Read(size_t offset, uint8_t* out, size_t count) const {
  std::string error;
  switch (host::ReadAt(path_, offset, out, count, &error)) {
    case host::FileStatus::kOk:
      return true;
    case host::FileStatus::kMissing:
      std::memset(out, 0xFF, count);
      return true;
    case host::FileStatus::kError:
      break;
  }
  errors_(error);
  return false;
}

bool StoredBytes::Write(size_t offset, const uint8_t* data, size_t count) {
  // Also a write that fails part-way may have changed what a reading holds.
  NoteWrite(path_);
  std::string error;
  // A file made by another process between the two steps is written into on the second
  // round.
  for (int round = 0; round < 2; ++round) {
    switch (host::WriteAt(path_, offset, data, count, &error)) {
      case host::FileStatus::kOk:
        return true;
      case host::FileStatus::kError:
        errors_(error);
        return false;
      case host::FileStatus::kMissing:
        break;
    }
    std::vector<uint8_t> whole(size_, 0xFF);
    std::memcpy(whole.data() + offset, data, count);
    switch (host::CreateWhole(path_, whole.data(), whole.size(), &error)) {
      case host::CreateResult::kCreated:
        return true;
      case host::CreateResult::kFailed:
        errors_(error);
        return false;
      case host::CreateResult::kExists:
        break;
    }
  }
  errors_("cannot write " + path_ + ": it keeps appearing and disappearing");
  return false;
}

}  // namespace fwsim
