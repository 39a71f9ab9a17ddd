// A Platform that passes every call on to another one: the base of decorators that change
// a few calls and must pass the rest through unchanged. Every method of Platform is
// forwarded here, in one place, so that a decorator never falls back on a default body.
#pragma once

#include "platform/platform.h"

namespace fwu {

class ForwardingPlatform : public Platform {
 public:
  // The wrapped platform is not owned and must outlive this object.
  explicit ForwardingPlatform(Platform& inner) : inner_(inner) {}

  bool InitializeApplication() override { return inner_.InitializeApplication(); }
  void Trace(std::u16string_view text) override { inner_.Trace(text); }
  ExecutableLocation ExecutableFolder() override { return inner_.ExecutableFolder(); }
  bool PathExists(std::u16string_view path) override { return inner_.PathExists(path); }
  std::unique_ptr<ReadableFile> OpenForRead(std::u16string_view path) override {
    return inner_.OpenForRead(path);
  }
  std::u16string ReadProblem(std::u16string_view path) override { return inner_.ReadProblem(path); }
  std::u16string FullPath(std::u16string_view path) override { return inner_.FullPath(path); }
  size_t GetProfileString(std::u16string_view path, std::u16string_view section,
                          std::u16string_view key, std::u16string_view default_text,
                          char16_t* buffer, size_t capacity) override {
    return inner_.GetProfileString(path, section, key, default_text, buffer, capacity);
  }
  std::string ToAnsiCodePage(std::u16string_view text) override {
    return inner_.ToAnsiCodePage(text);
  }
  std::optional<std::u16string> GetEnvironment(std::u16string_view name) override {
    return inner_.GetEnvironment(name);
  }
  ClockTime Now() override { return inner_.Now(); }
  Uuid NewUuid() override { return inner_.NewUuid(); }
  void SleepMs(uint32_t milliseconds) override { inner_.SleepMs(milliseconds); }
  void WaitForKey() override { inner_.WaitForKey(); }
  std::unique_ptr<AppendFile> OpenForAppend(std::u16string_view path, std::string* error) override {
    return inner_.OpenForAppend(path, error);
  }
  ClockTime UtcNow() override { return inner_.UtcNow(); }
  uint64_t MonotonicMs() override { return inner_.MonotonicMs(); }
  std::string HostName() override { return inner_.HostName(); }
  std::unique_ptr<DeviceLock> LockDevice(std::string_view device_path,
                                         std::string* error) override {
    return inner_.LockDevice(device_path, error);
  }
  void SetInterruptMode(InterruptMode mode) override { inner_.SetInterruptMode(mode); }
  bool Interrupted() override { return inner_.Interrupted(); }
  CommandOutcome RunCommand(
      std::u16string_view command_line,
      const std::vector<std::pair<std::u16string, std::u16string>>& environment,
      uint32_t timeout_ms) override {
    return inner_.RunCommand(command_line, environment, timeout_ms);
  }
  std::string DeviceKey(std::string_view device_path) override {
    return inner_.DeviceKey(device_path);
  }
  bool Closing() override { return inner_.Closing(); }
  bool IssueStamp(const StampRule& next, std::string* issued, std::string* error) override {
    return inner_.IssueStamp(next, issued, error);
  }
  bool OwnsConsoleWindow() override { return inner_.OwnsConsoleWindow(); }
  std::optional<std::string> FileIdentity(std::u16string_view path) override {
    return inner_.FileIdentity(path);
  }
  bool RemoveFile(std::u16string_view path) override { return inner_.RemoveFile(path); }

 protected:
  // Calls made through this skip the decorator's own overrides.
  Platform& inner() { return inner_; }

 private:
  // A reference member cannot be reseated, so the class has no usable copy assignment.
  Platform& inner_;
};

}  // namespace fwu
