// What a station's operator sees of its slots: on a terminal, a board at the end of
// standard error, redrawn in place (a header with the station's name, the counts passed
// and failed, the elapsed time and passes per hour, then one line per device slot, or short
// tiles several to a row where the terminal has fewer rows than slots); when
// standard error is not a terminal, one "fwupdater: [N] STATE" line per change of a slot.
// PASS is green and FAIL red, so the verdict reads at a glance in any language.
//
// The board hears the devices' events from their workers; it draws only when its owner
// calls Draw, on the thread that writes the console.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/platform.h"
#include "run/device_events.h"

namespace fwu {

class StationBoard : public DeviceEvents {
 public:
  // `console` is the run's console; `terminal` whether the board is drawn in place.
  StationBoard(Platform& clock, Console& console, std::string station, bool terminal);

  void OnStarted(const DeviceSlot& slot) override;
  void OnStage(const DeviceSlot& slot, UpdateStage stage) override;
  void OnProgress(const DeviceSlot& slot, DownloadStep step, uint32_t done,
                  uint32_t total) override;
  void OnVerdict(const DeviceSlot& slot, const DeviceOutcome& outcome) override;

  // A device was attached and waits for its worker, or was removed: its slot shows
  // "waiting" ("empty" for a port of the ports file).
  void Waiting(const DeviceSlot& slot);
  // A port of the ports file at `position` (1 is the first), shown by `label` and "empty"
  // from the start.
  void DeclarePort(int position, const std::string& label);
  // After its verdict: a device still attached shows "remove" beside the verdict until it
  // is removed; one that is gone already (pulled during its update) shows its failure as
  // "FAIL <stage> removed", and the slot is free.
  void Settled(const DeviceSlot& slot, bool attached);
  // The station takes no more devices and waits for `updates` still running: the header
  // says so (0: it no longer does).
  void Stopping(size_t updates);

  // On a terminal: draws the board when it changed, or when `tick` (the elapsed time moved
  // on). Otherwise: writes the lines of the changes since the last call.
  void Draw(bool tick);

  // The board's lines as they would be drawn, `columns` wide and at most `rows` high with a
  // row to spare (0: no limit): a line per slot, or where that is too many short tiles
  // several to a row; the header always first. Pure, for tests and Draw.
  std::vector<Console::StatusLine> Lines(int columns, int rows);

  // One line of the station's own ("fwupdater: ..."), written between two draws of the
  // board so that the two never mix.
  void Note(const std::string& line, uint16_t attribute);

  // The station ends: on a terminal the board's last state stays as ordinary lines, a line
  // per slot, for the closing summary to follow.
  void Finish();

  int passed() const { return passed_; }
  int failed() const { return failed_; }

 private:
  struct Slot {
    std::string path;
    std::string state;   // "waiting", "updating erasing", "PASS 2026...", "FAIL erase", "busy"
    std::string detail;  // what changes within a state: "12/40", "3.1 s remove"
    uint16_t attribute = 0;
    uint64_t started_ms = 0;
    // Being updated: the seconds since the start follow the detail, read at every draw, so
    // that they move on whatever the device does.
    bool updating = false;
    std::string label;  // a port's, shown instead of its place
  };
  // Where a slot is shown: its port's place, else its number.
  static int Place(const DeviceSlot& slot);
  // "[3] " or, for a port, "[P03] ".
  static std::string Front(int place, const Slot& slot);
  void Set(const DeviceSlot& slot, std::string state, std::string detail, uint16_t attribute);
  std::string Seconds(const Slot& slot) const;
  std::string Header(size_t width) const;
  std::string SlotLine(int number, const Slot& slot, size_t width) const;
  std::string SlotTile(int number, const Slot& slot) const;

  Platform& clock_;
  Console& console_;
  const std::string station_;
  const bool terminal_;
  const uint64_t start_ms_;
  std::mutex mutex_;
  std::map<int, Slot> slots_;
  std::vector<Console::StatusLine> changes_;  // plain lines not yet written
  bool changed_ = true;
  size_t stopping_updates_ = 0;
  bool stopping_ = false;
  int passed_ = 0;
  int failed_ = 0;
};

// The word of a stage while a device is in it, as the board shows it.
const char* StageWord(UpdateStage stage);

}  // namespace fwu
