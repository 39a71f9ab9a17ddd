#include "run/options.h"

#include <string_view>

#include "platform/text.h"

namespace fwu {
namespace {

// Also serves as the two-character prefix that marks a word as an option.
constexpr std::u16string_view kEndOfOptions = u"--";

// A word of the command line as an error shows it: UTF-8, each control character (U+0000 to
// U+001F, U+007F) written as \xHH, so that the error stays on its one line.
std::string Shown(std::u16string_view word) {
  std::string shown;
  for (char c : Utf8FromUtf16(word)) {
    // Without the cast, bytes of non-ASCII characters could be negative and pass for control
    // characters. As unsigned they are 0x80 or more and stay as they are, while a tab becomes
    // \x09.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      shown += Format("\\x%02X", byte);
    } else {
      shown += c;
    }
  }
  return shown;
}

bool IsDash(char16_t c) {
  // Hyphen-minus, hyphen, non-breaking hyphen, figure dash, en dash, em dash, horizontal
  // bar, minus sign, small em dash, small and fullwidth hyphen-minus: what a word processor,
  // a font or an East Asian input method makes of "--".
  return c == u'-' || c == u'\u2010' || c == u'\u2011' || c == u'\u2012' || c == u'\u2013' ||
         c == u'\u2014' || c == u'\u2015' || c == u'\u2212' || c == u'\uFE58' || c == u'\uFE63' ||
         c == u'\uFF0D';
}

// The word as the option checks compare it: every dash as '-', the fullwidth forms of ASCII
// (U+FF01 to U+FF5E) as ASCII, and ASCII upper case as lower case, for Windows users write
// "/HELP" or "-Dry-Run" and mean ours.
std::u16string Folded(std::u16string_view word) {
  std::u16string folded(word);
  for (char16_t& c : folded) {
    if (IsDash(c)) {
      c = u'-';
    } else if (c >= u'\uFF01' && c <= u'\uFF5E') {
      c = static_cast<char16_t>(c - u'\uFF01' + u'!');
    }
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return folded;
}

// The help and version words, in any case: ours and the ones Windows programs take.
bool IsHelpWord(std::u16string_view word) {
  const std::u16string folded = Folded(word);
  return folded == u"--help" || folded == u"-h" || folded == u"/?" || folded == u"-?" ||
         folded == u"/h" || folded == u"/help";
}

bool IsVersionWord(std::u16string_view word) {
  const std::u16string folded = Folded(word);
  return folded == u"--version" || folded == u"/version";
}

constexpr std::u16string_view kOptionNames[] = {
    u"help",  u"version",     u"no-pause", u"log",   u"dry-run",      u"device",
    u"all",   u"parallel",    u"station",  u"count", u"station-name", u"tag",
    u"check", u"no-progress", u"list",     u"ports", u"on-verdict"};

// The option an argument is spelled like, in another spelling or place: dashes of any kind
// or a slash in front, any case, a value after '=' or not; empty when it is none of ours.
std::u16string_view OptionSpelledLike(std::u16string_view word) {
  const std::u16string folded = Folded(word);
  size_t start = 0;
  if (!folded.empty() && folded[0] == u'/') {
    start = 1;
  } else {
    while (start < folded.size() && folded[start] == u'-') ++start;
  }
  if (start == 0) return {};
  std::u16string_view name = std::u16string_view(folded).substr(start);
  name = name.substr(0, name.find(u'='));
  for (std::u16string_view option : kOptionNames) {
    if (name == option) return option;
  }
  return {};
}

// Shared by station names and tag keys. The ranges are ASCII only, so no byte of a multi-byte
// character passes.
bool StationNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

// --tag KEY=VALUE: KEY 1 to 32 of letters, digits, '_', '-', '.'; VALUE up to 200 characters.
bool ParseTag(std::u16string_view text, std::pair<std::string, std::string>* tag,
              std::string* error) {
  // The first '=' splits, so a value may contain more of them: "A=b=c" gives key "A" and value
  // "b=c".
  const size_t equals = text.find(u'=');
  if (equals == std::u16string_view::npos) {
    *error = "--tag: '" + Shown(text) + "' is not KEY=VALUE";
    return false;
  }
  const std::string key = Utf8FromUtf16(text.substr(0, equals));
  const std::u16string_view value = text.substr(equals + 1);
  // The key is measured in UTF-8 bytes, which equal characters once the loop has let only ASCII
  // through.
  bool key_ok = !key.empty() && key.size() <= 32;
  for (char c : key) key_ok = key_ok && StationNameChar(c);
  if (!key_ok) {
    *error = "--tag: the key '" + Shown(text.substr(0, equals)) +
             "' must be 1 to 32 letters, digits, '_', '-' or '.'";
    return false;
  }
  // Counted in UTF-16 units, so a character outside the basic plane counts as two. An empty value
  // is allowed.
  if (value.size() > 200) {
    *error = "--tag " + key + ": the value is longer than 200 characters";
    return false;
  }
  *tag = {key, Utf8FromUtf16(value)};
  return true;
}

// A positive decimal number that fits in 32 bits; the error names the option.
bool ParseCount(std::u16string_view option, std::u16string_view text, uint32_t* value,
                std::string* error) {
  const std::string shown = Shown(text);
  // Reached by "--count=" or an empty quoted argument.
  if (text.empty()) {
    *error = Shown(option) + " needs a number";
    return false;
  }
  uint64_t number = 0;
  for (char16_t c : text) {
    // Signs and spaces are refused too: "+1" is not a number here.
    if (c < u'0' || c > u'9') {
      *error = Shown(option) + ": '" + shown + "' is not a number";
      return false;
    }
    number = number * 10 + (c - u'0');
    // Tested after each digit, so `number` is at most UINT32_MAX before the next step and times
    // ten plus nine cannot overflow 64 bits. "4294967295" passes, "4294967296" does not.
    if (number > UINT32_MAX) {
      *error = Shown(option) + ": " + shown + " is too large";
      return false;
    }
  }
  // Also catches "000"; leading zeros before another digit are harmless, "007" gives 7.
  if (number == 0) {
    *error = Shown(option) + ": the first is 1, not 0";
    return false;
  }
  *value = static_cast<uint32_t>(number);
  return true;
}

// The run kind the flags name, or the contradiction between them.
std::string SettleKind(Options& o, bool all, bool parallel, bool station, bool check, bool list) {
  if (list) {
    if (o.device || all || station || check || o.dry_run || o.count) {
      return "--list lists the devices and updates none: it takes none of --device, --all, "
             "--station, --check, --dry-run and --count";
    }
    if (o.run_args.size() > 1) return "--list takes no arguments";
    o.kind = RunKind::kList;
    return "";
  }
  if (o.ports_file && !station) return "--ports needs --station";
  if (o.on_verdict && !station && !all) return "--on-verdict needs --station or --all";
  if (o.device && all) return "--device and --all cannot be used together";
  if (o.device && station) return "--device and --station cannot be used together";
  if (all && station) return "--all and --station cannot be used together";
  if (parallel && !all) return "--parallel needs --all";
  if (o.count && !station) return "--count needs --station";
  if (check && o.dry_run) return "--check and --dry-run cannot be used together";
  if (check && (all || station)) {
    return std::string("--check and ") + (all ? "--all" : "--station") + " cannot be used together";
  }
  if (check) {
    o.kind = RunKind::kCheck;
  } else if (station) {
    o.kind = RunKind::kStation;
  } else if (all) {
    o.kind = parallel ? RunKind::kAllAtOnce : RunKind::kAllInTurn;
  }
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
    if (IsVersionWord(args[i])) {
      options.version = true;
      return parsed;
    }
  }

  if (!args.empty()) options.run_args.push_back(args[0]);
  bool all = false;
  bool parallel = false;
  bool station = false;
  bool check = false;
  bool list = false;
  bool explicit_end = false;
  size_t i = 1;
  for (; i < args.size(); ++i) {
    const std::u16string_view word = args[i];
    if (word == kEndOfOptions) {
      ++i;
      explicit_end = true;
      break;
    }
    if (word.substr(0, 2) != kEndOfOptions) break;

    std::u16string_view name = word;
    std::optional<std::u16string_view> attached;  // the value after '='
    if (const size_t equals = word.find(u'='); equals != std::u16string_view::npos) {
      name = word.substr(0, equals);
      attached = word.substr(equals + 1);
    }
    const bool takes_value = name == u"--log" || name == u"--device" || name == u"--count" ||
                             name == u"--station-name" || name == u"--tag" || name == u"--ports" ||
                             name == u"--on-verdict";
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
      all = true;
    } else if (name == u"--parallel") {
      parallel = true;
    } else if (name == u"--station") {
      station = true;
    } else if (name == u"--check") {
      check = true;
    } else if (name == u"--list") {
      list = true;
    } else if (name == u"--ports" || name == u"--on-verdict") {
      std::optional<std::u16string>& slot =
          name == u"--ports" ? options.ports_file : options.on_verdict;
      if (slot) {
        parsed.error = Shown(name) + " given twice";
        return parsed;
      }
      if (value.empty()) {
        parsed.error =
            Shown(name) + (name == u"--ports" ? " needs a file name" : " needs a command");
        return parsed;
      }
      slot = std::u16string(value);
    } else if (name == u"--station-name") {
      const std::string station_name = Utf8FromUtf16(value);
      if (!ValidStationName(station_name)) {
        parsed.error = "--station-name: '" + Shown(value) +
                       "' must be 1 to 64 letters, digits, '-', '_' or '.'";
        return parsed;
      }
      options.station_name = station_name;
    } else if (name == u"--tag") {
      std::pair<std::string, std::string> tag;
      if (!ParseTag(value, &tag, &parsed.error)) return parsed;
      bool replaced = false;
      for (auto& [key, old] : options.tags) {
        if (key == tag.first) {
          old = tag.second;
          replaced = true;
        }
      }
      if (!replaced) options.tags.push_back(std::move(tag));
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
  for (; i < args.size(); ++i) {
    // Words after a lone "--", wherever it stands, are the run mode's whatever they say.
    if (args[i] == kEndOfOptions) explicit_end = true;
    const std::u16string_view option = explicit_end ? u"" : OptionSpelledLike(args[i]);
    if (!option.empty()) {
      parsed.error = "'" + Shown(args[i]) + "' is taken for the option --" + Utf8FromUtf16(option) +
                     ", which is written so and comes before the arguments (see --help)";
      return parsed;
    }
    options.run_args.push_back(args[i]);
  }

  parsed.error = SettleKind(options, all, parallel, station, check, list);
  return parsed;
}

// The limit of 64 is in bytes, the same as characters for names that pass. ParseOptions uses this
// check for --station-name.
bool ValidStationName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    if (!StationNameChar(c)) return false;
  }
  return true;
}

const char* UsageText() {
  // At most 79 columns a line: an 80-column console window breaks a line of 80.
  return "Usage: fwupdater [OPTION]... [ARGUMENT]...\n"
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
}

}  // namespace fwu
