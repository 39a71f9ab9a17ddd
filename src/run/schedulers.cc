#include "run/schedulers.h"

#include <thread>
#include <utility>

#include "platform/text.h"
#include "run/console_buffer.h"
#include "run/console_palette.h"

namespace fwu {
namespace {

// The device station's look at the device list: as often as an operator notices no delay,
// rarely enough to cost the component nothing.
constexpr uint32_t kStationPollMs = 250;

// One device's job with the run's listeners, on `console` (the run's, or a worker's).
DeviceOutcome UpdateOne(RunContext& run, DeviceContext component, const DeviceRequest& request,
                        Console& console, std::vector<std::string> run_warnings = {}) {
  ClosingSummary summary(run.settings, console, std::move(run_warnings));
  RecordWriter record(run.settings, run.log, console);
  EventFanOut events({&run.progress, &summary, &record});
  CUpdater job(run.settings, run.services, component, console, events);
  return job.Run(request);
}

// The verdict of a device that got no job: no device at all, or none at the number asked.
DeviceOutcome NoDevice(RunContext& run, std::optional<std::string> failure_line) {
  DeviceOutcome outcome;
  outcome.stage = UpdateStage::kNoDevice;
  outcome.time = run.services.system.UtcNow();
  outcome.dry_run = run.settings.options.dry_run;
  outcome.failure_line = std::move(failure_line);
  return outcome;
}

void Close(RunContext& run, const DeviceOutcome& outcome, std::vector<std::string> warnings) {
  ClosingSummary summary(run.settings, run.console, std::move(warnings));
  RecordWriter record(run.settings, run.log, run.console);
  EventFanOut events({&summary, &record});
  events.OnVerdict({}, outcome);
}

// The closing line of several devices: how many made it, and what became of the others.
void PrintTally(RunContext& run, const std::vector<DeviceOutcome>& outcomes) {
  size_t good = 0;
  std::string failures;
  for (const DeviceOutcome& o : outcomes) {
    if (Succeeded(o.stage)) {
      ++good;
      continue;
    }
    failures += Format("; device %d failed: ", o.device.value_or(0)) +
                SummaryText(o, run.settings.image_name);
  }
  const std::string line = Format("fwupdater: %u of %u devices %s", static_cast<unsigned>(good),
                                  static_cast<unsigned>(outcomes.size()),
                                  run.settings.options.dry_run ? "passed every check" : "updated") +
                           failures + "\n";
  run.console.WriteError(
      line, good == outcomes.size() ? palette::kSummarySuccess : palette::kSummaryFailure);
}

DeviceRequest RequestFor(const DeviceWatcher& watcher, const DeviceSlot& slot,
                         std::u16string count_line = {}) {
  return DeviceRequest{slot, watcher.Record(slot.number), std::move(count_line)};
}

}  // namespace

int ExitStatusOf(const std::vector<DeviceOutcome>& outcomes, const ProductionLog& log) {
  if (outcomes.empty() || log.failed()) return kExitFailure;
  for (const DeviceOutcome& o : outcomes) {
    if (!Succeeded(o.stage)) return kExitFailure;
  }
  return kExitSuccess;
}

int RunSingleDevice(RunContext& run) {
  const Options& options = run.settings.options;
  std::vector<std::string> warnings = run.settings.warnings;
  const std::vector<DeviceSlot> present = run.watcher.Present();
  const size_t attached = present.size();
  if (options.device && *options.device > attached) {
    const std::string line = Format("Device %u not found: %u device%s attached.", *options.device,
                                    static_cast<unsigned>(attached), attached == 1 ? "" : "s");
    run.console.WriteNarrow(line + "\n");
    const DeviceOutcome none = NoDevice(run, line);
    Close(run, none, warnings);
    return ExitStatusOf({none}, run.log);
  }
  if (attached > 1 && !options.device) {
    warnings.push_back(
        Format("%u devices are attached; only device 1 is updated (choose one "
               "with --device N)",
               static_cast<unsigned>(attached)));
  }

  PrintBanner(run.console);
  // The first present device, or the N-th present one; none present: the list's first
  // record, which the report shows as no device.
  const DeviceSlot slot =
      attached == 0 ? DeviceSlot{1, ""} : present[options.device.value_or(1) - 1];
  const DeviceOutcome outcome =
      UpdateOne(run, run.component, RequestFor(run.watcher, slot, u"1 device found:\n"),
                run.console, std::move(warnings));
  return ExitStatusOf({outcome}, run.log);
}

int RunAllDevices(RunContext& run) {
  PrintWarnings(run.console, run.settings.warnings);
  const std::vector<DeviceSlot> present = run.watcher.Present();
  PrintBanner(run.console);
  run.console.WriteNarrow(
      present.size() == 1 ? std::string("1 device found:\n")
                          : Format("%u devices found:\n", static_cast<unsigned>(present.size())));
  if (present.empty()) {
    // The run's record says that it found none.
    DeviceOutcome none = NoDevice(run, std::nullopt);
    none.time = run.services.system.UtcNow();
    Close(run, none, {});
    return kExitFailure;
  }

  std::vector<DeviceOutcome> outcomes(present.size());
  if (!run.settings.options.parallel) {
    for (size_t k = 0; k < present.size(); ++k) {
      outcomes[k] = UpdateOne(run, run.component, RequestFor(run.watcher, present[k]), run.console);
    }
  } else {
    // One worker per device, each with its own component instance (on Windows the binding
    // gives each worker thread its own COM apartment), which it asks for its own list; each
    // device's text is kept and written as one block when its update ends.
    std::vector<std::thread> workers;
    for (size_t k = 0; k < present.size(); ++k) {
      workers.emplace_back([&run, &outcomes, &present, k] {
        ConsoleBuffer buffer(run.console);
        const DeviceComponent component = run.create_component(run.services.system, buffer);
        DeviceWatcher own(component.access);
        own.Look();
        DeviceContext context;
        context.access = component.access;
        context.registers = component.registers;
        outcomes[k] = UpdateOne(run, context, RequestFor(own, present[k]), buffer);
        buffer.Flush();
      });
    }
    for (std::thread& worker : workers) worker.join();
  }
  PrintTally(run, outcomes);
  return ExitStatusOf(outcomes, run.log);
}

int RunStation(RunContext& run) {
  PrintWarnings(run.console, run.settings.warnings);
  Platform& system = run.services.system;
  const std::optional<uint32_t> count = run.settings.options.count;
  PrintBanner(run.console);
  int updated = 0;
  int failed = 0;
  // Ctrl+C before the --count verdicts fails the run; without --count it is its normal end.
  const auto status = [&] {
    const bool short_of_count = count && static_cast<uint32_t>(updated + failed) < *count;
    return failed == 0 && !short_of_count && !run.log.failed() ? kExitSuccess : kExitFailure;
  };
  while (!count || static_cast<uint32_t>(updated + failed) < *count) {
    // Wait for a device.
    std::optional<DeviceSlot> slot;
    bool said = false;
    for (;;) {
      if (system.Interrupted()) return status();
      run.watcher.Look();
      const std::vector<DeviceSlot> present = run.watcher.Present();
      if (!present.empty()) {
        slot = present.front();
        break;
      }
      if (!said) run.console.WriteNarrow("Waiting for a device...\n");
      said = true;
      system.SleepMs(kStationPollMs);
    }

    const DeviceOutcome outcome =
        UpdateOne(run, run.component, RequestFor(run.watcher, *slot), run.console);
    (Succeeded(outcome.stage) ? updated : failed) += 1;
    run.console.WriteError(Format("fwupdater: %d updated, %d failed\n", updated, failed), 0);
    if (count && static_cast<uint32_t>(updated + failed) >= *count) break;

    // Wait for its removal.
    run.console.WriteNarrow("Remove the device.\n");
    for (;;) {
      if (system.Interrupted()) return status();
      run.watcher.Look();
      const std::vector<DeviceSlot> present = run.watcher.Present();
      bool still = false;
      for (const DeviceSlot& s : present) still = still || s.path == slot->path;
      if (!still) break;
      system.SleepMs(kStationPollMs);
    }
  }
  return status();
}

}  // namespace fwu
