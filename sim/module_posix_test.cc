// The POSIX module as the updater's binding loads it: dlopen, the entry point, both
// interfaces of one model made from the environment, and an erase through the registers.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include "sim/component_checks.h"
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

  ASSERT_NO_FATAL_FAILURE(EraseThroughComponent(device, registers, folder, log, 0x00));
}

}  // namespace
}  // namespace fwsim::testing
