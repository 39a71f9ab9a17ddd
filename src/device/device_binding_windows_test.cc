// The Windows binding's default: the in-process server that COM knows for the class. The
// recording component's class factory is registered with COM for this process only
// (CoRegisterClassObject), so no registry entry is needed.
#include "platform/windows_headers.h"
//
#include <objbase.h>
#include <unknwn.h>

#include <gtest/gtest.h>

#include <string>

#include "device/device_binding.h"
#include "device/testing/recording_component.h"
#include "platform/fake_platform.h"
#include "platform/text.h"

namespace fwu {
namespace {

using GetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

// Reads the binding's Guid in place as a Windows GUID. This works only while both types have the
// same 16-byte layout, and the result refers to `id` itself, so it must not outlive it.
const GUID& AsGuid(const Guid& id) {
  return reinterpret_cast<const GUID&>(id);
}

class RegisteredServerTest : public ::testing::Test {
 protected:
  void SetUp() override { CoInitialize(nullptr); }
  void TearDown() override {
    // A cookie still at 0 means nothing was registered, as in the test of the unregistered class.
    // Revoking after the other test keeps the two independent of their order, since the
    // registration belongs to the whole process.
    if (cookie_ != 0) CoRevokeClassObject(cookie_);
  }

  // Registers the recording component's class factory for kDeviceAccessClassId.
  void RegisterRecorder() {
    ExecutableLocation folder = SystemPlatform().ExecutableFolder();
    // The component is loaded from the test executable's own folder. The cast from char16_t to
    // wchar_t relies on both being 16 bits wide, as they are on Windows.
    std::wstring path = reinterpret_cast<const wchar_t*>((folder.drive + folder.directory).c_str());
    path += L"" RECORDING_COMPONENT_WFILE;
    HMODULE module = LoadLibraryW(path.c_str());
    ASSERT_NE(module, nullptr);
    auto get_class_object = reinterpret_cast<GetClassObjectFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "DllGetClassObject")));
    ASSERT_NE(get_class_object, nullptr);
    IUnknown* factory = nullptr;
    ASSERT_EQ(get_class_object(AsGuid(kDeviceAccessClassId), IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    // REGCLS_MULTIPLEUSE lets the one factory answer repeated requests for the class, and the
    // cookie written here is what TearDown needs to withdraw it.
    ASSERT_EQ(CoRegisterClassObject(AsGuid(kDeviceAccessClassId), factory, CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &cookie_),
              S_OK);
  }

  FakePlatform platform_;  // FWUPDATER_COMPONENT unset
  DWORD cookie_ = 0;
};

TEST_F(RegisteredServerTest, CoCreateInstanceGivesBothInterfaces) {
  RegisterRecorder();
  DeviceComponent component = CreateDeviceComponent(platform_, platform_);
  ASSERT_NE(component.access, nullptr) << platform_.console;
  ASSERT_NE(component.registers, nullptr);
  EXPECT_EQ(platform_.console, "");

  int32_t handle = 0;
  EXPECT_EQ(component.access->OpenDevice(&handle, 0, "dev"), 109);
  // The handle and the register value are the recorder's own constants, so matching them shows
  // that the calls through both interfaces reached that component.
  EXPECT_EQ(handle, testing::kRecordedHandle);
  uint8_t value = 0;
  EXPECT_EQ(component.registers->AccessRegister(&handle, 0, kDirectionRead, 0xEB, 1, &value), 205);
  EXPECT_EQ(value, testing::kRecordedRegisterValue);
}

TEST_F(RegisteredServerTest, UnregisteredClassGivesOneClearLine) {
  IUnknown* found = nullptr;
  // Asks COM directly first: on a system where the class does resolve, the expected message could
  // not appear, so the test is skipped. The successful lookup handed over a reference, which is
  // released before leaving.
  if (SUCCEEDED(CoGetClassObject(AsGuid(kDeviceAccessClassId), CLSCTX_INPROC_SERVER, nullptr,
                                 IID_IClassFactory, reinterpret_cast<void**>(&found)))) {
    found->Release();
    GTEST_SKIP() << "a device access server is registered on this system";
  }
  DeviceComponent component = CreateDeviceComponent(platform_, platform_);
  EXPECT_EQ(component.access, nullptr);
  EXPECT_EQ(component.registers, nullptr);
  EXPECT_EQ(platform_.console,
            "Device access component not available: class "
            "{7FFBC274-038A-4072-BDF2-0A132B40CE13} is not registered\n");
}

// A device or a pipe named by FWUPDATER_COMPONENT is refused before LoadLibraryW.
TEST(ModuleBindingTest, WhatIsNoDiskFileIsRefused) {
  // The first name is a bare device name, the second the same device as a path, \\.\NUL once the
  // escapes are resolved. Each pass has its own platform, so the console holds the line of that
  // name alone.
  for (const char16_t* name : {u"NUL", u"\\\\.\\NUL"}) {
    FakePlatform platform;
    platform.environment[u"FWUPDATER_COMPONENT"] = name;
    DeviceComponent component = CreateDeviceComponent(platform, platform);
    EXPECT_EQ(component.access, nullptr);
    EXPECT_EQ(platform.console, "Device access component not available: cannot load " +
                                    Utf8FromUtf16(name) + ": it is not a regular file\n");
  }
}

}  // namespace
}  // namespace fwu
