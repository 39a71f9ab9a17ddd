// The checksum over a file's start on several threads, in process against a file in memory
// that records its reads (which thread, where) and can end early or fail at an offset; and
// InputFile::ReadAt, on which it rests, on real files.
#include "file_checksum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "firmware/crc32.h"
#include "fwtool.h"
#include "report.h"
#include "tests/support/scratch_folder.h"

namespace fwu::tool {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t kMiB = 1u << 20;

Bytes RandomBytes(size_t length, uint64_t seed) {
  std::mt19937_64 rng(seed);
  Bytes bytes(length);
  for (size_t i = 0; i < length; i += 8) {
    const uint64_t word = rng();
    std::memcpy(bytes.data() + i, &word, std::min<size_t>(8, length - i));
  }
  return bytes;
}

// A file held in memory. It is `ends_at` bytes long now (all of `bytes` unless told), and
// a read that reaches an offset of `fails_at` throws the error a system read would,
// naming that offset.
class MemoryFile : public InputFile {
 public:
  struct Access {
    std::thread::id thread;
    uint64_t offset;
    size_t length;
  };

  explicit MemoryFile(const Bytes& bytes) : bytes_(bytes), ends_at_(bytes.size()) {}

  void EndAt(uint64_t size) { ends_at_ = size; }
  void FailAt(std::vector<uint64_t> offsets) { fails_at_ = std::move(offsets); }

  uint64_t size() const override { return bytes_.size(); }

  size_t Read(uint8_t* buffer, size_t length) override {
    const size_t got = ReadAt(position_, buffer, length);
    position_ += got;
    return got;
  }

  size_t ReadAt(uint64_t offset, uint8_t* buffer, size_t length) const override {
    {
      const std::lock_guard<std::mutex> hold(mutex_);
      reads_.push_back({std::this_thread::get_id(), offset, length});
    }
    for (uint64_t at : fails_at_) {
      if (at >= offset && at < offset + length) {
        throw ToolError(kExitBadFile, "mem.bin: cannot be read at " + std::to_string(at));
      }
    }
    const uint64_t end = std::min<uint64_t>(offset + length, ends_at_);
    if (end <= offset) return 0;
    std::memcpy(buffer, bytes_.data() + offset, static_cast<size_t>(end - offset));
    return static_cast<size_t>(end - offset);
  }

  // Every ReadAt so far, in the order they began.
  std::vector<Access> reads() const {
    const std::lock_guard<std::mutex> hold(mutex_);
    return reads_;
  }

 private:
  const Bytes& bytes_;
  uint64_t ends_at_;
  std::vector<uint64_t> fails_at_;
  uint64_t position_ = 0;
  mutable std::mutex mutex_;
  mutable std::vector<Access> reads_;
};

// ---- ChecksumOfFileStart ----

// Lengths around the segments' limits (below two segments' worth, just at it, with 1 to 3
// uncounted bytes, a last segment longer than the others, one not a whole number of read
// blocks) with every number of threads up to four: the checksum is CalcCRC32's, the calling
// thread reads the first bytes, as many threads read as there are segments of at least
// 8 MiB, each read is at most one block, and the reads cover the counted words once and
// nothing after them.
TEST(FileChecksumTest, SegmentsGiveTheWholeChecksum) {
  const Bytes bytes = RandomBytes(40 * kMiB + 8, 1);
  struct Case {
    uint64_t length;
    size_t segments_of_four;  // threads reading when 4 are allowed; fewer allowed, at most that
  };
  const Case cases[] = {
      {0, 0},  // no word: nothing read
      {3, 0},
      {4, 1},
      {40960, 1},
      {40963, 1},
      {8 * kMiB, 1},
      {16 * kMiB - 4, 1},
      {16 * kMiB, 2},
      {16 * kMiB + 3, 2},
      {24 * kMiB + 4, 3},
      {32 * kMiB + 128 * 1024 + 5, 4},
      {40 * kMiB + 6, 4},
  };
  for (const Case& c : cases) {
    const uint32_t expected = UpdateCRC32(kCrc32Seed, bytes.data(), c.length);
    for (unsigned threads = 0; threads <= 4; ++threads) {
      SCOPED_TRACE("length " + std::to_string(c.length) + ", " + std::to_string(threads) +
                   " threads");
      MemoryFile file(bytes);
      EXPECT_EQ(ChecksumOfFileStart(file, "mem.bin", c.length, threads), expected);

      std::vector<MemoryFile::Access> reads = file.reads();
      std::set<std::thread::id> readers;
      for (const auto& read : reads) readers.insert(read.thread);
      EXPECT_EQ(readers.size(), std::min<size_t>(std::max(threads, 1u), c.segments_of_four));
      std::sort(reads.begin(), reads.end(),
                [](const auto& a, const auto& b) { return a.offset < b.offset; });
      if (!reads.empty()) {
        EXPECT_EQ(reads.front().thread, std::this_thread::get_id());
      }
      uint64_t covered = 0;
      for (const auto& read : reads) {
        ASSERT_EQ(read.offset, covered);
        EXPECT_LE(read.length, kChecksumReadBlock);
        covered += read.length;
      }
      EXPECT_EQ(covered, c.length / 4 * 4);
    }
  }
}

// A file cut short anywhere in the counted words, or a read failing there, in the calling
// thread's segment or another's, fails the whole with the same error; with failures in two
// segments the lower one's is told. Every thread has ended when it arrives (else the
// threads' destruction would end the process).
TEST(FileChecksumTest, FailuresReachTheCaller) {
  const Bytes bytes = RandomBytes(40 * kMiB, 2);
  const uint64_t length = 40 * kMiB - 4;  // four segments of about 10 MiB
  struct Case {
    uint64_t ends_at;  // 0: not cut short
    std::vector<uint64_t> fails_at;
    std::string message;
  };
  const Case cases[] = {
      {4 * kMiB, {}, "mem.bin: changed while being read"},
      {25 * kMiB + 1, {}, "mem.bin: changed while being read"},
      {length - 1, {}, "mem.bin: changed while being read"},
      {0, {100}, "mem.bin: cannot be read at 100"},
      {0, {35 * kMiB}, "mem.bin: cannot be read at 36700160"},
      {0, {31 * kMiB, 12 * kMiB}, "mem.bin: cannot be read at 12582912"},
      {33 * kMiB, {15 * kMiB}, "mem.bin: cannot be read at 15728640"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message + " (cut at " + std::to_string(c.ends_at) + ")");
    MemoryFile file(bytes);
    if (c.ends_at != 0) file.EndAt(c.ends_at);
    file.FailAt(c.fails_at);
    try {
      ChecksumOfFileStart(file, "mem.bin", length, 4);
      ADD_FAILURE() << "no error";
    } catch (const ToolError& error) {
      EXPECT_EQ(error.status(), kExitBadFile);
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
  // Cut short only after the counted words: nothing is missing.
  MemoryFile file(bytes);
  file.EndAt(length - 2);
  EXPECT_EQ(ChecksumOfFileStart(file, "mem.bin", length - 2, 4),
            UpdateCRC32(kCrc32Seed, bytes.data(), length - 2));
}

// ---- InputFile::ReadAt on real files ----

class ReadAtTest : public ::testing::Test {
 protected:
  fs::path Write(const std::string& name, const Bytes& bytes) {
    const fs::path path = scratch_.path() / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  fwu::testing::ScratchFolder scratch_{"fwu-readat"};
};

// Four threads read pieces at offsets all over the file at once, among them pieces that
// run past the end (shorter) and start at or past it (nothing); Read, between and after
// them, goes on from where it was.
TEST_F(ReadAtTest, ReadsAtOffsetsFromSeveralThreadsAndLeavesReadsPosition) {
  const Bytes bytes = RandomBytes(3 * kMiB + 5, 3);
  const std::unique_ptr<InputFile> file = InputFile::Open(Write("file.bin", bytes));
  ASSERT_EQ(file->size(), bytes.size());
  uint8_t first[10];
  ASSERT_EQ(file->Read(first, sizeof first), sizeof first);
  EXPECT_TRUE(std::equal(first, first + 10, bytes.begin()));

  std::vector<std::string> wrong[4];
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      std::mt19937_64 rng(10 + t);
      Bytes buffer(200000);
      for (int i = 0; i < 300; ++i) {
        const uint64_t offset = rng() % (bytes.size() + 100);
        const size_t length = rng() % buffer.size();
        const size_t expected =
            offset >= bytes.size() ? 0 : std::min<size_t>(length, bytes.size() - offset);
        const size_t got = file->ReadAt(offset, buffer.data(), length);
        if (got != expected ||
            !std::equal(buffer.begin(), buffer.begin() + got, bytes.begin() + offset)) {
          wrong[t].push_back(std::to_string(length) + " at " + std::to_string(offset));
        }
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
  for (const auto& list : wrong) EXPECT_TRUE(list.empty()) << list.front();

  uint8_t next[10];
  ASSERT_EQ(file->Read(next, sizeof next), sizeof next);
  EXPECT_TRUE(std::equal(next, next + 10, bytes.begin() + 10));
  uint8_t tail[8];
  EXPECT_EQ(file->ReadAt(bytes.size() - 3, tail, sizeof tail), 3u);
  EXPECT_TRUE(std::equal(tail, tail + 3, bytes.end() - 3));
  EXPECT_EQ(file->ReadAt(bytes.size(), tail, sizeof tail), 0u);
  EXPECT_EQ(file->ReadAt(uint64_t{1} << 40, tail, sizeof tail), 0u);
}

// Offsets beyond 4 GiB count whole (a sparse file, so it costs no disk): the bytes written
// there are read there, not at the offset's low 32 bits.
TEST_F(ReadAtTest, OffsetsBeyond4GiB) {
  const uint64_t at = (uint64_t{1} << 32) + 8;
  const fs::path path = Write("huge.bin", Bytes(16, 0));
  std::error_code error;
  fs::resize_file(path, at, error);
  if (error) GTEST_SKIP() << "no sparse file of 4 GiB here: " << error.message();
  const Bytes mark = {1, 2, 3, 4, 5, 6, 7, 8};
  std::ofstream(path, std::ios::binary | std::ios::app)
      .write(reinterpret_cast<const char*>(mark.data()), 8);
  const std::unique_ptr<InputFile> file = InputFile::Open(path);
  ASSERT_EQ(file->size(), at + 8);
  Bytes got(16, 0xEE);
  EXPECT_EQ(file->ReadAt(at, got.data(), got.size()), 8u);
  EXPECT_TRUE(std::equal(mark.begin(), mark.end(), got.begin()));
  EXPECT_EQ(file->ReadAt(at - 4, got.data(), 4), 4u);
  EXPECT_EQ(got[0] | got[1] | got[2] | got[3], 0);
}

}  // namespace
}  // namespace fwu::tool
