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
#include "platform/forwarding_platform.h"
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
// change, diagnostic or key prompt on, and remembers the last line of console text (the
// line a failing step printed, for the summary and the production record); everything else
// is passed on unchanged.
class ProgressClearingPlatform : public ForwardingPlatform {
 public:
  ProgressClearingPlatform(Platform& inner, ProgressDisplay& display)
      : ForwardingPlatform(inner), display_(display) {}

  void WriteNarrow(std::string_view text) override {
    display_.Clear();
    Remember(std::string(text));
    inner().WriteNarrow(text);
  }
  void WriteWide(std::u16string_view text) override;
  void SetConsoleColor(uint16_t attribute) override {
    display_.Clear();
    inner().SetConsoleColor(attribute);
  }
  void WaitForKey() override {
    display_.Clear();
    inner().WaitForKey();
  }
  void WriteError(std::string_view text, uint16_t attribute) override {
    display_.Clear();
    inner().WriteError(text, attribute);
  }

  // The last whole line of console text (UTF-8, without its line end); empty when none.
  const std::string& last_line() const { return last_line_; }
  // Forgets the lines written so far.
  void ForgetLines() {
    last_line_.clear();
    partial_line_.clear();
  }

 private:
  void Remember(const std::string& text);

  ProgressDisplay& display_;
  std::string last_line_;
  std::string partial_line_;
};

}  // namespace fwu
