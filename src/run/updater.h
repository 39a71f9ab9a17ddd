// Run control: the one updater object that holds the state of a run, its console
// presentation, the device report and the update sequence.
//
// Naming, for the whole project: the operations whose names appear in traces and console
// texts keep those names (DoUpdateFW, Backup_CIS, DownloadCIS, CheckChipAndFWNew,
// CheckFWCRC32, DownloadFW, CalcCRC32, CUpdater, and the INI reader CIniFile), and so do
// settings that carry the name of their INI key (ConfigState, TextSettings). Everything
// else follows Google C++ style: types and functions CamelCase; variables, parameters and
// struct members snake_case; private class members snake_case_; constants kName.
// Words: the "context" (DeviceContext) is what every component call needs: the "access"
// interface (IDeviceAccess), the "registers" interface (IRegisterAccess) and the "handle"
// of the open device; a "device" is the hardware, and a "record" its entry in the list.
//
// A run passes once from start to end (fwupdater_main.h): the entry point owns one
// `CUpdater` for the whole run; every step of the run is an operation of it or works on the
// state it composes:
//   - `config`    what the settings readers keep (paths, the default CIS block, run mode);
//   - `texts`     the identity texts and file names of the run, one copy each;
//   - `context`   the component's two interfaces and the device handle;
//   - the device report's results `fw_version_text` and `chip_id`;
//   - `device_list`, the 32 device records the component fills once at start-up.
// `selected_device_index` is the record the report and the update use: the first, unless
// the operator chose another.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/settings.h"
#include "device/device_access.h"
#include "device/device_context.h"
#include "firmware/download_progress.h"
#include "platform/platform.h"
#include "run/device_outcome.h"

namespace fwu {

class ProgressClearingPlatform;

class CUpdater {
 public:
  // Every member at its starting value: numbers 0, strings empty, every
  // byte of device_list and of the default CIS block 0.
  explicit CUpdater(Platform& platform);
  // Releases the strings; leaves the device, the component and the handle as they are.
  ~CUpdater();
  CUpdater(const CUpdater&) = delete;
  CUpdater& operator=(const CUpdater&) = delete;

  // DefaultCIS.ini beside the executable: the default CIS block, ReadINIFile and
  // FlashTypeIndex. False when the file does not exist.
  bool ReadDefaultCis();
  // Run mode 1: the identity texts from KALMORECIS.ini. False when it does not exist.
  bool ReadCustomerOverlay();
  // Run modes 2 and 3: the identity texts from the settings file `file_name` inside the
  // executable's folder. False when it does not exist.
  bool ReadCommandLineSettings(std::u16string file_name);

  // Prints the banner and the selected device record: its IDs and firmware version with
  // the warning box (true), or the red no-device line followed by a one-second pause
  // (false). Copies the chip ID and the version text when the record's signature is valid.
  bool ReportDevice();
  // The report without the banner: `count_line` ("1 device found:\n" for one device, or
  // empty when a line of its own came before), then the selected record as ReportDevice
  // shows it.
  bool ReportRecord(std::u16string_view count_line);

  // A run of the record at `index` of this run's list, with this run's settings, texts and
  // component, its own outcome, and the console `platform`.
  std::unique_ptr<CUpdater> ForRecord(Platform& device_platform, int32_t index) const;

  // The update of the device the report found: opens and locks it, prepares the chip,
  // checks the image, backs up the CIS block, downloads the firmware and the CIS block,
  // prints the verdict and releases the device on every way out. 1 when the firmware and
  // the CIS block were both written and verified, 0 otherwise.
  int DoUpdateFW();

  // The selected record of device_list (kDeviceRecordSize bytes).
  uint8_t* SelectedRecord() {
    return device_list.data() + selected_device_index * kDeviceRecordSize;
  }

  Platform& platform;
  ConfigState config;
  TextSettings texts;
  DeviceContext context;
  // The device's firmware version as the report formats it (" %x.%x.%x.%x\n"); empty
  // unless the selected record has a valid signature.
  std::u16string fw_version_text;
  // The selected record's chip ID byte; 0 unless its signature is valid.
  uint8_t chip_id = 0;
  int32_t selected_device_index = 0;
  // kDeviceListLength records of kDeviceRecordSize bytes, on the heap, all zero at start.
  std::vector<uint8_t> device_list;

  // Set by the entry point before the update.
  bool dry_run = false;  // stop after the CIS backup: nothing erased or written
  DownloadProgress* download_progress = nullptr;      // the progress display's observer
  ProgressClearingPlatform* console_watch = nullptr;  // knows the last console line
  // What the report and the update came to, for the summary and the production record.
  DeviceOutcome outcome;

 private:
  // DoUpdateFW's steps between preparing and releasing the device.
  int RunUpdateSteps();
  // Ends the steps at `stage`, keeping the console line the failing step printed: 0.
  int Fail(UpdateStage stage);
  void NoteFailureLine();
  // True, with the stage set, once an interruption has been noted.
  bool StopIfInterrupted();
  // The warnings the CIS backup gives: a configured serial number a kept block does not
  // take, and what a rebuilt block stores other than given.
  void NoteCisWarnings(const CisBlock& block, bool rebuilt, const TextSettings& given);
  // A dry run's account, on the console, of what the update would write.
  void PrintDryRunPlan(const CisBlock& block, bool rebuilt);

  bool holding_interruptions_ = false;  // this update asked for the hold and has it
};

// The default image name beside the executable.
inline constexpr char16_t kDefaultFirmwareFileName[] = u"QB342.bin";

// The image file of the run: ExeDrive + ExeDir + the image name, which is FirmwareFileName
// in run modes 2 and 3 (appended unchanged, even when it is itself absolute) and
// "QB342.bin" otherwise. Refreshes config.exe_drive and config.exe_dir first.
std::u16string BuildFirmwarePath(Platform& platform, ConfigState& config,
                                 const TextSettings& texts);

// The banner that opens the device report: the art, the version and four status lines,
// through the narrow console output, without touching the colour.
void PrintBanner(Platform& platform);

}  // namespace fwu
