// The end-to-end runner: every scenario of the table (scenarios.cc) against one build of
// fwupdater, native or Windows under Wine.
//
//   fwu_e2e --fwupdater BIN/fwupdater --module BIN/libfwsim.so     the native build
//   fwu_e2e --windows-build DIR [--wine-run cmake/wine-run]        DIR/bin/fwupdater.exe and
//                                                                  DIR/bin/fwsim.dll, in the
//                                                                  Wine prefix DIR/wineprefix
// plus any GoogleTest flag (--gtest_filter=*Mode3* ...). Each scenario runs in a fresh folder
// under $TMPDIR (or /tmp), removed when the scenario passes and kept for a look when it
// fails (the failure names it). FWU_E2E_KEEP=1 keeps every folder.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/runner.h"
#include "e2e/scenario.h"
#include "tools/whole_file.h"

extern char** environ;

namespace fwu::e2e {
namespace {

namespace fs = std::filesystem;

// ---- The build under test ----

struct Target {
  bool wine = false;
  std::string executable;     // the built fwupdater or fwupdater.exe
  std::string module;         // the built libfwsim.so or fwsim.dll
  std::string windows_build;  // Wine: the Windows build folder, holder of the prefix
  std::string wine_run;       // Wine: the launcher script

  std::string ExecutableName() const { return wine ? "fwupdater.exe" : "fwupdater"; }
  std::string ModuleName() const { return wine ? "fwsim.dll" : "libfwsim.so"; }
  // The key prompt as it reaches standard output: the POSIX platform's own, or Wine's
  // command interpreter's "pause" (which does not end the line at the end of input).
  std::string KeyPrompt() const {
    return wine ? "Press any key to continue... " : "Press any key to continue . . . \n";
  }
  char ListSeparator() const { return wine ? ';' : ':'; }
  // A path of the host as the program sees it: under Wine on the drive Z:, which maps /.
  std::string ProgramPath(const std::string& path) const {
    if (!wine) return path;
    std::string windows = "Z:" + path;
    for (char& c : windows) {
      if (c == '/') c = '\\';
    }
    return windows;
  }
};

Target g_target;
// Under Wine: the native build beside the Windows one, when there is one (HasNativeBuild).
Target g_native;

// Held while a copy of the executable is open for writing and while a child is forked:
// a child forked from one thread while another thread writes its copy of the executable
// would keep that file open for writing, and its execve would fail (ETXTBSY).
std::mutex g_spawn_mutex;

// ---- Files ----

void WriteWholeFile(const fs::path& path, const std::string& contents) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << contents;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string FoldCrLf(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// ---- Child processes ----

struct ProcessResult {
  int status = -1;  // exit status; 128 + signal when killed
  std::string out;
  std::string err;
  bool timed_out = false;
};

// Runs `argv` in `folder` with exactly `env`, standard input empty (/dev/null), and
// collects both output streams. Killed (with its process group) after `timeout`. Standard
// output is as `output` says; with Output::kReaderQuits its pipe is closed once what was
// read of it holds `quit_at`.
// A signal sent to the child once the file `file` holds `text` (looked at every 20 ms).
struct SignalPlan {
  int signo = 0;  // 0: none
  std::string file;
  std::string text;
};

// A pseudo-terminal: the child's end and ours, `columns` wide when that is not 0. Throws
// when none can be had.
struct Terminal {
  int ours = -1;
  int childs = -1;
};
Terminal OpenTerminal(int columns) {
  Terminal t;
  t.ours = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (t.ours < 0 || grantpt(t.ours) != 0 || unlockpt(t.ours) != 0) {
    throw std::runtime_error("no pseudo-terminal: " + std::string(std::strerror(errno)));
  }
  if (columns > 0) {
    struct winsize size {};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(columns);
    if (ioctl(t.ours, TIOCSWINSZ, &size) != 0) {
      throw std::runtime_error("TIOCSWINSZ: " + std::string(std::strerror(errno)));
    }
  }
  t.childs = open(ptsname(t.ours), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (t.childs < 0) throw std::runtime_error("ptsname: " + std::string(std::strerror(errno)));
  return t;
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::string& folder, std::chrono::seconds timeout,
                         Output output = Output::kCaptured, const std::string& quit_at = "",
                         SignalPlan signal_plan = {}, bool error_terminal = false,
                         int terminal_columns = 0, const std::string& error_file = "",
                         bool whole_terminal = false) {
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
  }
  if (error_terminal || whole_terminal) {
    // Standard error (with whole_terminal all three streams) on a terminal; its output is
    // read from our end, as from a pipe.
    const Terminal terminal = OpenTerminal(terminal_columns);
    close(err_pipe[0]);
    close(err_pipe[1]);
    err_pipe[0] = terminal.ours;
    err_pipe[1] = terminal.childs;
  }
  std::vector<char*> c_argv, c_env;
  for (const std::string& a : argv) c_argv.push_back(const_cast<char*>(a.c_str()));
  c_argv.push_back(nullptr);
  for (const std::string& e : env) c_env.push_back(const_cast<char*>(e.c_str()));
  c_env.push_back(nullptr);

  pid_t pid;
  {
    std::lock_guard<std::mutex> hold(g_spawn_mutex);
    pid = fork();
  }
  if (pid < 0) throw std::runtime_error("fork: " + std::string(std::strerror(errno)));
  if (pid == 0) {
    setpgid(0, 0);
    int in = whole_terminal ? err_pipe[1] : open("/dev/null", O_RDONLY);
    // Standard error to a file: the pipe's write end closes at execve, so its reader sees
    // its end at once.
    const int err = error_file.empty()
                        ? err_pipe[1]
                        : open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in < 0 || err < 0 || chdir(folder.c_str()) != 0 || dup2(in, 0) < 0 ||
        dup2(whole_terminal ? err_pipe[1] : out_pipe[1], 1) < 0 || dup2(err, 2) < 0) {
      _exit(126);
    }
    if (output == Output::kClosed) close(1);
    if (output == Output::kFull) {
      const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
      if (full < 0 || dup2(full, 1) < 0) _exit(126);
    }
    // As a shell starts it, whatever this process does with the signal.
    signal(SIGPIPE, SIG_DFL);
    execve(c_argv[0], c_argv.data(), c_env.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);

  ProcessResult result;
  std::string* sinks[2] = {&result.out, &result.err};
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  for (const pollfd& p : fds) fcntl(p.fd, F_SETFL, O_NONBLOCK);
  // Reads everything the pipe holds now; at its end closes it (poll skips fd -1).
  auto drain = [&](int i) {
    char buffer[4096];
    for (;;) {
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
        if (i == 0 && output == Output::kReaderQuits &&
            sinks[0]->find(quit_at) != std::string::npos) {
          close(fds[0].fd);
          fds[0].fd = -1;
          return;
        }
      } else if (got < 0 && errno == EINTR) {
        continue;
      } else {
        // A terminal whose other end has closed reads as EIO.
        if (got == 0 || errno != EAGAIN) {
          close(fds[i].fd);
          fds[i].fd = -1;
        }
        return;
      }
    }
  };

  // Until the child has ended, not until both streams end: a process the child started
  // may hold them open for longer (Wine's wineserver lingers a few seconds).
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int wait_status = 0;
  while (waitpid(pid, &wait_status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > deadline) {
      result.timed_out = true;
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    if (signal_plan.signo != 0 &&
        fwu::tool::ReadWholeFile(signal_plan.file).contents.value_or("").find(signal_plan.text) !=
            std::string::npos) {
      kill(pid, signal_plan.signo);
      signal_plan.signo = 0;
    }
    if (poll(fds, 2, 20) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd >= 0 && fds[i].revents != 0) drain(i);
    }
  }
  // What the child wrote before it ended is in the pipes now.
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0) continue;
    drain(i);
    if (fds[i].fd >= 0) close(fds[i].fd);
  }
  if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) result.status = 128 + WTERMSIG(wait_status);
  return result;
}

// The environment of this process without the variables a scenario sets itself.
std::vector<std::string> BaseEnvironment() {
  static const std::set<std::string> kOwn = {
      "FWSIM_DEVICES",       "FWSIM_LOG", "FWUPDATER_TRACE",   "FWUPDATER_LOG",
      "FWUPDATER_COMPONENT", "NO_COLOR",  "FWUPDATER_STATION", "FWUPDATER_STAMP_FILE"};
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    if (kOwn.count(entry.substr(0, entry.find('='))) == 0) env.push_back(entry);
  }
  return env;
}

// Runs a Windows program (regsvr32 ...) in the Wine prefix; fails the test when it fails.
void RunInWine(const std::vector<std::string>& args, const std::string& folder) {
  std::vector<std::string> argv = {g_target.wine_run};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = BaseEnvironment();
  env.push_back("FWU_WINE_BUILD_DIR=" + g_target.windows_build);
  ProcessResult r = RunProcess(argv, env, folder, std::chrono::seconds(120));
  EXPECT_EQ(r.status, 0) << args[0] << " failed:\n" << r.out << r.err;
}

// ---- One scenario ----

std::string DeviceFolderName(size_t index) {
  return "devices/dev" + std::to_string(index);
}

// The local time as "YYYYMMDDhhmmss".
std::string LocalStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
  return text;
}

}  // namespace

bool OnWine() {
  return g_target.wine;
}

RunFolder::RunFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/fwu-e2e-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

RunFolder::~RunFolder() {
  const char* keep_all = std::getenv("FWU_E2E_KEEP");
  if ((keep_all != nullptr && *keep_all != '\0' && std::string(keep_all) != "0") || keep_) {
    std::cerr << "kept the run's folder " << path_.string() << "\n";
  } else {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
}

std::string ExpandPlaceholders(const std::string& text, const fs::path& folder) {
  return ReplaceAll(ReplaceAll(ReplaceAll(text, "<dir>", g_target.ProgramPath(folder.string())),
                               "<key prompt>", g_target.KeyPrompt()),
                    "<sep>", g_target.wine ? "\\" : "/");
}

namespace {

Outcome RunScenarioOn(const Target& target, const Scenario& s, const fs::path& dir,
                      std::chrono::seconds timeout) {
  auto expand = [&](const std::string& text) {
    return ReplaceAll(ReplaceAll(ReplaceAll(text, "<dir>", target.ProgramPath(dir.string())),
                                 "<key prompt>", target.KeyPrompt()),
                      "<sep>", target.wine ? "\\" : "/");
  };

  // The executable and the module, the files beside them, the device folders.
  const fs::path exe = dir / target.ExecutableName();
  fs::create_directories(dir);
  {
    std::lock_guard<std::mutex> hold(g_spawn_mutex);
    fs::copy_file(target.executable, exe);
  }
  fs::permissions(exe, fs::perms::owner_all, fs::perm_options::add);
  const fs::path module = dir / target.ModuleName();
  if (s.component == Component::kBroken) {
    // Long enough to be taken for a module and refused for its contents.
    std::string text;
    while (text.size() < 512) text += "This text file stands where the module should be.\n";
    WriteWholeFile(module, text);
  } else if (s.component != Component::kMissing) {
    fs::copy_file(target.module, module);
  }
  for (const auto& [name, contents] : s.files) WriteWholeFile(dir / name, contents);
  for (size_t i = 0; i < s.devices.size(); ++i) {
    const DeviceFolder& d = s.devices[i];
    const fs::path folder = dir / DeviceFolderName(i);
    fs::create_directories(folder);
    if (d.ini) WriteWholeFile(folder / "device.ini", *d.ini);
    if (d.flash) WriteWholeFile(folder / "flash.bin", *d.flash);
    if (d.cis) WriteWholeFile(folder / "cis.bin", *d.cis);
  }

  // The environment: the trace file, the call log and the device list; devices are given
  // relative to the run's folder, so the call log reads alike on both platforms.
  std::vector<std::string> env = BaseEnvironment();
  env.push_back("FWUPDATER_TRACE=" + target.ProgramPath((dir / "trace.txt").string()));
  env.push_back("FWSIM_LOG=" + target.ProgramPath((dir / "calls.txt").string()));
  // The record of the last serial stamp is the run's own, so that runs side by side do not
  // move each other's stamps on (a scenario that shares one sets it itself).
  env.push_back("FWUPDATER_STAMP_FILE=" + target.ProgramPath((dir / "last-serial.txt").string()));
  if (!s.devices.empty()) {
    std::string list;
    for (size_t i = 0; i < s.devices.size(); ++i) {
      if (i > 0) list += target.ListSeparator();
      list += DeviceFolderName(i);
    }
    env.push_back("FWSIM_DEVICES=" + list);
  }
  if (target.wine) {
    env.push_back("FWU_WINE_BUILD_DIR=" + target.windows_build);
    if (!s.wine_prefix.empty()) {
      env.push_back("FWU_WINE_PREFIX=" + target.windows_build + "/" + s.wine_prefix);
    }
    if (s.component != Component::kRegistered) {
      env.push_back("FWUPDATER_COMPONENT=" + target.ProgramPath(module.string()));
    }
  }
  for (const auto& [name, value] : s.env) {
    // The scenario's own value takes the place of one set above.
    const std::string prefix = name + "=";
    std::erase_if(env, [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
    env.push_back(name + "=" + expand(value));
  }

  std::vector<std::string> argv;
  if (target.wine) argv.push_back(target.wine_run);
  argv.push_back(exe.string());
  for (const std::string& arg : s.args) argv.push_back(expand(arg));

  const std::string program_module = target.ProgramPath(module.string());
  if (s.component == Component::kRegistered) {
    RunInWine({"regsvr32", "/s", program_module}, dir.string());
  }
  Outcome outcome;
  outcome.started = LocalStamp();
  SignalPlan signal_plan;
  if (s.signal != 0) signal_plan = {s.signal, (dir / "trace.txt").string(), s.signal_when_traced};
  const std::string error_file = s.error_file ? (dir / "stderr.txt").string() : "";
  ProcessResult r =
      RunProcess(argv, env, dir.string(), timeout, s.output, s.reader_quits_at, signal_plan,
                 s.error_terminal, s.terminal_columns, error_file, s.whole_terminal);
  if (s.error_file) r.err = fwu::tool::ReadWholeFile(error_file).contents.value_or("");
  outcome.ended = LocalStamp();
  if (s.component == Component::kRegistered) {
    RunInWine({"regsvr32", "/u", "/s", program_module}, dir.string());
  }

  auto text_file = [&](const char* name) {
    std::string text = fwu::tool::ReadWholeFile(dir / name).contents.value_or("");
    return target.wine ? FoldCrLf(text) : text;
  };
  outcome.timed_out = r.timed_out;
  outcome.status = r.status;
  outcome.out = target.wine ? FoldCrLf(r.out) : r.out;
  outcome.err = r.err;
  outcome.traces = text_file("trace.txt");
  outcome.calls = text_file("calls.txt");
  std::istringstream log(text_file("production.jsonl"));
  for (std::string line; std::getline(log, line);) {
    const bool started = line.find("\"result\":\"started\"") != std::string::npos;
    (started ? outcome.started_records : outcome.production_log) += line + "\n";
  }
  for (size_t i = 0; i < s.devices.size(); ++i) {
    const fs::path folder = dir / DeviceFolderName(i);
    outcome.devices.push_back({fwu::tool::ReadWholeFile(folder / "flash.bin").contents,
                               fwu::tool::ReadWholeFile(folder / "cis.bin").contents});
  }
  return outcome;
}

}  // namespace

Outcome RunScenario(const Scenario& s, const fs::path& dir, std::chrono::seconds timeout) {
  return RunScenarioOn(g_target, s, dir, timeout);
}

bool HasNativeBuild() {
  return !g_native.executable.empty();
}

Outcome RunNativeScenario(const Scenario& s, const fs::path& dir, std::chrono::seconds timeout) {
  if (!HasNativeBuild()) throw std::logic_error("no native build beside the Windows one");
  return RunScenarioOn(g_native, s, dir, timeout);
}

// How GoogleTest shows a scenario: by its name.
void PrintTo(const Scenario& scenario, std::ostream* out) {
  *out << scenario.name;
}

namespace {

class ScenarioTest : public ::testing::TestWithParam<Scenario> {};

// The lines of `err` that start "fwupdater: ", CR LF folded: what the program itself
// wrote there, without what the system around it (Wine) may add.
std::string OwnErrorLines(const std::string& err) {
  std::string own;
  size_t start = 0;
  while (start < err.size()) {
    size_t end = err.find('\n', start);
    end = end == std::string::npos ? err.size() : end + 1;
    std::string line = err.substr(start, end - start);
    if (line.size() >= 2 && line[line.size() - 2] == '\r') line.erase(line.size() - 2, 1);
    if (line.rfind("fwupdater: ", 0) == 0) own += line;
    start = end;
  }
  return own;
}

TEST_P(ScenarioTest, Run) {
  const Scenario& s = GetParam();
  if (s.platforms == Platforms::kNativeOnly && g_target.wine) GTEST_SKIP() << "native only";
  if (s.platforms == Platforms::kWineOnly && !g_target.wine) GTEST_SKIP() << "Windows only";

  RunFolder folder;
  const fs::path& dir = folder.path();
  auto expand = [&](const std::string& text) { return ExpandPlaceholders(text, dir); };
  const Outcome r = RunScenario(s, dir, std::chrono::seconds(120));
  // The folder stays for a look when anything below fails.
  struct KeepOnFailure {
    RunFolder& folder;
    ~KeepOnFailure() {
      if (::testing::Test::HasFailure()) folder.Keep();
    }
  } keep_on_failure{folder};

  ASSERT_FALSE(r.timed_out) << "no end within the time limit; output so far:\n" << r.out;
  if (!s.by_check) {
    const std::string expected_out = expand(g_target.wine && s.out_wine ? *s.out_wine : s.out);
    EXPECT_EQ(r.out, expected_out) << "standard error:\n" << r.err;
    EXPECT_EQ(r.traces, expand(s.traces)) << "traces";
    EXPECT_EQ(r.calls, expand(s.calls)) << "call log";
  }
  EXPECT_EQ(r.status, s.status) << "standard error:\n" << r.err;
  if (s.err) {
    EXPECT_EQ(OwnErrorLines(r.err), expand(*s.err)) << "standard error";
  }

  for (size_t i = 0; i < s.devices.size(); ++i) {
    const DeviceFolder& d = s.devices[i];
    const std::optional<std::string> flash = d.flash_after ? d.flash_after : d.flash;
    const std::optional<std::string> cis = d.cis_after ? d.cis_after : d.cis;
    EXPECT_TRUE(r.devices[i].flash == flash)
        << DeviceFolderName(i) << "/flash.bin differs from what was expected";
    if (!d.cis_after_by_check) {
      EXPECT_TRUE(r.devices[i].cis == cis)
          << DeviceFolderName(i) << "/cis.bin differs from what was expected";
    }
  }
  if (s.check) s.check(r);
}

INSTANTIATE_TEST_SUITE_P(Table, ScenarioTest, ::testing::ValuesIn(AllScenarios()),
                         [](const auto& info) { return info.param.name; });

// ---- Command line ----

[[noreturn]] void Usage(const std::string& problem) {
  std::cerr << "fwu_e2e: " << problem << "\n"
            << "usage: fwu_e2e --fwupdater FILE --module FILE [gtest flags]\n"
            << "       fwu_e2e --windows-build DIR [--wine-run FILE] [gtest flags]\n";
  std::exit(2);
}

void ParseArguments(int argc, char** argv) {
  std::map<std::string, std::string> options;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    if (name.rfind("--", 0) != 0 || i + 1 >= argc) Usage("unexpected argument " + name);
    options[name] = argv[++i];
  }
  auto absolute = [](const fs::path& p) { return fs::absolute(p).lexically_normal().string(); };
  if (options.count("--windows-build")) {
    g_target.wine = true;
    g_target.windows_build = absolute(options["--windows-build"]);
    g_target.executable = g_target.windows_build + "/bin/fwupdater.exe";
    g_target.module = g_target.windows_build + "/bin/fwsim.dll";
#ifdef FWU_WINE_RUN
    g_target.wine_run = FWU_WINE_RUN;
#endif
    if (options.count("--wine-run")) g_target.wine_run = absolute(options["--wine-run"]);
    if (g_target.wine_run.empty()) Usage("--wine-run is needed");
    // The native build beside: --fwupdater and --module, or this runner's own build.
    std::error_code ignored;
    const fs::path own_bin = fs::read_symlink("/proc/self/exe", ignored).parent_path() / "../bin";
    g_native.executable = options.count("--fwupdater") ? absolute(options["--fwupdater"])
                                                       : absolute(own_bin / "fwupdater");
    g_native.module = options.count("--module") ? absolute(options["--module"])
                                                : absolute(own_bin / "libfwsim.so");
    if (!fs::is_regular_file(g_native.executable) || !fs::is_regular_file(g_native.module)) {
      g_native = Target();
    }
  } else {
    if (!options.count("--fwupdater") || !options.count("--module")) {
      Usage("--fwupdater and --module, or --windows-build, are needed");
    }
    g_target.executable = absolute(options["--fwupdater"]);
    g_target.module = absolute(options["--module"]);
  }
  for (const std::string& file : {g_target.executable, g_target.module}) {
    if (!fs::is_regular_file(file)) Usage(file + " does not exist");
  }
}

}  // namespace
}  // namespace fwu::e2e

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);  // takes out the gtest flags
  fwu::e2e::ParseArguments(argc, argv);
  return RUN_ALL_TESTS();
}
