// What happens to a device while it is updated, for whoever shows or records it: the
// progress line, the closing summary, the production record and the station's board are
// listeners of these events; the device job only tells them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "firmware/download_progress.h"
#include "run/device_outcome.h"

namespace fwu {

// One device of the run: its number in the list (1 is the first record) and its path; at
// a station with a ports file also the port's label and its place in the file (1 is the
// first), where the board shows it.
struct DeviceSlot {
  int number = 0;
  std::string path;
  std::string port = std::string();
  int position = 0;  // 0: shown by its number
};

class DeviceEvents {
 public:
  virtual ~DeviceEvents() = default;
  // The device's update begins (before its report).
  virtual void OnStarted(const DeviceSlot& slot) { (void)slot; }
  // The update enters `stage` (kChipCheck ... kCisWrite).
  virtual void OnStage(const DeviceSlot& slot, UpdateStage stage) {
    (void)slot;
    (void)stage;
  }
  // The update is about to change the device (its erase): the outcome as far as it is
  // known (stage and failure not yet; serial and UUID those of a valid block the device
  // holds). Not for a dry run.
  virtual void OnWriting(const DeviceSlot& slot, const DeviceOutcome& so_far) {
    (void)slot;
    (void)so_far;
  }
  // `done` of `total` chunks of a download step.
  virtual void OnProgress(const DeviceSlot& slot, DownloadStep step, uint32_t done,
                          uint32_t total) {
    (void)slot;
    (void)step;
    (void)done;
    (void)total;
  }
  // The update ended with `outcome`; the device is released.
  virtual void OnVerdict(const DeviceSlot& slot, const DeviceOutcome& outcome) {
    (void)slot;
    (void)outcome;
  }
};

// Passes every event on to each listener in turn, in the order given.
class EventFanOut : public DeviceEvents {
 public:
  explicit EventFanOut(std::vector<DeviceEvents*> listeners) : listeners_(std::move(listeners)) {}
  void OnStarted(const DeviceSlot& slot) override {
    for (DeviceEvents* l : listeners_) l->OnStarted(slot);
  }
  void OnStage(const DeviceSlot& slot, UpdateStage stage) override {
    for (DeviceEvents* l : listeners_) l->OnStage(slot, stage);
  }
  void OnWriting(const DeviceSlot& slot, const DeviceOutcome& so_far) override {
    for (DeviceEvents* l : listeners_) l->OnWriting(slot, so_far);
  }
  void OnProgress(const DeviceSlot& slot, DownloadStep step, uint32_t done,
                  uint32_t total) override {
    for (DeviceEvents* l : listeners_) l->OnProgress(slot, step, done, total);
  }
  void OnVerdict(const DeviceSlot& slot, const DeviceOutcome& outcome) override {
    for (DeviceEvents* l : listeners_) l->OnVerdict(slot, outcome);
  }

 private:
  std::vector<DeviceEvents*> listeners_;
};

}  // namespace fwu
