/*
 * Runs the image read, the checksum check and ProblemOf against an in-memory platform and compares
 * results, console text and traces exactly. Each scenario puts a file into the fake platform,
 * reads it and passes the resulting FirmwareImage on, so the reader and the judging code are
 * exercised together. Console text and traces pile up in the fake, so scenarios begin with a fresh
 * one, whose location must be set again before the image is looked up beside the executable.
 */
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "firmware/firmware.h"
#include "firmware/testing/image_bytes.h"
#include "platform/byte_order.h"
#include "platform/fake_platform.h"
#include "platform/text.h"

namespace fwu {
namespace {

using testing::Bytes;
using testing::RandomBytes;
using testing::Sealed;

class FirmwareImageTest : public ::testing::Test {
 protected:
  void SetUp() override { platform_.location = {u"C:", u"\\tools\\"}; }
  // Reads the image again on each call, so changes to platform_ or image_name_ take effect. The
  // fake serves as both Platform and Console, which is why one object holds the printed lines and
  // the traces.
  int Check() {
    return CheckFWCRC32(platform_, platform_, testing::ReadExeImage(platform_, image_name_));
  }
  // The checksum CheckFWCRC32 traced as computed.
  std::string TracedCrc() {
    // Gives the first matching line, or an empty string when the check stopped before computing;
    // traces left from an earlier run would be found first.
    for (const std::u16string& line : platform_.traces) {
      std::string text = Utf8FromUtf16(line);
      if (text.rfind("------ Get_FW_CRC[", 0) == 0) return text;
    }
    return "";
  }

  FakePlatform platform_;
  std::u16string image_name_ = u"QB342.bin";  // the image beside the executable
};

TEST_F(FirmwareImageTest, FileProblems) {
  // No file at all.
  EXPECT_EQ(Check(), 0);
  EXPECT_EQ(platform_.console, "FW File is Not Found.\n");
  EXPECT_EQ(platform_.TraceText(), "CheckFWCRC32 Start\nCheck FW CRC: FW File is Not Found!\n");

  // An absolute command-line name lands inside the executable's folder: not found.
  platform_ = FakePlatform();
  platform_.location = {u"C:", u"\\tools\\"};
  // The file does exist at this path, so the "not found" below comes from where the name is looked
  // up.
  platform_.files[u"D:\\fw\\new.bin"] = Bytes(Sealed({1, 2, 3, 4}));
  image_name_ = u"D:\\fw\\new.bin";
  EXPECT_EQ(Check(), 0);
  EXPECT_EQ(platform_.console, "FW File is Not Found.\n");

  platform_ = FakePlatform();
  platform_.location = {u"C:", u"\\tools\\"};
  image_name_ = u"QB342.bin";
  platform_.AddExeFile(u"QB342.bin", Bytes(Sealed({1, 2, 3, 4})));
  // The path still exists but opening it fails, which separates `opened` from `found`.
  platform_.unreadable.insert(u"C:\\tools\\QB342.bin");
  EXPECT_EQ(Check(), 0);
  EXPECT_EQ(platform_.console, "Can't open firmware bin file.\n");
  EXPECT_EQ(platform_.TraceText(),
            "CheckFWCRC32 Start\nCheck FW CRC: Can't open firmware bin file\n");
}

TEST_F(FirmwareImageTest, FileYieldingFewerBytesThanItsSize) {
  // The file really holds 8 bytes: four of data and four of checksum. Even a claim of 9 makes the
  // first read come up one byte short, so read_whole stays false and the check returns before it
  // traces a size or a checksum.
  for (uint64_t claimed : {uint64_t{9}, uint64_t{16385}, uint64_t{100000}}) {
    FakePlatform platform;
    platform.location = {u"C:", u"\\tools\\"};
    platform.AddExeFile(u"QB342.bin", Bytes(Sealed({1, 2, 3, 4})));
    platform.claimed_sizes[u"C:\\tools\\QB342.bin"] = claimed;
    EXPECT_EQ(CheckFWCRC32(platform, platform, testing::ReadExeImage(platform)), 0);
    EXPECT_EQ(platform.console, "Read FW Fail.\n");
    EXPECT_EQ(platform.TraceText(), "CheckFWCRC32 Start\nCheck FW CRC: Read FW Fail\n");
  }
}

TEST_F(FirmwareImageTest, ChecksumCases) {
  std::vector<uint8_t> body = RandomBytes(4096, 1);
  std::vector<uint8_t> little_endian = body;
  uint8_t crc[4];
  StoreLe32(crc, CalcCRC32(body.data(), 4096));
  little_endian.insert(little_endian.end(), crc, crc + 4);
  std::vector<uint8_t> spoiled = Sealed(body);
  // Changed after sealing, so the stored checksum still belongs to the old data.
  spoiled[100] ^= 0x01;
  // 1 to 3 bytes just before the stored checksum lie outside it.
  auto padded = [&](std::vector<uint8_t> extra) {
    std::vector<uint8_t> sealed = Sealed(body);
    // With three extra bytes the file is 4103 long: the stored checksum starts at 4099, and 4099 /
    // 4 * 4 gives 4096 covered bytes, just the body. The old checksum therefore still matches.
    sealed.insert(sealed.end() - 4, extra.begin(), extra.end());
    return sealed;
  };

  // In a four-byte file nothing precedes the checksum, so the computed value is still kCrc32Seed;
  // the first row matches it as big-endian 0x1D9408D5, and the second holds the same bytes
  // reversed.
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    int result;
  } cases[] = {
      {"checksum of nothing", {0x1D, 0x94, 0x08, 0xD5}, 1},
      {"four other bytes", {0xD5, 0x08, 0x94, 0x1D}, 0},
      {"whole words", Sealed(body), 1},
      {"one extra byte", padded({0xAA}), 1},
      {"two extra bytes", padded({0xAA, 0xBB}), 1},
      {"three extra bytes", padded({0xAA, 0xBB, 0xCC}), 1},
      {"checksum appended little-endian", little_endian, 0},
      {"a changed data bit", spoiled, 0},
      {"longer than the programmed area", Sealed(RandomBytes(100001, 2)), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform_ = FakePlatform();
    platform_.location = {u"C:", u"\\tools\\"};
    platform_.AddExeFile(u"QB342.bin", Bytes(c.file));
    EXPECT_EQ(Check(), c.result);
    // A mismatch shows up in the return value and the traces, not on the console.
    EXPECT_EQ(platform_.console, "");
    std::string expected_traces =
        "CheckFWCRC32 Start\n" +
        Format("------ TotalByte[0x%X]  ------\n", static_cast<unsigned>(c.file.size())) +
        Format("------ Get_FW_CRC[0x%08X]  ------\n",
               CalcCRC32(c.file.data(), static_cast<uint32_t>(c.file.size() - 4))) +
        (c.result ? "" : "Check FW CRC NOT Match\n");
    EXPECT_EQ(platform_.TraceText(), expected_traces);
  }
}

TEST_F(FirmwareImageTest, TooShortForAStoredChecksum) {
  // Such files count as read whole, even at size 0 where the read loop does not run, so it is the
  // size test that rejects them.
  for (size_t size = 0; size < 4; ++size) {
    SCOPED_TRACE(size);
    platform_ = FakePlatform();
    platform_.location = {u"C:", u"\\tools\\"};
    platform_.AddExeFile(u"QB342.bin", std::string(size, '\x1D'));
    EXPECT_EQ(Check(), 0);
    EXPECT_EQ(platform_.console, "FW File is Too Short.\n");
    EXPECT_EQ(platform_.TraceText(), "CheckFWCRC32 Start\nCheck FW CRC: FW File is Too Short\n");
  }
}

// The first thing that keeps an image from being written, from the files themselves: a
// short image is too short whatever its checksum, a whole one of a family fails or passes
// by its checksum.
TEST_F(FirmwareImageTest, ProblemOfNamesTheFirstObstacle) {
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // nullopt: no file
    ImageProblem expected;
  };
  // 0x1004 bytes plus the checksum reach past offset 0x1003, so this image gets as far as the
  // checksum comparison. The sealed 0xFFC-byte one ends at 0x1000 and is stopped by its length
  // although its checksum matches.
  const std::string whole = Bytes(Sealed(RandomBytes(0x1004, 7)));
  std::string corrupt = whole;
  corrupt[0x20] ^= 0x01;
  const std::vector<Case> cases = {
      {"missing", std::nullopt, ImageProblem::kNotFound},
      {"under four bytes", std::string(3, '\x1D'), ImageProblem::kNotReadWhole},
      {"sealed but ending before FWVer[0]", Bytes(Sealed(RandomBytes(0xFFC, 3))),
       ImageProblem::kTooShort},
      {"too short and corrupt", std::string(0x1000, '\x1D'), ImageProblem::kTooShort},
      {"whole, checksum wrong", corrupt, ImageProblem::kChecksum},
      {"whole and sealed", whole, ImageProblem::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform_ = FakePlatform();
    platform_.location = {u"C:", u"\\tools\\"};
    if (c.bytes) platform_.AddExeFile(u"QB342.bin", *c.bytes);
    EXPECT_EQ(ProblemOf(testing::ReadExeImage(platform_, image_name_)), c.expected);
  }
}

// Reading in blocks (of 1 MiB) gives the answer of one read over the whole file, for sizes on and
// around the block boundaries.
TEST_F(FirmwareImageTest, BlockwiseReadingMatchesOneRead) {
  std::mt19937 rng(5);
  // Around 1048576 the stored checksum meets the block boundary: at 1048577 three of its bytes end
  // the first block and one opens the second, while at 1048580 it starts exactly with the second
  // block.
  std::vector<size_t> sizes = {4,       5,       8,       16383,   16384,   16385,
                               16388,   32772,   40959,   40960,   40961,   40964,
                               65540,   1048575, 1048576, 1048577, 1048579, 1048580,
                               1048584, 2097155, 2097156, 2097160};
  // The fixed seed repeats the same sizes on each run, and the minimum of 4 keeps `size - 4` from
  // wrapping.
  for (int i = 0; i < 20; ++i) sizes.push_back(4 + rng() % 70000);
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> file = RandomBytes(size, static_cast<uint32_t>(size));
    const uint32_t one_read = CalcCRC32(file.data(), static_cast<uint32_t>(size - 4));
    // Sealing overwrites just the last four bytes, which one_read does not cover, so one_read
    // holds for both rounds.
    for (bool seal : {false, true}) {
      if (seal) StoreBe32(file.data() + size - 4, one_read);
      platform_ = FakePlatform();
      platform_.location = {u"C:", u"\\tools\\"};
      platform_.AddExeFile(u"QB342.bin", Bytes(file));
      // Unsealed, the random last four bytes could match by chance, so the expected result is
      // worked out instead of taken as 0.
      EXPECT_EQ(Check(), seal ? 1 : (LoadBe32(file.data() + size - 4) == one_read));
      // Checks the computed value itself, since a bare 0 for an unsealed file would also come from
      // a wrong checksum.
      EXPECT_EQ(TracedCrc(), Format("------ Get_FW_CRC[0x%08X]  ------", one_read));
    }
  }
}

}  // namespace
}  // namespace fwu
