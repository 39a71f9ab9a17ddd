#include "run/options.h"

#include <string_view>

#include "platform/text.h"

namespace fwu {
namespace {

constexpr std::u16string_view kEndOfOptions = u"--";

// A word of the command line as an error shows it: UTF-8, each control character (U+0000 to
// U+001F, U+007F) written as \xHH, so that the error stays on its one line.
std::string Shown(std::u16string_view word) {
  std::string shown;
  for (char c : Utf8FromUtf16(word)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      shown += Format("\\x%02X", byte);
    } else {
      shown += c;
    }
  }
  return shown;
}

bool IsHelpWord(std::u16string_view word) {
  return word == u"--help" || word == u"-h" || word == u"/?";
}

// A positive decimal number that fits in 32 bits; the error names the option.
bool ParseCount(std::u16string_view option, std::u16string_view text, uint32_t* value,
                std::string* error) {
  const std::string shown = Shown(text);
  if (text.empty()) {
    *error = Shown(option) + " needs a number";
    return false;
  }
  uint64_t number = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') {
      *error = Shown(option) + ": '" + shown + "' is not a number";
      return false;
    }
    number = number * 10 + (c - u'0');
    if (number > UINT32_MAX) {
      *error = Shown(option) + ": " + shown + " is too large";
      return false;
    }
  }
  if (number == 0) {
    *error = Shown(option) + ": the first is 1, not 0";
    return false;
  }
  *value = static_cast<uint32_t>(number);
  return true;
}

// The contradictions between options that each parsed on their own.
std::string Contradiction(const Options& o) {
  if (o.device && o.all) return "--device and --all cannot be used together";
  if (o.device && o.station) return "--device and --station cannot be used together";
  if (o.all && o.station) return "--all and --station cannot be used together";
  if (o.parallel && !o.all) return "--parallel needs --all";
  if (o.count && !o.station) return "--count needs --station";
  return "";
}

}  // namespace

ParsedOptions ParseOptions(const std::vector<std::u16string>& args) {
  ParsedOptions parsed;
  Options& options = parsed.options;

  // Help and version first: they count anywhere before a lone "--".
  for (size_t i = 1; i < args.size() && args[i] != kEndOfOptions; ++i) {
    if (IsHelpWord(args[i])) {
      options.help = true;
      return parsed;
    }
    if (args[i] == u"--version") {
      options.version = true;
      return parsed;
    }
  }

  if (!args.empty()) options.run_args.push_back(args[0]);
  size_t i = 1;
  for (; i < args.size(); ++i) {
    const std::u16string_view word = args[i];
    if (word == kEndOfOptions) {
      ++i;
      break;
    }
    if (word.substr(0, 2) != kEndOfOptions) break;

    std::u16string_view name = word;
    std::optional<std::u16string_view> attached;  // the value after '='
    if (const size_t equals = word.find(u'='); equals != std::u16string_view::npos) {
      name = word.substr(0, equals);
      attached = word.substr(equals + 1);
    }
    const bool takes_value = name == u"--log" || name == u"--device" || name == u"--count";
    if (attached && !takes_value) {
      parsed.error = Shown(name) + " takes no value";
      return parsed;
    }
    std::u16string_view value;
    if (takes_value) {
      if (attached) {
        value = *attached;
      } else if (i + 1 < args.size() && args[i + 1].substr(0, 2) != kEndOfOptions) {
        // A following option is a forgotten value, not the value ("--log --no-pause");
        // a value that starts with "--" is given as "--log=--name".
        value = args[++i];
      } else {
        parsed.error = Shown(name) + " needs a value";
        return parsed;
      }
    }

    if (name == u"--no-pause") {
      options.no_pause = true;
    } else if (name == u"--dry-run") {
      options.dry_run = true;
    } else if (name == u"--no-progress") {
      options.no_progress = true;
    } else if (name == u"--all") {
      options.all = true;
    } else if (name == u"--parallel") {
      options.parallel = true;
    } else if (name == u"--station") {
      options.station = true;
    } else if (name == u"--log") {
      if (options.log_file) {
        parsed.error = "--log given twice";
        return parsed;
      }
      if (value.empty()) {
        parsed.error = "--log needs a file name";
        return parsed;
      }
      options.log_file = std::u16string(value);
    } else if (name == u"--device" || name == u"--count") {
      std::optional<uint32_t>& slot = name == u"--device" ? options.device : options.count;
      if (slot) {
        parsed.error = Shown(name) + " given twice";
        return parsed;
      }
      uint32_t number = 0;
      if (!ParseCount(name, value, &number, &parsed.error)) return parsed;
      slot = number;
    } else {
      parsed.error = "unknown option '" + Shown(word) + "' (see --help)";
      return parsed;
    }
  }
  for (; i < args.size(); ++i) options.run_args.push_back(args[i]);

  parsed.error = Contradiction(options);
  return parsed;
}

const char* UsageText() {
  return "Usage: fwupdater [OPTION]... [ARGUMENT]...\n"
         "\n"
         "Updates the firmware and the CIS block of the attached USB mass-storage controller.\n"
         "The arguments depend on the run mode, the setting ReadINIFile of DefaultCIS.ini:\n"
         "  ReadINIFile=0x3 (or no setting)  SETTINGS FIRMWARE\n"
         "  ReadINIFile=0x2                  SETTINGS FIRMWARE SERIAL\n"
         "  ReadINIFile=0x1                  none; any arguments are ignored\n"
         "  any other value, e.g. 0x0        VID PID SERIAL PRODUCT MANUFACTURER\n"
         "SETTINGS and FIRMWARE name files inside the executable's folder.\n"
         "\n"
         "Options (before the arguments; a lone -- ends them):\n"
         "  --help, -h, /?   print this text and end\n"
         "  --version        print the version and end\n"
         "  --no-pause       no key prompt at the end\n"
         "  --log FILE       append one production record (a JSON line) per device to FILE\n"
         "  --dry-run        check the device and the image and read the CIS block, then\n"
         "                   release the device: nothing is erased or written\n"
         "  --device N       update the N-th attached device (1 is the first)\n"
         "  --all            update every attached device in turn\n"
         "  --parallel       with --all: update the devices at the same time, one worker\n"
         "                   and one component instance per device\n"
         "  --station        production line: wait for a device, update it, wait for its\n"
         "                   removal, again, until Ctrl+C; no key prompt\n"
         "  --count N        with --station: end after N devices\n"
         "  --no-progress    no progress line on standard error\n"
         "\n"
         "Files read beside the executable:\n"
         "  DefaultCIS.ini  the default CIS settings and the run settings ReadINIFile and\n"
         "                  FlashTypeIndex (required)\n"
         "  KALMORECIS.ini  the device identity in run mode 1\n"
         "  SETTINGS        the device identity in run modes 2 and 3\n"
         "  QB342.bin       the firmware image in run modes 0 and 1; FIRMWARE in modes 2 and 3\n"
         "\n"
         "Environment variables:\n"
         "  FWUPDATER_LOG        the production log file when --log is not given\n"
         "  FWUPDATER_TRACE      a file that receives every trace line\n"
         "  FWUPDATER_COMPONENT  the module to take the device access component from\n"
         "  FWSIM_DEVICES        the virtual device folders, record 0 first, separated by\n"
         "                       ':' (POSIX) or ';' (Windows)\n"
         "  FWSIM_LOG            a file that receives one line per call of the virtual device\n"
         "  NO_COLOR             set to anything: no colour\n"
         "\n"
         "Exit status: 0 when every device the run was to update was written and verified\n"
         "(with --dry-run: when every check passed), 2 for a bad command line, 1 otherwise.\n";
}

}  // namespace fwu
