// Which devices of the run get a job, and when: the plain run's one device, --all in turn
// or at once (--parallel), and the production line's station. Each takes the run's
// settings once read, gives each device one job (updater.h) whose events reach the
// progress line, the closing summary and the production record, and returns the exit
// status.
#pragma once

#include <string>
#include <vector>

#include "device/device_binding.h"
#include "platform/console.h"
#include "run/device_watcher.h"
#include "run/production_log.h"
#include "run/progress.h"
#include "run/run_settings.h"
#include "run/updater.h"

namespace fwu {

// What the schedulers share.
struct RunContext {
  const RunSettings& settings;
  JobServices& services;
  Console& console;  // the run's console
  ProgressDisplay& progress;
  ProductionLog& log;
  const ComponentFactory& create_component;  // for workers of their own
  DeviceContext component;                   // the run's own instance
  DeviceWatcher& watcher;                    // over it, looked at once at start-up
  // --on-verdict: hears each device's verdict after its record; set by the scheduler.
  DeviceEvents* verdict_command = nullptr;
};

// The plain run: the banner, then the first present device (or with --device N the N-th
// present one), its report, update, warnings, summary and record. No device: the red
// no-device line. 0 when it was updated and verified (a dry run: checked).
int RunSingleDevice(RunContext& run);

// --all: the banner, "N devices found:", then each present device's report, update,
// verdict, summary and record, one after another or (--parallel) at once, one worker and
// one component instance per device; then one closing line. 0 when every device was
// updated and verified.
int RunAllDevices(RunContext& run);

// --station: the banner, then each device as it is attached: its update, verdict and
// summary, and a tally; it is left alone until removed. Ends on an interruption or after
// --count verdicts.
int RunStation(RunContext& run);

// --check: no device is touched. The image's checks and the CIS block a blank device would
// get, field by field, as `key: value` lines, then every warning the run would print. 0
// when nothing is wrong.
int RunCheck(RunContext& run);

// The exit status of a run whose devices came to `outcomes`.
int ExitStatusOf(const std::vector<DeviceOutcome>& outcomes, const ProductionLog& log);

}  // namespace fwu
