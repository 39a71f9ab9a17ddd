/*
 * Runs one device update after another, or several at once, and turns their outcomes into closing
 * lines and an exit status. UpdateOne is the common path: it reports a device, updates it, closes
 * it and logs its record, while its callers choose the devices. UpdateAllDevices takes the present
 * records of one device list and runs them in turn or on one thread each, then prints a tally.
 * RunStation polls the list, updates the first present record and waits for it to go before
 * looking for the next. A record that could not be logged is remembered in the shared run and
 * makes the exit status a failure even when the devices succeeded.
 */
#include "run/several_devices.h"

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/text.h"
#include "run/console_palette.h"
#include "run/device_outcome.h"
#include "run/run_platform.h"

namespace fwu {
namespace {

// The device queries of a station: as often as an operator notices no delay, rarely
// enough to cost the component nothing.
constexpr uint32_t kStationPollMs = 250;

// The list is one flat array of bytes, so record 2 starts at 2 * kDeviceRecordSize. The index must
// be below kDeviceListLength and the list must hold that many whole records.
bool Present(const std::vector<uint8_t>& device_list, int index) {
  return RecordPresent(device_list.data() + index * kDeviceRecordSize);
}

}  // namespace

DeviceOutcome UpdateOne(SharedRun& run, CUpdater& device, ProgressClearingPlatform& console,
                        std::u16string_view count_line,
                        const std::vector<std::string>& run_warnings) {
  Platform& platform = device.platform;
  // Operators count from 1, so record 0 is shown as device 1. This object ends with the function,
  // and the device keeps a pointer to it, so the device must not download again after the return.
  DeviceProgress progress(run.display, device.selected_device_index + 1);
  device.download_progress = &progress;
  device.console_watch = &console;
  ProductionRecord& record = device.outcome.record;
  record.time = platform.UtcNow();
  record.station = platform.HostName();
  const uint64_t start_ms = platform.MonotonicMs();
  // The runs in turn share one console, and last_line() further down goes into this device's
  // record, so the lines of the device before must not count.
  console.ForgetLines();

  // Stays 0 when the update is not started; only a 1 from DoUpdateFW counts as success for the
  // record.
  int result = 0;
  if (device.ReportRecord(count_line)) {
    // An interruption during the report is caught here, before the update begins.
    if (platform.Interrupted()) {
      device.outcome.stage = UpdateStage::kInterrupted;
    } else {
      result = device.DoUpdateFW();
    }
  } else {
    // Without a report the record names no device; a missing number is printed as 0 in the tally.
    record.device.reset();
  }
  // Must come before PrintClosing, which uses the completed outcome, and before Append, which
  // writes the completed record.
  CompleteRecord(record, &device.outcome, result == 1, console.last_line(),
                 platform.MonotonicMs() - start_ms);
  PrintClosing(platform, run_warnings, &device.outcome);
  // A failed write leaves the device's own outcome as it is and only marks the run.
  if (!run.log.Append(platform, record)) run.log_failed = true;
  return device.outcome;
}

namespace {

// The closing line of several devices: how many made it, and what became of the others.
void PrintTally(Platform& platform, const std::vector<DeviceOutcome>& outcomes, bool dry_run) {
  // With three devices and the second failing, the line reads "fwupdater: 2 of 3 devices updated;
  // device 2 failed: " and then that device's summary.
  size_t good = 0;
  std::string failures;
  for (const DeviceOutcome& o : outcomes) {
    if (Succeeded(o)) {
      ++good;
      continue;
    }
    failures += Format("; device %d failed: ", o.record.device.value_or(0)) + SummaryText(o);
  }
  const std::string line =
      Format("fwupdater: %u of %u devices %s", static_cast<unsigned>(good),
             static_cast<unsigned>(outcomes.size()), dry_run ? "passed every check" : "updated") +
      failures + "\n";
  platform.WriteError(
      line, good == outcomes.size() ? palette::kSummarySuccess : palette::kSummaryFailure);
}

}  // namespace

bool Succeeded(const DeviceOutcome& outcome) {
  return outcome.stage == UpdateStage::kUpdated || outcome.stage == UpdateStage::kChecked;
}

int PresentDeviceCount(const std::vector<uint8_t>& device_list) {
  int count = 0;
  for (int i = 0; i < kDeviceListLength; ++i) count += Present(device_list, i) ? 1 : 0;
  return count;
}

int UpdateAllDevices(SharedRun& run, CUpdater& settings) {
  Platform& platform = run.console;
  // Present records may have gaps: with records 0 and 2 present this holds {0, 2}, and outcomes[1]
  // belongs to record 2.
  std::vector<int> indexes;
  for (int i = 0; i < kDeviceListLength; ++i) {
    if (Present(settings.device_list, i)) indexes.push_back(i);
  }
  PrintBanner(platform);
  platform.WriteNarrow(indexes.size() == 1
                           ? std::string("1 device found:\n")
                           : Format("%u devices found:\n", static_cast<unsigned>(indexes.size())));
  if (indexes.empty()) {
    // The run's record says that it found none.
    DeviceOutcome none = settings.outcome;
    none.record.time = platform.UtcNow();
    none.record.station = platform.HostName();
    none.record.device.reset();
    CompleteRecord(none.record, &none, false, "", 0);
    PrintClosing(platform, {}, &none);
    // The result of the write is not needed, as the run ends in failure either way.
    run.log.Append(platform, none.record);
    return kExitFailure;
  }

  // Given its full size before the workers start, so each writes its own element, nothing is moved
  // under them, and the tally follows list order whatever device ends first.
  std::vector<DeviceOutcome> outcomes(indexes.size());
  if (!run.options.parallel) {
    for (size_t k = 0; k < indexes.size(); ++k) {
      std::unique_ptr<CUpdater> device = settings.ForRecord(platform, indexes[k]);
      outcomes[k] = UpdateOne(run, *device, run.console, u"", {});
    }
  } else {
    // One worker per device, each with its own component instance (on Windows the binding
    // gives each worker thread its own COM apartment); each device's text is kept and
    // written as one block when its update ends.
    std::vector<std::thread> workers;
    for (size_t k = 0; k < indexes.size(); ++k) {
      // k is captured by value because the loop goes on changing it; what is captured by reference
      // lives until the joins below.
      workers.emplace_back([&, k] {
        ConsoleBuffer buffer(run.console);
        ProgressClearingPlatform console(buffer, run.display);
        std::unique_ptr<CUpdater> device = settings.ForRecord(console, indexes[k]);
        const DeviceComponent component = run.create_component(console);
        device->context.access = component.access;
        device->context.registers = component.registers;
        // This worker's instance is asked for its own list, whose record it then opens.
        std::fill(device->device_list.begin(), device->device_list.end(), 0);
        // Without a component the list stays zeroed, and the device still goes through UpdateOne
        // so that it gets an outcome and a record.
        if (component.access != nullptr) component.access->QueryDevices(device->device_list.data());
        outcomes[k] = UpdateOne(run, *device, console, u"", {});
        buffer.Flush();
      });
    }
    // The tally and the exit status read what the workers wrote, so all must have ended.
    for (std::thread& worker : workers) worker.join();
  }
  PrintTally(platform, outcomes, run.options.dry_run);
  for (const DeviceOutcome& o : outcomes) {
    if (!Succeeded(o)) return kExitFailure;
  }
  return run.log_failed ? kExitFailure : kExitSuccess;
}

int RunStation(SharedRun& run, CUpdater& settings) {
  Platform& platform = run.console;
  IDeviceAccess* access = settings.context.access;
  PrintBanner(platform);
  int updated = 0;
  int failed = 0;
  // Clearing first means that a record from an earlier query cannot pass for an attached device,
  // and that without a component none is found.
  const auto query = [&] {
    std::fill(settings.device_list.begin(), settings.device_list.end(), 0);
    if (access != nullptr) access->QueryDevices(settings.device_list.data());
  };
  // Failed devices count towards the limit too. Without a limit only an interruption ends the
  // loop, and a limit of 0 ends it at once.
  while (!run.options.count || static_cast<uint32_t>(updated + failed) < *run.options.count) {
    // Wait for a device.
    int index = -1;
    // Keeps the waiting message to one per wait instead of one per poll.
    bool said = false;
    while (index < 0) {
      if (platform.Interrupted())
        return failed == 0 && !run.log_failed ? kExitSuccess : kExitFailure;
      query();
      // Takes the lowest present record; another device attached meanwhile is found in the next
      // round.
      for (int i = 0; i < kDeviceListLength && index < 0; ++i) {
        if (Present(settings.device_list, i)) index = i;
      }
      if (index >= 0) break;
      if (!said) platform.WriteNarrow("Waiting for a device...\n");
      said = true;
      platform.SleepMs(kStationPollMs);
    }

    std::unique_ptr<CUpdater> device = settings.ForRecord(platform, index);
    const DeviceOutcome outcome = UpdateOne(run, *device, run.console, u"", {});
    (Succeeded(outcome) ? updated : failed) += 1;
    platform.WriteError(Format("fwupdater: %d updated, %d failed\n", updated, failed), 0);
    // The last device needs no removal: with a count of 3 the station ends right after the third
    // tally.
    if (run.options.count && static_cast<uint32_t>(updated + failed) >= *run.options.count) break;

    // Wait for its removal: its record gone or no longer present.
    platform.WriteNarrow("Remove the device.\n");
    for (;;) {
      if (platform.Interrupted())
        return failed == 0 && !run.log_failed ? kExitSuccess : kExitFailure;
      query();
      if (!Present(settings.device_list, index)) break;
      platform.SleepMs(kStationPollMs);
    }
  }
  return failed == 0 && !run.log_failed ? kExitSuccess : kExitFailure;
}

}  // namespace fwu
