// Runs over several devices: every attached device in turn or at once (--all, --parallel),
// and the production line's station (--station), which updates each device as it is
// attached. Each device is a run of its own (a CUpdater made by ForRecord) with its own
// report, verdict, summary line and production record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "run/fwupdater_main.h"
#include "run/options.h"
#include "run/progress.h"
#include "run/run_closing.h"
#include "run/updater.h"

namespace fwu {

// What the runs share: the run's console platform (which also knows the last console
// line), the progress display, the options, the production log and how to make a component.
struct SharedRun {
  ProgressClearingPlatform& console;
  ProgressDisplay& display;
  const Options& options;
  ProductionLog& log;
  const ComponentFactory& create_component;
  bool log_failed = false;  // a record could not be written
};

// The number of records with both presence bytes set.
int PresentDeviceCount(const std::vector<uint8_t>& device_list);

// Whether a device's run came to what it was to do: updated, or for a dry run checked.
bool Succeeded(const DeviceOutcome& outcome);

// One device's run, the same on every path: `count_line` and the report of the device's
// record, its update, its warnings (after `run_warnings`) and summary on standard error,
// and its production record, all through `console` (which knows its last line). The
// outcome comes back for a closing line.
DeviceOutcome UpdateOne(SharedRun& run, CUpdater& device, ProgressClearingPlatform& console,
                        std::u16string_view count_line,
                        const std::vector<std::string>& run_warnings);

// --all (with --parallel: one worker, and one component instance, per device): the banner,
// "N devices found:", then each present record's report, update, verdict, summary and
// record; then one closing line on standard error. `settings` holds the run's settings and
// the device list. The exit status: 0 when every device was updated and verified.
int UpdateAllDevices(SharedRun& run, CUpdater& settings);

// --station: the banner, then for each device attached: its update, verdict and summary,
// a tally on standard error, "Remove the device.", and a wait for its removal. Ends on an
// interruption between devices or after --count devices. 0 when every device it updated
// succeeded.
int RunStation(SharedRun& run, CUpdater& settings);

}  // namespace fwu
