#include "run/station_board.h"

#include "platform/text.h"
#include "run/console_palette.h"
#include "run/progress.h"

namespace fwu {

const char* StageWord(UpdateStage stage) {
  switch (stage) {
    case UpdateStage::kOpen:
      return "opening";
    case UpdateStage::kChipCheck:
    case UpdateStage::kImageCheck:
    case UpdateStage::kFlashType:
      return "checking";
    case UpdateStage::kCisBackup:
      return "reading-cis";
    case UpdateStage::kErase:
      return StepName(DownloadStep::kErasing);
    case UpdateStage::kBlankCheck:
      return StepName(DownloadStep::kBlankChecking);
    case UpdateStage::kProgram:
      return StepName(DownloadStep::kProgramming);
    case UpdateStage::kVerify:
      return StepName(DownloadStep::kVerifying);
    case UpdateStage::kCisWrite:
      return "writing-cis";
    default:
      return "starting";
  }
}

StationBoard::StationBoard(Platform& clock, Console& console, std::string station, bool terminal)
    : clock_(clock),
      console_(console),
      station_(std::move(station)),
      terminal_(terminal),
      start_ms_(clock.MonotonicMs()) {}

void StationBoard::Set(const DeviceSlot& slot, std::string state, std::string detail,
                       uint16_t attribute) {
  Slot& s = slots_[slot.number];
  s.path = slot.path;
  // Progress within a step changes the board but is no change worth a line of its own.
  const bool new_state = state != s.state;
  s.state = std::move(state);
  s.detail = std::move(detail);
  s.attribute = attribute;
  changed_ = true;
  if (!terminal_ && new_state) {
    changes_.push_back({Format("fwupdater: [%d] ", slot.number) + s.state, attribute});
  }
}

void StationBoard::Waiting(const DeviceSlot& slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  slots_[slot.number].updating = false;
  Set(slot, "waiting", "", 0);
}

void StationBoard::Settled(const DeviceSlot& slot, bool attached) {
  std::lock_guard<std::mutex> lock(mutex_);
  Slot& s = slots_[slot.number];
  if (s.state == "busy" || s.state == "waiting") return;
  const bool failed = s.state.rfind("FAIL ", 0) == 0;
  if (attached) {
    Set(slot, s.state, s.detail.empty() ? "remove" : s.detail + " remove", s.attribute);
  } else if (failed) {
    Set(slot, s.state + " removed", s.detail, s.attribute);
  } else {
    Set(slot, "waiting", "", 0);
  }
}

void StationBoard::Stopping(size_t updates) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_ && stopping_updates_ == updates) return;
  const bool first = !stopping_;
  stopping_ = true;
  stopping_updates_ = updates;
  changed_ = true;
  if (!terminal_ && first && updates > 0) {
    changes_.push_back({Format("fwupdater: stopping: %u update%s to finish",
                               static_cast<unsigned>(updates), updates == 1 ? "" : "s"),
                        0});
  }
}

void StationBoard::OnStarted(const DeviceSlot& slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  Slot& s = slots_[slot.number];
  s.started_ms = clock_.MonotonicMs();
  s.updating = true;
  Set(slot, "updating starting", "", 0);
}

void StationBoard::OnStage(const DeviceSlot& slot, UpdateStage stage) {
  std::lock_guard<std::mutex> lock(mutex_);
  Set(slot, std::string("updating ") + StageWord(stage), "", 0);
}

void StationBoard::OnProgress(const DeviceSlot& slot, DownloadStep, uint32_t done, uint32_t total) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Slot& s = slots_[slot.number];
  Set(slot, s.state, total > 1 ? Format("%u/%u", done, total) : std::string(), 0);
}

void StationBoard::OnVerdict(const DeviceSlot& slot, const DeviceOutcome& outcome) {
  std::lock_guard<std::mutex> lock(mutex_);
  Slot& s = slots_[slot.number];
  s.updating = false;
  if (outcome.stage == UpdateStage::kBusy) {
    Set(slot, "busy", "", 0);
    return;
  }
  if (Succeeded(outcome.stage)) {
    ++passed_;
    Set(slot, VerdictText(outcome), Seconds(s), palette::kSummarySuccess);
  } else {
    ++failed_;
    Set(slot, VerdictText(outcome), "", palette::kSummaryFailure);
  }
}

std::string StationBoard::Seconds(const Slot& slot) const {
  return SecondsText(clock_.MonotonicMs() - slot.started_ms);
}

std::vector<Console::StatusLine> StationBoard::Lines(int columns) {
  const uint64_t elapsed = clock_.MonotonicMs() - start_ms_;
  const int units = passed_ + failed_;
  const std::string per_hour =
      elapsed >= 1000 ? Format("%llu", static_cast<unsigned long long>(
                                           static_cast<uint64_t>(units) * 3600000 / elapsed))
                      : std::string("-");
  std::vector<Console::StatusLine> lines;
  const std::string clock =
      Format("%02llu:%02llu:%02llu", static_cast<unsigned long long>(elapsed / 3600000),
             static_cast<unsigned long long>(elapsed / 60000 % 60),
             static_cast<unsigned long long>(elapsed / 1000 % 60));
  // Stopping, what is left to wait for comes before the counts, so that a narrow terminal
  // still shows it.
  std::string header =
      stopping_ ? Format("station %s: stopping: %u update%s to finish, %d passed, %d failed, %s",
                         station_.c_str(), static_cast<unsigned>(stopping_updates_),
                         stopping_updates_ == 1 ? "" : "s", passed_, failed_, clock.c_str())
                : Format("station %s: %d passed, %d failed, %s, %s units/h", station_.c_str(),
                         passed_, failed_, clock.c_str(), per_hour.c_str());
  const size_t width = columns > 1 ? static_cast<size_t>(columns - 1) : std::string::npos;
  lines.push_back({FitToWidth(header, width), 0});
  for (const auto& [number, slot] : slots_) {
    const std::string front = Format("[%d] ", number);
    std::string detail = slot.detail;
    if (slot.updating) {
      if (!detail.empty()) detail += ' ';
      detail += Seconds(slot);
    }
    const std::string state = detail.empty() ? slot.state : slot.state + " " + detail;
    std::string path = slot.path;
    // The path gives way first, from its start: its end names the port.
    if (width != std::string::npos) {
      const size_t fixed = front.size() + 1 + state.size();
      const size_t room = width > fixed ? width - fixed : 0;
      if (path.size() > room) path = room > 3 ? "..." + path.substr(path.size() - (room - 3)) : "";
    }
    lines.push_back({FitToWidth(front + path + " " + state, width), slot.attribute});
  }
  return lines;
}

void StationBoard::Draw(bool tick) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!terminal_) {
    for (const Console::StatusLine& line : changes_) {
      console_.WriteError(line.text + "\n", line.attribute);
    }
    changes_.clear();
    return;
  }
  if (!changed_ && !tick) return;
  changed_ = false;
  console_.ShowStatus(Lines(console_.ErrorColumns()));
}

}  // namespace fwu
