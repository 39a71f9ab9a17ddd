// The call log, line by line.
#include <gtest/gtest.h>

#include "sim/sim_test_fixture.h"

namespace fwsim::testing {
namespace {

using CallLogTest = SimTest;

// Starts with text already in the log, to show that a run appends to it. The calls mix successes
// and failures, because a refused call must leave a line too.
TEST_F(CallLogTest, OneLinePerCallAfterWhatWasThere) {
  // The two register values come back in the data fields below, and the fault makes the second
  // TransferCis fail while the first succeeds.
  folder = Folder("[Device]\nReg00EB=0x02\nReg00F7=0x81\n[Faults]\nFail=TransferCis#2\n");
  const std::string log = Join(scratch.path(), "calls.log");
  WriteText(log, "earlier run\n");
  Start({folder}, log);

  ASSERT_TRUE(Query());
  ASSERT_EQ(access()->OpenDevice(&handle, 0, folder.c_str()), 1);
  // A failed open leaves the caller's handle alone, so its line shows this 5.
  int32_t elsewhere = 5;
  access()->OpenDevice(&elsewhere, 0, "nowhere");
  int32_t token = -1;
  access()->LockDisk(&handle, 0, &token);
  uint8_t byte = 0x00;
  registers()->AccessRegister(&handle, 0, 0, 0x03CF, 1, &byte);
  byte = 0x00;
  registers()->AccessRegister(&handle, 0, 1, 0x00EB, 1, &byte);
  // Two bytes are asked for, but the line shows len=2 with only the first byte, 0x81.
  uint8_t two[2] = {0, 0};
  registers()->AccessRegister(&handle, 0, 1, 0x00F7, 2, two);
  // Without a buffer the call fails, and its line has no data field at all.
  registers()->AccessRegister(&handle, 0, 0, 0x2800, 1, nullptr);
  std::vector<uint8_t> chunk(1024, 0x00);
  access()->TransferFlash(&handle, 0, 1, 0x00, 0, 1024, chunk.data());
  access()->TransferFlash(&handle, 30, 0, 0x33, 0x400, 1024, chunk.data());
  // The offset is logged as its 32-bit pattern, so -1 appears as 0xFFFFFFFF.
  access()->TransferFlash(&handle, 30, 1, 0x35, -1, 16, chunk.data());
  std::vector<uint8_t> block(512, 0x00);
  access()->TransferCis(&handle, 30, 1, 2, 0x33, 0, 512, block.data());
  access()->TransferCis(&handle, 30, 0, 2, 0x33, 0, 512, block.data());
  access()->UnlockDisk(&handle, 0, token);
  access()->CloseDevice(&handle, 0);
  // The handle variable still holds 1 after the first close, so this line names handle 1 again but
  // ends in 0.
  access()->CloseDevice(&handle, 0);
  // A null handle pointer is logged as handle=0.
  access()->CloseDevice(nullptr, 0);

  // The component is still alive here, so each line must have reached the file by the time its
  // call returned.
  EXPECT_EQ(ReadText(log),
            "earlier run\n"
            "QueryDevices -> 1\n"
            "OpenDevice path=" +
                folder +
                " handle=1 -> 1\n"
                "OpenDevice path=nowhere handle=5 -> 0\n"
                "LockDisk handle=1 token=1 -> 1\n"
                "AccessRegister handle=1 dir=0 reg=0x03CF len=1 data=0x00 -> 1\n"
                "AccessRegister handle=1 dir=1 reg=0x00EB len=1 data=0x02 -> 1\n"
                "AccessRegister handle=1 dir=1 reg=0x00F7 len=2 data=0x81 -> 1\n"
                "AccessRegister handle=1 dir=0 reg=0x2800 len=1 -> 0\n"
                "TransferFlash handle=1 mode=0 dir=1 type=0x0 off=0x0 len=1024 -> 1\n"
                "TransferFlash handle=1 mode=30 dir=0 type=0x33 off=0x400 len=1024 -> 1\n"
                "TransferFlash handle=1 mode=30 dir=1 type=0x35 off=0xFFFFFFFF len=16 -> 0\n"
                "TransferCis handle=1 mode=30 dir=1 sub=2 type=0x33 off=0x0 len=512 -> 1\n"
                "TransferCis handle=1 mode=30 dir=0 sub=2 type=0x33 off=0x0 len=512 -> 0\n"
                "UnlockDisk handle=1 token=1 -> 1\n"
                "CloseDevice handle=1 -> 1\n"
                "CloseDevice handle=1 -> 0\n"
                "CloseDevice handle=0 -> 0\n");
}

// Pins the exact register traffic of enabling raw SPI and sending the one-byte command 0x06, which
// shows up as the data written to 0x00F6.
TEST_F(CallLogTest, TheUpdatersEraseIsLoggedRegisterByRegister) {
  folder = Folder("[Device]\n");
  const std::string log = Join(scratch.path(), "calls.log");
  Start({folder}, log);
  ASSERT_EQ(access()->OpenDevice(&handle, 0, folder.c_str()), 1);
  spi().EnableRawSpi();
  spi().Command({0x06});
  const std::string text = ReadText(log);
  // The whole text is compared, so an extra, missing or reordered register access fails the test.
  // No QueryDevices line appears because the device is opened directly by its folder path.
  EXPECT_EQ(text, "OpenDevice path=" + folder +
                      " handle=1 -> 1\n"
                      "AccessRegister handle=1 dir=1 reg=0x00F7 len=1 data=0x00 -> 1\n"
                      "AccessRegister handle=1 dir=0 reg=0x00F7 len=1 data=0x01 -> 1\n"
                      "AccessRegister handle=1 dir=0 reg=0x00F5 len=1 data=0x00 -> 1\n"
                      "AccessRegister handle=1 dir=0 reg=0x00F5 len=1 data=0xC0 -> 1\n"
                      "AccessRegister handle=1 dir=0 reg=0x00F6 len=1 data=0x06 -> 1\n"
                      "AccessRegister handle=1 dir=0 reg=0x00F0 len=1 data=0x04 -> 1\n"
                      "AccessRegister handle=1 dir=1 reg=0x00F1 len=1 data=0x00 -> 1\n"
                      "AccessRegister handle=1 dir=0 reg=0x00F5 len=1 data=0x00 -> 1\n");
}

TEST_F(CallLogTest, ALogThatCannotBeOpenedIsReportedOnce) {
  folder = Folder("[Device]\n");
  // The folder "missing" is never created, so the log file cannot be opened.
  Start({folder}, Join(scratch.path(), "missing/calls.log"));
  EXPECT_EQ(errors.str().rfind("fwsim: FWSIM_LOG: cannot open ", 0), 0u) << errors.str();
  // The first newline is also the last character, so there is exactly one line. Empty text would
  // pass too, as both sides wrap to the same value; the prefix check above rules that out.
  EXPECT_EQ(errors.str().find('\n'), errors.str().size() - 1);
  // The component keeps working without its log.
  EXPECT_TRUE(Query());
}

}  // namespace
}  // namespace fwsim::testing
