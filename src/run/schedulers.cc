#include "run/schedulers.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <utility>

#include "platform/text.h"
#include "run/console_buffer.h"
#include "run/console_palette.h"
#include "run/exit_status.h"
#include "run/stages.h"
#include "run/station_board.h"
#include "run/summary.h"
#include "run/verdict_command.h"
#include "run/warnings.h"

namespace fwu {
namespace {

// The station's look at the device list: often enough that a device attached is being
// updated within about 50 ms, before an operator notices a delay, and seldom enough that a
// station left waiting costs little processor time: every wake-up costs some, and each look
// has the component check every device (the virtual device: a file status each).
constexpr uint32_t kStationPollMs = 50;

// One device's job with the run's listeners, on `console` (the run's, or a worker's).
DeviceOutcome UpdateOne(RunContext& run, DeviceContext component, const DeviceRequest& request,
                        Console& console, std::vector<std::string> run_warnings = {},
                        DeviceEvents* board = nullptr) {
  ClosingSummary summary(run.settings, console, std::move(run_warnings));
  // A station writes no record of a device another updater holds: that one writes it.
  RecordWriter record(run.settings, run.log, console, /*skip_busy=*/board != nullptr);
  VerdictLine verdict(console);
  std::vector<DeviceEvents*> listeners = {&run.progress, &summary, &record};
  if (run.settings.options.several()) listeners.push_back(&verdict);
  if (board != nullptr) listeners.push_back(board);
  if (run.verdict_command != nullptr) listeners.push_back(run.verdict_command);
  EventFanOut events(std::move(listeners));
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

// One device's job on a component instance of the worker's own, made on the worker's
// console `buffer` and asked for its own list; `request_in` finds the device in that list.
DeviceOutcome UpdateOnOwnInstance(
    RunContext& run, ConsoleBuffer& buffer,
    const std::function<DeviceRequest(const DeviceWatcher&)>& request_in,
    DeviceEvents* board = nullptr) {
  const DeviceComponent component = run.create_component(run.services.system, buffer);
  DeviceWatcher own(component.access);
  own.Look();
  DeviceContext context;
  context.access = component.access;
  context.registers = component.registers;
  return UpdateOne(run, context, request_in(own), buffer, {}, board);
}

// Before a run of several devices waits for or opens any: the image must be there, a
// regular file, long enough to name a chip family, and whole with its checksum. A bad image
// would otherwise fail every unit of a shift in turn. False after its line and record.
bool ImagePassesPreflight(RunContext& run) {
  const std::string path = Utf8FromUtf16(run.settings.image_path);
  std::string problem;
  switch (ProblemOf(run.settings.image)) {
    case ImageProblem::kNone:
      return true;
    case ImageProblem::kNotFound:
      problem = "was not found";
      break;
    case ImageProblem::kCannotOpen:
      problem = "cannot be opened (it must be a regular file that can be read)";
      break;
    case ImageProblem::kNotReadWhole:
    case ImageProblem::kTooShort:
      problem = "is too short to be an image";
      break;
    case ImageProblem::kChecksum:
      problem = "fails its checksum";
      break;
  }
  const std::string line = "the image " + path + " " + problem + "; no device was opened";
  run.console.WriteError("fwupdater: " + line + "\n", palette::kSummaryFailure);
  DeviceOutcome outcome = NoDevice(run, line);
  outcome.stage = UpdateStage::kImageCheck;
  RecordWriter record(run.settings, run.log, run.console);
  record.OnVerdict({}, outcome);
  return false;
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
  if (!ImagePassesPreflight(run)) return kExitFailure;
  const std::vector<DeviceSlot> present = run.watcher.Present();
  PrintBanner(run.console);
  run.console.WriteNarrow(
      present.size() == 1 ? std::string("1 device found:\n")
                          : Format("%u devices found:\n", static_cast<unsigned>(present.size())));
  if (present.empty()) {
    // The run's record says that it found none.
    const DeviceOutcome none = NoDevice(run, std::nullopt);
    Close(run, none, {});
    return kExitFailure;
  }

  std::vector<DeviceOutcome> outcomes(present.size());
  VerdictCommand verdict_command(run.services.system, run.settings,
                                 [&run](const std::string& line) {
                                   run.console.WriteError(line + "\n", palette::kWarningLine);
                                 });
  if (run.settings.options.on_verdict) run.verdict_command = &verdict_command;
  if (run.settings.options.kind != RunKind::kAllAtOnce) {
    for (size_t k = 0; k < present.size(); ++k) {
      outcomes[k] = UpdateOne(run, run.component, RequestFor(run.watcher, present[k]), run.console);
    }
  } else {
    // One worker per device, each with its own component instance (on Windows the binding
    // gives each worker thread its own COM apartment), which it asks for its own list; each
    // device's text is kept and written as one block when its update ends. Each update
    // starts as soon as its worker has its instance. (Holding every update until the last
    // worker had its instance paid while each worker made an allocation arena of its own;
    // with the workers sharing a few (main_posix.cc), the last update ends sooner when
    // none waits.)
    std::vector<std::thread> workers;
    for (size_t k = 0; k < present.size(); ++k) {
      workers.emplace_back([&run, &outcomes, &present, k] {
        ConsoleBuffer buffer(run.console);
        outcomes[k] = UpdateOnOwnInstance(
            run, buffer, [&](const DeviceWatcher& own) { return RequestFor(own, present[k]); });
        buffer.Flush();
      });
    }
    for (std::thread& worker : workers) worker.join();
  }
  run.verdict_command = nullptr;
  PrintTally(run, outcomes);
  return ExitStatusOf(outcomes, run.log);
}

int RunStation(RunContext& run) {
  PrintWarnings(run.console, run.settings.warnings);
  if (!ImagePassesPreflight(run)) return kExitFailure;
  Platform& system = run.services.system;
  const std::optional<uint32_t> count = run.settings.options.count;
  PrintBanner(run.console);
  StationBoard board(system, run.console, run.settings.station, run.console.ErrorIsTerminal());
  // Declared after the board, which its warnings go to, and before the workers: its
  // commands may outlast their updates.
  VerdictCommand verdict_command(system, run.settings, [&board](const std::string& line) {
    board.Note(line, palette::kWarningLine);
  });
  if (run.settings.options.on_verdict) run.verdict_command = &verdict_command;

  // One worker per device being updated, by device path, with its own component instance
  // and console buffer; `done` is set as its last act, so the loop below joins it at once.
  struct Worker {
    DeviceSlot slot;
    std::thread thread;
    std::unique_ptr<ConsoleBuffer> buffer;
    DeviceOutcome outcome;
    std::atomic<bool> done{false};
    // The device list no longer has the device: its update ends at once.
    std::atomic<bool> removed{false};
  };
  std::map<std::string, std::unique_ptr<Worker>> working;
  std::set<std::string> served;  // given their verdict, left alone until removed
  uint32_t verdicts = 0;
  int failed = 0;
  uint64_t last_tick = system.MonotonicMs();

  const auto start = [&](const DeviceSlot& slot) {
    auto worker = std::make_unique<Worker>();
    worker->slot = slot;
    worker->buffer = std::make_unique<ConsoleBuffer>(run.console);
    Worker* w = worker.get();
    w->thread = std::thread([&run, &board, w] {
      w->outcome = UpdateOnOwnInstance(
          run, *w->buffer,
          [w](const DeviceWatcher& own) {
            // The device by its path in this instance's own list.
            DeviceRequest request{w->slot, std::vector<uint8_t>(kDeviceRecordSize, 0), {}};
            for (const DeviceSlot& s : own.Present()) {
              if (s.path == w->slot.path) request = {s, own.Record(s.number), {}};
            }
            request.slot.port = w->slot.port;
            request.slot.position = w->slot.position;
            request.removed = &w->removed;
            return request;
          },
          &board);
      w->done = true;
    });
    working.emplace(slot.path, std::move(worker));
  };

  // With a ports file, only the devices on its ports are served, each shown by its port
  // from the start; a device elsewhere is named once and left alone. The ports are matched
  // by DeviceKey, so that any spelling of a port's path finds it.
  const std::vector<Port>& ports = run.settings.ports;
  std::map<std::string, int> port_of_key;
  for (size_t k = 0; k < ports.size(); ++k) {
    port_of_key.emplace(system.DeviceKey(ports[k].path), static_cast<int>(k));
    board.DeclarePort(static_cast<int>(k) + 1, ports[k].label);
  }
  std::map<std::string, int> port_of_path;  // device path -> port index, -1 for none
  const auto place = [&](DeviceSlot slot) -> std::optional<DeviceSlot> {
    if (ports.empty()) return slot;
    auto it = port_of_path.find(slot.path);
    if (it == port_of_path.end()) {
      const auto port = port_of_key.find(system.DeviceKey(slot.path));
      const int index = port != port_of_key.end() ? port->second : -1;
      it = port_of_path.emplace(slot.path, index).first;
      if (index < 0) {
        board.Note("fwupdater: " + slot.path + " is on no port of " +
                       Utf8FromUtf16(*run.settings.options.ports_file) + ": it is left alone",
                   palette::kWarningLine);
      }
    }
    if (it->second < 0) return std::nullopt;
    slot.position = it->second + 1;
    slot.port = ports[static_cast<size_t>(it->second)].label;
    return slot;
  };

  // A look at the device list: a device removed during its update has that update end at
  // its next call on the device; one removed after its verdict frees its slot.
  const auto look = [&] {
    for (const DeviceSlot& slot : run.watcher.Look().removed) {
      served.erase(slot.path);
      const auto working_on = working.find(slot.path);
      if (working_on != working.end()) {
        working_on->second->removed = true;
      } else if (const std::optional<DeviceSlot> placed = place(slot)) {
        board.Waiting(*placed);
      }
    }
  };

  for (;;) {
    const bool stopping = system.Interrupted() || (count && verdicts >= *count);
    // Devices that ended: their text as one block, then their verdict counts.
    for (auto it = working.begin(); it != working.end();) {
      Worker& w = *it->second;
      if (!w.done) {
        ++it;
        continue;
      }
      w.thread.join();
      w.buffer->Flush();
      // Another updater holds a busy device: that one records it, and it is no verdict
      // of this station's.
      if (w.outcome.stage != UpdateStage::kBusy) {
        ++verdicts;
        if (!Succeeded(w.outcome.stage)) ++failed;
      }
      // Left alone until removed; one removed while it was being updated is free again. A
      // device that stopped answering was most likely pulled a moment ago: the list is
      // looked at again to tell.
      if (w.outcome.stopped_answering && !w.removed) look();
      const std::vector<DeviceSlot> present = run.watcher.Present();
      const bool attached =
          !w.removed && std::any_of(present.begin(), present.end(),
                                    [&](const DeviceSlot& p) { return p.path == it->first; });
      if (attached) served.insert(it->first);
      board.Settled(w.slot, attached);
      it = working.erase(it);
    }
    if (stopping && working.empty()) break;
    if (system.Interrupted()) board.Stopping(working.size());

    look();
    if (!stopping) {
      for (const DeviceSlot& present : run.watcher.Present()) {
        if (working.count(present.path) != 0 || served.count(present.path) != 0) continue;
        const std::optional<DeviceSlot> slot = place(present);
        if (!slot) continue;
        // --count: no more devices than verdicts are still to come.
        if (count && verdicts + working.size() >= *count) break;
        start(*slot);
      }
    }
    const uint64_t now = system.MonotonicMs();
    const bool tick = now - last_tick >= 1000;
    if (tick) last_tick = now;
    board.Draw(tick);
    system.SleepMs(kStationPollMs);
  }
  run.verdict_command = nullptr;  // every worker is joined: no verdict is to come
  verdict_command.Wait();         // its warnings come before the last board
  board.Draw(true);
  board.Finish();
  run.console.WriteError(Format("fwupdater: station %s: %d passed, %d failed\n",
                                run.settings.station.c_str(), board.passed(), board.failed()),
                         failed == 0 ? palette::kSummarySuccess : palette::kSummaryFailure);
  // Ended before its --count (Ctrl+C), a station did not do what it was to do.
  if (count && verdicts < *count) return kExitFailure;
  return failed == 0 && !run.log.failed() ? kExitSuccess : kExitFailure;
}

}  // namespace fwu
