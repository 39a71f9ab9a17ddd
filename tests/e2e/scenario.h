// The end-to-end scenarios: what one run of fwupdater is given and what must come out.
//
// The runner (runner.cc) turns each Scenario into a fresh folder holding a copy of the
// executable and of the device access module, the scenario's files and its virtual device
// folders; it runs the executable there with the scenario's arguments, empty standard
// input and an environment of its own, and compares standard output byte for byte, the
// exit status, the trace file, the call log and the device files afterwards. The same table
// runs against the native build and against the Windows build under Wine.
//
// Placeholders in expected texts and in arguments:
//   <key prompt>  the platform's key prompt as a whole
//   <dir>         the run's folder as the program sees it (a Windows path under Wine),
//                 without a trailing separator
//   <sep>         the platform's path separator ('\\' under Wine, '/' natively)
// A production log the program is to write goes to "production.jsonl" in the run's folder
// (the working folder of the run): the runner hands it back in Outcome.
//
// Adding scenarios: write a function returning a std::vector<Scenario> (one group), declare
// it below and list it in AllScenarios() in scenarios.cc. Names must be unique and made of
// letters, digits and underscores (they become test names).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fwu::e2e {

// One virtual device folder, devices/dev<N> in the run's folder, listed in FWSIM_DEVICES
// in table order (record 0 first).
struct DeviceFolder {
  std::optional<std::string> ini;    // device.ini; nullopt: no file (every default)
  std::optional<std::string> flash;  // flash.bin; nullopt: no file (erased)
  std::optional<std::string> cis;    // cis.bin; nullopt: no file (blank)
  // The files expected afterwards; nullopt: as before the run (absent stays absent).
  std::optional<std::string> flash_after;
  std::optional<std::string> cis_after;
  // cis.bin afterwards is not compared with a fixed text; Scenario::check looks at it
  // (a rebuilt block holds a clock stamp and a random UUID).
  bool cis_after_by_check = false;
};

// What one run left behind.
struct DeviceFiles {
  std::optional<std::string> flash;  // flash.bin; nullopt: no file
  std::optional<std::string> cis;    // cis.bin; nullopt: no file
};
struct Outcome {
  bool timed_out = false;  // killed after the time limit
  int status = -1;         // exit status; 128 + signal when killed by one
  std::string out;         // standard output (as far as read), CR LF folded to LF
  std::string err;         // standard error
  std::string traces;      // the FWUPDATER_TRACE file, CR LF folded
  std::string calls;       // the FWSIM_LOG file, CR LF folded
  // production.jsonl in the run's folder, if any: the verdicts' records, and apart from them
  // the records with which updates began ("result":"started"), in the order written.
  std::string production_log;
  std::string started_records;
  std::vector<DeviceFiles> devices;  // in table order
  // The local time just before the run started and just after it ended, as
  // "YYYYMMDDhhmmss", to place a clock stamp the run wrote.
  std::string started;
  std::string ended;
};

// Where the device access component comes from.
enum class Component {
  kBeside,      // the module beside the executable (native: the default libfwsim.so lookup;
                // Wine: fwsim.dll named by FWUPDATER_COMPONENT)
  kMissing,     // no module file at all
  kBroken,      // a module file that is not a module
  kRegistered,  // Wine only: fwsim.dll registered with regsvr32, FWUPDATER_COMPONENT unset
};

enum class Platforms { kBoth, kNativeOnly, kWineOnly };

// What the program's standard output is.
enum class Output {
  kCaptured,     // a pipe the runner reads to its end
  kClosed,       // closed before the program starts
  kReaderQuits,  // a pipe whose reader closes it as soon as it has read Scenario::reader_quits_at
  kFull,         // /dev/full: every write fails as on a full disk (Outcome::out is empty)
};

struct Scenario {
  std::string name;
  // Files in the executable's folder: name (may contain '/' for a subfolder) -> contents.
  std::map<std::string, std::string> files;
  std::vector<DeviceFolder> devices;
  std::vector<std::string> args;  // after the program name
  Component component = Component::kBeside;
  Platforms platforms = Platforms::kBoth;
  // Further environment variables for the run (name -> value; placeholders allowed).
  std::map<std::string, std::string> env;
  Output output = Output::kCaptured;
  std::string reader_quits_at;  // Output::kReaderQuits: the text after which it does
  // A signal (SIGINT, SIGTERM, ...) sent to the program once its trace file holds
  // `signal_when_traced`; 0: none. Under Wine SIGINT reaches the program as the console's
  // Ctrl+C; the other signals are for native runs.
  int signal = 0;
  std::string signal_when_traced;
  // Standard error is a pseudo-terminal (native runs only); Outcome::err is what it showed.
  bool error_terminal = false;
  // Standard input, output and error are all one pseudo-terminal, as a console window is to
  // a program started in it. Under Wine this is what gives a program a console: Wine makes
  // one and draws it on the terminal. Outcome::err is all the terminal showed, standard
  // output included; Outcome::out is empty.
  bool whole_terminal = false;
  // With error_terminal or whole_terminal: the terminal's width in columns (0: as a new
  // pseudo-terminal comes, which tells no width).
  int terminal_columns = 0;
  // Standard error is a file in the run's folder; Outcome::err is what it holds afterwards.
  bool error_file = false;
  // Under Wine: another prefix to run in, a folder of that name in the Windows build
  // folder (made on first use): another computer, with a wineserver and Global\ names of
  // its own. Empty: the build's prefix.
  std::string wine_prefix;

  // ---- Expected ----
  std::string out;                      // standard output, CR LF folded to LF
  std::optional<std::string> out_wine;  // when it differs under Wine
  int status = 1;
  std::string traces;  // the FWUPDATER_TRACE file (empty: none or empty)
  std::string calls;   // the FWSIM_LOG file (empty: none or empty)
  // The program's own lines on standard error (those starting "fwupdater: "), CR LF
  // folded; nullopt: not compared.
  std::optional<std::string> err;
  // Standard output, the traces and the call log are not compared with fixed texts: the
  // check looks at them (devices updated at once finish in any order).
  bool by_check = false;
  // Further checks (GoogleTest assertions) on what the run left behind, for what no fixed
  // text can say; called after the comparisons above.
  std::function<void(const Outcome&)> check;
};

// ---- Building blocks for expected texts ----
extern const char kBanner[];      // PrintBanner's 16 texts
extern const char kNoDevice[];    // the no-device line
extern const char kWarningBox[];  // the three-line box
std::string DeviceLine(const std::string& vid_pid, const std::string& version);

// ---- Building blocks for device folders ----
// `size` bytes of 0xFF.
std::string Erased(size_t size);
// An erased flash of the default size with the four version bytes at 0x1003.
std::string FlashWithVersion(uint8_t v0, uint8_t v1, uint8_t v2, uint8_t v3);

// ---- The groups ----
std::vector<Scenario> FlagScenarios();
std::vector<Scenario> StartScenarios();
std::vector<Scenario> RunModeScenarios();
std::vector<Scenario> OptionScenarios();
std::vector<Scenario> SeveralDeviceScenarios();
std::vector<Scenario> ReportScenarios();
std::vector<Scenario> ComponentScenarios();
std::vector<Scenario> UpdateScenarios();        // update_scenarios.cc
std::vector<Scenario> SettingsFileScenarios();  // settings_scenarios.cc

// Every group, in order.
std::vector<Scenario> AllScenarios();

}  // namespace fwu::e2e
