/*
 * Drives a component from device list to erased flash, then checks the result in the device's
 * files rather than through the interfaces. A failed ASSERT returns early, skipping unlock and
 * close.
 */
#include "sim/component_checks.h"

#include <gtest/gtest.h>

#include "sim/test_support.h"

namespace fwsim::testing {

void EraseThroughComponent(fwu::IDeviceAccess* device, fwu::IRegisterAccess* registers,
                           const std::string& folder, const std::string& log, uint8_t flash_type) {
  std::vector<uint8_t> records(fwu::kDeviceListLength * fwu::kDeviceRecordSize);
  ASSERT_NE(device->QueryDevices(records.data()), 0);
  ASSERT_TRUE(fwu::RecordPresent(records.data()));
  EXPECT_EQ(std::string(fwu::RecordDevicePath(records.data())), folder);
  int32_t handle = 0;
  ASSERT_NE(device->OpenDevice(&handle, 0, fwu::RecordDevicePath(records.data())), 0);
  int32_t token = -1;
  ASSERT_NE(device->LockDisk(&handle, 0, &token), 0);
  RawSpi spi(registers, &handle);
  EXPECT_TRUE(spi.UpdaterErase(flash_type, nullptr));
  // Read before unlocking and closing, so the erase must already have reached the file.
  EXPECT_EQ(ReadFile(Join(folder, "flash.bin")), std::vector<uint8_t>(0x10000, 0xFF));
  device->UnlockDisk(&handle, 0, token);
  device->CloseDevice(&handle, 0);
  // Only the beginning is compared; handle=1 requires a component that has opened nothing before.
  EXPECT_EQ(
      ReadText(log).rfind("QueryDevices -> 1\nOpenDevice path=" + folder + " handle=1 -> 1\n", 0),
      0u);
}

}  // namespace fwsim::testing
