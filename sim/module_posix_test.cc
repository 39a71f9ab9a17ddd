// The POSIX module as the updater's binding loads it: dlopen, the entry point, both
// interfaces of one model made from the environment, and an erase through the registers;
// a component of its own for each request, also from several threads at once.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <set>
#include <thread>
#include <vector>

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
  void* none = &none;
  EXPECT_NE(entry(&fwu::kDeviceAccessClassId, &none), 0);
  EXPECT_EQ(none, nullptr);

  auto* device = static_cast<fwu::IDeviceAccess*>(device_object);
  auto* registers = static_cast<fwu::IRegisterAccess*>(register_object);
  void* crossed = nullptr;
  ASSERT_EQ(device->QueryInterface(fwu::kRegisterAccessInterfaceId, &crossed), 0);
  EXPECT_EQ(crossed, register_object);

  ASSERT_NO_FATAL_FAILURE(EraseThroughComponent(device, registers, folder, log, 0x00));

  // The next request makes a component of its own, which does not report the bad folder
  // again.
  ::testing::internal::CaptureStderr();
  void* second = nullptr;
  ASSERT_EQ(entry(&fwu::kDeviceAccessInterfaceId, &second), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_NE(second, device_object);
}

fwu::ModuleEntryPoint LoadEntry() {
  void* module = dlopen(FWSIM_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return nullptr;
  return reinterpret_cast<fwu::ModuleEntryPoint>(dlsym(module, fwu::kModuleEntryPointName));
}

// As the updater's workers ask: each thread its IDeviceAccess, then its IRegisterAccess,
// all at once. Every thread gets a component of its own, and its register interface is
// that component's, whatever the other threads asked in between.
TEST(ModuleTest, EveryThreadGetsBothInterfacesOfAComponentOfItsOwn) {
  ScratchFolder scratch;
  setenv("FWSIM_DEVICES", MakeDeviceFolder(scratch, "dev0", nullptr).c_str(), 1);
  setenv("FWSIM_LOG", "", 1);
  fwu::ModuleEntryPoint entry = LoadEntry();
  ASSERT_NE(entry, nullptr) << dlerror();

  constexpr int kThreads = 8;
  struct Asked {
    void* device = nullptr;
    void* registers = nullptr;
    void* registers_of_device = nullptr;
  };
  std::vector<Asked> asked(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 50; ++round) {
        Asked& a = asked[i];
        if (entry(&fwu::kDeviceAccessInterfaceId, &a.device) != 0 ||
            entry(&fwu::kRegisterAccessInterfaceId, &a.registers) != 0 ||
            static_cast<fwu::IDeviceAccess*>(a.device)->QueryInterface(
                fwu::kRegisterAccessInterfaceId, &a.registers_of_device) != 0 ||
            a.registers != a.registers_of_device) {
          return;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<void*> devices;
  for (const Asked& a : asked) {
    ASSERT_NE(a.device, nullptr);
    EXPECT_EQ(a.registers, a.registers_of_device);
    devices.insert(a.device);
  }
  EXPECT_EQ(devices.size(), static_cast<size_t>(kThreads));

  // Handles are the component's own: each component hands out handle 1 first.
  for (const Asked& a : asked) {
    auto* device = static_cast<fwu::IDeviceAccess*>(a.device);
    std::vector<uint8_t> records(fwu::kDeviceListLength * fwu::kDeviceRecordSize);
    ASSERT_EQ(device->QueryDevices(records.data()), 1);
    int32_t handle = 0;
    ASSERT_EQ(device->OpenDevice(&handle, 0, fwu::RecordDevicePath(records.data())), 1);
    EXPECT_EQ(handle, 1);
    EXPECT_EQ(device->CloseDevice(&handle, 0), 1);
  }
}

}  // namespace
}  // namespace fwsim::testing
