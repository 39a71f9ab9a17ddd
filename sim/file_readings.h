// A device's small files (device.ini, the firmware version bytes of flash.bin) read again
// only when they changed, so that a device query that finds nothing new costs at most one
// stat per file and opens nothing.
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
// Where the system reports changes (host::ChangeWatch), a file known unchanged is not even
// statted while nothing on its path was reported changed (from its third such look on,
// kLooksBeforeWatch); it is statted anyway once a second (kRecheck), for the changes the
// system does not report.
//
// The readings are kept for the whole process and shared by its components: a reading is
// the file's bytes for its stamp, so sharing them changes nothing a component sees, while
// the components of parallel workers, each listing every device, read each file once.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/host.h"

namespace fwsim {

inline constexpr int64_t kSettleNs = 100'000'000;
inline constexpr int64_t kSettleWholeSecondsNs = 2'000'000'000;
inline constexpr std::chrono::seconds kRecheck{1};
inline constexpr int kLooksBeforeWatch = 2;

struct FileReading {
  host::FileStatus status = host::FileStatus::kMissing;
  std::vector<uint8_t> bytes;  // kOk: what was read
  std::string error;           // kError: the reason
};

// One file (the whole of it, or `size` bytes at `offset`) as one device watches it. Read()
// gives the bytes as they are now: while the file is known unchanged it costs one stat (or,
// with no change reported, none) and returns the same object; a missing file gives one
// shared object as well.
class WatchedFile {
 public:
  // The whole file (for device.ini).
  explicit WatchedFile(std::string path);
  // `size` bytes at `offset` (kError when the file is shorter).
  WatchedFile(std::string path, uint64_t offset, size_t size);

  // `use_watch`: may skip the stat while no change is reported. The watch is one queue for
  // the process, so looks made at every call of parallel workers stat instead: a stat
  // costs each only its own time, the queue would make them take turns.
  std::shared_ptr<const FileReading> Read(bool use_watch = false);
  // Takes the process's reading of the file without a look, when another component read it
  // and its stamp could be trusted (and, for a part of flash.bin, no component of the
  // process has written the file since): the next Read() then stats the file as after a
  // reading of its own. False, with nothing taken, when there is none.
  bool Adopt();
  // The reading Read() last took from the file, without looking again; null before any.
  const std::shared_ptr<const FileReading>& last() const { return reading_; }

 private:
  std::string path_;
  bool whole_;
  uint64_t offset_ = 0;
  size_t size_ = 0;
  std::string key_;  // of the process-wide readings
  // The last reading, and whether its stamp can be trusted.
  host::FileStamp stamp_;
  bool settled_ = false;
  // Whether the last reading (settled, or missing) stands while no change is reported, and
  // when a look that could use the watch last statted the file.
  host::ChangeWatch watch_;
  int watched_looks_ = 0;  // looks that may use the watch, up to kLooksBeforeWatch + 1
  bool stands_ = false;
  std::chrono::steady_clock::time_point statted_;
  std::shared_ptr<const FileReading> reading_;
};

// Counts the writes that the components of this process make to the file at `path` (the
// model's own writes to flash.bin), so that a device's record, whose firmware version is
// read as at attach, follows them without a stat at every query.
void NoteWrite(const std::string& path);
uint64_t WritesNoted(const std::string& path);

}  // namespace fwsim
