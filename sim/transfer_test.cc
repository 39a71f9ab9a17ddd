// TransferFlash and TransferCis: ranges, programming, the busy flash, the files behind.
#include <gtest/gtest.h>

#include <filesystem>

#include "sim/sim_test_fixture.h"

namespace fwsim::testing {
namespace {

using TransferTest = SimTest;

TEST_F(TransferTest, AMissingFlashReadsErasedAndIsCreatedWholeAtTheFirstWrite) {
  OpenOne("[Device]\nFlashSize=0x8000\n");
  EXPECT_EQ(FlashAt(0, 0x8000, 0), std::vector<uint8_t>(0x8000, 0xFF));
  EXPECT_FALSE(FileExists(FlashFile()));
  ASSERT_EQ(WriteFlash(0x400, Pattern(1024)), 1);
  std::vector<uint8_t> expected(0x8000, 0xFF);
  std::copy_n(Pattern(1024).begin(), 1024, expected.begin() + 0x400);
  EXPECT_EQ(ReadFile(FlashFile()), expected);
  EXPECT_EQ(FlashAt(0, 0x8000), expected);
}

TEST_F(TransferTest, ProgrammingClearsBitsOnly) {
  OpenOne("[Device]\n");
  ASSERT_EQ(WriteFlash(0x10, {0xF0, 0x0F, 0xFF, 0x00}), 1);
  ASSERT_EQ(WriteFlash(0x10, {0x3C, 0x3C, 0x5A, 0xFF}), 1);
  EXPECT_EQ(FlashAt(0x10, 4), (std::vector<uint8_t>{0x30, 0x0C, 0x5A, 0x00}));
  std::vector<uint8_t> file = ReadFile(FlashFile());
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 0x10, file.begin() + 0x14),
            (std::vector<uint8_t>{0x30, 0x0C, 0x5A, 0x00}));
}

TEST_F(TransferTest, WritesLandInPlaceInTheFile) {
  folder = Folder("[Device]\n");
  WriteFile(FlashFile(), std::vector<uint8_t>(0x10000, 0xFF));
  Start({folder});
  ASSERT_TRUE(Query());
  ASSERT_EQ(access()->OpenDevice(&handle, 0, folder.c_str()), 1);
  // Change the file behind the model's back: a write in place leaves those bytes alone.
  std::vector<uint8_t> outside = ReadFile(FlashFile());
  outside[0] = 0x12;
  outside[0xFFFF] = 0x34;
  WriteFile(FlashFile(), outside);
  ASSERT_EQ(WriteFlash(0x800, Pattern(1024)), 1);
  std::vector<uint8_t> file = ReadFile(FlashFile());
  ASSERT_EQ(file.size(), 0x10000u);
  EXPECT_EQ(file[0], 0x12);
  EXPECT_EQ(file[0xFFFF], 0x34);
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 0x800, file.begin() + 0xC00), Pattern(1024));
}

// The model keeps no copy: what the files hold when a call is made is what it reads, and a
// program goes by AND over what the file holds then.
TEST_F(TransferTest, EveryCallSeesTheFilesAsTheyAreNow) {
  OpenOne("[Device]\n");
  ASSERT_EQ(WriteFlash(0x10, {0xF0}), 1);
  std::vector<uint8_t> flash = ReadFile(FlashFile());
  flash[0x10] = 0x3C;
  flash[0x20] = 0x00;
  WriteFile(FlashFile(), flash);
  WriteFile(CisFile(), Pattern(512, 0x44));
  EXPECT_EQ(FlashAt(0x10, 1), std::vector<uint8_t>{0x3C});
  EXPECT_EQ(FlashAt(0x20, 1), std::vector<uint8_t>{0x00});
  std::vector<uint8_t> block(512);
  ASSERT_EQ(Cis(fwu::kDirectionRead, &block), 1);
  EXPECT_EQ(block, Pattern(512, 0x44));
  ASSERT_EQ(WriteFlash(0x10, {0x0F}), 1);
  EXPECT_EQ(FlashAt(0x10, 1), std::vector<uint8_t>{0x0C});
  // Removed meanwhile: erased again, and made whole again at the next write.
  std::filesystem::remove(FlashFile());
  EXPECT_EQ(FlashAt(0x10, 1), std::vector<uint8_t>{0xFF});
  ASSERT_EQ(WriteFlash(0x10, {0x12}), 1);
  EXPECT_EQ(ReadFile(FlashFile()).size(), 0x10000u);
  // Nothing but the device's own files is left in its folder.
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 3u);  // device.ini, flash.bin, cis.bin
}

TEST_F(TransferTest, TransfersOutsideTheFlashFail) {
  OpenOne("[Device]\nFlashSize=0x1000\n");
  std::vector<uint8_t> chunk(0x400, 0x5A);
  struct Range {
    int32_t offset, length;
    int32_t result;
  };
  for (Range range :
       {Range{0xC00, 0x400, 1}, Range{0xC01, 0x400, 0}, Range{0x1000, 0, 1}, Range{0x1000, 1, 0},
        Range{-1, 1, 0}, Range{0, -1, 0}, Range{0x7FFFFFFF, 0x400, 0}}) {
    SCOPED_TRACE(range.offset);
    EXPECT_EQ(access()->TransferFlash(&handle, 30, 1, 0, range.offset, range.length, chunk.data()),
              range.result);
    EXPECT_EQ(access()->TransferFlash(&handle, 0, 0, 0, range.offset, range.length, chunk.data()),
              range.result);
  }
  EXPECT_EQ(ReadFile(FlashFile()).size(), 0x1000u);
}

TEST_F(TransferTest, OnlyModes0And30AndBothDirectionsAreUnderstood) {
  OpenOne("[Device]\n");
  std::vector<uint8_t> chunk(16, 0x00);
  for (int32_t mode : {1, 29, 31, -1}) {
    EXPECT_EQ(access()->TransferFlash(&handle, mode, 1, 0, 0, 16, chunk.data()), 0);
    EXPECT_EQ(access()->TransferFlash(&handle, mode, 0, 0, 0, 16, chunk.data()), 0);
  }
  EXPECT_EQ(access()->TransferFlash(&handle, 30, 2, 0, 0, 16, chunk.data()), 0);
  EXPECT_EQ(access()->TransferFlash(&handle, 30, 1, 0, 0, 16, nullptr), 0);
  EXPECT_FALSE(FileExists(FlashFile()));
  EXPECT_EQ(access()->TransferFlash(&handle, 0, 0, 0x35, 0, 16, chunk.data()), 1);
  EXPECT_EQ(FlashAt(0, 16, 0), chunk);
}

TEST_F(TransferTest, FlashTransfersFailWhileTheFlashIsBusy) {
  OpenOne("[Device]\nEraseMs=100\n");
  spi().EnableRawSpi();
  spi().Command({0x06});
  spi().Command({0xC7});
  std::vector<uint8_t> chunk(1024, 0x00);
  EXPECT_EQ(ReadFlash(0, &chunk, 0), 0);
  EXPECT_EQ(ReadFlash(0, &chunk, 30), 0);
  EXPECT_EQ(WriteFlash(0, chunk), 0);
  EXPECT_EQ(chunk, std::vector<uint8_t>(1024, 0x00));  // a failed read fills nothing
  // The CIS storage is not the flash: it works meanwhile.
  std::vector<uint8_t> block(512, 0);
  EXPECT_EQ(Cis(1, &block), 1);
  clock.Advance(100000);
  EXPECT_EQ(ReadFlash(0, &chunk, 0), 1);
  EXPECT_EQ(chunk, std::vector<uint8_t>(1024, 0xFF));
  EXPECT_EQ(WriteFlash(0, Pattern(1024)), 1);
}

TEST_F(TransferTest, CisBlocksAreExactly512BytesAtOffset0) {
  OpenOne("[Device]\n");
  std::vector<uint8_t> block(512, 0x00);
  ASSERT_EQ(Cis(1, &block), 1);
  EXPECT_EQ(block, std::vector<uint8_t>(512, 0xFF));  // missing cis.bin: blank
  EXPECT_FALSE(FileExists(CisFile()));

  std::vector<uint8_t> written = Pattern(512, 0x40);
  ASSERT_EQ(Cis(0, &written), 1);
  EXPECT_EQ(ReadFile(CisFile()), written);
  std::vector<uint8_t> back(512, 0x00);
  ASSERT_EQ(Cis(1, &back), 1);
  EXPECT_EQ(back, written);  // a write replaces the block; it is not programmed by AND

  for (int32_t length : {0, 511, 513, 1024}) {
    std::vector<uint8_t> other(static_cast<size_t>(length), 0x00);
    EXPECT_EQ(access()->TransferCis(&handle, 30, 1, 2, 0x33, 0, length, other.data()), 0);
    EXPECT_EQ(access()->TransferCis(&handle, 30, 0, 2, 0x33, 0, length, other.data()), 0);
  }
  std::vector<uint8_t> other(1024, 0x00);
  EXPECT_EQ(access()->TransferCis(&handle, 30, 0, 2, 0x33, 1, 512, other.data()), 0);
  EXPECT_EQ(access()->TransferCis(&handle, 0, 0, 2, 0x33, 0, 512, other.data()), 0);
  EXPECT_EQ(access()->TransferCis(&handle, 30, 0, 1, 0x33, 0, 512, other.data()), 0);
  EXPECT_EQ(access()->TransferCis(&handle, 30, 2, 2, 0x33, 0, 512, other.data()), 0);
  EXPECT_EQ(access()->TransferCis(&handle, 30, 1, 2, 0x33, 0, 512, nullptr), 0);
  EXPECT_EQ(ReadFile(CisFile()), written);
}

TEST_F(TransferTest, ContentsPersistAcrossCloseAndAcrossComponents) {
  OpenOne("[Device]\n");
  ASSERT_EQ(WriteFlash(0x1000, Pattern(1024)), 1);
  std::vector<uint8_t> block = Pattern(512, 0x22);
  ASSERT_EQ(Cis(0, &block), 1);
  ASSERT_EQ(access()->CloseDevice(&handle, 0), 1);
  ASSERT_EQ(access()->OpenDevice(&handle, 0, folder.c_str()), 1);
  EXPECT_EQ(FlashAt(0x1000, 1024), Pattern(1024));

  // A new component is the device after a power cycle: it reads the files again.
  component.reset();
  Start({folder});
  ASSERT_TRUE(Query());
  ASSERT_EQ(access()->OpenDevice(&handle, 0, folder.c_str()), 1);
  EXPECT_EQ(FlashAt(0x1000, 1024), Pattern(1024));
  EXPECT_EQ(FlashAt(0, 1024), std::vector<uint8_t>(1024, 0xFF));
  std::vector<uint8_t> back(512, 0);
  ASSERT_EQ(Cis(1, &back), 1);
  EXPECT_EQ(back, block);
}

TEST_F(TransferTest, AFailedFileWriteFailsTheCallAndKeepsTheContents) {
  OpenOne("[Device]\n");
  // A folder in the place of flash.bin: the first write cannot create the file.
  const std::string in_the_way = scratch.Make("dev0/flash.bin").string();
  EXPECT_EQ(WriteFlash(0, Pattern(16)), 0);
  EXPECT_NE(errors.str().find("fwsim: " + folder + ": cannot "), std::string::npos) << errors.str();
  // Nor can a read: the device holds no copy of its flash.
  std::vector<uint8_t> data(16);
  EXPECT_EQ(ReadFlash(0, &data), 0);
  // The erase that cannot reach the file does not happen either.
  spi().EnableRawSpi();
  spi().Command({0x06});
  spi().Command({0xC7});
  EXPECT_EQ(spi().ReadStatus(), 0x02);
  // Out of the way again, the flash reads as it was: erased, nothing written.
  std::filesystem::remove(in_the_way);
  EXPECT_EQ(FlashAt(0, 16), std::vector<uint8_t>(16, 0xFF));
}

}  // namespace
}  // namespace fwsim::testing
