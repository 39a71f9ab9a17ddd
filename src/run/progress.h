// The progress line: one line on standard error, rewritten in place while devices are being
// erased, blank-checked, programmed and verified, with each device's step, its chunk count
// and the time since the first step began. It is shown only on a terminal, and it is
// cleared before any other text reaches the console and when the download ends, so the
// terminal shows exactly the console text plus the program's own diagnostics.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "firmware/download_progress.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "run/device_events.h"

namespace fwu {

// The word of a download step as the progress line shows it: "erasing", "blank-checking",
// "programming", "verifying".
const char* StepName(DownloadStep step);

// `text` (ASCII) cut to `width` characters, "..." marking the cut.
std::string FitToWidth(const std::string& text, size_t width);

class ProgressDisplay : public DeviceEvents {
 public:
  // Shows nothing at all unless `enabled`; `clock` times the line, `console` shows it.
  ProgressDisplay(Platform& clock, Console& console, bool enabled);

  void OnProgress(const DeviceSlot& slot, DownloadStep step, uint32_t done,
                  uint32_t total) override {
    Update(slot.number, step, done, total);
  }
  void OnVerdict(const DeviceSlot& slot, const DeviceOutcome&) override { Finish(slot.number); }

  // Device `device` (its number in the list) reached `done` of `total` in `step`.
  void Update(int device, DownloadStep step, uint32_t done, uint32_t total);
  // Device `device` left the download; the line is cleared when no device is left.
  void Finish(int device);
  // Erases the line from the terminal, if one is shown; the next Update draws it again.
  void Clear();
  // Erases the line, if shown, then runs `write` before any Update can draw it again: text
  // written meanwhile by another thread would otherwise land beside the line, and its next
  // update would write over that text.
  void ClearAndWrite(const std::function<void()>& write);

  // The line's text for the given state, without "\r": pure, for tests.
  struct Entry {
    DownloadStep step;
    uint32_t done;
    uint32_t total;
  };
  static std::string Render(const std::map<int, Entry>& devices, uint64_t elapsed_ms);

 private:
  void ClearLocked();

  Platform& clock_;
  Console& console_;
  const bool enabled_;
  std::mutex mutex_;
  std::map<int, Entry> devices_;
  uint64_t start_ms_ = 0;
  size_t shown_width_ = 0;  // characters of the line on the terminal; 0: none shown
  std::string last_line_;   // the text shown last
};

// The run's console on a terminal with a progress line or a status area: clears them
// before it passes any console text, colour change or diagnostic on, so that the terminal
// shows exactly the console text plus the program's own diagnostics; the next update
// draws them again.
class StatusLineConsole : public Console {
 public:
  StatusLineConsole(Console& inner, ProgressDisplay& display) : inner_(inner), display_(display) {}

  void WriteNarrow(std::string_view text) override {
    Pass([&] { inner_.WriteNarrow(text); });
  }
  void WriteWide(std::u16string_view text) override {
    Pass([&] { inner_.WriteWide(text); });
  }
  void SetConsoleColor(uint16_t attribute) override {
    Pass([&] { inner_.SetConsoleColor(attribute); });
  }
  void WriteError(std::string_view text, uint16_t attribute) override {
    Pass([&] { inner_.WriteError(text, attribute); });
  }
  bool OutputFailed() override { return inner_.OutputFailed(); }
  bool ErrorIsTerminal() override { return inner_.ErrorIsTerminal(); }
  int ErrorColumns() override { return inner_.ErrorColumns(); }
  int ErrorRows() override { return inner_.ErrorRows(); }
  void ShowStatus(const std::vector<StatusLine>& lines) override {
    display_.ClearAndWrite([&] {
      inner_.ShowStatus(lines);
      status_shown_ = !lines.empty();
    });
  }
  // The block goes to the console beneath, the line and the area cleared first and held
  // off until the block is written.
  void WriteBlock(const std::function<void(Console&)>& writes) override {
    Pass([&] { writes(inner_); });
  }

 private:
  // Clears the progress line and the status area, if shown, then runs `write`, the line's
  // updates held off until it is done.
  void Pass(const std::function<void()>& write) {
    display_.ClearAndWrite([&] {
      if (status_shown_) {
        inner_.ShowStatus({});
        status_shown_ = false;
      }
      write();
    });
  }

  Console& inner_;
  ProgressDisplay& display_;
  bool status_shown_ = false;  // guarded by the display's lock (ClearAndWrite)
};

}  // namespace fwu
