#include "device/flash_commands.h"
#include "device/flash_opcodes.h"
#include "device/spi_master.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/registers.h"
#include "tests/support/sleeping_platform.h"
#include "tests/support/virtual_devices.h"

namespace fwu {
namespace {

using testing::SleepingPlatform;
using testing::TestDevice;
using Calls = std::vector<std::string>;

// Two upper-case digits, high half first, as the device's log writes them: 0x5A gives "5A".
std::string Hex(uint8_t b) {
  const char* digits = "0123456789ABCDEF";
  return {digits[b >> 4], digits[b & 0xF]};
}
// Joins two logs in order, so that an expected sequence can be written as a sum of its steps.
Calls operator+(Calls a, const Calls& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The register accesses each step makes on a device that answers as given.
Calls Poll(int busy) {
  // Only for polls that succeed: Poll(2) is 01, 01, 00. Tests of a controller that stays busy list
  // the 100 busy reads themselves, as no clear read ends them.
  Calls calls(busy, "R F1 01");
  calls.push_back("R F1 00");
  return calls;
}
// The byte must be in SpiData before the trigger, since the trigger starts the transfer.
Calls Send(uint8_t b, int busy = 0) {
  return Calls{"W F6 " + Hex(b), "W F0 04"} + Poll(busy);
}
// SpiData is read only after the poll has seen the controller finish; before that it need not hold
// the received byte.
Calls Receive(uint8_t b, int busy = 0) {
  return Calls{"W F5 40", "W F0 04"} + Poll(busy) + Calls{"R F6 " + Hex(b)};
}
// The opcode and its answer share one selection, going from 0xC0 to 0x40 without passing 0x00,
// which would end the command early. With an idle controller an attempt makes nine accesses.
Calls StatusAttempt(uint8_t status) {
  return Calls{"W F5 C0"} + Send(0x05) + Receive(status) + Calls{"W F5 00"};
}
// Module control already on, then chip select for sending.
const Calls kBegin = {"R F7 01", "W F5 00", "W F5 C0"};
// Dropping chip select is what makes the flash run the command, so this entry comes before any
// status attempt.
const Calls kEnd = {"W F5 00"};

class RawSpiTest : public ::testing::Test {
 protected:
  // Opens the device with SPI control on and the given further device.ini lines.
  void Open(const std::string& device_lines, const std::string& fault_lines = "") {
    // The device lines land in [Device] and the fault lines in [Faults], so the device lines must
    // end with a newline to keep the section header on a line of its own.
    dev_.WriteIni("[Device]\nReg00F7=0x01\n" + device_lines + "[Faults]\n" + fault_lines);
    dev_.Open();
  }

  // Declared before platform_, which is built from this device's clock; members are initialized in
  // the order of their declaration.
  TestDevice dev_;
  SleepingPlatform platform_{dev_.clock};
};

TEST_F(RawSpiTest, RegistersMoveOneByte) {
  Open("");
  EXPECT_NE(WriteRegister(dev_.context, 0x2800, 0x5A), 0);
  uint8_t value = 0;
  EXPECT_NE(ReadRegister(dev_.context, 0x2800, &value), 0);
  EXPECT_EQ(value, 0x5A);
  EXPECT_EQ(dev_.Calls(), (Calls{"W 2800 5A", "R 2800 5A"}));
}

TEST_F(RawSpiTest, FailedReadKeepsThePreset) {
  // The first register access is made to fail. The register holds 0x20 and the preset is 0xA5, so
  // a value that was read after all would show.
  Open("Reg00EB=0x20\n", "Fail=AccessRegister#1\n");
  uint8_t value = 0xA5;
  EXPECT_EQ(ReadRegister(dev_.context, 0x00EB, &value), 0);
  EXPECT_EQ(value, 0xA5);
}

TEST_F(RawSpiTest, ModuleControl) {
  // The cases with bit 7 set show that the other bits survive: 0x80 is written back as 0x81, and
  // 0x81 needs no write.
  struct Case {
    const char* ini;
    const char* faults;
    int32_t result;
    Calls calls;
    const char16_t* trace;
  } cases[] = {
      {"Reg00F7=0x01\n", "", 1, {"R F7 01"}, u"No Need To Change SPI Module Ctrl"},
      {"Reg00F7=0x81\n", "", 1, {"R F7 81"}, u"No Need To Change SPI Module Ctrl"},
      {"Reg00F7=0x00\n", "", 1, {"R F7 00", "W F7 01"}, u"Change SPI Module Ctrl"},
      {"Reg00F7=0x80\n", "", 1, {"R F7 80", "W F7 81"}, u"Change SPI Module Ctrl"},
      // A read that returns nothing leaves the preset 0: bit 0 is set and written.
      {"Reg00F7=0x01\n",
       "Fail=AccessRegister#1\n",
       1,
       {"R F7 00 fail", "W F7 01"},
       u"Change SPI Module Ctrl"},
      // The result is that of the last access.
      {"Reg00F7=0x00\n",
       "Fail=AccessRegister#2\n",
       0,
       {"R F7 00", "W F7 01 fail"},
       u"Change SPI Module Ctrl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ini) + c.faults);
    // A new device for each case starts with an empty log and a fresh count of accesses, on which
    // faults such as AccessRegister#2 depend.
    TestDevice dev;
    dev.WriteIni(std::string("[Device]\n") + c.ini + "[Faults]\n" + c.faults);
    dev.Open();
    FakePlatform platform;
    EXPECT_EQ(ChangeSpiModuleCtrl(platform, dev.context), c.result);
    EXPECT_EQ(dev.Calls(), c.calls);
    EXPECT_EQ(platform.traces, std::vector<std::u16string>{c.trace});
  }
}

// The controller is read at most 100 times per byte: busy 99 times still succeeds.
TEST_F(RawSpiTest, BusyBoundaryAtOneHundredStatusReads) {
  // With 99 busy reads the hundredth finds the controller free; with 100 the limit is used up
  // before a clear read, and 150 behaves the same.
  for (int busy : {0, 1, 99, 100, 150}) {
    SCOPED_TRACE(busy);
    const bool finishes = busy < 100;
    {
      TestDevice dev;
      dev.WriteIni("[Device]\nReg00F7=0x01\n[Faults]\nSpiBusyReads=" + std::to_string(busy) + "\n");
      dev.Open();
      FakePlatform platform;
      EXPECT_EQ(RawSpiSendCmd(platform, dev.context, 0x06), finishes ? 1 : 0);
      Calls expected =
          finishes ? Send(0x06, busy) : Calls{"W F6 06", "W F0 04"} + Calls(100, "R F1 01");
      EXPECT_EQ(dev.Calls(), expected);
      EXPECT_EQ(platform.traces, finishes ? std::vector<std::u16string>{}
                                          : std::vector<std::u16string>{u"RAW SPI Send CMD Fail"});
    }
    {
      TestDevice dev;
      dev.WriteIni("[Device]\nReg00F7=0x01\n[Faults]\nSpiBusyReads=" + std::to_string(busy) + "\n");
      dev.Open();
      FakePlatform platform;
      // Preset to something other than the flash's 0xFF, so that an untouched byte can be told
      // from a received one.
      uint8_t out = 0x5A;
      EXPECT_EQ(RawSpiReadData(platform, dev.context, &out), finishes ? 1 : 0);
      // No command was sent, so the flash answers 0xFF; a receive that never finished
      // leaves `out` alone and does not read SpiData.
      EXPECT_EQ(out, finishes ? 0xFF : 0x5A);
      Calls expected =
          finishes ? Receive(0xFF, busy) : Calls{"W F5 40", "W F0 04"} + Calls(100, "R F1 01");
      EXPECT_EQ(dev.Calls(), expected);
      EXPECT_EQ(platform.traces, finishes ? std::vector<std::u16string>{}
                                          : std::vector<std::u16string>{u"RAW SPI Read Data Fail"});
    }
  }
}

// Ready: the low four bits are 0x0 or 0x2. A busy flash is polled every 10 ms until 10 s
// have passed, each attempt followed by a pause, the last one too; a flash that is not busy
// but block-protected will not change and fails at once.
TEST_F(RawSpiTest, FlashReadyValues) {
  enum Answer { kReady, kNeverReady, kProtected };
  struct Case {
    const char* device;
    const char* faults;
    uint8_t status;
    Answer answer;
  } cases[] = {
      {"FlashStatus=0x00\n", "", 0x00, kReady},
      {"FlashStatus=0x02\n", "", 0x02, kReady},
      {"FlashStatus=0x80\n", "", 0x80, kReady},
      {"FlashStatus=0xF2\n", "", 0xF2, kReady},
      {"FlashStatus=0x04\n", "", 0x04, kProtected},
      {"FlashStatus=0x0C\n", "", 0x0C, kProtected},
      {"FlashStatus=0x00\n", "FlashNeverReady=1\n", 0x01, kNeverReady},
      {"FlashStatus=0x02\n", "FlashNeverReady=1\n", 0x03, kNeverReady},
      {"FlashStatus=0x0C\n", "FlashNeverReady=1\n", 0x0D, kNeverReady},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.device) + c.faults);
    TestDevice dev;
    dev.WriteIni(std::string("[Device]\nReg00F7=0x01\n") + c.device + "[Faults]\n" + c.faults);
    dev.Open();
    SleepingPlatform platform(dev.clock);
    EXPECT_EQ(RawSpiWaitFinish(platform, dev.context), c.answer == kReady ? 1 : 0);
    const int attempts = c.answer == kNeverReady ? 1000 : 1;
    Calls expected;
    for (int i = 0; i < attempts; ++i) expected = expected + StatusAttempt(c.status);
    EXPECT_EQ(dev.Calls(), expected);
    EXPECT_EQ(platform.sleeps,
              std::vector<uint32_t>(c.answer == kNeverReady ? 1000 : 0, kFlashReadyPauseMs));
    EXPECT_EQ(platform.traces, c.answer == kReady
                                   ? std::vector<std::u16string>{}
                                   : std::vector<std::u16string>{u"RAW SPI Wait Finish Fail"});
  }
}

// The waits are bounded by the clock, not by attempts: a device whose every call takes long
// still gives up after 10 s (the flash) and 1 s (the controller), never much later.
TEST_F(RawSpiTest, WaitsEndByTheClockWhateverACallCosts) {
  {
    Open("CallLatencyUs=3000\n", "FlashNeverReady=1\n");
    const uint64_t start = platform_.MonotonicMs();
    EXPECT_EQ(RawSpiWaitFinish(platform_, dev_.context), 0);
    const uint64_t took = platform_.MonotonicMs() - start;
    EXPECT_GE(took, kFlashReadyWaitMs);
    // A look is 12 calls of 3 ms: the wait ends within the look that reached its end and
    // the one more look that follows a look running past it.
    EXPECT_LE(took, kFlashReadyWaitMs + 2 * 40);
    EXPECT_EQ(platform_.traces.back(), u"RAW SPI Wait Finish Fail");
  }
  {
    TestDevice dev;
    dev.WriteIni("[Device]\nReg00F7=0x01\nCallLatencyUs=30000\n[Faults]\nSpiBusyReads=1000\n");
    dev.Open();
    SleepingPlatform platform(dev.clock);
    const uint64_t start = platform.MonotonicMs();
    EXPECT_EQ(RawSpiSendCmd(platform, dev.context, 0x06), 0);
    const uint64_t took = platform.MonotonicMs() - start;
    // The data and trigger writes, then reads until one begins at 1 s: two reads past it at
    // most.
    EXPECT_GE(took, kSpiWaitMs);
    EXPECT_LE(took, kSpiWaitMs + 4 * 30);
    // 30 ms a read: about 33 reads, not 100.
    EXPECT_LT(dev.RegisterCalls().size(), 40u);
    EXPECT_EQ(platform.traces, std::vector<std::u16string>{u"RAW SPI Send CMD Fail"});
  }
}

// A pause that runs far past the wait's end (the process held up meanwhile) is followed by
// one more look before the wait gives up: the flash is done by then.
TEST_F(RawSpiTest, AWaitHeldUpPastItsEndLooksOnceMore) {
  Open("FlashSize=0x1000\nEraseMs=3000\n");
  ASSERT_EQ(RawSpiWriteEnable(platform_, dev_.context, 0x06), 1);
  int sleeps = 0;
  platform_.on_sleep = [&] {
    if (++sleeps == 3) dev_.clock.Advance(uint64_t{20} * 1000 * 1000);
  };
  EXPECT_EQ(RawSpiChipErase(platform_, dev_.context, 0x60), 1);
  EXPECT_EQ(sleeps, 3);
}

// A device pulled while the flash is busy fails every call from then on: the wait ends
// after three failures in a row, and nothing more is asked of the device. A single failed
// call is tolerated as before.
TEST_F(RawSpiTest, APulledDeviceEndsTheWaitAtOnce) {
  struct Case {
    const char* name;
    const char* faults;
    int32_t result;
    CallsEnd end;
  } cases[] = {
      {"pulled", "", 0, CallsEnd::kStoppedAnswering},
      // The erase's wait meets one failed status read and goes on.
      {"one failed call", "Fail=AccessRegister#30\n", 1, CallsEnd::kNone},
      {"calls failing from the 30th on", "Fail=AccessRegister#30+\n", 0,
       CallsEnd::kStoppedAnswering},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDevice dev;
    const std::string ini = "[Device]\nReg00F7=0x01\nFlashSize=0x1000\nEraseMs=400\n";
    dev.WriteIni(ini + "[Faults]\n" + c.faults);
    dev.Open();
    SleepingPlatform platform(dev.clock);
    ASSERT_EQ(RawSpiWriteEnable(platform, dev.context, 0x06), 1);
    const bool pull = std::string(c.name) == "pulled";
    int sleeps = 0;
    platform.on_sleep = [&] {
      if (pull && ++sleeps == 5) dev.WriteIni(ini + "Present=0\n");
    };
    dev.MarkLog();
    EXPECT_EQ(RawSpiChipErase(platform, dev.context, 0x60), c.result);
    EXPECT_EQ(CallsEnded(dev.context), c.end);
    if (c.end == CallsEnd::kStoppedAnswering) {
      const std::vector<std::string> calls = dev.RegisterCalls();
      ASSERT_GE(calls.size(), 3u);
      for (size_t k = calls.size() - 3; k < calls.size(); ++k) {
        EXPECT_NE(calls[k].find(" fail"), std::string::npos) << calls[k];
      }
      EXPECT_EQ(calls[calls.size() - 4].find(" fail"), std::string::npos);
      EXPECT_LT(platform.sleeps.size(), 10u);
      // Once ended, calls fail without reaching the component.
      EXPECT_EQ(WriteRegister(dev.context, 0xF5, 0x00), 0);
      EXPECT_EQ(dev.RegisterCalls().size(), calls.size());
    }
  }
}

TEST_F(RawSpiTest, WriteEnableSendsOneOpcodeAndDoesNotWait) {
  for (uint8_t opcode : {flash::kWriteEnable, flash::kEnableWriteStatus}) {
    TestDevice dev;
    dev.WriteIni("[Device]\nReg00F7=0x01\n");
    dev.Open();
    FakePlatform platform;
    EXPECT_EQ(RawSpiWriteEnable(platform, dev.context, opcode), 1);
    // The whole log is compared, so a status poll after the opcode would make this fail.
    EXPECT_EQ(dev.Calls(), kBegin + Send(opcode) + kEnd);
    EXPECT_EQ(platform.traces, (std::vector<std::u16string>{u"CALL RAW SPI Write Enable",
                                                            u"No Need To Change SPI Module Ctrl"}));
  }
}

TEST_F(RawSpiTest, CommandsSwitchSpiControlOnFirst) {
  dev_.WriteIni("[Device]\nReg00F7=0x40\n");
  dev_.Open();
  EXPECT_EQ(RawSpiWriteEnable(platform_, dev_.context, 0x06), 1);
  // Register 0xF7 starts at 0x40 with bit 0 clear, so it is written back as 0x41 before the chip
  // is first selected.
  const Calls begin = {"R F7 40", "W F7 41", "W F5 00", "W F5 C0"};
  EXPECT_EQ(dev_.Calls(), begin + Send(0x06) + kEnd);
  // Entry 0 is the command's own opening trace; the module control line follows it.
  EXPECT_EQ(platform_.traces[1], u"Change SPI Module Ctrl");
}

// Write status is honoured only after write enable; it clears the block-protect bits.
TEST_F(RawSpiTest, WriteStatusClearsProtectionAfterWriteEnable) {
  Open("FlashStatus=0x0C\n");
  ASSERT_EQ(RawSpiWriteEnable(platform_, dev_.context, 0x06), 1);
  // Leaves the write enable out of the comparison below, as does clearing the traces.
  dev_.MarkLog();
  platform_.traces.clear();
  EXPECT_EQ(RawSpiWriteStatus(platform_, dev_.context), 1);
  // Both bytes lie within one selection. The single attempt reads 0x00, so the protect bits of
  // 0x0C are gone and so is the write enable latch.
  EXPECT_EQ(dev_.Calls(), kBegin + Send(0x01) + Send(0x00) + kEnd + StatusAttempt(0x00));
  EXPECT_EQ(platform_.traces, (std::vector<std::u16string>{u"CALL RAW SPI Write Status",
                                                           u"No Need To Change SPI Module Ctrl"}));
}

// Without write enable the status write is ignored and the block-protect bits read back:
// refused at once, without a wait.
TEST_F(RawSpiTest, WriteStatusWithoutWriteEnableIsIgnoredAndFails) {
  Open("FlashStatus=0x0C\n");
  EXPECT_EQ(RawSpiWriteStatus(platform_, dev_.context), 0);
  EXPECT_TRUE(platform_.sleeps.empty());
  EXPECT_EQ(platform_.traces.back(), u"@@ RAW SPI Write Status Fail");
  EXPECT_EQ(dev_.RegisterCalls().back(), "W F5 00");
}

TEST_F(RawSpiTest, ChipEraseErasesAndWaitsForTheFlash) {
  for (uint8_t opcode : {flash::kChipErase60, flash::kChipEraseC7}) {
    SCOPED_TRACE(opcode);
    TestDevice dev;
    dev.WriteIni("[Device]\nReg00F7=0x01\nFlashSize=0x1000\nEraseMs=250\n");
    // Filled with zeros first, so the 0xFF bytes expected at the end can only come from the erase.
    dev.WriteFlash(std::vector<uint8_t>(0x1000, 0x00));
    dev.Open();
    SleepingPlatform platform(dev.clock);
    ASSERT_EQ(RawSpiWriteEnable(platform, dev.context, 0x06), 1);
    dev.MarkLog();
    platform.traces.clear();
    EXPECT_EQ(RawSpiChipErase(platform, dev.context, opcode), 1);
    // Busy with the latch still set at 0, 10, ... 240 ms; ready at 250 ms, not a poll later.
    Calls expected = kBegin + Send(opcode) + kEnd;
    // 0x03 is the busy bit together with the write enable latch. Polls at 0 to 240 ms in steps of
    // 10 make 25 attempts, each followed by a sleep.
    for (int i = 0; i < 25; ++i) expected = expected + StatusAttempt(0x03);
    EXPECT_EQ(dev.Calls(), expected + StatusAttempt(0x00));
    EXPECT_EQ(platform.sleeps, std::vector<uint32_t>(25, kFlashReadyPauseMs));
    EXPECT_EQ(platform.traces, (std::vector<std::u16string>{u"CALL RAW SPI Chip Erase",
                                                            u"No Need To Change SPI Module Ctrl"}));
    EXPECT_EQ(dev.ReadFlash(), std::vector<uint8_t>(0x1000, 0xFF));
  }
}

// Every failing composite command traces its own line and leaves SpiSelect at 0x00.
TEST_F(RawSpiTest, FailingCommandsTraceAndDeselect) {
  struct Case {
    const char* name;
    const char* device;
    const char* faults;
    // A plain function pointer, so the lambdas in the table cannot capture anything and get the
    // platform and device as arguments.
    int32_t (*run)(Platform&, DeviceContext&);
    const char16_t* cause;
    const char16_t* trace;
  } cases[] = {
      {"write enable, controller busy", "", "SpiBusyReads=100\n",
       [](Platform& p, DeviceContext& d) { return RawSpiWriteEnable(p, d, 0x06); },
       u"RAW SPI Send CMD Fail", u"@@ RAW SPI Write Enable Fail"},
      {"write status, flash never ready", "", "FlashNeverReady=1\n",
       [](Platform& p, DeviceContext& d) { return RawSpiWriteStatus(p, d); },
       u"RAW SPI Wait Finish Fail", u"@@ RAW SPI Write Status Fail"},
      {"chip erase longer than ten seconds", "EraseMs=20000\n", "",
       [](Platform& p, DeviceContext& d) {
         // The erase needs write enable first. It then takes 20 seconds, while the wait gives up
         // after 1000 pauses of 10 ms, or 10 seconds.
         RawSpiWriteEnable(p, d, 0x06);
         return RawSpiChipErase(p, d, 0x60);
       },
       u"RAW SPI Wait Finish Fail", u"@@ RAW SPI Chip Erase Fail"},
      {"chip erase refused while protected", "FlashStatus=0x04\n", "",
       [](Platform& p, DeviceContext& d) {
         // Even with write enable sent, protect bit 0x04 makes the flash refuse the erase. The bit
         // stays set, so no poll finds the flash ready.
         RawSpiWriteEnable(p, d, 0x06);
         return RawSpiChipErase(p, d, 0xC7);
       },
       u"RAW SPI Wait Finish Fail", u"@@ RAW SPI Chip Erase Fail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDevice dev;
    dev.WriteIni(std::string("[Device]\nReg00F7=0x01\n") + c.device + "[Faults]\n" + c.faults);
    dev.Open();
    SleepingPlatform platform(dev.clock);
    EXPECT_EQ(c.run(platform, dev.context), 0);
    // Must stop the test when it fails, because the next line subtracts 2 from an unsigned size.
    ASSERT_GE(platform.traces.size(), 2u);
    // The step that failed traces first and the composite command adds its own line last, so the
    // cause is the entry before the end.
    EXPECT_EQ(platform.traces[platform.traces.size() - 2], c.cause);
    EXPECT_EQ(platform.traces.back(), c.trace);
    EXPECT_EQ(dev.RegisterCalls().back(), "W F5 00");
  }
}

}  // namespace
}  // namespace fwu
