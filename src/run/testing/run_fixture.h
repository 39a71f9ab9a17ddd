// Test support for the schedulers: a whole run over virtual devices in process, wired as the
// entry point wires it (settings read once, the run's services, the progress line, the
// production log, the run's own component and its device watcher), with the fake platform
// as the operating system and the console. Workers of --parallel call the platform from
// their own threads, so it is reached through a SerializedPlatform.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fake_platform.h"
#include "platform/forwarding_platform.h"
#include "run/device_watcher.h"
#include "run/interrupt_hold.h"
#include "run/options.h"
#include "run/production_log.h"
#include "run/progress.h"
#include "run/run_settings.h"
#include "run/schedulers.h"
#include "run/serial_allocator.h"
#include "run/testing/family_three_image.h"
#include "tests/support/sleeping_platform.h"
#include "tests/support/virtual_devices.h"

namespace fwu::testing {

// Passes every call on to `inner`, one call at a time, so that a fake that is not made for
// threads can serve workers at once. A device lock is given back under the same rule.
// Recursive: what a fake's on_sleep does may call the platform again.
class SerializedPlatform final : public ForwardingPlatform {
 public:
  explicit SerializedPlatform(Platform& inner) : ForwardingPlatform(inner) {}

 private:
  // The inner platform's `method`, called while no other thread calls it.
  template <typename Method, typename... Args>
  auto Locked(Method method, Args&&... args) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return (inner().*method)(std::forward<Args>(args)...);
  }

 public:
  bool InitializeApplication() override { return Locked(&Platform::InitializeApplication); }
  void Trace(std::u16string_view text) override { Locked(&Platform::Trace, text); }
  ExecutableLocation ExecutableFolder() override { return Locked(&Platform::ExecutableFolder); }
  bool PathExists(std::u16string_view path) override { return Locked(&Platform::PathExists, path); }
  std::unique_ptr<ReadableFile> OpenForRead(std::u16string_view path) override {
    return Locked(&Platform::OpenForRead, path);
  }
  std::u16string ReadProblem(std::u16string_view path) override {
    return Locked(&Platform::ReadProblem, path);
  }
  std::u16string FullPath(std::u16string_view path) override {
    return Locked(&Platform::FullPath, path);
  }
  size_t GetProfileString(std::u16string_view path, std::u16string_view section,
                          std::u16string_view key, std::u16string_view default_text,
                          char16_t* buffer, size_t capacity) override {
    return Locked(&Platform::GetProfileString, path, section, key, default_text, buffer, capacity);
  }
  std::string ToAnsiCodePage(std::u16string_view text) override {
    return Locked(&Platform::ToAnsiCodePage, text);
  }
  std::optional<std::u16string> GetEnvironment(std::u16string_view name) override {
    return Locked(&Platform::GetEnvironment, name);
  }
  ClockTime Now() override { return Locked(&Platform::Now); }
  Uuid NewUuid() override { return Locked(&Platform::NewUuid); }
  void SleepMs(uint32_t milliseconds) override { Locked(&Platform::SleepMs, milliseconds); }
  void WaitForKey() override { Locked(&Platform::WaitForKey); }
  std::unique_ptr<AppendFile> OpenForAppend(std::u16string_view path, std::string* error) override {
    std::unique_ptr<AppendFile> file = Locked(&Platform::OpenForAppend, path, error);
    if (file == nullptr) return nullptr;
    return std::make_unique<SerializedAppendFile>(mutex_, std::move(file));
  }
  ClockTime UtcNow() override { return Locked(&Platform::UtcNow); }
  uint64_t MonotonicMs() override { return Locked(&Platform::MonotonicMs); }
  std::string HostName() override { return Locked(&Platform::HostName); }
  std::unique_ptr<DeviceLock> LockDevice(std::string_view device_path,
                                         std::string* error) override {
    std::unique_ptr<DeviceLock> lock = Locked(&Platform::LockDevice, device_path, error);
    if (lock == nullptr) return nullptr;
    return std::make_unique<SerializedLock>(mutex_, std::move(lock));
  }
  void SetInterruptMode(InterruptMode mode) override { Locked(&Platform::SetInterruptMode, mode); }
  bool Interrupted() override { return Locked(&Platform::Interrupted); }
  bool Closing() override { return Locked(&Platform::Closing); }
  CommandOutcome RunCommand(
      std::u16string_view command_line,
      const std::vector<std::pair<std::u16string, std::u16string>>& environment,
      uint32_t timeout_ms) override {
    return Locked(&Platform::RunCommand, command_line, environment, timeout_ms);
  }
  std::string DeviceKey(std::string_view device_path) override {
    return Locked(&Platform::DeviceKey, device_path);
  }

 private:
  class SerializedAppendFile final : public AppendFile {
   public:
    SerializedAppendFile(std::recursive_mutex& mutex, std::unique_ptr<AppendFile> inner)
        : mutex_(mutex), inner_(std::move(inner)) {}
    bool Append(std::string_view bytes, std::string* error) override {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      return inner_->Append(bytes, error);
    }
    std::optional<std::string> Identity() override {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      return inner_->Identity();
    }

   private:
    std::recursive_mutex& mutex_;
    std::unique_ptr<AppendFile> inner_;
  };

  class SerializedLock final : public DeviceLock {
   public:
    SerializedLock(std::recursive_mutex& mutex, std::unique_ptr<DeviceLock> inner)
        : mutex_(mutex), inner_(std::move(inner)) {}
    ~SerializedLock() override {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      inner_.reset();
    }

   private:
    std::recursive_mutex& mutex_;
    std::unique_ptr<DeviceLock> inner_;
  };

  std::recursive_mutex mutex_;
};

// DefaultCIS.ini and KALMORECIS.ini of run mode 1 with no serial number of its own (so that
// --all and --station may run), and the image the virtual devices take.
inline void AddRunFiles(FakePlatform& platform) {
  platform.AddExeFile(u"DefaultCIS.ini", "[CIS_Setting]\nReadINIFile=0x1\n");
  platform.AddExeFile(u"KALMORECIS.ini", "[CIS_Setting]\nUSB_VID=0x1234\nUSB_PID=0x5678\n");
  platform.AddExeFile(u"QB342.bin", FamilyThreeImage());
}

// `device_count` virtual devices and a run over them; Run hands one scheduler what the
// entry point would.
class SchedulerFixture {
 public:
  explicit SchedulerFixture(int device_count) : devices(device_count), platform(devices.clock) {
    AddRunFiles(platform);
  }

  // The scheduler's exit status for the options `words` (after the program name).
  int Run(int (*scheduler)(RunContext&), const std::vector<std::u16string>& words) {
    std::vector<std::u16string> args = {u"fwupdater"};
    args.insert(args.end(), words.begin(), words.end());
    const ParsedOptions parsed = ParseOptions(args);
    EXPECT_EQ(parsed.error, "");
    const LoadedSettings loaded = LoadRunSettings(system, platform, parsed.options);
    EXPECT_TRUE(loaded.ready) << platform.console;
    if (!loaded.ready) return -1;

    ProductionLog log;
    EXPECT_TRUE(log.Open(system, platform, parsed.options.log_file));
    InterruptHold interrupts(system);
    SerialAllocator serials(system);
    JobServices services{system, interrupts, serials};
    ProgressDisplay progress(system, platform, false);
    const ComponentFactory factory = devices.Factory();
    const DeviceComponent component = factory(system, platform);
    DeviceWatcher watcher(component.access);
    watcher.Look();
    RunContext run{loaded.settings,
                   services,
                   platform,
                   progress,
                   log,
                   factory,
                   {component.access, component.registers, 0},
                   watcher};
    return scheduler(run);
  }

  // The production records of a run with "--log" kLog, one line each, in their order.
  // The verdicts' records, and apart from them those with which updates began.
  std::vector<std::string> Records() const { return RecordsWhere(false); }
  std::vector<std::string> StartedRecords() const { return RecordsWhere(true); }
  std::vector<std::string> RecordsWhere(bool started) const {
    std::vector<std::string> records;
    for (const std::string& line : platform.appends) {
      if ((line.find("\"result\":\"started\"") != std::string::npos) == started) {
        records.push_back(line);
      }
    }
    return records;
  }

  // Whether device `index` holds the image.
  bool Updated(int index) const {
    return devices.Flash(index) == ProgrammedFlash(FamilyThreeImage());
  }
  // Whether device `index` was never written.
  bool Untouched(int index) const {
    return devices.Flash(index).empty() && devices.Cis(index).empty();
  }

  static constexpr char16_t kLog[] = u"/logs/production.jsonl";

  VirtualDevices devices;
  SleepingPlatform platform;
  SerializedPlatform system{platform};
};

}  // namespace fwu::testing
