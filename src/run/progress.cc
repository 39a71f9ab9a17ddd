#include "run/progress.h"

#include "platform/text.h"
#include "run/stages.h"
#include "run/summary.h"

namespace fwu {

const char* StepName(DownloadStep step) {
  return RowOf(StageOfStep(step)).board_word;
}

// Counts bytes. "abcdef" at width 5 becomes "ab..."; at 3 or less there is no room for text beside
// the dots, so it is cut plainly.
std::string FitToWidth(const std::string& text, size_t width) {
  if (text.size() <= width) return text;
  if (width <= 3) return text.substr(0, width);
  return text.substr(0, width - 3) + "...";
}

ProgressDisplay::ProgressDisplay(Platform& clock, Console& console, bool enabled)
    : clock_(clock), console_(console), enabled_(enabled) {}

std::string ProgressDisplay::Render(const std::map<int, Entry>& devices, uint64_t elapsed_ms) {
  std::string line = "fwupdater: ";
  const bool several = devices.size() > 1;
  for (const auto& [device, entry] : devices) {
    if (several) line += Format("device %d ", device);
    line += StepName(entry.step);
    // Erasing shows no counts, only the running time.
    if (entry.step != DownloadStep::kErasing) {
      line += Format(" %u of %u", entry.done, entry.total);
    }
    line += several ? "; " : ", ";
  }
  line += SecondsText(elapsed_ms);
  return line;
}

void ProgressDisplay::Update(int device, DownloadStep step, uint32_t done, uint32_t total) {
  if (!enabled_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // Time counts from the first update after the map was empty, so devices running together share
  // one clock.
  if (devices_.empty()) start_ms_ = clock_.MonotonicMs();
  devices_[device] = Entry{step, done, total};
  std::string line = Render(devices_, clock_.MonotonicMs() - start_ms_);
  // Never as wide as the terminal: a line that wraps cannot be rewritten in place.
  const int columns = console_.ErrorColumns();
  // 80 columns leave 79 for text; a width of 1 or less leaves the line uncut.
  if (columns > 1) line = FitToWidth(line, static_cast<size_t>(columns - 1));
  // The same text again (a poll of the erase wait within one tenth of a second) is not
  // written again.
  if (line == last_line_ && shown_width_ > 0) return;
  last_line_ = line;
  const size_t width = line.size();
  // Blanks over what is left of a longer line shown before.
  if (width < shown_width_) line.append(shown_width_ - width, ' ');
  console_.WriteError("\r" + line, 0);
  // Keeps the larger width: after 40 characters, a line of 35 is padded by 5 and the width stays
  // 40.
  shown_width_ = width > shown_width_ ? width : shown_width_;
}

// While other devices remain, the old line stays until the next Update redraws it without this
// one.
void ProgressDisplay::Finish(int device) {
  if (!enabled_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  devices_.erase(device);
  if (devices_.empty()) ClearLocked();
}

void ProgressDisplay::Clear() {
  if (!enabled_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  ClearLocked();
}

// The lock is held during write, even when the display is disabled, so write must not call
// ClearAndWrite again: the mutex is not recursive.
void ProgressDisplay::ClearAndWrite(const std::function<void()>& write) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (enabled_) ClearLocked();
  write();
}

void ProgressDisplay::ClearLocked() {
  if (shown_width_ == 0) return;
  std::string blank(shown_width_ + 2, ' ');
  blank.front() = '\r';
  blank.back() = '\r';
  console_.WriteError(blank, 0);
  // Zero also makes the next Update draw its line even if the text equals last_line_.
  shown_width_ = 0;
}

}  // namespace fwu
