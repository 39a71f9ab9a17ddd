// The program's own options, ahead of the run mode's arguments.
//
//   fwupdater [OPTION]... [ARGUMENT]...
//
// Options come first. The first word that does not start with "--" ends them, and so does a
// lone "--" (which is dropped); everything after is an argument of the run mode. The help
// and version words ("--help", "-h", "/?", "-?", "/h", "/help", "--version", "/version", in
// any case) count anywhere before the first lone "--", even among the run mode's arguments
// or where an option's value would stand, so that asking for help never starts an update.
// Values follow their option as the next word or after '=' ("--log FILE", "--log=FILE").
// An argument spelled like one of the options in any case ("-dry-run", an em dash,
// "/DRY-RUN", fullwidth dashes, or "--dry-run" after a settings file) is an error, not an
// argument: an option put in the wrong place must not start an update without it; after a
// lone "--" such words are arguments. Options themselves are lower case.
//
// Parsing touches nothing: a bad command line is found before the component is created.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fwu_version.h"

namespace fwu {

// Which devices the run serves, and how.
enum class RunKind {
  kOne,        // the first present device, or the one --device names
  kAllInTurn,  // --all: every present device, one after another
  kAllAtOnce,  // --all --parallel: every present device at the same time
  kStation,    // --station: every device as it is attached, until Ctrl+C or --count
  kCheck,      // --check: no device; the settings and the image as the run would read them
  kList,       // --list: the attached devices, one line each; no update
};

struct Options {
  bool help = false;         // print the usage text and end
  bool version = false;      // print the version line and end
  bool no_pause = false;     // no key prompt at the end
  bool dry_run = false;      // checks and CIS backup only; nothing erased or written
  bool no_progress = false;  // no progress display on standard error
  RunKind kind = RunKind::kOne;
  std::optional<uint32_t> device;            // 1-based number of the device to update
  std::optional<uint32_t> count;             // with the station: end after this many verdicts
  std::optional<std::u16string> log_file;    // production log (before FWUPDATER_LOG)
  std::optional<std::string> station_name;   // the records' station (before FWUPDATER_STATION)
  std::optional<std::u16string> ports_file;  // --ports: the ports a station serves
  std::optional<std::u16string> on_verdict;  // --on-verdict: run after each verdict
  // --tag KEY=VALUE, in the order given (a key given again replaces its value).
  std::vector<std::pair<std::string, std::string>> tags;
  // The program name followed by the run mode's arguments.
  std::vector<std::u16string> run_args;

  bool several() const { return kind == RunKind::kAllInTurn || kind == RunKind::kAllAtOnce; }
};

// Whether `name` (UTF-8) may be a station's name: 1 to 64 letters, digits, '-', '_', '.'.
bool ValidStationName(std::string_view name);

struct ParsedOptions {
  Options options;
  // Empty when the command line is sound; otherwise the reason, as one UTF-8 line without
  // the "fwupdater: " prefix and without a newline.
  std::string error;
};

// `args[0]` is the program name. Help and version win over every error.
ParsedOptions ParseOptions(const std::vector<std::u16string>& args);

// What --help prints: the options, the run modes and their arguments, the files read beside
// the executable, the environment variables and the exit status.
const char* UsageText();

// What --version prints.
inline constexpr char kVersionText[] = "fwupdater " FWU_VERSION_TEXT "\n";

}  // namespace fwu
