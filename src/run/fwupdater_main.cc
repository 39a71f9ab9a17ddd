// One run: start-up, run-mode dispatch, device report, update, key prompt, end.
#include "run/fwupdater_main.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/text.h"
#include "run/console_palette.h"
#include "run/device_outcome.h"
#include "run/options.h"
#include "run/progress.h"
#include "run/run_closing.h"
#include "run/run_platform.h"
#include "run/several_devices.h"
#include "run/updater.h"
#include "run/warnings.h"

namespace fwu {
bool ReadRunModeSettings(CUpdater& updater, const std::vector<std::u16string>& args) {
  const size_t count = args.size();  // the program name included
  TextSettings& texts = updater.texts;
  switch (updater.config.read_ini_file) {
    case 3:  // named settings file: SETTINGS FIRMWARE
      if (count != 3) return false;
      texts.settings_file_name = args[1];
      texts.firmware_file_name = args[2];
      return updater.ReadCommandLineSettings(texts.settings_file_name);
    case 2:  // named settings file with serial: SETTINGS FIRMWARE SERIAL
      if (count != 4) return false;
      texts.settings_file_name = args[1];
      texts.firmware_file_name = args[2];
      texts.serial_number_text = args[3];
      return updater.ReadCommandLineSettings(texts.settings_file_name);
    case 1:  // customer settings file; the arguments are not looked at
      return updater.ReadCustomerOverlay();
    default:  // identity on the command line: VID PID SERIAL PRODUCT MANUFACTURER
      if (count != 6) {
        updater.platform.WriteNarrow("Input Parameter Error.\n");
        return false;
      }
      texts.usb_vid_text = args[1];
      texts.usb_pid_text = args[2];
      texts.serial_number_text = args[3];
      texts.product_text = args[4];
      texts.manufacturer_text = args[5];
      return true;
  }
}

int FwUpdaterMain(Platform& platform, const std::vector<std::u16string>& args) {
  return FwUpdaterMain(platform, args, CreateDeviceComponent);
}

namespace {

// The settings file a mode-2 or mode-3 run names, with the folder it is looked for in:
// a warning names the whole path, since a name given with a full path is looked for
// inside the executable's folder all the same.
void NoteMissingSettingsFile(CUpdater& updater, std::vector<std::string>& warnings) {
  const uint8_t mode = updater.config.read_ini_file;
  if (mode != 2 && mode != 3) return;
  const std::u16string path =
      updater.config.exe_drive + updater.config.exe_dir + updater.texts.settings_file_name;
  if (updater.texts.settings_file_name.empty() || updater.platform.PathExists(path)) return;
  warnings.push_back("the settings file " + Utf8FromUtf16(path) +
                     " was not found (names are looked for inside the executable's folder)");
}

}  // namespace

int FwUpdaterMain(Platform& system, const std::vector<std::u16string>& args,
                  const ComponentFactory& create_component) {
  // The program's own options come first, before anything touches the component.
  const ParsedOptions parsed = ParseOptions(args);
  const Options& options = parsed.options;
  if (options.help) {
    system.WriteNarrow(UsageText());
    return kExitSuccess;
  }
  if (options.version) {
    system.WriteNarrow(kVersionText);
    return kExitSuccess;
  }
  if (!parsed.error.empty()) {
    system.WriteError("fwupdater: " + parsed.error + "\n", 0);
    return kExitUsage;
  }

  // The production log is opened before the component is touched: a run whose record
  // cannot be kept does nothing to any device.
  ProductionLog log;
  if (!log.Open(system, options.log_file)) return kExitFailure;

  // Until the erase starts an interruption ends the run between its steps, with the device
  // released; from the erase to the release it is held.
  RunPlatform run_platform(system);
  run_platform.SetInterruptMode(InterruptMode::kNote);
  ProgressDisplay display(run_platform, !options.no_progress && run_platform.ErrorIsTerminal());
  ProgressClearingPlatform platform(run_platform, display);
  SharedRun shared{platform, display, options, log, create_component};

  CUpdater updater(platform);
  updater.dry_run = options.dry_run;
  ProductionRecord& record = updater.outcome.record;
  record.time = platform.UtcNow();
  record.station = platform.HostName();
  record.dry_run = options.dry_run;
  const uint64_t start_ms = platform.MonotonicMs();
  const auto finish = [&](int status, const DeviceOutcome* outcome,
                          const std::vector<std::string>& warnings, bool prompt = true) {
    PrintClosing(platform, warnings, outcome);
    CompleteRecord(record, outcome, status == kExitSuccess, platform.last_line(),
                   platform.MonotonicMs() - start_ms);
    if (!log.Append(platform, record)) status = kExitFailure;
    // The operator who interrupted the run is not kept waiting at the prompt.
    platform.SetInterruptMode(InterruptMode::kEndProcess);
    if (prompt && !options.no_pause && !platform.Interrupted()) platform.WaitForKey();
    return status;
  };

  // The component's two interfaces (the binding initialises COM where there is COM). When
  // it cannot be created the binding has said so and the device list stays empty.
  const DeviceComponent component = create_component(platform);
  updater.context.access = component.access;
  updater.context.registers = component.registers;
  // Asked once; records it leaves untouched read as absent, so its result is not needed.
  if (updater.context.access != nullptr) {
    updater.context.access->QueryDevices(updater.device_list.data());
  }
  updater.selected_device_index = static_cast<int32_t>(options.device.value_or(1) - 1);

  // Our own initialisation step, where an application framework would start.
  if (!platform.InitializeApplication()) {
    platform.WriteWide(u"Fatal Error: MFC initialization failed\n");
    return kExitFailure;
  }

  std::vector<std::string> warnings;
  if (!updater.ReadDefaultCis()) {
    platform.WriteNarrow("Can Not Read DefaultCIS.ini\n");
    // This way out never had the key prompt.
    return finish(kExitFailure, nullptr, warnings, /*prompt=*/false);
  }
  record.run_mode = updater.config.read_ini_file;
  warnings = RunSettingWarnings(updater.config);
  const bool settings_read = ReadRunModeSettings(updater, options.run_args);
  // The image the run names (empty in modes 2 and 3 when the arguments were wrong).
  record.image =
      Utf8FromUtf16(updater.config.read_ini_file == 2 || updater.config.read_ini_file == 3
                        ? updater.texts.firmware_file_name
                        : std::u16string(kDefaultFirmwareFileName));
  if (!settings_read) {
    NoteMissingSettingsFile(updater, warnings);
    return finish(kExitFailure, nullptr, warnings);
  }

  if ((options.all || options.station) && !updater.texts.serial_number_text.empty()) {
    // Every device would get the same serial number.
    const char* setting = updater.config.read_ini_file == 1
                              ? "USB_SerialNumber in KALMORECIS.ini"
                              : "the serial number on the command line";
    platform.WriteError(std::string("fwupdater: ") + setting + " (" +
                            Utf8FromUtf16(updater.texts.serial_number_text) +
                            ") would give every device the same serial number; leave it empty "
                            "with --all or --station\n",
                        0);
    return kExitUsage;
  }
  if (options.all || options.station) {
    for (const std::string& warning : warnings) {
      platform.WriteError("fwupdater: warning: " + warning + "\n", palette::kWarningLine);
    }
    updater.outcome.record.run_mode = record.run_mode;
    updater.outcome.record.image = record.image;
    const int status =
        options.all ? UpdateAllDevices(shared, updater) : RunStation(shared, updater);
    run_platform.SetInterruptMode(InterruptMode::kEndProcess);
    if (options.all && !options.no_pause && !platform.Interrupted()) platform.WaitForKey();
    return status;
  }

  const int attached = PresentDeviceCount(updater.device_list);
  if (options.device && *options.device > static_cast<uint32_t>(attached)) {
    // Only the first records are ever filled in, so a number past the count names none.
    platform.WriteNarrow(Format("Device %u not found: %d device%s attached.\n", *options.device,
                                attached, attached == 1 ? "" : "s"));
    updater.outcome.stage = UpdateStage::kNotStarted;
    return finish(kExitFailure, &updater.outcome, warnings);
  }
  if (attached > 1 && !options.device) {
    warnings.push_back(
        Format("%d devices are attached; only device 1 is updated (choose one "
               "with --device N)",
               attached));
  }

  PrintBanner(platform);
  const DeviceOutcome outcome =
      UpdateOne(shared, updater, platform, u"1 device found:\n", warnings);
  // The operator who interrupted the run is not kept waiting at the prompt.
  run_platform.SetInterruptMode(InterruptMode::kEndProcess);
  if (!options.no_pause && !platform.Interrupted()) platform.WaitForKey();
  return Succeeded(outcome) && !shared.log_failed ? kExitSuccess : kExitFailure;
}

}  // namespace fwu
