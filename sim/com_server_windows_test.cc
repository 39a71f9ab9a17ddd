// fwsim.dll as a COM server: registered by regsvr32 (the fwsim_regsvr32 test runs first),
// created with CoCreateInstance for both interfaces, and erasing a flash through the
// registers; the same objects through DllGetClassObject without the registry; a component
// of its own for each thread, also with several threads asking at once.
#include <windows.h>
// After windows.h, which it needs.
#include <objbase.h>

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "sim/component_checks.h"
#include "sim/test_support.h"
#include "tests/support/child_process.h"

namespace fwsim::testing {
namespace {

GUID ToWindows(const fwu::Guid& id) {
  GUID guid{id.data1, id.data2, id.data3, {}};
  for (int i = 0; i < 8; ++i) guid.Data4[i] = id.data4[i];
  return guid;
}

std::wstring RegistryText(const std::wstring& key, const wchar_t* name) {
  wchar_t text[1024];
  DWORD size = sizeof text;
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name, RRF_RT_REG_SZ, nullptr, text, &size) !=
      ERROR_SUCCESS) {
    return L"";
  }
  return text;
}

// An export as the generic function type, to be cast to its real one.
using AnyFunction = void (*)();
AnyFunction Export(HMODULE module, const char* name) {
  return reinterpret_cast<AnyFunction>(GetProcAddress(module, name));
}

TEST(ComServerTest, RegistersCreatesBothInterfacesAndErasesAFlash) {
  ScratchFolder scratch;
  const std::string folder = MakeDeviceFolder(scratch, "dev0", "[Device]\nFlashStatus=0x0C\n");
  const std::string log = Join(scratch.path(), "calls.log");
  WriteFile(Join(folder, "flash.bin"), Pattern(0x10000));
  // Set before the server is first used: that is when it reads them.
  SetEnvironmentVariableA("FWSIM_DEVICES", folder.c_str());
  SetEnvironmentVariableA("FWSIM_LOG", log.c_str());

  const std::wstring server_key = L"CLSID\\{7FFBC274-038A-4072-BDF2-0A132B40CE13}\\InprocServer32";
  EXPECT_EQ(RegistryText(server_key, L"ThreadingModel"), L"Both");
  const std::wstring path = RegistryText(server_key, nullptr);
  ASSERT_GE(path.size(), 9u);
  EXPECT_EQ(path.substr(path.size() - 9), L"fwsim.dll");

  ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  const GUID class_id = ToWindows(fwu::kDeviceAccessClassId);
  const GUID device_id = ToWindows(fwu::kDeviceAccessInterfaceId);
  const GUID registers_id = ToWindows(fwu::kRegisterAccessInterfaceId);
  void* device_object = nullptr;
  void* register_object = nullptr;
  ASSERT_EQ(CoCreateInstance(class_id, nullptr, CLSCTX_INPROC_SERVER, device_id, &device_object),
            S_OK);
  ASSERT_EQ(
      CoCreateInstance(class_id, nullptr, CLSCTX_INPROC_SERVER, registers_id, &register_object),
      S_OK);
  auto* device = static_cast<fwu::IDeviceAccess*>(device_object);
  auto* registers = static_cast<fwu::IRegisterAccess*>(register_object);

  ASSERT_NO_FATAL_FAILURE(EraseThroughComponent(device, registers, folder, log, 0x33));

  // The same DLL loaded by path, without the registry, hands out the same objects.
  HMODULE module = LoadLibraryW(
      (fwu::testing::RunningExecutable().parent_path() / ".." / "bin" / "fwsim.dll").c_str());
  ASSERT_NE(module, nullptr);
  using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  auto get_class_object = reinterpret_cast<GetClassObject>(Export(module, "DllGetClassObject"));
  ASSERT_NE(get_class_object, nullptr);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(get_class_object(class_id, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
  void* created = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, registers_id, &created), S_OK);
  EXPECT_EQ(created, register_object);
  void* refused = nullptr;
  EXPECT_EQ(get_class_object(device_id, IID_IClassFactory, &refused), CLASS_E_CLASSNOTAVAILABLE);
  using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();
  auto can_unload = reinterpret_cast<CanUnloadNow>(Export(module, "DllCanUnloadNow"));
  ASSERT_NE(can_unload, nullptr);
  EXPECT_EQ(can_unload(), S_FALSE);
  CoUninitialize();
}

// As the updater's workers ask: each thread with its own apartment creates IDeviceAccess,
// then IRegisterAccess, all at once. Every thread gets a component of its own, and its
// register interface is that component's.
TEST(ComServerTest, EveryThreadGetsBothInterfacesOfAComponentOfItsOwn) {
  ScratchFolder scratch;
  SetEnvironmentVariableA("FWSIM_DEVICES", MakeDeviceFolder(scratch, "dev0", nullptr).c_str());
  SetEnvironmentVariableA("FWSIM_LOG", nullptr);
  const GUID class_id = ToWindows(fwu::kDeviceAccessClassId);
  const GUID device_id = ToWindows(fwu::kDeviceAccessInterfaceId);
  const GUID registers_id = ToWindows(fwu::kRegisterAccessInterfaceId);

  constexpr int kThreads = 4;
  struct Asked {
    void* device = nullptr;
    void* registers = nullptr;
    void* registers_of_device = nullptr;
    int32_t first_handle = 0;
  };
  std::vector<Asked> asked(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      Asked& a = asked[i];
      if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return;
      if (CoCreateInstance(class_id, nullptr, CLSCTX_INPROC_SERVER, device_id, &a.device) == S_OK &&
          CoCreateInstance(class_id, nullptr, CLSCTX_INPROC_SERVER, registers_id, &a.registers) ==
              S_OK) {
        auto* device = static_cast<fwu::IDeviceAccess*>(a.device);
        device->QueryInterface(fwu::kRegisterAccessInterfaceId, &a.registers_of_device);
        std::vector<uint8_t> records(fwu::kDeviceListLength * fwu::kDeviceRecordSize);
        int32_t handle = 0;
        if (device->QueryDevices(records.data()) != 0 &&
            device->OpenDevice(&handle, 0, fwu::RecordDevicePath(records.data())) != 0) {
          a.first_handle = handle;
          device->CloseDevice(&handle, 0);
        }
      }
      CoUninitialize();
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<void*> devices;
  for (const Asked& a : asked) {
    ASSERT_NE(a.device, nullptr);
    EXPECT_NE(a.registers, nullptr);
    EXPECT_EQ(a.registers, a.registers_of_device);
    EXPECT_EQ(a.first_handle, 1);  // the component's own first handle
    devices.insert(a.device);
  }
  EXPECT_EQ(devices.size(), static_cast<size_t>(kThreads));
}

}  // namespace
}  // namespace fwsim::testing
