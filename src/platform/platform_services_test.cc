// The system platform's services for production runs: the device lock, the append-only
// production log, the clocks. Natively and under Wine.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/device_lock_name.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace fwu {
namespace {

std::u16string TempPath(const std::string& name) {
  const char* folder = std::getenv("TMPDIR");
  std::string base = folder != nullptr && *folder != '\0' ? folder : ".";
  return Utf16FromUtf8(base + "/" + name);
}

std::string Contents(const std::u16string& path) {
  std::ifstream in(Utf8FromUtf16(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(DeviceLockNameTest, DependsOnThePathOnly) {
  EXPECT_EQ(DeviceLockName("devices/dev0"), DeviceLockName("devices/dev0"));
  EXPECT_NE(DeviceLockName("devices/dev0"), DeviceLockName("devices/dev1"));
  EXPECT_EQ(DeviceLockName(""), "fwupdater-device-cbf29ce484222325");
  EXPECT_EQ(DeviceLockName("a").size(), 17u + 16u);
}

TEST(DeviceLockTest, OneHolderPerDevicePathAndNoWaitForOthers) {
  Platform& platform = SystemPlatform();
  const std::string path = "test-device-" + std::to_string(std::rand());
  std::string error = "unset";
  std::unique_ptr<DeviceLock> first = platform.LockDevice(path, &error);
  ASSERT_NE(first, nullptr) << error;

  // Another thread (as another process would) is refused at once, with no error.
  error = "unset";
  std::thread([&] {
    EXPECT_EQ(platform.LockDevice(path, &error), nullptr);
    EXPECT_EQ(error, "");
    // A different device is not held up.
    EXPECT_NE(platform.LockDevice(path + "-other", &error), nullptr) << error;
  }).join();

  first.reset();
  std::thread([&] {
    std::unique_ptr<DeviceLock> again = platform.LockDevice(path, &error);
    EXPECT_NE(again, nullptr) << error;
  }).join();
}

TEST(AppendFileTest, AppendsWholeRecordsToTheEnd) {
  Platform& platform = SystemPlatform();
  const std::u16string path = TempPath("append_test.jsonl");
  std::remove(Utf8FromUtf16(path).c_str());
  std::string error;
  for (const char* record : {"{\"a\":1}\n", "{\"b\":2}\n"}) {
    std::unique_ptr<AppendFile> file = platform.OpenForAppend(path, &error);
    ASSERT_NE(file, nullptr) << error;
    EXPECT_TRUE(file->Append(record, &error)) << error;
  }
  EXPECT_EQ(Contents(path), "{\"a\":1}\n{\"b\":2}\n");
  std::remove(Utf8FromUtf16(path).c_str());
}

TEST(AppendFileTest, AFolderIsRefusedWithTheSystemsReason) {
  std::string error;
  EXPECT_EQ(SystemPlatform().OpenForAppend(TempPath(""), &error), nullptr);
  EXPECT_FALSE(error.empty());
}

TEST(ClockTest, UtcAndMonotonicClocksAreSane) {
  Platform& platform = SystemPlatform();
  const LocalTime utc = platform.UtcNow();
  EXPECT_GE(utc.year, 2024);
  EXPECT_LE(utc.milliseconds, 999);
  const uint64_t before = platform.MonotonicMs();
  platform.SleepMs(20);
  EXPECT_GE(platform.MonotonicMs() - before, 15u);
}

}  // namespace
}  // namespace fwu
