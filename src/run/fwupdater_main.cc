#include "run/fwupdater_main.h"

#include "run/console_palette.h"
#include "run/device_list.h"
#include "run/exit_status.h"
#include "run/options.h"
#include "run/production_log.h"
#include "run/schedulers.h"
#include "run/warnings.h"

namespace fwu {
namespace {

// A run that ended before any device: its warnings and its record.
int EndWithoutDevice(Platform& system, Console& console, ProductionLog& log,
                     const LoadedSettings& loaded, uint64_t start_ms) {
  DeviceOutcome outcome;
  outcome.stage = UpdateStage::kSettings;
  outcome.time = system.UtcNow();
  outcome.dry_run = loaded.settings.options.dry_run;
  outcome.failure_line = loaded.failure_line;
  outcome.duration_ms = system.MonotonicMs() - start_ms;
  PrintWarnings(console, loaded.settings.warnings);
  if (loaded.error_line) {
    console.WriteError("fwupdater: " + *loaded.error_line + "\n", palette::kSummaryFailure);
  }
  log.Append(console, MakeProductionRecord(loaded.settings, outcome));
  return kExitFailure;
}

int Schedule(RunContext& run) {
  switch (run.settings.options.kind) {
    case RunKind::kOne:
      return RunSingleDevice(run);
    case RunKind::kAllInTurn:
    case RunKind::kAllAtOnce:
      return RunAllDevices(run);
    case RunKind::kStation:
      return RunStation(run);
    case RunKind::kCheck:
      return RunCheck(run);
    case RunKind::kList:
      break;  // handled before any settings are read
  }
  return kExitFailure;
}

// A window of its own (started from Explorer) closes as the program ends: on the ways out
// that have no key prompt of their own it is kept open until a key, so that its lines can
// be read.
int KeepWindowOpen(Platform& system, const Options& options, int status) {
  if (system.OwnsConsoleWindow() && !options.no_pause && !system.Interrupted()) {
    system.WaitForKey();
  }
  return status;
}

// Whether the run's way out has the closing key prompt: every run of devices but the
// station's, every settings failure but a missing DefaultCIS.ini.
bool HasKeyPrompt(const LoadedSettings& loaded, const Options& options) {
  if (!loaded.ready) return loaded.prompt;
  return options.kind != RunKind::kStation && options.kind != RunKind::kCheck;
}

// Everything after the options and the log: the terminal's progress line, the component and
// the device list, the settings read once, the scheduler, the key prompt.
int RunWithLog(Platform& system, Console& terminal, const Options& options, ProductionLog& log,
               const ComponentFactory& create_component) {
  const uint64_t start_ms = system.MonotonicMs();
  InterruptHold interrupts(system);
  // A station's board shows each device's progress in its own line instead.
  ProgressDisplay progress(
      system, terminal,
      !options.no_progress && options.kind != RunKind::kStation && terminal.ErrorIsTerminal());
  StatusLineConsole console(terminal, progress);
  // --check touches no device, so it needs no component.
  const DeviceComponent component =
      options.kind == RunKind::kCheck ? DeviceComponent{} : create_component(system, console);
  DeviceWatcher watcher(component.access);
  watcher.Look();  // the list at start-up; a plain run and --all never ask again
  if (!system.InitializeApplication()) {
    console.WriteWide(u"Fatal Error: MFC initialization failed\n");
    return kExitFailure;
  }

  // The log is checked against the files the run reads as soon as their names are known.
  const LoadedSettings loaded =
      LoadRunSettings(system, console, options, RefuseLogAsInput(system, console, log));
  int status = loaded.status;
  if (loaded.ready) {
    SerialAllocator serials(system);
    JobServices services{system, interrupts, serials};
    RunContext run{loaded.settings,
                   services,
                   console,
                   progress,
                   log,
                   create_component,
                   DeviceContext{component.access, component.registers, 0},
                   watcher};
    status = Schedule(run);
  } else if (loaded.status != kExitUsage) {
    status = EndWithoutDevice(system, console, log, loaded, start_ms);
  }
  // The operator who interrupted the run is not kept waiting at the prompt.
  interrupts.EndProcessOnInterrupt();
  if (!HasKeyPrompt(loaded, options)) return KeepWindowOpen(system, options, status);
  if (!options.no_pause && !system.Interrupted()) {
    progress.Clear();
    system.WaitForKey();
  }
  return status;
}

}  // namespace

int FwUpdaterMain(Platform& system, Console& terminal, const std::vector<std::u16string>& args,
                  const ComponentFactory& create_component) {
  const ParsedOptions parsed = ParseOptions(args);
  const Options& options = parsed.options;
  if (options.help || options.version) {
    terminal.WriteNarrow(options.help ? UsageText() : kVersionText);
    return kExitSuccess;
  }
  if (!parsed.error.empty()) {
    terminal.WriteError("fwupdater: " + parsed.error + "\n", 0);
    return KeepWindowOpen(system, options, kExitUsage);
  }
  // A list updates nothing and writes no record.
  if (options.kind == RunKind::kList) {
    return KeepWindowOpen(system, options, ListDevices(system, terminal, create_component));
  }
  // The production log is opened before the component is touched: a run whose record
  // cannot be kept does nothing to any device.
  ProductionLog log;
  if (!log.Open(system, terminal, options.log_file)) {
    return KeepWindowOpen(system, options, log.failure_status());
  }
  return RunWithLog(system, terminal, options, log, create_component);
}

}  // namespace fwu
