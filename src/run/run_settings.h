// The run's settings, read once before any device is touched: the options, DefaultCIS.ini,
// the run mode's identity settings, and the one reading of the image. Every device's job
// takes them by const reference; nothing is copied per device.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/settings.h"
#include "firmware/firmware.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "run/options.h"
#include "run/ports_file.h"

namespace fwu {

// The default image name beside the executable.
inline constexpr char16_t kDefaultFirmwareFileName[] = u"QB342.bin";

struct RunSettings {
  Options options;
  ConfigState config;         // DefaultCIS.ini: the default CIS block, run mode, flash type
  TextSettings texts;         // the identity texts and file names the run mode gave
  std::string image_name;     // the image's file name as the run names it
  std::u16string image_path;  // where it is looked for
  FirmwareImage image;        // its one reading
  // Warnings of the run as a whole ("fwupdater: warning: " lines), without that prefix.
  std::vector<std::string> warnings;
  std::string station;  // the station's name for the production records
  // --ports: the ports the station serves, in the file's order; empty without the option.
  std::vector<Port> ports;
};

// The image name of a run mode: FirmwareFileName in modes 2 and 3, "QB342.bin" otherwise.
std::u16string ImageFileName(const ConfigState& config, const TextSettings& texts);

// The image file: ExeDrive + ExeDir + the image name (appended unchanged, even when it is
// itself absolute).
std::u16string BuildFirmwarePath(const ConfigState& config, const TextSettings& texts);

// The run-mode dispatch on `config.read_ini_file`: copies the arguments into `texts` and
// reads the settings file the mode names. True when the run goes on to the device report.
// A wrong argument count prints nothing in modes 2 and 3 and "Input Parameter Error.\n"
// in the five-argument mode.
bool ReadRunModeSettings(Platform& platform, Console& console, ConfigState& config,
                         TextSettings& texts, const std::vector<std::u16string>& args);

// What reading the settings came to.
struct LoadedSettings {
  RunSettings settings;  // complete when `ready`; as far as it got otherwise
  bool ready = false;
  int status = 1;                           // the exit status when not ready
  bool prompt = true;                       // whether that way out keeps the key prompt
  std::optional<std::string> failure_line;  // the console line that ended it, if any
  // Our own line that says why it ended, after the warnings (without "fwupdater: ").
  std::optional<std::string> error_line;
};

// Reads DefaultCIS.ini, the run mode's settings and the image, printing what the readers
// print, in the order a run has always printed it. The warnings the readers found in the
// files come first among the run's warnings.
//
// `refuse_inputs`, when given, is asked once the names of the files the run reads are
// known (DefaultCIS.ini is read then), before the other files are read: true, after its
// own line, ends the run there with exit 2 (no record, no key prompt). The entry point
// refuses a production log that is one of them (LogIsAnInput, production_log.h).
using InputsRefusal = std::function<bool(const ConfigState& config, const TextSettings& texts)>;
LoadedSettings LoadRunSettings(Platform& platform, Console& console, const Options& options,
                               const InputsRefusal& refuse_inputs = {});

}  // namespace fwu
