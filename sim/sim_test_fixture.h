// The fixture of the in-process tests: scratch device folders, a component on the test
// clock, and short forms of the calls the tests make.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sim/test_support.h"
#include "sim/virtual_device.h"

namespace fwsim::testing {

// Public, so that tables of test steps can use it as well.
class SimTest : public ::testing::Test {
 public:
  // A device folder `name` with this device.ini (none when null).
  std::string Folder(const char* ini, const std::string& name = "dev0") {
    return MakeDeviceFolder(scratch, name, ini);
  }

  void Start(std::vector<std::string> folders, const std::string& log = {}) {
    Options options;
    options.device_folders = std::move(folders);
    options.log_path = log;
    options.clock = &clock;
    options.errors = &errors;
    component = std::make_unique<VirtualComponent>(std::move(options));
  }

  // One device from `ini`, listed, queried and opened.
  void OpenOne(const char* ini, const std::string& name = "dev0") {
    folder = Folder(ini, name);
    Start({folder});
    ASSERT_TRUE(Query());
    ASSERT_EQ(access()->OpenDevice(&handle, 0, fwu::RecordDevicePath(Record(0))), 1);
    ASSERT_NE(handle, 0);
  }

  bool Query() { return access()->QueryDevices(records.data()) != 0; }
  uint8_t* Record(int i) { return records.data() + i * fwu::kDeviceRecordSize; }

  fwu::IDeviceAccess* access() { return component->device(); }
  fwu::IRegisterAccess* registers() { return component->registers(); }
  RawSpi spi() { return RawSpi(registers(), &handle); }

  int32_t ReadFlash(int32_t offset, std::vector<uint8_t>* data, int32_t mode = 30) {
    return access()->TransferFlash(&handle, mode, fwu::kDirectionRead, 0x33, offset,
                                   static_cast<int32_t>(data->size()), data->data());
  }
  std::vector<uint8_t> FlashAt(int32_t offset, size_t length, int32_t mode = 30) {
    std::vector<uint8_t> data(length, 0x5A);
    EXPECT_EQ(ReadFlash(offset, &data, mode), 1);
    return data;
  }
  int32_t WriteFlash(int32_t offset, std::vector<uint8_t> data) {
    return access()->TransferFlash(&handle, 30, fwu::kDirectionWrite, 0x33, offset,
                                   static_cast<int32_t>(data.size()), data.data());
  }
  int32_t Cis(int32_t direction, std::vector<uint8_t>* block) {
    return access()->TransferCis(&handle, 30, direction, 2, 0x33, 0,
                                 static_cast<int32_t>(block->size()), block->data());
  }

  std::string FlashFile() const { return Join(folder, "flash.bin"); }
  std::string CisFile() const { return Join(folder, "cis.bin"); }

  ScratchFolder scratch;
  TestClock clock{kClockStartUs};
  std::ostringstream errors;
  std::unique_ptr<VirtualComponent> component;
  std::vector<uint8_t> records =
      std::vector<uint8_t>(fwu::kDeviceListLength * fwu::kDeviceRecordSize);
  std::string folder;
  int32_t handle = 0;
};

}  // namespace fwsim::testing
