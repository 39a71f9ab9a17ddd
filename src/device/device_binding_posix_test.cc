// The POSIX binding: its default, libfwsim.so beside the executable, and what it refuses to load.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "device/device_binding.h"
#include "device/testing/recording_component.h"
#include "platform/fake_platform.h"
#include "platform/testing/fifo_wait_limit.h"
#include "platform/text.h"
#include "tests/support/scratch_folder.h"

namespace fwu {
namespace {

namespace fs = std::filesystem;

class DefaultModuleTest : public ::testing::Test {
 protected:
  void SetUp() override { platform_.location = {u"", Utf16FromUtf8(folder_.string() + "/")}; }

  FakePlatform platform_;
  testing::ScratchFolder scratch_{"fwu-binding"};
  fs::path folder_ = scratch_.path();
};

TEST_F(DefaultModuleTest, LoadsLibfwsimBesideTheExecutable) {
  ExecutableLocation tests = SystemPlatform().ExecutableFolder();
  fs::copy_file(Utf8FromUtf16(tests.directory) + RECORDING_COMPONENT_FILE, folder_ / "libfwsim.so");
  platform_.environment[u"FWUPDATER_COMPONENT"] = u"";  // empty counts as unset

  DeviceComponent component = CreateDeviceComponent(platform_, platform_);
  ASSERT_NE(component.access, nullptr) << platform_.console;
  ASSERT_NE(component.registers, nullptr);
  void* log = nullptr;
  component.access->QueryInterface(testing::kRecordingLogId, &log);
  ASSERT_NE(log, nullptr);
  // A copy of its own, so its log holds just this binding.
  EXPECT_STREQ(static_cast<testing::IRecordingLog*>(log)->Text(),
               "create IDeviceAccess\ncreate IRegisterAccess\n");
  EXPECT_EQ(platform_.console, "");
}

TEST_F(DefaultModuleTest, MissingLibfwsimNamesTheFileAndTheReason) {
  DeviceComponent component = CreateDeviceComponent(platform_, platform_);
  EXPECT_EQ(component.access, nullptr);
  EXPECT_EQ(component.registers, nullptr);
  EXPECT_EQ(platform_.console, "Device access component not available: cannot load " +
                                   folder_.string() +
                                   "/libfwsim.so: cannot open shared object file: No such file "
                                   "or directory\n");
}

// What is at FWUPDATER_COMPONENT but is no regular file is refused before dlopen, which
// would wait for ever for a writer to a FIFO.
TEST_F(DefaultModuleTest, WhatIsNoRegularFileIsRefusedWithoutWaiting) {
  testing::Fifo fifo((folder_ / "component.so").string());
  ASSERT_TRUE(fifo.made());
  fs::create_directories(folder_ / "folder.so");
  for (const std::string& path :
       {fifo.path(), (folder_ / "folder.so").string(), std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    platform_.console.clear();
    platform_.environment[u"FWUPDATER_COMPONENT"] = Utf16FromUtf8(path);
    testing::FifoWaitLimit limit(fifo.path(), std::chrono::seconds(10));
    DeviceComponent component = CreateDeviceComponent(platform_, platform_);
    EXPECT_FALSE(limit.Exceeded()) << "waited on the FIFO";
    EXPECT_EQ(component.access, nullptr);
    EXPECT_EQ(component.registers, nullptr);
    EXPECT_EQ(platform_.console, "Device access component not available: cannot load " + path +
                                     ": it is not a regular file\n");
  }
}

}  // namespace
}  // namespace fwu
