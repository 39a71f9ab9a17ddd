// Run control: the update of one device, and what the run around it needs.
//
// A run reads its settings once (run_settings.h), asks the component for the device list
// (device_watcher.h), and hands each device to a job: one `CUpdater`, which reports the
// device's record, opens and locks it, checks the image against the chip, carries the CIS
// block across, downloads the firmware and the block, prints the verdict and releases the
// device on every way out. The job tells what happens to listeners (device_events.h) and
// returns its outcome as a value (device_outcome.h). The schedulers (schedulers.h) decide
// which devices get a job, one after another or at once; the entry point
// (fwupdater_main.h) parses the command line and picks a scheduler.
//
// Within src/run the entry point is over the schedulers and the schedulers over the job:
// nothing the job is made of (settings, events, outcome, the stage table, the log)
// includes the job, the schedulers or the entry point (scripts/check-layers).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/cis_block.h"
#include "device/device_access.h"
#include "device/device_context.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "run/device_events.h"
#include "run/device_outcome.h"
#include "run/interrupt_hold.h"
#include "run/run_settings.h"
#include "run/serial_allocator.h"

namespace fwu {

// What a job needs of the run besides its settings: the operating system, the run's
// interruption hold and its serial numbers.
struct JobServices {
  Platform& system;
  InterruptHold& interrupts;
  SerialAllocator& serials;
};

// One device to update: its slot and its record as the component listed it
// (kDeviceRecordSize bytes; all zero when the list had none there).
struct DeviceRequest {
  DeviceSlot slot;
  std::vector<uint8_t> record;
  // Printed in front of the record's line: "1 device found:\n" in a run of one device, or
  // empty where the run printed a count line of its own.
  std::u16string count_line;
  // Set by whoever watches the device list (the station) once it no longer lists the
  // device; none where nothing watches.
  const std::atomic<bool>* removed = nullptr;
};

// What a step of the update came to: ok, or failed with the console line that said why
// (empty where it printed none of its own).
struct StepResult {
  bool ok = true;
  std::string failure_line;

  static StepResult Ok() { return {}; }
  static StepResult Failed(std::string line = {}) { return {false, std::move(line)}; }
};

class CUpdater {
 public:
  // `context` holds the component instance this job calls (its handle 0).
  CUpdater(const RunSettings& settings, JobServices& services, DeviceContext context,
           Console& console, DeviceEvents& events);
  CUpdater(const CUpdater&) = delete;
  CUpdater& operator=(const CUpdater&) = delete;

  // The whole job: the report of the record, the update, the verdict event. The device is
  // released on every way out.
  DeviceOutcome Run(const DeviceRequest& request);

  // Prints the request's count line and record: its IDs and firmware version with the
  // warning box (true), or the red no-device line followed by a one-second pause (false).
  // Takes the chip ID and the version text when the record's signature is valid.
  bool ReportRecord(const DeviceRequest& request);

  // The update of the reported device: opens and locks it, prepares the chip, checks the
  // image, backs up the CIS block, downloads the firmware and the CIS block, prints the
  // verdict and releases the device on every way out. What it came to is outcome().
  void DoUpdateFW();

  // Reads the device's CIS block into `out`: unchanged when it is valid, otherwise
  // rebuilt from the default block and the run's identity texts with a new serial number
  // and UUID. Fails, after "CIS backup fail\n" and with no line of its own, when it cannot
  // be read, and after one line of ours when no serial number can be stamped for a
  // rebuild; that line, without its "fwupdater: " and newline, is the failure line.
  StepResult Backup_CIS(uint8_t flash_type_code, CisBlock& out, bool* was_rebuilt);

  const DeviceOutcome& outcome() const { return outcome_; }
  // The device's firmware version as the report formats it (" %x.%x.%x.%x\n"); empty
  // unless the record's signature is valid.
  const std::u16string& fw_version_text() const { return fw_version_text_; }
  // The record's chip ID byte; 0 unless its signature is valid.
  uint8_t chip_id() const { return chip_id_; }

 private:
  StepResult RunUpdateSteps();
  // Ends the steps at `stage`, recording the console line the failing step printed (none
  // when empty).
  StepResult EndAt(UpdateStage stage, std::string failure_line);
  // Prints `line` (and its line end) and ends the steps at `stage` with it.
  StepResult FailWith(UpdateStage stage, std::string line);
  // Enters `stage` and tells the listeners.
  void Enter(UpdateStage stage);
  // True, with the stage set, once an interruption has been noted.
  bool StopIfInterrupted();
  void NoteImage();
  // The warnings the CIS backup gives: a configured serial number a kept block does not
  // take, and what a rebuilt block stores other than given.
  void NoteCisWarnings(const CisBlock& block, bool rebuilt, const TextSettings& given);
  // A dry run's account, on the console, of what the update would write.
  void PrintDryRunPlan(const CisBlock& block, bool rebuilt);

  // What ends the calls on the device from outside: the request's removal, the process
  // closing.
  class Stop : public DeviceStop {
   public:
    explicit Stop(Platform& platform) : platform_(platform) {}
    bool Removed() const override { return removed != nullptr && removed->load(); }
    bool Ending() const override { return platform_.Closing(); }
    const std::atomic<bool>* removed = nullptr;

   private:
    Platform& platform_;
  };
  // Once the device stopped answering or the console is closing, the update ended there:
  // the outcome says so, whatever the failing step printed.
  void NoteCallsEnd(CallsEnd end);
  // Takes the device lock the first time it is asked: false when another updater holds the
  // device; true when this job holds it, or when it cannot be had at all (lock_problem_).
  bool TakeDeviceLock();

  const RunSettings& settings_;
  JobServices& services_;
  Platform& platform_;
  Stop stop_;
  DeviceContext context_;
  Console& console_;
  DeviceEvents& events_;
  DeviceSlot slot_;
  std::string device_path_;
  std::u16string fw_version_text_;
  uint8_t chip_id_ = 0;
  DeviceOutcome outcome_;
  UpdateStage step_ = UpdateStage::kOpen;  // the stage last entered
  // The device lock, taken once per job: held from the report to the release.
  std::unique_ptr<DeviceLock> device_lock_;
  std::string lock_problem_;  // why it could not be had at all; empty when another holds it
  bool lock_tried_ = false;
  bool holding_interruptions_ = false;  // this job asked for the hold and has it
};

// The banner that opens the device report: the art, the version and four status lines,
// through the narrow console output, without touching the colour.
void PrintBanner(Console& console);

}  // namespace fwu
