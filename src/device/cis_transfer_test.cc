#include "device/cis_transfer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "platform/fake_platform.h"
#include "sim/virtual_device.h"
#include "tests/support/cis_device.h"

namespace fwu {
namespace {

using testing::Bytes;
using testing::SoundBlock;

// One virtual device in a temporary folder, opened through the component.
class CisTransferTest : public testing::CisDeviceTest {};

TEST_F(CisTransferTest, DownloadCompletesTheTailAndVerifies) {
  Open();
  CisBlock block = SoundBlock();
  const CisBlock input = block;
  ASSERT_EQ(DownloadCIS(platform_, platform_, context_, 0xA1B2C3D4, block, 0x34), 1);
  EXPECT_EQ(block, input);

  CisBlock stored = ReadDeviceCis();
  // Only the eight bytes from 256 to 263 may change: the tag, the CRC and the tail checksum. The
  // head half is compared here and the 248 bytes from 264 to the end of the block below.
  EXPECT_EQ(Bytes(stored.data(), 256), Bytes(input.data(), 256));
  EXPECT_EQ(stored[cis::kTailTag], 0x02);
  EXPECT_EQ(stored[cis::kTailTag + 1], 0x01);
  EXPECT_EQ(LoadLe32(stored.data() + cis::kFwCrc32), 0xA1B2C3D4u);
  EXPECT_EQ(Bytes(stored.data() + 264, 248), Bytes(input.data() + 264, 248));
  EXPECT_EQ(CisHalfWordSum(stored, 256), 0);
  EXPECT_EQ(platform_.TraceText(), "Write_CIS\nRead_CIS\n- Device CIS Download Result (0x01) -\n");
  EXPECT_EQ(platform_.console, "");
}

TEST_F(CisTransferTest, DownloadFailuresAreReported) {
  // Transfer 1 is the write and transfer 2 the read-back, so each fault stops the download one
  // step later. The last case lets both succeed but alters byte 0x105 as it is read, so only the
  // comparison fails and the result line is traced.
  struct Case {
    const char* faults;
    const char* console;
    const char* traces;
  } cases[] = {
      {"Fail=TransferCis#1", "CIS write fail\n", "Write_CIS\n"},
      {"Fail=TransferCis#2", "CIS Read Fail\n", "Write_CIS\nRead_CIS\n"},
      {"CorruptCisRead=0x105", "CIS Verify Fail\n",
       "Write_CIS\nRead_CIS\n- Device CIS Download Result (0x00) -\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults);
    // Written before Open, so that the new component starts with this case's fault.
    WriteDeviceIni(std::string("[Faults]\n") + c.faults + "\n");
    Open();
    // Assigning over the object drops the text of earlier cases and keeps its address, so
    // interrupts_ and serials_ still belong to the same platform.
    platform_ = FakePlatform();
    EXPECT_EQ(DownloadCIS(platform_, platform_, context_, 1, SoundBlock(), 0), 0);
    EXPECT_EQ(platform_.console, c.console);
    EXPECT_EQ(platform_.TraceText(), c.traces);
  }
}

}  // namespace
}  // namespace fwu
