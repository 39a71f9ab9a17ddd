// One run: start-up, run-mode dispatch, device report, update, key prompt, end.
#include "run/fwupdater_main.h"

#include "run/command_line.h"
#include "run/updater.h"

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

int FwUpdaterMain(Platform& platform, const std::vector<std::u16string>& args,
                  const ComponentFactory& create_component) {
  // The program's own flags come first, before anything touches the component.
  switch (ParseProgramFlag(args)) {
    case ProgramFlag::kHelp:
      platform.WriteNarrow(UsageText());
      return kExitSuccess;
    case ProgramFlag::kVersion:
      platform.WriteNarrow(kVersionText);
      return kExitSuccess;
    case ProgramFlag::kNone:
      break;
  }

  CUpdater updater(platform);
  // The console's output handle belongs to the platform, which colours through it.

  // The component's two interfaces (the binding initialises COM where there is COM). When
  // it cannot be created the binding has said so and the device list stays empty.
  const DeviceComponent component = create_component(platform);
  updater.context.access = component.access;
  updater.context.registers = component.registers;
  // Asked once; records it leaves untouched read as absent, so its result is not needed.
  if (updater.context.access != nullptr) {
    updater.context.access->QueryDevices(updater.device_list.data());
  }
  updater.selected_device_index = 0;

  // Our own initialisation step, where an application framework would start.
  if (!platform.InitializeApplication()) {
    platform.WriteWide(u"Fatal Error: MFC initialization failed\n");
    return kExitFailure;
  }

  if (!updater.ReadDefaultCis()) {
    platform.WriteNarrow("Can Not Read DefaultCIS.ini\n");
    return kExitFailure;
  }

  int update_result = 0;
  if (ReadRunModeSettings(updater, args)) {
    if (updater.ReportDevice()) update_result = updater.DoUpdateFW();
  }

  platform.WaitForKey();
  return update_result == 1 ? kExitSuccess : kExitFailure;
}

}  // namespace fwu
