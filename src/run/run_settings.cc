#include "run/run_settings.h"

#include <memory>
#include <utility>

#include "platform/text.h"
#include "run/console_palette.h"
#include "run/exit_status.h"
#include "run/warnings.h"

namespace fwu {
namespace {

// A ports file lists a few dozen ports; anything much larger is some other file.
constexpr size_t kMaxPortsFileBytes = 1 << 20;

// The settings file a mode-2 or mode-3 run names and did not find, which ended the run,
// with the folder it is looked for in: the error names the whole path, since a name given
// with a full path is looked for inside the executable's folder all the same.
std::optional<std::string> MissingSettingsFileError(Platform& platform,
                                                    const RunSettings& settings) {
  const uint8_t mode = settings.config.read_ini_file;
  if (mode != 2 && mode != 3) return std::nullopt;
  const std::u16string& name = settings.texts.settings_file_name;
  const std::u16string path = settings.config.exe_drive + settings.config.exe_dir + name;
  if (name.empty() || platform.PathExists(path)) return std::nullopt;
  return "the settings file " + Utf8FromUtf16(path) +
         " was not found (names are looked for inside the executable's folder); nothing was "
         "done to any device";
}

// After the seed's two lines for a missing DefaultCIS.ini: where it was looked for, and how to
// start from an example, in the command of the folder's own system (a first start from an
// unpacked package has only examples\).
void ExplainMissingDefaultCis(Console& console, const ConfigState& config) {
  const std::string folder = Utf8FromUtf16(config.exe_drive + config.exe_dir);
  const bool windows_folder = !folder.empty() && folder.back() == '\\';
  console.WriteError("fwupdater: no DefaultCIS.ini in " + folder +
                         " (to start from an example, run there: " +
                         (windows_folder ? "copy examples\\DefaultCIS-mode3.ini DefaultCIS.ini"
                                         : "cp examples/DefaultCIS-mode3.ini DefaultCIS.ini") +
                         ")\n",
                     0);
}

// --station-name, else FWUPDATER_STATION when it is a valid name, else the host name.
// The whole of the ports file at `path` into `ports`; false after one line on standard error
// when it cannot be read or is refused.
bool ReadPortsFile(Platform& platform, Console& console, const std::u16string& path,
                   std::vector<Port>* ports) {
  const std::string name = Utf8FromUtf16(path);
  const std::unique_ptr<ReadableFile> file = platform.OpenForRead(path);
  std::string text;
  if (file != nullptr) {
    char buffer[4096];
    for (size_t got;
         text.size() <= kMaxPortsFileBytes && (got = file->Read(buffer, sizeof buffer)) > 0;) {
      text.append(buffer, got);
    }
  }
  PortsFile parsed;
  if (file == nullptr) {
    parsed.error = "the ports file " + name + " cannot be read";
  } else if (text.size() > kMaxPortsFileBytes) {
    parsed.error = "the ports file " + name + " is too large to be one";
  } else {
    parsed = ParsePortsFile(text, name,
                            [&platform](std::string_view p) { return platform.DeviceKey(p); });
  }
  if (!parsed.error.empty()) {
    console.WriteError("fwupdater: " + parsed.error + "; no device was touched\n",
                       palette::kSummaryFailure);
    return false;
  }
  *ports = std::move(parsed.ports);
  return true;
}

std::string StationName(Platform& platform, Console& console, const Options& options) {
  if (options.station_name) return *options.station_name;
  if (const auto named = platform.GetEnvironment(u"FWUPDATER_STATION"); named && !named->empty()) {
    const std::string name = Utf8FromUtf16(*named);
    if (ValidStationName(name)) return name;
    console.WriteError("fwupdater: warning: FWUPDATER_STATION='" + name +
                           "' is not 1 to 64 letters, digits, '-', '_' or '.'; the host name "
                           "is the station\n",
                       0);
  }
  return platform.HostName();
}

// A wrong argument count stops a run with nothing (modes 2 and 3) or one line that does
// not say what is wanted (mode 0): one line of ours says what the run mode takes.
void NoteArgumentCount(Console& console, const ConfigState& config,
                       const std::vector<std::u16string>& args) {
  const size_t given = args.empty() ? 0 : args.size() - 1;
  size_t wanted = 0;
  const char* words = "";
  switch (config.read_ini_file) {
    case 1:
      return;  // any arguments will do
    case 2:
      wanted = 3;
      words = "SETTINGS FIRMWARE SERIAL";
      break;
    case 3:
      wanted = 2;
      words = "SETTINGS FIRMWARE";
      break;
    default:
      wanted = 5;
      words = "VID PID SERIAL PRODUCT MANUFACTURER";
      break;
  }
  if (given == wanted) return;
  console.WriteError(
      Format("fwupdater: run mode %u (ReadINIFile in DefaultCIS.ini) takes %u "
             "arguments, %s; %u %s given (see --help)\n",
             static_cast<unsigned>(config.read_ini_file), static_cast<unsigned>(wanted), words,
             static_cast<unsigned>(given), given == 1 ? "was" : "were"),
      0);
}

// Copies the run mode's arguments into `texts`: the settings file and image names (modes 2
// and 3), the serial number (mode 2) or the five identity texts (the other modes but 1,
// which takes none). False, with nothing copied, when their count is not the mode's.
bool CopyRunModeArguments(const ConfigState& config, TextSettings& texts,
                          const std::vector<std::u16string>& args) {
  const size_t count = args.size();  // the program name included
  switch (config.read_ini_file) {
    case 3:  // named settings file: SETTINGS FIRMWARE
      if (count != 3) return false;
      texts.settings_file_name = args[1];
      texts.firmware_file_name = args[2];
      return true;
    case 2:  // named settings file with serial: SETTINGS FIRMWARE SERIAL
      if (count != 4) return false;
      texts.settings_file_name = args[1];
      texts.firmware_file_name = args[2];
      texts.serial_number_text = args[3];
      return true;
    case 1:  // customer settings file; the arguments are not looked at
      return true;
    default:  // identity on the command line: VID PID SERIAL PRODUCT MANUFACTURER
      if (count != 6) return false;
      texts.usb_vid_text = args[1];
      texts.usb_pid_text = args[2];
      texts.serial_number_text = args[3];
      texts.product_text = args[4];
      texts.manufacturer_text = args[5];
      return true;
  }
}

// Reads the settings file the run mode names, once CopyRunModeArguments has put the
// arguments into `texts`; `arguments_fit` is what it returned. True when the run goes on.
bool ReadRunModeFiles(Platform& platform, Console& console, ConfigState& config,
                      TextSettings& texts, bool arguments_fit) {
  switch (config.read_ini_file) {
    case 3:
    case 2:
      if (!arguments_fit) return false;
      return ReadCommandLineSettings(platform, console, config, texts, texts.settings_file_name);
    case 1:
      return ReadCustomerOverlay(platform, console, config, texts);
    default:
      if (!arguments_fit) {
        console.WriteNarrow("Input Parameter Error.\n");
        return false;
      }
      return true;
  }
}

}  // namespace

std::u16string ImageFileName(const ConfigState& config, const TextSettings& texts) {
  const bool named_on_command_line = config.read_ini_file == 2 || config.read_ini_file == 3;
  return named_on_command_line ? texts.firmware_file_name
                               : std::u16string(kDefaultFirmwareFileName);
}

std::u16string BuildFirmwarePath(const ConfigState& config, const TextSettings& texts) {
  return config.exe_drive + config.exe_dir + ImageFileName(config, texts);
}

bool ReadRunModeSettings(Platform& platform, Console& console, ConfigState& config,
                         TextSettings& texts, const std::vector<std::u16string>& args) {
  const bool arguments_fit = CopyRunModeArguments(config, texts, args);
  return ReadRunModeFiles(platform, console, config, texts, arguments_fit);
}

LoadedSettings LoadRunSettings(Platform& platform, Console& console, const Options& options,
                               const InputsRefusal& refuse_inputs) {
  LoadedSettings loaded;
  RunSettings& settings = loaded.settings;
  settings.options = options;
  settings.station = StationName(platform, console, options);
  // A bad ports file is a mistake of the command line: refused before anything else.
  if (options.ports_file &&
      !ReadPortsFile(platform, console, *options.ports_file, &settings.ports)) {
    loaded.status = kExitUsage;
    loaded.prompt = false;
    return loaded;
  }
  if (!ReadDefaultCis(platform, console, settings.config)) {
    console.WriteNarrow("Can Not Read DefaultCIS.ini\n");
    ExplainMissingDefaultCis(console, settings.config);
    loaded.failure_line = "Can Not Read DefaultCIS.ini";
    loaded.prompt = false;  // this way out never had the key prompt
    return loaded;
  }
  // The names of the files the run reads come from the arguments the run mode takes.
  const bool arguments_fit =
      CopyRunModeArguments(settings.config, settings.texts, options.run_args);
  if (refuse_inputs && refuse_inputs(settings.config, settings.texts)) {
    loaded.status = kExitUsage;
    loaded.prompt = false;
    return loaded;
  }
  const bool read =
      ReadRunModeFiles(platform, console, settings.config, settings.texts, arguments_fit);
  settings.warnings = settings.config.file_warnings;
  for (std::string& w : RunSettingWarnings(settings.config)) settings.warnings.push_back(w);
  // The image the run names (empty in modes 2 and 3 when the arguments were wrong).
  settings.image_name = Utf8FromUtf16(ImageFileName(settings.config, settings.texts));
  if (!read) {
    loaded.error_line = MissingSettingsFileError(platform, settings);
    NoteArgumentCount(console, settings.config, options.run_args);
    return loaded;
  }

  if ((options.several() || options.kind == RunKind::kStation) &&
      !settings.texts.serial_number_text.empty()) {
    // Every device would get the same serial number.
    const char* setting = settings.config.read_ini_file == 1
                              ? "USB_SerialNumber in KALMORECIS.ini"
                              : "the serial number on the command line";
    console.WriteError(std::string("fwupdater: ") + setting + " (" +
                           Utf8FromUtf16(settings.texts.serial_number_text) +
                           ") would give every device the same serial number; leave it empty "
                           "with --all or --station\n",
                       0);
    loaded.status = kExitUsage;
    loaded.prompt = false;
    return loaded;
  }

  // The one reading of the image: every check of every device and every download use
  // these bytes.
  settings.image_path = BuildFirmwarePath(settings.config, settings.texts);
  settings.image = ReadFirmwareImage(platform, settings.image_path);
  loaded.ready = true;
  return loaded;
}

}  // namespace fwu
