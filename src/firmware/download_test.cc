#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "device/flash_commands.h"
#include "firmware/firmware.h"
#include "firmware/testing/image_bytes.h"
#include "platform/text.h"
#include "tests/support/sleeping_platform.h"
#include "tests/support/virtual_devices.h"

namespace fwu {
namespace {

using testing::Bytes;
using testing::RandomBytes;
using testing::SleepingPlatform;
using testing::TestDevice;
using Strings = std::vector<std::string>;

constexpr size_t kFlashSize = 0x10000;

// The flash commands each flash type sends: erase preparation and erase, each wait one
// status read (05) on a flash that is ready at once.
const Strings kCommands33 = {"06", "50", "01 00", "05", "06", "60", "05"};
const Strings kCommands35 = {"06", "01 00", "05", "06", "60", "05"};
const Strings kCommandsC7 = {"06", "01 00", "05", "06", "C7", "05"};

// The 120 TransferFlash calls of a download that gets through: blank check, program,
// read back, each over the 40 chunks in ascending order.
Strings AllTransfers(uint8_t type) {
  Strings calls;
  for (const char* pass : {"mode=0 dir=1", "mode=30 dir=0", "mode=30 dir=1"}) {
    for (uint32_t offset = 0; offset < kProgrammedAreaSize; offset += 1024) {
      calls.push_back(
          Format("TransferFlash %s type=0x%X off=0x%X len=1024 -> 1", pass, type, offset));
    }
  }
  return calls;
}

size_t Count(const std::vector<std::u16string>& lines, std::u16string_view line) {
  return std::count(lines.begin(), lines.end(), line);
}

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_flash_ = RandomBytes(kFlashSize, 77);
    dev_.WriteFlash(old_flash_);
    fw_crc32_ = 0x12345678;
  }
  // The device as the update sequence leaves it for the download: SPI control on.
  void Open(const std::string& device_lines = "", const std::string& faults = "") {
    dev_.WriteIni("[Device]\nReg00F7=0x01\n" + device_lines + "[Faults]\n" + faults);
    dev_.Open();
  }
  int Download(uint8_t type) {
    return DownloadFW(platform_, platform_, testing::ReadExeImage(platform_, image_name_),
                      dev_.context, testing::FlashTypeWithCode(type), &fw_crc32_);
  }
  // The flash expected after `image` was programmed: its first 40 KB, the filler after a
  // shorter image, erased beyond.
  static std::vector<uint8_t> Programmed(const std::vector<uint8_t>& image) {
    std::vector<uint8_t> flash(kFlashSize, 0xFF);
    std::fill_n(flash.begin(), kProgrammedAreaSize, 0x33);
    std::copy_n(image.begin(), std::min<size_t>(image.size(), kProgrammedAreaSize), flash.begin());
    return flash;
  }

  TestDevice dev_;
  SleepingPlatform platform_{dev_.clock};
  std::u16string image_name_ = u"QB342.bin";  // the image beside the executable
  uint32_t fw_crc32_ = 0;
  std::vector<uint8_t> old_flash_;
};

TEST_F(DownloadTest, FullImageIsProgrammedAndVerified) {
  std::vector<uint8_t> image = RandomBytes(kProgrammedAreaSize, 1);
  platform_.AddExeFile(u"QB342.bin", Bytes(image));
  Open();
  EXPECT_EQ(Download(0x34), 1);
  EXPECT_EQ(platform_.console, "");
  EXPECT_EQ(fw_crc32_, CalcCRC32(image.data(), kProgrammedAreaSize));
  EXPECT_EQ(dev_.ReadFlash(), Programmed(image));

  EXPECT_EQ(dev_.FlashCalls(), AllTransfers(0x34));
  EXPECT_EQ(dev_.RegisterCalls().front(), "W 2800 00");
  EXPECT_EQ(dev_.FlashCommands(), kCommandsC7);
  const std::vector<std::u16string>& traces = platform_.traces;
  ASSERT_GE(traces.size(), 3u);
  EXPECT_EQ(traces[0], u"------ TotalByte[0xA000]  ------");
  EXPECT_EQ(traces[1], Widen(Format("------ Get CRC32 of 40KB FW[0x%08X]  ------", fw_crc32_)));
  EXPECT_EQ(traces.back(), u"- Device FW Download Result (0x01) -");
  EXPECT_EQ(Count(traces, u"Write_FW"), 40u);
  EXPECT_EQ(Count(traces, u"Read_FW"), 40u);
}

// The erase preparation and erase opcodes by flash type; the type also reaches every
// transfer.
TEST_F(DownloadTest, FlashTypeChoosesTheOpcodes) {
  struct Case {
    uint8_t type;
    const Strings& commands;
  } cases[] = {{0x33, kCommands33}, {0x35, kCommands35}, {0x00, kCommandsC7}, {0x34, kCommandsC7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    TestDevice dev;
    dev.WriteIni("[Device]\nReg00F7=0x01\nFlashStatus=0x0C\n");  // protected until cleared
    dev.WriteFlash(old_flash_);
    dev.Open();
    SleepingPlatform platform(dev.clock);
    std::vector<uint8_t> image = RandomBytes(kProgrammedAreaSize, c.type);
    platform.AddExeFile(u"QB342.bin", Bytes(image));
    EXPECT_EQ(DownloadFW(platform, platform, testing::ReadExeImage(platform), dev.context,
                         testing::FlashTypeWithCode(c.type), &fw_crc32_),
              1);
    EXPECT_EQ(dev.FlashCommands(), c.commands);
    EXPECT_EQ(dev.FlashCalls(), AllTransfers(c.type));
    EXPECT_EQ(dev.ReadFlash(), Programmed(image));
  }
}

// A shorter image is padded with 0x33, which is checksummed, programmed and compared.
TEST_F(DownloadTest, ShortImageIsPaddedWithFiller) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{4099}, size_t{40959}}) {
    SCOPED_TRACE(size);
    TestDevice dev;
    dev.WriteIni("[Device]\nReg00F7=0x01\n");
    dev.WriteFlash(old_flash_);
    dev.Open();
    SleepingPlatform platform(dev.clock);
    std::vector<uint8_t> image = RandomBytes(size, 3);
    platform.AddExeFile(u"QB342.bin", Bytes(image));
    EXPECT_EQ(DownloadFW(platform, platform, testing::ReadExeImage(platform), dev.context,
                         testing::FlashTypeWithCode(0x33), &fw_crc32_),
              1);
    std::vector<uint8_t> flash = Programmed(image);
    EXPECT_EQ(dev.ReadFlash(), flash);
    EXPECT_EQ(flash[kProgrammedAreaSize - 1], 0x33);
    EXPECT_EQ(fw_crc32_, CalcCRC32(flash.data(), kProgrammedAreaSize));
  }
}

TEST_F(DownloadTest, LongImageProgramsOnlyTheFirst40KB) {
  std::vector<uint8_t> image = RandomBytes(100000, 4);
  platform_.AddExeFile(u"QB342.bin", Bytes(image));
  Open();
  EXPECT_EQ(Download(0x35), 1);
  EXPECT_EQ(dev_.ReadFlash(), Programmed(image));
  EXPECT_EQ(fw_crc32_, CalcCRC32(image.data(), kProgrammedAreaSize));
  EXPECT_EQ(platform_.traces[0], u"------ TotalByte[0xA000]  ------");
}

// The image named on the command line, and a slow erase that the ready wait sits out.
TEST_F(DownloadTest, NamedImageAndSlowErase) {
  image_name_ = u"new.bin";
  std::vector<uint8_t> image = RandomBytes(kProgrammedAreaSize, 5);
  platform_.AddExeFile(u"new.bin", Bytes(image));
  Open("EraseMs=1250\n");
  EXPECT_EQ(Download(0x33), 1);
  EXPECT_EQ(dev_.ReadFlash(), Programmed(image));
  // Polled every 10 ms: ready at the first poll at or after 1250 ms.
  EXPECT_EQ(platform_.sleeps, std::vector<uint32_t>(125, kFlashReadyPauseMs));
}

// The observer hears of the erase at every poll of the wait, so that a display of the
// erase's time moves on while the flash is busy, and then of each step as before.
TEST_F(DownloadTest, TheEraseWaitTellsTheObserverAtEachPoll) {
  struct Steps : DownloadProgress {
    void OnProgress(DownloadStep step, uint32_t done, uint32_t total) override {
      calls.push_back({step, done, total});
    }
    struct Call {
      DownloadStep step;
      uint32_t done, total;
    };
    std::vector<Call> calls;
  } steps;
  platform_.AddExeFile(u"QB342.bin", Bytes(RandomBytes(kProgrammedAreaSize, 6)));
  Open("EraseMs=300\n");
  ASSERT_EQ(DownloadFW(platform_, platform_, testing::ReadExeImage(platform_, image_name_),
                       dev_.context, testing::FlashTypeWithCode(0x33), &fw_crc32_, &steps),
            kDownloadWritten);
  size_t erase_starts = 0;
  for (const auto& c : steps.calls) {
    erase_starts += c.step == DownloadStep::kErasing && c.done == 0 ? 1 : 0;
  }
  EXPECT_EQ(erase_starts, 1u + 30u);  // the start, then each of the 30 pauses
  ASSERT_GE(steps.calls.size(), 32u);
  EXPECT_EQ(steps.calls[31].step, DownloadStep::kErasing);
  EXPECT_EQ(steps.calls[31].done, 1u);
  EXPECT_EQ(steps.calls.back().step, DownloadStep::kVerifying);
}

// Code 0: the image cannot be had; nothing reaches the device and fw_crc32 keeps its value.
TEST_F(DownloadTest, ImageProblemsLeaveTheDeviceAlone) {
  struct Case {
    const char* name;
    bool present;
    bool unreadable;
    uint64_t claimed_size;  // 0: the real size
    const char* console;
  } cases[] = {
      {"missing", false, false, 0, "FW File is Not Found\n"},
      {"unreadable", true, true, 0, "Can't open firmware bin file\n"},
      {"fewer bytes than its size", true, false, 30000, "Read FW Fail\n"},
      {"fewer bytes than 40 KB of a long file", true, false, 50000, "Read FW Fail\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDevice dev;
    dev.WriteIni("[Device]\nReg00F7=0x01\n");
    dev.WriteFlash(old_flash_);
    dev.Open();
    SleepingPlatform platform(dev.clock);
    if (c.present) platform.AddExeFile(u"QB342.bin", Bytes(RandomBytes(20000, 6)));
    if (c.unreadable) platform.unreadable.insert(u"/exe/QB342.bin");
    platform.claimed_sizes[u"/exe/QB342.bin"] = c.claimed_size ? c.claimed_size : 20000;
    uint32_t fw_crc32 = 0x12345678;
    EXPECT_EQ(DownloadFW(platform, platform, testing::ReadExeImage(platform), dev.context,
                         testing::FlashTypeWithCode(0x33), &fw_crc32),
              0);
    EXPECT_EQ(platform.console, c.console);
    EXPECT_TRUE(platform.traces.empty());
    EXPECT_EQ(fw_crc32, 0x12345678u);
    EXPECT_TRUE(dev.Calls().empty());
    EXPECT_EQ(dev.ReadFlash(), old_flash_);
  }
}

// Codes 2 to 6, each from a fault of the device. Only a download that got to the compare
// traces its result.
TEST_F(DownloadTest, DeviceFaultsGiveTheirCodes) {
  struct Case {
    const char* name;
    const char* device;
    const char* faults;
    uint8_t type;
    int code;
    const char* console;
    size_t transfers;                    // TransferFlash calls made
    const char* last_command = nullptr;  // for code 2: the last flash command before the stop
  } cases[] = {
      {"controller busy at the first write enable", "", "SpiBusyReads=100\n", 0x00, 2, "", 0, "06"},
      {"controller busy, both write enables", "", "SpiBusyReads=100\n", 0x33, 2, "", 0, "50"},
      {"status never ready", "", "FlashNeverReady=1\n", 0x00, 2, "", 0, "01 00"},
      {"erase longer than ten seconds", "EraseMs=20000\n", "", 0x35, 2, "", 0, "60"},
      {"dirty first byte", "", "DirtyAfterErase=0\n", 0x33, 3, "", 1},
      {"dirty byte in chunk 20", "", "DirtyAfterErase=0x5000\n", 0x33, 3, "", 21},
      {"dirty last byte", "", "DirtyAfterErase=0x9FFF\n", 0x00, 3, "", 40},
      {"dirty byte past the area", "", "DirtyAfterErase=0xA000\n", 0x00, 1, "", 120},
      {"first blank-check read", "", "Fail=TransferFlash#1\n", 0x33, 4, "", 1},
      {"last blank-check read", "", "Fail=TransferFlash#40\n", 0x33, 4, "", 40},
      {"first write", "", "Fail=TransferFlash#41\n", 0x33, 4, "FW Download Fail!\n", 41},
      {"last write", "", "Fail=TransferFlash#80\n", 0x00, 4, "FW Download Fail!\n", 80},
      {"first read-back", "", "Fail=TransferFlash#81\n", 0x33, 5, "FW Download Fail !!\n", 81},
      {"last read-back", "", "Fail=TransferFlash#120\n", 0x35, 5, "FW Download Fail !!\n", 120},
      {"corrupt read-back", "", "CorruptFlashRead=0x1234\n", 0x33, 6, "FW Compare Fail!\n", 120},
      {"corrupt last byte", "", "CorruptFlashRead=0x9FFF\n", 0x34, 6, "FW Compare Fail!\n", 120},
      {"corrupt byte past the area", "", "CorruptFlashRead=0xA000\n", 0x34, 1, "", 120},
      {"flash smaller than the area", "FlashSize=0x8000\n", "", 0x33, 4, "", 33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDevice dev;
    dev.WriteIni(std::string("[Device]\nReg00F7=0x01\n") + c.device + "[Faults]\n" + c.faults);
    std::vector<uint8_t> old(
        std::string(c.device).find("FlashSize") == std::string::npos ? kFlashSize : 0x8000);
    std::copy_n(old_flash_.begin(), old.size(), old.begin());
    dev.WriteFlash(old);
    dev.Open();
    SleepingPlatform platform(dev.clock);
    std::vector<uint8_t> image = RandomBytes(kProgrammedAreaSize, 8);
    platform.AddExeFile(u"QB342.bin", Bytes(image));
    uint32_t fw_crc32 = 0;
    EXPECT_EQ(DownloadFW(platform, platform, testing::ReadExeImage(platform), dev.context,
                         testing::FlashTypeWithCode(c.type), &fw_crc32),
              c.code);
    EXPECT_EQ(platform.console, c.console);
    EXPECT_EQ(fw_crc32, CalcCRC32(image.data(), kProgrammedAreaSize));
    EXPECT_EQ(dev.FlashCalls().size(), c.transfers);
    const std::u16string& last = platform.traces.back();
    if (c.code == 1 || c.code == 6) {
      EXPECT_EQ(last, Widen(Format("- Device FW Download Result (0x%02X) -", c.code)));
    } else {
      EXPECT_EQ(last.find(u"Device FW Download Result"), std::u16string::npos)
          << Utf8FromUtf16(last);
    }
    if (c.last_command) {
      Strings commands = dev.FlashCommands();
      commands.erase(std::remove(commands.begin(), commands.end(), "05"), commands.end());
      ASSERT_FALSE(commands.empty());
      EXPECT_EQ(commands.back(), c.last_command);
      if (commands.back() != "60") {
        EXPECT_EQ(dev.ReadFlash(), old);  // stopped before the erase
      }
    }
    if (c.code == 3) {
      // Nothing written: only blank-check reads were made.
      for (const std::string& call : dev.FlashCalls()) {
        EXPECT_NE(call.find("mode=0 dir=1"), std::string::npos);
      }
    }
    if (c.code == 6) {
      EXPECT_EQ(dev.ReadFlash(), Programmed(image));  // only the reads lie
    }
  }
}

// The first write enable's opcode is sent, and every one of its status reads returns
// nothing: a device that fails call after call has stopped answering (pulled), so the
// download ends there for every flash type, before the erase, and asks nothing more of it.
TEST_F(DownloadTest, AFirstWriteEnableWhoseStatusReadsAllFailEndsTheDownload) {
  // Register accesses 7 on: the status reads after 0x2800, module control, two selects,
  // data and trigger.
  for (uint8_t type : {0x33, 0x35}) {
    SCOPED_TRACE(type);
    TestDevice dev;
    dev.WriteIni("[Device]\nReg00F7=0x01\n[Faults]\nFail=AccessRegister#7+\n");
    dev.WriteFlash(old_flash_);
    dev.Open();
    SleepingPlatform platform(dev.clock);
    std::vector<uint8_t> image = RandomBytes(kProgrammedAreaSize, 10);
    platform.AddExeFile(u"QB342.bin", Bytes(image));
    EXPECT_EQ(DownloadFW(platform, platform, testing::ReadExeImage(platform), dev.context,
                         testing::FlashTypeWithCode(type), &fw_crc32_),
              kDownloadEraseFailed);
    // For 0x33 the 0x50 command follows, and fails without a call.
    EXPECT_EQ(Count(platform.traces, u"@@ RAW SPI Write Enable Fail"), type == 0x33 ? 2u : 1u);
    EXPECT_EQ(CallsEnded(dev.context), CallsEnd::kStoppedAnswering);
    EXPECT_EQ(dev.RegisterCalls().size(), 9u) << "three failed reads, then no more calls";
    EXPECT_TRUE(dev.FlashCalls().empty());
    EXPECT_EQ(dev.ReadFlash(), old_flash_);
  }
}

}  // namespace
}  // namespace fwu
