#include "sim/stored_bytes.h"

#include <cstring>
#include <vector>

#include "sim/file_readings.h"

namespace fwsim {

bool StoredBytes::Read(size_t offset, uint8_t* out, size_t count) {
  std::string error;
  switch (file_.ReadAt(offset, out, count, &error)) {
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
  const std::string& path = file_.path();
  NoteWrite(path);
  std::string error;
  // A file made by another process between the two steps is written into on the second
  // round.
  for (int round = 0; round < 2; ++round) {
    switch (file_.WriteAt(offset, data, count, &error)) {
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
    switch (host::CreateWhole(path, whole.data(), whole.size(), &error)) {
      case host::CreateResult::kCreated:
        return true;
      case host::CreateResult::kFailed:
        errors_(error);
        return false;
      case host::CreateResult::kExists:
        break;
    }
  }
  errors_("cannot write " + path + ": it keeps appearing and disappearing");
  return false;
}

}  // namespace fwsim
