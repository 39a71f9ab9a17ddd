// The scenario table, in groups. See scenario.h for the fields and placeholders.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "e2e/scenario.h"
#include "e2e/update_support.h"

namespace fwu::e2e {

const char kBanner[] =
    "  ______ _____ _____  __  ____          __     _____  ______ \n"
    " |  ____|_   _|  __ \\|  \\/  \\ \\        / /\\   |  __ \\|  ____|\n"
    " | |__    | | | |__) | \\  / |\\ \\  /\\  / /  \\  | |__) | |__   \n"
    " |  __|   | | |  _  /| |\\/| | \\ \\/  \\/ / /\\ \\ |  _  /|  __|  \n"
    " | |     _| |_| | \\ \\| |  | |  \\  /\\  / ____ \\| | \\ \\| |____ \n"
    " |_|   _|_____|_|__\\_\\_|  |_|___\\/_ \\/_/__ _\\_\\_|  \\_\\______|\n"
    " | |  | |  __ \\|  __ \\   /\\|__   __|  ____|  __ \\ \n"
    " | |  | | |__) | |  | | /  \\  | |  | |__  | |__) |\n"
    " | |  | |  ___/| |  | |/ /\\ \\ | |  |  __| |  _  / \n"
    " | |__| | |    | |__| / ____ \\| |  | |____| | \\ \\ \n"
    "  \\____/|_|    |_____/_/    \\_\\_|  |______|_|  \\_\\  v5.0.0.0\n"
    "==========================================================================\n"
    "Initializing Information...\n"
    "Initializing Success\n"
    "\n"
    "Starting Update...\n"
    "Searching for devices...\n";

const char kNoDevice[] = "!!! No device found!\n";

const char kWarningBox[] =
    "--------------------------------\n"
    "| DO NOT DISCONNECT THE DEVICE |\n"
    "--------------------------------\n";

// The report of a found device up to the warning box. `version` is the version text with
// its leading blank and newline, or empty for a record without signature.
std::string DeviceLine(const std::string& vid_pid, const std::string& version) {
  return "1 device found:\n(1)Depth = 0, V/PID= " + vid_pid + " FW Version = " + version +
         "DoUpdateFW()\nPlease wait while FW is update...\n";
}

std::string Erased(size_t size) {
  return std::string(size, '\xFF');
}

std::string FlashWithVersion(uint8_t v0, uint8_t v1, uint8_t v2, uint8_t v3) {
  std::string flash = Erased(0x10000);
  flash[0x1003] = static_cast<char>(v0);
  flash[0x1004] = static_cast<char>(v1);
  flash[0x1005] = static_cast<char>(v2);
  flash[0x1006] = static_cast<char>(v3);
  return flash;
}

namespace {

// ---- Settings files ----

std::string DefaultCis(const std::string& run_mode_line) {
  return "[CIS_Setting]\nCIS_Mark=VD3CIS\nUSB_MaxLUN=0\n" + run_mode_line;
}
const std::string kMode3 = DefaultCis("ReadINIFile=0x3\n");
const std::string kMode2 = DefaultCis("ReadINIFile=0x2\n");
const std::string kMode1 = DefaultCis("ReadINIFile=0x1\n");
const std::string kMode0 = DefaultCis("ReadINIFile=0x0\n");
const std::string kNamedSettings =
    "[CIS_Setting]\nUSB_VID=0x1111\nUSB_PID=0x2222\nManufactureStr=Maker\nProductStr=Disk\n";
const std::string kCustomerSettings =
    "[CIS_Setting]\nUSB_VID=3333\nUSB_PID=4444\nUSB_SerialNumber=SN1\n";

// ---- Expected texts ----

const std::string kPrompt = "<key prompt>";
const std::string kNoDeviceRun = std::string(kBanner) + kNoDevice + kPrompt;
// The example device of the report: 1234/ABCD, version 1.2.10.5. The report's scenarios
// give no image, so the update after the report ends at the chip check.
const std::string kExampleDeviceRun =
    std::string(kBanner) + DeviceLine("1234/ABCD", " 1.2.10.5\n") + kWarningBox + kNoImageOut;
const std::string kQueried = "QueryDevices -> 1\n";

// A found device, updated without an image: the device is prepared and released.
void ExpectNoImageUpdate(Scenario& s) {
  s.traces = kNoImageTraces;
  s.calls = kQueried + NoImageCalls();
}

// ---- Devices ----

DeviceFolder ExampleDevice() {
  DeviceFolder d;
  d.ini = "[Device]\nUsbVid=0x1234\nUsbPid=0xABCD\nFwVersion=0x01,0x02,0x10,0x05\n";
  d.flash = FlashWithVersion(0x23, 0x01, 0x00, 0x07);
  d.cis = Erased(512);
  return d;
}

DeviceFolder Device(const std::string& device_section) {
  DeviceFolder d;
  d.ini = "[Device]\n" + device_section;
  return d;
}

// The usage text, as the operator must see it.
const char kUsage[] =
    "Usage: fwupdater [OPTION]... [ARGUMENT]...\n"
    "\n"
    "Updates the firmware and the CIS block of the attached USB mass-storage\n"
    "controller. The arguments depend on the run mode, the setting ReadINIFile of\n"
    "DefaultCIS.ini:\n"
    "  ReadINIFile=0x3 (or no setting)  SETTINGS FIRMWARE\n"
    "  ReadINIFile=0x2                  SETTINGS FIRMWARE SERIAL\n"
    "  ReadINIFile=0x1                  none; any arguments are ignored\n"
    "  any other value, e.g. 0x0        VID PID SERIAL PRODUCT MANUFACTURER\n"
    "SETTINGS and FIRMWARE name files inside the executable's folder.\n"
    "\n"
    "Options (before the arguments, in lower case; a lone -- ends them):\n"
    "  --help, -h, -?, /?, /h, /help\n"
    "                   print this text and end (in any case, anywhere)\n"
    "  --version, /version\n"
    "                   print the version and end (in any case, anywhere)\n"
    "  --no-pause       no key prompt at the end\n"
    "  --log FILE       append one production record (a JSON line) per device to\n"
    "                   FILE\n"
    "  --dry-run        check the device and the image and read the CIS block, then\n"
    "                   release the device: nothing is erased or written\n"
    "  --device N       update the N-th attached device (1 is the first)\n"
    "  --all            update every attached device in turn\n"
    "  --parallel       with --all: update the devices at the same time, one worker\n"
    "                   and one component instance per device\n"
    "  --station        production line: wait for a device, update it, wait for its\n"
    "                   removal, again, until Ctrl+C; no key prompt\n"
    "  --count N        with --station: end after N devices\n"
    "  --station-name NAME  the station in the production records (default:\n"
    "                   FWUPDATER_STATION, else the host name)\n"
    "  --tag KEY=VALUE  add KEY to every production record (repeatable)\n"
    "  --check          touch no device: read the settings and the image as the run\n"
    "                   would, print every warning and the CIS block a blank device\n"
    "                   would get\n"
    "  --no-progress    no progress line on standard error\n"
    "  --list           update nothing: list the attached devices, one line each\n"
    "                   (number, device path, IDs, chip, firmware, held or free)\n"
    "  --ports FILE     with --station: serve only the ports FILE lists ([Ports],\n"
    "                   LABEL=DEVICE_PATH), shown by label from the start\n"
    "  --on-verdict COMMAND  with --station or --all: run COMMAND after each\n"
    "                   device's verdict; the verdict is in its environment\n"
    "Values follow as the next word or after '=' (--log=FILE). A word after the\n"
    "arguments spelled like an option (/DRY-RUN, -Dry-Run, --ALL) is refused.\n"
    "\n"
    "Files read beside the executable:\n"
    "  DefaultCIS.ini  the default CIS settings and the run settings ReadINIFile and\n"
    "                  FlashTypeIndex (required)\n"
    "  KALMORECIS.ini  the device identity in run mode 1\n"
    "  SETTINGS        the device identity in run modes 2 and 3\n"
    "  QB342.bin       the firmware image in run modes 0 and 1; FIRMWARE in modes\n"
    "                  2 and 3\n"
    "\n"
    "Environment variables:\n"
    "  FWUPDATER_LOG        the production log file when --log is not given\n"
    "  FWUPDATER_TRACE      a file that receives every trace line\n"
    "  FWUPDATER_COMPONENT  the module to take the device access component from\n"
    "  FWSIM_DEVICES        the virtual device folders, record 0 first, separated by\n"
    "                       ':' (POSIX) or ';' (Windows)\n"
    "  FWSIM_LOG            a file that receives one line per call of the virtual\n"
    "                       device\n"
    "  NO_COLOR             set to anything: no colour\n"
    "\n"
    "Exit status: 0 when every device the run was to update was written and\n"
    "verified (with --dry-run: when every check passed), 2 for a bad command line,\n"
    "1 otherwise.\n";

// A run in the five-argument mode, which needs no settings file but DefaultCIS.ini.
Scenario FiveArgumentRun(std::string name) {
  Scenario s;
  s.name = std::move(name);
  s.files = {{"DefaultCIS.ini", kMode0}};
  s.args = {"0x1234", "0xABCD", "SN0001", "Disk", "Maker"};
  return s;
}

}  // namespace

std::vector<Scenario> FlagScenarios() {
  std::vector<Scenario> v;
  // Alone as the only argument: the answer at once, exit 0, no prompt, no component (so no
  // call log), whatever the settings say.
  for (const auto& [name, flag] :
       std::vector<std::pair<std::string, std::string>>{{"Flag_Help", "--help"},
                                                        {"Flag_H", "-h"},
                                                        {"Flag_SlashQuestion", "/?"},
                                                        {"Flag_DashQuestion", "-?"},
                                                        {"Flag_SlashHUpperCase", "/H"},
                                                        {"Flag_SlashHelpUpperCase", "/HELP"}}) {
    Scenario s;
    s.name = name;
    s.files = {{"DefaultCIS.ini", kMode1}};
    s.devices = {ExampleDevice()};
    s.args = {flag};
    s.out = kUsage;
    s.status = 0;
    v.push_back(s);
  }
  Scenario version;
  version.name = "Flag_Version";
  version.devices = {ExampleDevice()};
  version.args = {"--version"};
  version.out = "fwupdater 5.0.0.0\n";
  version.status = 0;
  v.push_back(version);

  // Among other arguments a flag still answers, and nothing is updated.
  Scenario among_others = version;
  among_others.name = "Flag_VersionWithAnotherArgument";
  among_others.files = {{"DefaultCIS.ini", kMode3}};
  among_others.args = {"named.ini", "--version", "QB342.bin"};
  v.push_back(among_others);
  // The Windows spelling in any case, after the arguments too.
  Scenario windows_spelling = among_others;
  windows_spelling.name = "Flag_VersionSlashMixedCaseAfterArguments";
  windows_spelling.args = {"named.ini", "QB342.bin", "/Version"};
  v.push_back(windows_spelling);
  // After a lone "--" it is a run-mode argument: here the settings file's name.
  Scenario after_dashes;
  after_dashes.name = "Flag_VersionAfterDashDash";
  after_dashes.files = {{"DefaultCIS.ini", kMode3}};
  after_dashes.devices = {ExampleDevice()};
  after_dashes.args = {"--", "--version", "QB342.bin"};
  after_dashes.out = "Config File is not Exists.\n" + kPrompt;
  after_dashes.calls = kQueried;
  v.push_back(after_dashes);
  return v;
}

std::vector<Scenario> StartScenarios() {
  std::vector<Scenario> v;
  // The device list is taken before the settings are read; no key prompt after this.
  Scenario missing;
  missing.name = "Start_DefaultCisMissing";
  missing.files = {{"named.ini", kNamedSettings}};
  missing.devices = {ExampleDevice()};
  missing.args = {"named.ini", "QB342.bin"};
  missing.out = "DefaultCIS is not Exists\nCan Not Read DefaultCIS.ini\n";
  missing.calls = kQueried;
  // Standard error names the folder looked in and the example to copy, in the command of
  // the system (copy examples\... under Wine).
  missing.check = [](const Outcome& o) {
    const std::regex line(
        "fwupdater: no DefaultCIS\\.ini in .+[/\\\\] \\(to start from an example, run there: "
        "(cp examples/|copy examples\\\\)DefaultCIS-mode3\\.ini DefaultCIS\\.ini\\)\n");
    std::string err = o.err;
    std::erase(err, '\r');  // Windows writes CR LF into a pipe
    EXPECT_TRUE(std::regex_match(err, line)) << err;
  };
  v.push_back(missing);
  return v;
}

std::vector<Scenario> RunModeScenarios() {
  struct Row {
    std::string name;
    std::string default_cis;  // empty: the file holds no ReadINIFile
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<std::string> five = {"0x1234", "0xABCD", "SN0001", "Disk", "Maker"};
  const std::string input_error = "Input Parameter Error.\n" + kPrompt;
  const std::string config_missing = "Config File is not Exists.\n" + kPrompt;
  const std::vector<Row> rows = {
      // Mode 3, also when ReadINIFile is missing: SETTINGS FIRMWARE, exactly two.
      {"Mode3_KeyMissing", "", {"named.ini", "QB342.bin"}, kNoDeviceRun},
      {"Mode3_TwoArguments", kMode3, {"named.ini", "QB342.bin"}, kNoDeviceRun},
      {"Mode3_KeyMissingFiveArguments", "", five, kPrompt},
      {"Mode3_NoArguments", kMode3, {}, kPrompt},
      {"Mode3_OneArgument", kMode3, {"named.ini"}, kPrompt},
      {"Mode3_ThreeArguments", kMode3, {"named.ini", "QB342.bin", "SN"}, kPrompt},
      {"Mode3_SettingsMissing", kMode3, {"other.ini", "QB342.bin"}, config_missing},
      {"Mode3_SettingsInSubfolder", kMode3, {"sub/named.ini", "QB342.bin"}, kNoDeviceRun},
      // A full path is appended to the executable's folder as well, so it is not found.
      {"Mode3_SettingsAsFullPath", kMode3, {"<dir>/named.ini", "QB342.bin"}, config_missing},
      // Mode 2: SETTINGS FIRMWARE SERIAL, exactly three.
      {"Mode2_ThreeArguments", kMode2, {"named.ini", "QB342.bin", "SN9"}, kNoDeviceRun},
      {"Mode2_TwoArguments", kMode2, {"named.ini", "QB342.bin"}, kPrompt},
      {"Mode2_FourArguments", kMode2, {"named.ini", "QB342.bin", "SN9", "x"}, kPrompt},
      {"Mode2_SettingsMissing", kMode2, {"other.ini", "QB342.bin", "SN9"}, config_missing},
      // Mode 1: KALMORECIS.ini; the arguments make no difference.
      {"Mode1_NoArguments", kMode1, {}, kNoDeviceRun},
      {"Mode1_ExtraArguments", kMode1, {"a", "b", "c", "d", "e", "f", "g"}, kNoDeviceRun},
      {"Mode1_FlagLikeArgumentAfterDashDash", kMode1, {"x", "--", "--help"}, kNoDeviceRun},
      // Mode 0 and every value other than 1, 2, 3: exactly five.
      {"Mode0_FiveArguments", kMode0, five, kNoDeviceRun},
      {"Mode0_NoArguments", kMode0, {}, input_error},
      {"Mode0_FourArguments", kMode0, {"0x1234", "0xABCD", "SN0001", "Disk"}, input_error},
      {"Mode0_SixArguments", kMode0, {"1", "2", "3", "4", "5", "6"}, input_error},
      {"Mode4_FiveArguments", DefaultCis("ReadINIFile=0x4\n"), five, kNoDeviceRun},
      {"Mode4_TwoArguments",
       DefaultCis("ReadINIFile=0x4\n"),
       {"named.ini", "QB342.bin"},
       input_error},
      // Without the 0x prefix "1" reads as 0: the five-argument mode.
      {"Mode1WithoutPrefix_IsMode0", DefaultCis("ReadINIFile=1\n"), {}, input_error},
  };
  std::vector<Scenario> v;
  for (const Row& row : rows) {
    Scenario s;
    s.name = row.name;
    s.files = {{"DefaultCIS.ini", row.default_cis.empty() ? DefaultCis("") : row.default_cis},
               {"named.ini", kNamedSettings},
               {"sub/named.ini", kNamedSettings},
               {"KALMORECIS.ini", kCustomerSettings}};
    s.args = row.args;
    s.out = row.out;
    s.calls = kQueried;
    v.push_back(s);
  }
  // Mode 1 without its file.
  Scenario overlay_missing;
  overlay_missing.name = "Mode1_OverlayMissing";
  overlay_missing.files = {{"DefaultCIS.ini", kMode1}};
  overlay_missing.out = "Kalmore CIS is not Exists\n" + kPrompt;
  overlay_missing.calls = kQueried;
  v.push_back(overlay_missing);
  return v;
}

std::vector<Scenario> ReportScenarios() {
  std::vector<Scenario> v;
  {
    Scenario s = FiveArgumentRun("Report_NoDevice");
    s.out = kNoDeviceRun;
    s.calls = kQueried;
    v.push_back(s);
  }
  {
    Scenario s = FiveArgumentRun("Report_DeviceNotPresent");
    s.devices = {Device("Present=0\n")};
    s.out = kNoDeviceRun;
    s.calls = kQueried;
    v.push_back(s);
  }
  {
    // The device files stay as they were: the report only reads the device list, and the
    // update stops before it touches them.
    Scenario s = FiveArgumentRun("Report_SignedDevice");
    s.devices = {ExampleDevice()};
    s.out = kExampleDeviceRun;
    ExpectNoImageUpdate(s);
    v.push_back(s);
  }
  {
    Scenario s = FiveArgumentRun("Report_VersionFromFlash");
    DeviceFolder d = Device("UsbVid=0x0001\nUsbPid=0x000A\n");
    d.flash = FlashWithVersion(0x23, 0x01, 0x00, 0x07);
    s.devices = {d};
    s.out =
        std::string(kBanner) + DeviceLine("0001/000A", " 23.1.0.7\n") + kWarningBox + kNoImageOut;
    ExpectNoImageUpdate(s);
    v.push_back(s);
  }
  {
    // Without the signature the device line runs on into "DoUpdateFW()".
    Scenario s = FiveArgumentRun("Report_UnsignedDevice");
    s.devices = {Device("UsbVid=0xFFFF\nUsbPid=0x0100\nFwSignature=VU3B\n")};
    s.out = std::string(kBanner) + DeviceLine("FFFF/0100", "") + kWarningBox + kNoImageOut;
    ExpectNoImageUpdate(s);
    v.push_back(s);
  }
  {
    // Only the first record counts.
    Scenario s = FiveArgumentRun("Report_FirstOfTwoDevices");
    s.devices = {ExampleDevice(), Device("UsbVid=0x4321\nUsbPid=0x8765\n")};
    s.out = kExampleDeviceRun;
    ExpectNoImageUpdate(s);
    v.push_back(s);
  }
  {
    // A gap in the list: the run takes the first present record, and names it by its place.
    Scenario s = FiveArgumentRun("Report_FirstRecordAbsentSecondPresent");
    s.devices = {Device("Present=0\n"), ExampleDevice()};
    std::string line = DeviceLine("1234/ABCD", " 1.2.10.5\n");
    line.replace(line.find("(1)"), 3, "(2)");
    s.out = std::string(kBanner) + line + kWarningBox + kNoImageOut;
    s.traces = kNoImageTraces;
    std::string calls = NoImageCalls();
    for (size_t at; (at = calls.find("devices/dev0")) != std::string::npos;) calls[at + 11] = '1';
    s.calls = kQueried + calls;
    v.push_back(s);
  }
  {
    Scenario s;
    s.name = "Report_Mode3Device";
    s.files = {{"DefaultCIS.ini", kMode3}, {"named.ini", kNamedSettings}};
    s.devices = {ExampleDevice()};
    s.args = {"named.ini", "QB342.bin"};
    s.out = kExampleDeviceRun;
    ExpectNoImageUpdate(s);
    v.push_back(s);
  }
  return v;
}

std::vector<Scenario> ComponentScenarios() {
  std::vector<Scenario> v;
  // Without a component the binding says so in one line and the run sees no device.
  {
    Scenario s = FiveArgumentRun("Component_Missing");
    s.component = Component::kMissing;
    s.devices = {ExampleDevice()};
    s.out =
        "Device access component not available: cannot load <dir>/libfwsim.so: cannot open "
        "shared object file: No such file or directory\n" +
        kNoDeviceRun;
    s.out_wine =
        "Device access component not available: cannot load <dir>\\fwsim.dll: Module not "
        "found (error 126); check the path, and that it is a 32-bit DLL whose own DLLs are "
        "found\n" +
        kNoDeviceRun;
    v.push_back(s);
  }
  {
    Scenario s = FiveArgumentRun("Component_Broken");
    s.component = Component::kBroken;
    s.devices = {ExampleDevice()};
    s.out =
        "Device access component not available: cannot load <dir>/libfwsim.so: invalid ELF "
        "header\n" +
        kNoDeviceRun;
    s.out_wine =
        "Device access component not available: cannot load <dir>\\fwsim.dll: Bad EXE "
        "format for <dir>\\fwsim.dll (error 193); check the path, and that it is a 32-bit "
        "DLL whose own DLLs are found\n" +
        kNoDeviceRun;
    v.push_back(s);
  }
  {
    // The registered COM server, found through CoCreateInstance.
    Scenario s = FiveArgumentRun("Component_Registered");
    s.component = Component::kRegistered;
    s.platforms = Platforms::kWineOnly;
    s.devices = {ExampleDevice()};
    s.out = kExampleDeviceRun;
    ExpectNoImageUpdate(s);
    v.push_back(s);
  }
  return v;
}

std::vector<Scenario> AllScenarios() {
  std::vector<Scenario> all;
  for (auto group :
       {FlagScenarios, StartScenarios, RunModeScenarios, ReportScenarios, ComponentScenarios,
        UpdateScenarios, OptionScenarios, SeveralDeviceScenarios, SettingsFileScenarios}) {
    for (Scenario& s : group()) all.push_back(std::move(s));
  }
  return all;
}

}  // namespace fwu::e2e
