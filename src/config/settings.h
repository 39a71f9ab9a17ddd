// The run's settings: the default CIS block and run settings from DefaultCIS.ini, and the
// identity texts from the customer overlay KALMORECIS.ini, from a settings file named on
// the command line, or from the command line itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/cis_block.h"
#include "config/ini_file.h"
#include "platform/console.h"
#include "platform/platform.h"

namespace fwu {

// What the settings readers keep for the rest of the run (members of the updater).
struct ConfigState {
  std::u16string exe_drive;  // drive of the executable's path; refreshed by each settings reader
  std::u16string exe_dir;    // its folder, with the trailing separator
  uint8_t flash_type_index = 0;
  CisBlock default_cis{};     // all zero until ReadDefaultCis fills it
  uint8_t read_ini_file = 0;  // the run mode
  // The two run settings as DefaultCIS.ini spells them (empty when missing or empty), so
  // that the run can warn about values the byte rule reads other than meant.
  std::u16string flash_type_index_text;
  std::u16string read_ini_file_text;
  // What the readers found in the files they read that the operator surely did not mean
  // (a DefaultCIS.ini without its section, UTF-8 read as Windows-1252), each the text of a
  // "fwupdater: warning: " line without that prefix. ReadDefaultCis starts it afresh; the
  // identity readers add to it.
  std::vector<std::string> file_warnings;
};

// The identity texts and file names of the run (process-wide, one copy each).
struct TextSettings {
  std::u16string usb_vid_text;
  std::u16string usb_pid_text;
  std::u16string serial_number_text;
  std::u16string product_text;
  std::u16string manufacturer_text;
  std::u16string settings_file_name;
  std::u16string firmware_file_name;
  std::u16string inquiry_vendor_text;
  std::u16string inquiry_product_text;
};

// Refreshes state.exe_drive and state.exe_dir from the executable's location.
void SplitExecutablePath(Platform& platform, ConfigState& state);

// Builds DefaultCis, FlashTypeIndex and ReadINIFile from DefaultCIS.ini beside the
// executable. False (after "DefaultCIS is not Exists\n") when no such file exists. A file
// without the section CIS_Setting gives every default (run mode 3), as an empty one does;
// unless it is empty, that is noted in state.file_warnings.
bool ReadDefaultCis(Platform& platform, Console& console, ConfigState& state);

// Run mode 1: the seven identity texts from KALMORECIS.ini beside the executable. False
// (after "Kalmore CIS is not Exists\n") when it does not exist, and (after one "fwupdater: "
// line on standard error naming the file and the likely cause) when it has no section
// CIS_Setting: such a file would give the device IDs of 0 and empty texts.
bool ReadCustomerOverlay(Platform& platform, Console& console, ConfigState& state,
                         TextSettings& texts);

// Run modes 2 and 3: the six identity texts from the settings file `file_name`, taken
// inside the executable's folder. False (after "Config File is not Exists.\n") when it does
// not exist, and as ReadCustomerOverlay when it has no section CIS_Setting.
bool ReadCommandLineSettings(Platform& platform, Console& console, ConfigState& state,
                             TextSettings& texts, std::u16string file_name);

// The three settings files.
enum class SettingsFile { kDefaultCis, kCustomerOverlay, kCommandLine };

// The keys of CIS_Setting the reader of `file` reads, in its order.
std::vector<std::u16string> KnownSettingsKeys(SettingsFile file);

// What --check reports of the run's settings files (DefaultCIS.ini and the run mode's
// identity file, as `state` and `texts` name them) beyond the run's own warnings: keys of
// CIS_Setting that the file's reader does not read (mostly typos), a key given twice, and
// numbers that read as 0, or as other than written, or are cut to fit their field. Each
// is one warning text; the password is never shown.
std::vector<std::string> CheckSettingsFiles(Platform& platform, const ConfigState& state,
                                            const TextSettings& texts);

// A USB ID text as the CIS rebuild parses it: kept when it starts "0x", "0" put before a
// leading 'x', "0x" before anything else (the empty text included).
std::u16string WithHexPrefix(std::u16string_view text);

}  // namespace fwu
