#include "device/cis_transfer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "platform/fake_platform.h"
#include "sim/virtual_device.h"
#include "tests/support/virtual_devices.h"

namespace fwu {
namespace {

std::string Bytes(const uint8_t* p, size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}

// A CIS block the device would accept, with recognisable bytes everywhere.
CisBlock SoundBlock() {
  CisBlock b{};
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
  std::memcpy(b.data() + cis::kCisMark, "VD3CIS", 6);
  StoreLe16(b.data() + cis::kUsbVid, 0x1234);
  StoreLe16(b.data() + cis::kUsbPid, 0xABCD);
  StoreHeadChecksum(b);
  return b;
}

// One virtual device in a temporary folder, opened through the component.
class CisTransferTest : public ::testing::Test {
 protected:
  void SetUp() override { devices_.RemoveIni(0); }
  void TearDown() override { component_.reset(); }

  void WriteCis(const CisBlock& block) {
    devices_.WriteCis(0, std::vector<uint8_t>(block.begin(), block.end()));
  }
  void WriteDeviceIni(const std::string& text) { devices_.WriteIni(0, text); }
  CisBlock ReadDeviceCis() {
    const std::vector<uint8_t> bytes = devices_.Cis(0);
    CisBlock b{};
    EXPECT_EQ(bytes.size(), b.size());
    std::memcpy(b.data(), bytes.data(), std::min(bytes.size(), b.size()));
    return b;
  }

  // Creates the component over the folder and opens its one device.
  void Open() {
    // Only the folder: the component keeps its own clock and log.
    fwsim::Options options;
    options.device_folders = {devices_.path(0)};
    component_ = std::make_unique<fwsim::VirtualComponent>(options);
    context_.access = component_->device();
    context_.registers = component_->registers();
    records_.assign(kDeviceListLength * kDeviceRecordSize, 0);
    context_.access->QueryDevices(records_.data());
    ASSERT_TRUE(RecordPresent(records_.data()));
    context_.access->OpenDevice(&context_.handle, 0, RecordDevicePath(records_.data()));
    ASSERT_NE(context_.handle, 0);
  }

  testing::VirtualDevices devices_{1};
  std::unique_ptr<fwsim::VirtualComponent> component_;
  std::vector<uint8_t> records_;
  DeviceContext context_;
  FakePlatform platform_;
};

TEST_F(CisTransferTest, DownloadCompletesTheTailAndVerifies) {
  Open();
  CisBlock block = SoundBlock();
  const CisBlock input = block;
  ASSERT_EQ(DownloadCIS(platform_, platform_, context_, 0xA1B2C3D4, block, 0x34), 1);
  EXPECT_EQ(block, input);

  CisBlock stored = ReadDeviceCis();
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
    WriteDeviceIni(std::string("[Faults]\n") + c.faults + "\n");
    Open();
    platform_ = FakePlatform();
    EXPECT_EQ(DownloadCIS(platform_, platform_, context_, 1, SoundBlock(), 0), 0);
    EXPECT_EQ(platform_.console, c.console);
    EXPECT_EQ(platform_.TraceText(), c.traces);
  }
}

}  // namespace
}  // namespace fwu
