#include "file_checksum.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "firmware/crc32.h"
#include "fwtool.h"
#include "report.h"

namespace fwu::tool {

namespace {

static_assert(kChecksumReadBlock % 4 == 0 && kLeastChecksumSegment % kChecksumReadBlock == 0);

struct Segment {
  uint64_t begin = 0;
  uint64_t length = 0;  // a multiple of 4
  uint32_t crc = 0;     // from register 0
  std::exception_ptr failure;
};

// The segment's checksum from register 0, or its failure kept for the calling thread:
// nothing is thrown out of a thread.
void TakeSegment(const InputFile& file, const std::string& name, Segment& segment) noexcept {
  try {
    // Zeroed, so its pages are in place before the first read copies into them.
    std::vector<uint8_t> buffer(kChecksumReadBlock);
    uint32_t crc = 0;
    for (uint64_t done = 0; done < segment.length;) {
      const size_t want =
          static_cast<size_t>(std::min<uint64_t>(kChecksumReadBlock, segment.length - done));
      if (file.ReadAt(segment.begin + done, buffer.data(), want) != want) {
        throw ToolError(kExitBadFile, name + ": changed while being read");
      }
      crc = UpdateCRC32(crc, buffer.data(), want);
      done += want;
    }
    segment.crc = crc;
  } catch (...) {
    segment.failure = std::current_exception();
  }
}

}  // namespace

uint32_t ChecksumOfFilePart(const InputFile& file, const std::string& name, uint32_t crc,
                            uint64_t begin, uint64_t length, unsigned threads) {
  const uint64_t counted = length / 4 * 4;
  const uint64_t most = std::max<uint64_t>(1, counted / kLeastChecksumSegment);
  const size_t count = static_cast<size_t>(std::clamp<uint64_t>(threads, 1, most));
  // Every segment but the last a whole number of read blocks (so at least
  // kLeastChecksumSegment); the last takes the rest, which is no shorter.
  const uint64_t each =
      count == 1 ? counted : counted / count / kChecksumReadBlock * kChecksumReadBlock;
  std::vector<Segment> segments(count);
  for (size_t i = 0; i < count; ++i) {
    segments[i].begin = begin + i * each;
    segments[i].length = i + 1 == count ? counted - i * each : each;
  }

  std::vector<std::thread> workers;
  size_t started = 1;  // segments [1, started) have a thread of their own
  for (; started < count; ++started) {
    try {
      workers.emplace_back(TakeSegment, std::cref(file), std::cref(name),
                           std::ref(segments[started]));
    } catch (const std::system_error&) {
      break;  // no thread to be had: this thread takes the rest itself
    }
  }
  TakeSegment(file, name, segments[0]);
  for (size_t i = started; i < count; ++i) TakeSegment(file, name, segments[i]);
  for (std::thread& worker : workers) worker.join();

  for (const Segment& segment : segments) {
    if (segment.failure) std::rethrow_exception(segment.failure);
    crc = CombineCRC32(crc, segment.crc, segment.length);
  }
  return crc;
}

}  // namespace fwu::tool
