// The registers and the flash commands, driven byte by byte as the updater's raw SPI
// commands send them.
#include <gtest/gtest.h>

#include "sim/sim_test_fixture.h"

namespace fwsim::testing {
namespace {

constexpr int32_t kSpiStatus = 0xF1;
constexpr int32_t kSpiSelect = 0xF5;
constexpr int32_t kSpiData = 0xF6;
constexpr int32_t kSpiModuleCtrl = 0xF7;

class SpiTest : public SimTest {
 protected:
  // A device whose flash holds a pattern, with raw SPI enabled.
  void OpenProgrammed(const char* ini) {
    folder = Folder(ini);
    WriteFile(Join(folder, "flash.bin"), Pattern(0x10000));
    Start({folder});
    ASSERT_TRUE(Query());
    ASSERT_EQ(access()->OpenDevice(&handle, 0, folder.c_str()), 1);
    spi().EnableRawSpi();
  }
  bool FlashFileErased() {
    std::vector<uint8_t> bytes = ReadFile(FlashFile());
    return bytes == std::vector<uint8_t>(0x10000, 0xFF);
  }
  bool FlashFileUntouched() { return ReadFile(FlashFile()) == Pattern(0x10000); }
};

TEST_F(SpiTest, WriteEnableThenChipEraseErasesTheFlash) {
  for (uint8_t erase : {0xC7, 0x60}) {
    SCOPED_TRACE(static_cast<int>(erase));
    OpenProgrammed("[Device]\n");
    spi().Command({0x06});
    EXPECT_EQ(spi().ReadStatus(), 0x02);  // write enable latch
    spi().Command({erase});
    EXPECT_TRUE(FlashFileErased());
    EXPECT_EQ(FlashAt(0, 0x10000), std::vector<uint8_t>(0x10000, 0xFF));
    EXPECT_EQ(spi().ReadStatus(), 0x00);  // the latch is cleared after the erase
  }
}

TEST_F(SpiTest, TheUpdatersEraseSequenceWorksForEveryFlashType) {
  for (uint8_t type : {0x00, 0x33, 0x34, 0x35}) {
    SCOPED_TRACE(static_cast<int>(type));
    // Block protection set at start: the write status of the sequence must clear it.
    OpenProgrammed("[Device]\nFlashStatus=0x8C\n");
    EXPECT_TRUE(spi().UpdaterErase(type, &clock));
    EXPECT_TRUE(FlashFileErased());
    EXPECT_EQ(spi().ReadStatus(), 0x00);
  }
}

TEST_F(SpiTest, EraseWithoutWriteEnableChangesNothing) {
  OpenProgrammed("[Device]\n");
  spi().Command({0xC7});
  spi().Command({0x60});
  EXPECT_TRUE(FlashFileUntouched());
  EXPECT_EQ(FlashAt(0, 0x10000), Pattern(0x10000));
}

TEST_F(SpiTest, BlockProtectionRefusesEraseUntilWriteStatusClearsIt) {
  OpenProgrammed("[Device]\nFlashStatus=0x0C\n");
  EXPECT_EQ(spi().ReadStatus(), 0x0C);
  spi().Command({0x06});
  spi().Command({0xC7});
  EXPECT_TRUE(FlashFileUntouched());
  EXPECT_EQ(spi().ReadStatus(), 0x0E);  // refused: the latch stays, nothing else changes

  spi().Command({0x01, 0x00});  // write status, latch still set
  EXPECT_EQ(spi().ReadStatus(), 0x00);
  spi().Command({0xC7});  // the write status used up the latch
  EXPECT_TRUE(FlashFileUntouched());
  spi().Command({0x06});
  spi().Command({0xC7});
  EXPECT_TRUE(FlashFileErased());
}

// The write-protect pin held: the status register cannot be written, so block-protect bits
// from FlashStatus stay and the erase is refused, the updater's own sequence included.
// Released (device.ini rewritten while the device is open), the status is writable again.
TEST_F(SpiTest, WriteProtectKeepsTheBlockProtectionAndSoRefusesTheErase) {
  OpenProgrammed("[Device]\nFlashStatus=0x0C\nWriteProtect=1\n");
  spi().Command({0x06});
  spi().Command({0x01, 0x00});
  EXPECT_EQ(spi().ReadStatus(), 0x0E);  // ignored: the bits and the latch stay
  spi().Command({0x50});
  spi().Command({0x01, 0x00});
  EXPECT_EQ(spi().ReadStatus(), 0x0E);
  spi().Command({0xC7});
  EXPECT_TRUE(FlashFileUntouched());
  EXPECT_FALSE(spi().UpdaterErase(0x33, &clock));
  EXPECT_TRUE(FlashFileUntouched());
  EXPECT_EQ(spi().ReadStatus(), 0x0E);

  WriteText(Join(folder, "device.ini"), "[Device]\nFlashStatus=0x0C\nWriteProtect=0\n");
  EXPECT_TRUE(spi().UpdaterErase(0x33, &clock));
  EXPECT_TRUE(FlashFileErased());
}

// Without block-protect bits there is nothing for the pin to keep: the erase works, and a
// write status that would set them is ignored.
TEST_F(SpiTest, WriteProtectWithoutBlockProtectionStillErases) {
  OpenProgrammed("[Device]\nWriteProtect=1\n");
  spi().Command({0x06});
  spi().Command({0x01, 0x0C});
  EXPECT_EQ(spi().ReadStatus(), 0x02);
  spi().Command({0xC7});
  EXPECT_TRUE(FlashFileErased());
}

TEST_F(SpiTest, WriteStatusNeedsTheLatchOrEnableWriteStatus) {
  OpenProgrammed("[Device]\nFlashStatus=0x0C\n");
  spi().Command({0x01, 0x00});
  EXPECT_EQ(spi().ReadStatus(), 0x0C);  // neither: ignored
  spi().Command({0x50});
  EXPECT_EQ(spi().ReadStatus(), 0x0C);  // 0x50 does not show in the status
  spi().Command({0x01, 0xF3});
  EXPECT_EQ(spi().ReadStatus(), 0xF0);  // bits 0 and 1 are not writable
  spi().Command({0x01, 0x00});
  EXPECT_EQ(spi().ReadStatus(), 0xF0);  // the 0x50 allowance is used up
}

TEST_F(SpiTest, CommandsRunOnlyWithTheirExactLength) {
  OpenProgrammed("[Device]\n");
  spi().Command({0x06, 0x00});
  EXPECT_EQ(spi().ReadStatus(), 0x00);
  spi().Command({0x06});
  spi().Command({0xC7, 0xC7});
  EXPECT_TRUE(FlashFileUntouched());
  spi().Command({0x01});  // write status without its byte
  EXPECT_EQ(spi().ReadStatus(), 0x02);
  spi().Command({0x9F});  // not understood
  spi().Command({0x02, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(spi().ReadStatus(), 0x02);
  EXPECT_TRUE(FlashFileUntouched());
}

TEST_F(SpiTest, ReadStatusShowsWriteInProgressUntilEraseMsHasPassed) {
  OpenProgrammed("[Device]\nEraseMs=250\n");
  spi().Command({0x06});
  spi().Command({0xC7});
  EXPECT_TRUE(FlashFileErased());  // the contents change at once; only the busy time runs
  EXPECT_EQ(spi().ReadStatus(), 0x03);
  clock.Advance(249999);
  EXPECT_EQ(spi().ReadStatus(), 0x03);
  // While busy only read status is obeyed.
  spi().Command({0x01, 0x0C});
  spi().Command({0x04});
  clock.Advance(1);
  EXPECT_EQ(spi().ReadStatus(), 0x00);
}

TEST_F(SpiTest, TheUpdatersReadyWaitSleepsThroughALongErase) {
  OpenProgrammed("[Device]\nEraseMs=450\n");
  const uint64_t start = clock.now();
  EXPECT_TRUE(spi().UpdaterErase(0x00, &clock));
  EXPECT_EQ(clock.sleeps(), std::vector<uint64_t>(5, 100000));
  EXPECT_GE(clock.now() - start, 450000u);
}

TEST_F(SpiTest, FlashNeverReadyShowsBusyAndObeysNothing) {
  OpenProgrammed("[Device]\n[Faults]\nFlashNeverReady=1\n");
  EXPECT_EQ(spi().ReadStatus(), 0x01);
  spi().Command({0x06});
  spi().Command({0xC7});
  EXPECT_EQ(spi().ReadStatus(), 0x01);
  EXPECT_TRUE(FlashFileUntouched());
  EXPECT_FALSE(spi().UpdaterErase(0x00, &clock));
  EXPECT_EQ(clock.sleeps().size(), 100u);  // one full ready wait, then the sequence gives up
}

TEST_F(SpiTest, DirtyAfterEraseLeavesOneByteZero) {
  OpenProgrammed("[Device]\n[Faults]\nDirtyAfterErase=0x9FFF\n");
  spi().Command({0x06});
  spi().Command({0x60});
  std::vector<uint8_t> expected(0x10000, 0xFF);
  expected[0x9FFF] = 0x00;
  EXPECT_EQ(ReadFile(FlashFile()), expected);
  EXPECT_EQ(FlashAt(0, 0x10000), expected);
}

TEST_F(SpiTest, RawSpiRegistersAreDeadWhileModuleControlBitIsClear) {
  OpenProgrammed("[Device]\nReg00F7=0x80\n");
  spi().Write(kSpiModuleCtrl, 0x80);  // undo the fixture's enable
  spi().Write(kSpiData, 0x06);
  EXPECT_EQ(spi().Read(kSpiData, 0x77), 0x00);
  spi().Write(kSpiSelect, 0xC0);
  EXPECT_EQ(spi().Read(kSpiSelect, 0x77), 0x00);
  spi().Command({0x06});
  spi().Command({0xC7});
  EXPECT_TRUE(FlashFileUntouched());
  EXPECT_EQ(spi().ReadStatus(), 0x00);  // the data register reads 0: looks ready, did nothing

  spi().EnableRawSpi();
  EXPECT_EQ(spi().Read(kSpiModuleCtrl), 0x81);  // the other bits are kept
  EXPECT_EQ(spi().ReadStatus(), 0x00);
  spi().Command({0x06});
  spi().Command({0xC7});
  EXPECT_TRUE(FlashFileErased());
}

TEST_F(SpiTest, SpiStatusReadsBusyForSpiBusyReadsAfterEachTrigger) {
  OpenProgrammed("[Device]\n[Faults]\nSpiBusyReads=3\n");
  for (int round = 0; round < 2; ++round) {
    spi().Write(kSpiSelect, 0xC0);
    spi().Write(kSpiData, 0x05);
    spi().Write(0xF0, 4);
    std::vector<uint8_t> polls;
    for (int i = 0; i < 5; ++i) polls.push_back(spi().Read(kSpiStatus, 0x77));
    EXPECT_EQ(polls, (std::vector<uint8_t>{1, 1, 1, 0, 0}));
    spi().Write(kSpiSelect, 0x00);
  }
  spi().Write(0xF0, 3);  // only 4 starts a transfer
  EXPECT_EQ(spi().Read(kSpiStatus, 0x77), 0);
}

TEST_F(SpiTest, TheUpdatersPollingGivesUpWhenTheControllerStaysBusy) {
  OpenProgrammed("[Device]\n[Faults]\nSpiBusyReads=99\n");
  EXPECT_TRUE(spi().SendByte(0x00));  // busy for 99 reads, clear on the hundredth
  OpenProgrammed("[Device]\n[Faults]\nSpiBusyReads=100\n");
  EXPECT_FALSE(spi().SendByte(0x00));
}

TEST_F(SpiTest, ReceivingOutsideReadStatusGivesFF) {
  OpenProgrammed("[Device]\n");
  uint8_t byte = 0;
  spi().Write(kSpiSelect, 0xC0);
  spi().SendByte(0x9F);
  ASSERT_TRUE(spi().ReceiveByte(&byte));
  EXPECT_EQ(byte, 0xFF);
  spi().Write(kSpiSelect, 0x00);
  ASSERT_TRUE(spi().ReceiveByte(&byte));  // no chip selected
  EXPECT_EQ(byte, 0xFF);
}

TEST_F(SpiTest, ChipRegisters) {
  OpenOne("[Device]\nReg00EB=0x02\nReg00F7=0x80\n");
  EXPECT_EQ(spi().Read(0x00EB), 0x02);
  spi().Write(0x00EB, 0x07);
  EXPECT_EQ(spi().Read(0x00EB), 0x02);  // read only
  EXPECT_EQ(spi().Read(kSpiModuleCtrl), 0x80);
  for (int32_t plain : {0x03CF, 0x2800}) {
    EXPECT_EQ(spi().Read(plain, 0x77), 0x00);
    spi().Write(plain, 0x02);
    EXPECT_EQ(spi().Read(plain), 0x02);
  }
  EXPECT_EQ(spi().Read(0x1234, 0x77), 0x00);
  spi().Write(0x1234, 0x55);
  EXPECT_EQ(spi().Read(0x1234, 0x77), 0x00);

  // Several bytes: consecutive registers, one after the other.
  uint8_t bytes[3] = {0x77, 0x77, 0x77};
  EXPECT_EQ(registers()->AccessRegister(&handle, 0, 1, 0x00EA, 3, bytes), 1);
  EXPECT_EQ(bytes[0], 0x00);
  EXPECT_EQ(bytes[1], 0x02);
  EXPECT_EQ(bytes[2], 0x00);
  uint8_t written[2] = {0x81, 0x44};
  EXPECT_EQ(registers()->AccessRegister(&handle, 0, 0, 0x00F7, 2, written), 1);
  EXPECT_EQ(spi().Read(kSpiModuleCtrl), 0x81);
  EXPECT_EQ(spi().Read(0xF8, 0x77), 0x00);
  // No bytes, no buffer or an unknown direction: refused.
  EXPECT_EQ(registers()->AccessRegister(&handle, 0, 1, 0x00EB, 0, bytes), 0);
  EXPECT_EQ(registers()->AccessRegister(&handle, 0, 1, 0x00EB, 1, nullptr), 0);
  EXPECT_EQ(registers()->AccessRegister(&handle, 0, 2, 0x00EB, 1, bytes), 0);
}

TEST_F(SpiTest, RegistersKeepTheirValuesAcrossCloseAndOpen) {
  OpenOne("[Device]\n");
  spi().Write(0x03CF, 0x02);
  spi().EnableRawSpi();
  ASSERT_EQ(access()->CloseDevice(&handle, 0), 1);
  ASSERT_EQ(access()->OpenDevice(&handle, 0, folder.c_str()), 1);
  EXPECT_EQ(spi().Read(0x03CF), 0x02);
  EXPECT_EQ(spi().Read(kSpiModuleCtrl), 0x01);
}

}  // namespace
}  // namespace fwsim::testing
