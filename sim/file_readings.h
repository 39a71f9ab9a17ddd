// A device's small files (device.ini, the firmware version bytes of flash.bin) read again
// only when they changed, so that a device query that finds nothing new costs one stat per
// file and opens nothing.
//
// A look stats the file. Its bytes are read again when the stamp (host::FileStamp: size,
// write time to the nanosecond, status change time and inode where the system has them)
// differs from the one of the last reading, and also when that reading was taken so soon
// after the file's last write that a later write could still carry the same stamp: file
// systems take write times from a clock that moves in ticks (a few milliseconds; whole
// seconds on some), so a file is trusted unchanged only once its write time lies further
// back than that when it is looked at (kSettle, or kSettleWholeSeconds for a write time
// without a fraction of a second).
//
// The readings are kept for the whole process and shared by its components: a reading is
// the file's bytes for its stamp, so sharing them changes nothing a component sees, while
// the components of parallel workers, each listing every device, read each file once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/host.h"

namespace fwsim {

inline constexpr int64_t kSettleNs = 100'000'000;
inline constexpr int64_t kSettleWholeSecondsNs = 2'000'000'000;

struct FileReading {
  host::FileStatus status = host::FileStatus::kMissing;
  std::vector<uint8_t> bytes;  // kOk: what was read
  std::string error;           // kError: the reason
};

// The whole file as it is now (for device.ini). The same object comes back for as long as
// the file is known unchanged; a missing file gives one shared object as well.
std::shared_ptr<const FileReading> ReadWholeFileIfChanged(const std::string& path);

// `size` bytes at `offset` as they are now (kError when the file is shorter).
std::shared_ptr<const FileReading> ReadPartIfChanged(const std::string& path, uint64_t offset,
                                                     size_t size);

}  // namespace fwsim
