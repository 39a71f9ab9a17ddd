#include "sim/file_readings.h"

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

struct Readings {
  std::mutex mutex;
  std::map<std::string, Kept> kept;  // by path, offset and size
};

Readings& AllReadings() {
  static Readings* readings = new Readings;  // never destroyed: components outlive teardown
  return *readings;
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

// `whole`: the whole file, else `size` bytes at `offset`.
std::shared_ptr<const FileReading> ReadIfChanged(const std::string& path, bool whole,
                                                 uint64_t offset, size_t size) {
  // The clock is read before the stat: a write after the stat then carries a later time
  // than a settled stamp.
  const int64_t now = host::FileClockNowNs();
  host::FileStamp stamp;
  std::string error;
  switch (host::StampOf(path, &stamp, &error)) {
    case host::FileStatus::kMissing:
      return Missing();
    case host::FileStatus::kError:
      return Failed(std::move(error));
    case host::FileStatus::kOk:
      break;
  }
  std::string key = path;
  if (!whole) key += '\n' + std::to_string(offset) + '\n' + std::to_string(size);
  Readings& all = AllReadings();
  {
    std::lock_guard<std::mutex> hold(all.mutex);
    auto it = all.kept.find(key);
    if (it != all.kept.end() && it->second.settled && it->second.stamp == stamp) {
      return it->second.reading;
    }
  }
  auto reading = std::make_shared<FileReading>();
  if (whole) {
    reading->status = host::ReadWholeFile(path, &reading->bytes, &reading->error);
  } else {
    reading->bytes.resize(size);
    reading->status = host::ReadAt(path, offset, reading->bytes.data(), size, &reading->error);
  }
  // A failure is not kept: it is asked again at the next look.
  if (reading->status == host::FileStatus::kMissing) return Missing();
  if (reading->status == host::FileStatus::kError) return Failed(std::move(reading->error));
  const int64_t settle = stamp.written_ns % 1'000'000'000 == 0 ? kSettleWholeSecondsNs : kSettleNs;
  Kept kept{stamp, now - stamp.written_ns >= settle, reading};
  std::lock_guard<std::mutex> hold(all.mutex);
  all.kept[key] = std::move(kept);
  return reading;
}

}  // namespace

std::shared_ptr<const FileReading> ReadWholeFileIfChanged(const std::string& path) {
  return ReadIfChanged(path, true, 0, 0);
}

std::shared_ptr<const FileReading> ReadPartIfChanged(const std::string& path, uint64_t offset,
                                                     size_t size) {
  return ReadIfChanged(path, false, offset, size);
}

}  // namespace fwsim
