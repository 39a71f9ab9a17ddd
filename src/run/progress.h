// The progress line: one line on standard error, rewritten in place while devices are being
// erased, blank-checked, programmed and verified, with each device's step, its chunk count
// and the time since the first step began. It is shown only on a terminal, and it is
// cleared before any other text reaches the console and when the download ends, so the
// terminal shows exactly the console text plus the program's own diagnostics.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "firmware/download_progress.h"
#include "platform/platform.h"

namespace fwu {

class ProgressDisplay {
 public:
  // Shows nothing at all unless `enabled`.
  ProgressDisplay(Platform& platform, bool enabled);

  // Device `device` (its number in the list) reached `done` of `total` in `step`.
  void Update(int device, DownloadStep step, uint32_t done, uint32_t total);
  // Device `device` left the download; the line is cleared when no device is left.
  void Finish(int device);
  // Erases the line from the terminal, if one is shown; the next Update draws it again.
  void Clear();

  // The line's text for the given state, without "\r": pure, for tests.
  struct Entry {
    DownloadStep step;
    uint32_t done;
    uint32_t total;
  };
  static std::string Render(const std::map<int, Entry>& devices, uint64_t elapsed_ms);

 private:
  void ClearLocked();

  Platform& platform_;
  const bool enabled_;
  std::mutex mutex_;
  std::map<int, Entry> devices_;
  uint64_t start_ms_ = 0;
  size_t shown_width_ = 0;  // characters of the line on the terminal; 0: none shown
};

// The download observer of one device, feeding the shared display.
class DeviceProgress : public DownloadProgress {
 public:
  DeviceProgress(ProgressDisplay& display, int device) : display_(display), device_(device) {}
  ~DeviceProgress() override { display_.Finish(device_); }
  void OnProgress(DownloadStep step, uint32_t done, uint32_t total) override {
    display_.Update(device_, step, done, total);
  }

 private:
  ProgressDisplay& display_;
  int device_;
};

// A Platform that clears the progress line before it passes any console text, colour
// change, diagnostic or key prompt on to the platform it wraps; everything else is passed
// on unchanged.
class ProgressClearingPlatform : public Platform {
 public:
  ProgressClearingPlatform(Platform& inner, ProgressDisplay& display)
      : inner_(inner), display_(display) {}

  bool InitializeApplication() override { return inner_.InitializeApplication(); }
  void WriteNarrow(std::string_view text) override {
    display_.Clear();
    inner_.WriteNarrow(text);
  }
  void WriteWide(std::u16string_view text) override {
    display_.Clear();
    inner_.WriteWide(text);
  }
  void SetConsoleColor(uint16_t attribute) override {
    display_.Clear();
    inner_.SetConsoleColor(attribute);
  }
  void Trace(std::u16string_view text) override { inner_.Trace(text); }
  ExecutableLocation ExecutableFolder() override { return inner_.ExecutableFolder(); }
  bool PathExists(std::u16string_view path) override { return inner_.PathExists(path); }
  std::unique_ptr<ReadableFile> OpenForRead(std::u16string_view path) override {
    return inner_.OpenForRead(path);
  }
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
  LocalTime Now() override { return inner_.Now(); }
  Uuid NewUuid() override { return inner_.NewUuid(); }
  void SleepMs(uint32_t milliseconds) override { inner_.SleepMs(milliseconds); }
  void WaitForKey() override {
    display_.Clear();
    inner_.WaitForKey();
  }
  void WriteError(std::string_view text, uint16_t attribute) override {
    display_.Clear();
    inner_.WriteError(text, attribute);
  }
  bool ErrorIsTerminal() override { return inner_.ErrorIsTerminal(); }
  std::unique_ptr<AppendFile> OpenForAppend(std::u16string_view path, std::string* error) override {
    return inner_.OpenForAppend(path, error);
  }
  LocalTime UtcNow() override { return inner_.UtcNow(); }
  uint64_t MonotonicMs() override { return inner_.MonotonicMs(); }
  std::string HostName() override { return inner_.HostName(); }
  std::unique_ptr<DeviceLock> LockDevice(std::u16string_view device_path,
                                         std::string* error) override {
    return inner_.LockDevice(device_path, error);
  }
  void SetInterruptMode(InterruptMode mode) override { inner_.SetInterruptMode(mode); }
  bool Interrupted() override { return inner_.Interrupted(); }

 private:
  Platform& inner_;
  ProgressDisplay& display_;
};

}  // namespace fwu
