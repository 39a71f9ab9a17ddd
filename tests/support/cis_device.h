// A CIS block the device would accept, and one virtual device in a temporary folder opened
// through the component, for the tests of the CIS transfers (device) and of the CIS backup
// that decides on them (run).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/cis_block.h"
#include "device/device_access.h"
#include "device/device_context.h"
#include "platform/byte_order.h"
#include "platform/fake_platform.h"
#include "sim/virtual_device.h"
#include "tests/support/virtual_devices.h"

namespace fwu::testing {

inline std::string Bytes(const uint8_t* p, size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}

// A CIS block the device would accept, with recognisable bytes everywhere.
inline CisBlock SoundBlock() {
  CisBlock b{};
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
  std::memcpy(b.data() + cis::kCisMark, "VD3CIS", 6);
  StoreLe16(b.data() + cis::kUsbVid, 0x1234);
  StoreLe16(b.data() + cis::kUsbPid, 0xABCD);
  StoreHeadChecksum(b);
  return b;
}

// One virtual device in a temporary folder, opened through the component.
class CisDeviceTest : public ::testing::Test {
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

  VirtualDevices devices_{1};
  std::unique_ptr<fwsim::VirtualComponent> component_;
  std::vector<uint8_t> records_;
  DeviceContext context_;
  FakePlatform platform_;
};

}  // namespace fwu::testing
