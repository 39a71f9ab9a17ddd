#include "sim/file_readings.h"

#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace fwsim {
namespace {

struct Kept {
  host::FileStamp stamp;
  bool settled = false;  // the stamp can be trusted: no later write can carry it
  std::shared_ptr<const FileReading> reading;
};

// The readings in shards by file, each with its own lock: the components of 32 workers
// starting together look at every device's files at once, and one lock for all of them
// made each wait for the others.
struct Readings {
  std::mutex mutex;
  std::map<std::string, Kept> kept;        // by path, offset and size
  std::map<std::string, uint64_t> writes;  // by path
};

constexpr size_t kShards = 64;

// The shard of the file at `path` (the whole file and its parts share one).
Readings& ReadingsOf(const std::string& path) {
  // Never destroyed: components outlive static teardown.
  static Readings* shards = new Readings[kShards];
  return shards[std::hash<std::string>{}(path) % kShards];
}

const std::shared_ptr<const FileReading>& Missing() {
  static const auto* missing = new std::shared_ptr<const FileReading>(new FileReading);
  return *missing;
}

std::shared_ptr<const FileReading> Failed(std::string error) {
  auto reading = std::make_shared<FileReading>();
  reading->status = host::FileStatus::kError;
  reading->error = std::move(error);
  return reading;
}

}  // namespace

WatchedFile::WatchedFile(std::string path)
    : path_(std::move(path)), whole_(true), key_(path_), watch_(path_) {}

WatchedFile::WatchedFile(std::string path, uint64_t offset, size_t size)
    : path_(std::move(path)),
      whole_(false),
      offset_(offset),
      size_(size),
      key_(path_ + '\n' + std::to_string(offset) + '\n' + std::to_string(size)),
      watch_(path_) {}

std::shared_ptr<const FileReading> WatchedFile::Read(bool use_watch) {
  // A watch costs the system more than a few stats, and its end holds up the process's
  // exit for a moment: a file is watched from its third look on, as a station looks again
  // and again, while a run of one pass over its devices never watches. The watch is asked
  // before the stat: a change reported later is one the stat may not have seen.
  if (use_watch && watched_looks_ <= kLooksBeforeWatch) ++watched_looks_;
  if (use_watch && watched_looks_ > kLooksBeforeWatch) {
    const bool quiet = watch_.Quiet();
    const auto now = std::chrono::steady_clock::now();
    if (quiet && stands_ && now - statted_ < kRecheck) return reading_;
    statted_ = now;
  }
  stands_ = false;
  // The clock is read before the stat: a write after the stat then carries a later time
  // than a settled stamp.
  const int64_t now = host::FileClockNowNs();
  host::FileStamp stamp;
  std::string error;
  switch (host::StampOf(path_, &stamp, &error)) {
    case host::FileStatus::kMissing:
      settled_ = false;
      stands_ = true;
      reading_ = Missing();
      return reading_;
    case host::FileStatus::kError:
      settled_ = false;
      return Failed(std::move(error));
    case host::FileStatus::kOk:
      break;
  }
  if (settled_ && stamp == stamp_) {
    stands_ = true;
    return reading_;
  }
  Readings& all = ReadingsOf(path_);
  {
    std::lock_guard<std::mutex> hold(all.mutex);
    auto it = all.kept.find(key_);
    if (it != all.kept.end() && it->second.settled && it->second.stamp == stamp) {
      stamp_ = stamp;
      settled_ = true;
      stands_ = true;
      reading_ = it->second.reading;
      return reading_;
    }
  }
  auto reading = std::make_shared<FileReading>();
  if (whole_) {
    reading->status = host::ReadWholeFile(path_, &reading->bytes, &reading->error);
  } else {
    reading->bytes.resize(size_);
    reading->status = host::ReadAt(path_, offset_, reading->bytes.data(), size_, &reading->error);
  }
  // A failure is not kept: it is asked again at the next look.
  settled_ = false;
  if (reading->status == host::FileStatus::kMissing) return reading_ = Missing();
  if (reading->status == host::FileStatus::kError) return Failed(std::move(reading->error));
  const int64_t settle = stamp.written_ns % 1'000'000'000 == 0 ? kSettleWholeSecondsNs : kSettleNs;
  stamp_ = stamp;
  settled_ = now - stamp.written_ns >= settle;
  stands_ = settled_;
  reading_ = reading;
  std::lock_guard<std::mutex> hold(all.mutex);
  all.kept[key_] = Kept{stamp, settled_, reading};
  return reading;
}

bool WatchedFile::Adopt() {
  Readings& all = ReadingsOf(path_);
  std::lock_guard<std::mutex> hold(all.mutex);
  auto it = all.kept.find(key_);
  if (it == all.kept.end() || !it->second.settled) return false;
  stamp_ = it->second.stamp;
  settled_ = true;
  reading_ = it->second.reading;
  return true;
}

void NoteWrite(const std::string& path) {
  Readings& all = ReadingsOf(path);
  std::lock_guard<std::mutex> hold(all.mutex);
  ++all.writes[path];
  // A reading of the file's bytes is no longer one to take without a look (Adopt): its
  // stamp may still match until the file system's clock moves on.
  for (auto it = all.kept.lower_bound(path); it != all.kept.end(); ++it) {
    if (it->first.compare(0, path.size(), path) != 0) break;
    if (it->first.size() == path.size() || it->first[path.size()] == '\n') {
      it->second.settled = false;
    }
  }
}

uint64_t WritesNoted(const std::string& path) {
  Readings& all = ReadingsOf(path);
  std::lock_guard<std::mutex> hold(all.mutex);
  auto it = all.writes.find(path);
  return it == all.writes.end() ? 0 : it->second;
}

}  // namespace fwsim
