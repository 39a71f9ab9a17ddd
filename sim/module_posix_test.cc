// The POSIX module as the updater's binding loads it: dlopen, the entry point, both
// interfaces of one model made from the environment, and an erase through the registers.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "sim/test_support.h"

namespace fwsim::testing {
namespace {

TEST(ModuleTest, GivesBothInterfacesOfOneModelThatErasesAFlash) {
  ScratchFolder scratch;
  const std::string folder = MakeDeviceFolder(scratch, "dev0", "[Device]\nFlashStatus=0x0C\n");
  const std::string missing = Join(scratch.path(), "missing");
  const std::string log = Join(scratch.path(), "calls.log");
  WriteFile(Join(folder, "flash.bin"), Pattern(0x10000));
  setenv("FWSIM_DEVICES", (missing + ":" + folder).c_str(), 1);
  setenv("FWSIM_LOG", log.c_str(), 1);

  void* module = dlopen(FWSIM_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto entry = reinterpret_cast<fwu::ModuleEntryPoint>(dlsym(module, fwu::kModuleEntryPointName));
  ASSERT_NE(entry, nullptr);

  ::testing::internal::CaptureStderr();
  void* device_object = nullptr;
  ASSERT_EQ(entry(&fwu::kDeviceAccessInterfaceId, &device_object), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "fwsim: " + missing + ": no such folder\n");
  void* register_object = nullptr;
  ASSERT_EQ(entry(&fwu::kRegisterAccessInterfaceId, &register_object), 0);
  void* again = nullptr;
  ASSERT_EQ(entry(&fwu::kDeviceAccessInterfaceId, &again), 0);
  EXPECT_EQ(again, device_object);
  void* none = &none;
  EXPECT_NE(entry(&fwu::kDeviceAccessClassId, &none), 0);
  EXPECT_EQ(none, nullptr);

  auto* device = static_cast<fwu::IDeviceAccess*>(device_object);
  auto* registers = static_cast<fwu::IRegisterAccess*>(register_object);
  void* crossed = nullptr;
  ASSERT_EQ(device->QueryInterface(fwu::kRegisterAccessInterfaceId, &crossed), 0);
  EXPECT_EQ(crossed, register_object);

  std::vector<uint8_t> records(fwu::kDeviceListLength * fwu::kDeviceRecordSize);
  ASSERT_NE(device->QueryDevices(records.data()), 0);
  ASSERT_TRUE(fwu::RecordPresent(records.data()));
  EXPECT_EQ(std::string(fwu::RecordDevicePath(records.data())), folder);
  int32_t handle = 0;
  ASSERT_NE(device->OpenDevice(&handle, 0, fwu::RecordDevicePath(records.data())), 0);
  int32_t token = -1;
  ASSERT_NE(device->LockDisk(&handle, 0, &token), 0);
  RawSpi spi(registers, &handle);
  EXPECT_TRUE(spi.UpdaterErase(0x00, nullptr));
  EXPECT_EQ(ReadFile(Join(folder, "flash.bin")), std::vector<uint8_t>(0x10000, 0xFF));
  device->UnlockDisk(&handle, 0, token);
  device->CloseDevice(&handle, 0);
  EXPECT_EQ(
      ReadText(log).rfind("QueryDevices -> 1\nOpenDevice path=" + folder + " handle=1 -> 1\n", 0),
      0u);
}

}  // namespace
}  // namespace fwsim::testing
