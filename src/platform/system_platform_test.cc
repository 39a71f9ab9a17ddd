// Tests of the real platform of this build (POSIX natively, Windows under Wine). Standard
// input and output are redirected to files around each call so the bytes can be checked.
#ifdef _WIN32
#include "platform/windows_headers.h"
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "tests/support/child_process.h"
#include "tests/support/environment.h"
#include "tests/support/scratch_folder.h"

#ifndef _WIN32
#include "platform/testing/fifo_wait_limit.h"
#endif

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace fwu {
namespace {

namespace fs = std::filesystem;
using testing::SetEnv;
using testing::UnsetEnv;

#ifdef _WIN32
int OpenFd(const fs::path& path, bool for_writing) {
  return for_writing ? _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY,
                              _S_IREAD | _S_IWRITE)
                     : _wopen(path.c_str(), _O_RDONLY | _O_BINARY);
}
int DupFd(int fd) {
  return _dup(fd);
}
void Dup2Fd(int from, int to) {
  _dup2(from, to);
}
void CloseFd(int fd) {
  _close(fd);
}
#else
int OpenFd(const fs::path& path, bool for_writing) {
  return for_writing ? open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
                     : open(path.c_str(), O_RDONLY);
}
int DupFd(int fd) {
  return dup(fd);
}
void Dup2Fd(int from, int to) {
  dup2(from, to);
}
void CloseFd(int fd) {
  close(fd);
}
#endif

// Points descriptor `fd` (0 or 1) at `file` until destroyed.
class Redirect {
 public:
  Redirect(int fd, const fs::path& file) : fd_(fd) {
    std::fflush(stdout);
    saved_ = DupFd(fd);
    int target = OpenFd(file, fd != 0);
    Dup2Fd(target, fd);
    CloseFd(target);
  }
  ~Redirect() {
    std::fflush(stdout);
    Dup2Fd(saved_, fd_);
    CloseFd(saved_);
  }
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;

 private:
  int fd_;
  int saved_;
};

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Windows' text-mode stdout writes "\n" as CR LF; compare with plain newlines.
std::string FoldCrLf(std::string text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

std::u16string U16(const fs::path& path) {
  return path.u16string();
}

class SystemPlatformTest : public ::testing::Test {
 protected:
  Platform& platform_ = SystemPlatform();
  Console& console_ = SystemConsole();
  testing::ScratchFolder scratch_{"fwu-platform-test"};
  const fs::path folder_ = scratch_.path();
};

TEST_F(SystemPlatformTest, NarrowAndWideTextKeepProgramOrder) {
  fs::path out = folder_ / "stdout.txt";
  {
    Redirect redirect(1, out);
    console_.WriteNarrow("narrow 1\n");
    console_.WriteWide(u"wide \u00e9\u20ac 2\n");
    console_.WriteNarrow("narrow 3 ");
    console_.WriteWide(u"wide 4");
    console_.WriteNarrow("\n");
  }
  EXPECT_EQ(FoldCrLf(ReadBytes(out)), "narrow 1\nwide \xc3\xa9\xe2\x82\xac 2\nnarrow 3 wide 4\n");
}

TEST_F(SystemPlatformTest, ColoursNeverReachARedirectedStdout) {
  fs::path out = folder_ / "stdout.txt";
  {
    Redirect redirect(1, out);
    console_.WriteNarrow("a");
    console_.SetConsoleColor(224);
    console_.WriteNarrow("b");
    console_.SetConsoleColor(7);
  }
  EXPECT_EQ(ReadBytes(out), "ab");
}

TEST_F(SystemPlatformTest, TracesGoToTheTraceFileAndNeverToStdout) {
  fs::path out = folder_ / "stdout.txt";
  fs::path trace = folder_ / "trace \u00e9.txt";
  SetEnv(u"FWUPDATER_TRACE", U16(trace));
  {
    Redirect redirect(1, out);
    platform_.Trace(u"@@ first \u00e9");
    platform_.Trace(u"CALL second");
  }
  UnsetEnv(u"FWUPDATER_TRACE");
  platform_.Trace(u"not recorded");

  EXPECT_EQ(ReadBytes(trace), "@@ first \xc3\xa9\nCALL second\n");
  EXPECT_EQ(ReadBytes(out), "");
}

TEST_F(SystemPlatformTest, KeyPromptReturnsAtEndOfInput) {
  fs::path in = folder_ / "empty_stdin.txt";
  std::ofstream(in).close();
  fs::path out = folder_ / "stdout.txt";
  {
    Redirect input(0, in);
    Redirect output(1, out);
    console_.WriteNarrow("before\n");
    platform_.WaitForKey();
  }
  std::string text = FoldCrLf(ReadBytes(out));
#ifdef _WIN32
  // The command interpreter's own prompt, whose wording depends on the system.
  EXPECT_EQ(text.rfind("before\n", 0), 0u) << text;
  EXPECT_NE(text.find("any key"), std::string::npos) << text;
#else
  EXPECT_EQ(text, "before\nPress any key to continue . . . \n");
#endif
}

TEST_F(SystemPlatformTest, FilesAndFolders) {
  fs::path file = folder_ / "data \u00e9.bin";
  std::ofstream(file, std::ios::binary) << "0123456789";
  fs::path missing = folder_ / "missing.bin";

  EXPECT_TRUE(platform_.PathExists(U16(file)));
  EXPECT_TRUE(platform_.PathExists(U16(folder_)));
  EXPECT_FALSE(platform_.PathExists(U16(missing)));

  std::unique_ptr<ReadableFile> opened = platform_.OpenForRead(U16(file));
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->Size(), 10u);
  char buffer[16] = {};
  ASSERT_TRUE(opened->Seek(4));
  EXPECT_EQ(opened->Read(buffer, sizeof buffer), 6u);  // short only at the end of the file
  EXPECT_EQ(std::string(buffer, 6), "456789");
  EXPECT_EQ(opened->Read(buffer, sizeof buffer), 0u);

  EXPECT_EQ(platform_.OpenForRead(U16(missing)), nullptr);
  EXPECT_EQ(platform_.OpenForRead(U16(folder_)), nullptr);
}

// A relative path is named whole for messages, joined to the current folder; a whole one
// stays as it is. The file need not exist.
TEST_F(SystemPlatformTest, FullPathJoinsARelativePathToTheCurrentFolder) {
  const std::u16string here = U16(fs::current_path());
  const char16_t separator = static_cast<char16_t>(fs::path::preferred_separator);
  EXPECT_EQ(platform_.FullPath(u"log \u00e9.jsonl"), here + separator + u"log \u00e9.jsonl");
  const std::u16string whole = U16(folder_ / "missing.jsonl");
  EXPECT_EQ(platform_.FullPath(whole), whole);
}

#ifdef _WIN32
// A file another program holds without sharing it (an editor, a spreadsheet) is said to be
// open there, not with the system's "sharing violation" alone.
TEST_F(SystemPlatformTest, AFileHeldElsewhereIsOpenInAnotherProgram) {
  const fs::path file = folder_ / "production.jsonl";
  std::ofstream(file, std::ios::binary) << "";
  HANDLE held = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  std::string error;
  EXPECT_EQ(platform_.OpenForAppend(U16(file), &error), nullptr);
  EXPECT_NE(error.find("another program has the file open"), std::string::npos) << error;
  EXPECT_NE(platform_.ReadProblem(U16(file)).find(u"another program has the file open"),
            std::u16string::npos);
  CloseHandle(held);
}
#endif

// One file has one identity however it is named; another file, even with the same bytes,
// has another.
TEST_F(SystemPlatformTest, FileIdentityNamesTheFileNotThePath) {
  const fs::path file = folder_ / "settings.ini";
  const fs::path twin = folder_ / "twin.ini";
  std::ofstream(file, std::ios::binary) << "[CIS_Setting]\n";
  std::ofstream(twin, std::ios::binary) << "[CIS_Setting]\n";
  fs::create_directories(folder_ / "sub");

  const std::optional<std::string> identity = platform_.FileIdentity(U16(file));
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(platform_.FileIdentity(U16(folder_ / "sub" / ".." / "settings.ini")), identity);
  EXPECT_EQ(platform_.FileIdentity(U16(folder_ / "." / "settings.ini")), identity);
  std::error_code link_error;
  fs::create_hard_link(file, folder_ / "linked.ini", link_error);
  if (!link_error) {
    EXPECT_EQ(platform_.FileIdentity(U16(folder_ / "linked.ini")), identity);
  }
  EXPECT_NE(platform_.FileIdentity(U16(twin)), identity);
  EXPECT_NE(platform_.FileIdentity(U16(folder_)), identity);
  EXPECT_EQ(platform_.FileIdentity(U16(folder_ / "missing.ini")), std::nullopt);

  EXPECT_TRUE(platform_.RemoveFile(U16(twin)));
  EXPECT_FALSE(fs::exists(twin));
  EXPECT_FALSE(platform_.RemoveFile(U16(twin)));
}

TEST_F(SystemPlatformTest, ProfileLookupOnAFileThatCannotBeReadGivesTheDefault) {
  for (const fs::path& path : {folder_ / "missing.ini", folder_}) {
    char16_t buffer[16];
    size_t n =
        platform_.GetProfileString(U16(path), u"CIS_Setting", u"USB_VID", u"0x1234", buffer, 16);
    EXPECT_EQ(std::u16string(buffer, n), u"0x1234");
    EXPECT_EQ(buffer[n], 0);
  }
}

// Files deep below a folder of more than 300 characters, and in folders named in scripts
// outside any ANSI code page, are found, opened, looked up and traced to like any other.
TEST_F(SystemPlatformTest, LongAndNonAnsiPathsWorkLikeAnyOther) {
  const fs::path long_folder =
      folder_ / std::string(120, 'a') / std::string(120, 'b') / std::string(80, 'c');
  const fs::path non_ansi_folder = folder_ / u8"\u0444\u043e\u0442\u043e \u6d4b\u8bd5 \U0001F600";
  for (const fs::path& dir : {long_folder, non_ansi_folder}) {
    SCOPED_TRACE(dir.string().size());
    fs::create_directories(dir);
    const fs::path ini = dir / "DefaultCIS.ini";
    std::ofstream(ini, std::ios::binary) << "[CIS_Setting]\r\nFlashTypeIndex=0x3\r\n";
    ASSERT_TRUE(fs::exists(ini));
    EXPECT_TRUE(platform_.PathExists(U16(ini)));
    EXPECT_TRUE(platform_.PathExists(U16(dir)));
    EXPECT_FALSE(platform_.PathExists(U16(dir / "missing.ini")));

    std::unique_ptr<ReadableFile> opened = platform_.OpenForRead(U16(ini));
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->Size(), 35u);

    char16_t buffer[16];
    size_t n = platform_.GetProfileString(U16(ini), u"CIS_Setting", u"FlashTypeIndex", u"none",
                                          buffer, 16);
    EXPECT_EQ(std::u16string(buffer, n), u"0x3");

    const fs::path trace = dir / "trace.txt";
    SetEnv(u"FWUPDATER_TRACE", U16(trace));
    platform_.Trace(u"deep \u00e9");
    UnsetEnv(u"FWUPDATER_TRACE");
    EXPECT_EQ(FoldCrLf(ReadBytes(trace)), "deep \xC3\xA9\n");
  }
}

TEST_F(SystemPlatformTest, ReadProblemSaysWhyAFileCannotBeRead) {
  const fs::path file = folder_ / "settings.ini";
  std::ofstream(file, std::ios::binary) << "[CIS_Setting]\n";
  EXPECT_EQ(platform_.ReadProblem(U16(file)), u"");
  EXPECT_EQ(platform_.ReadProblem(U16(folder_)), u"it is a folder");
  EXPECT_NE(platform_.ReadProblem(U16(folder_ / "missing.ini")), u"");
}

// What is there but is no file on a disk (a device; on POSIX also a FIFO, whether a process
// writes into it or not) is never read: an image or a settings file there reads as one that
// cannot be read, and nothing waits for a writer that may never come.
TEST_F(SystemPlatformTest, WhatIsNoRegularFileIsNeverReadOrWaitedOn) {
#ifdef _WIN32
  const std::u16string device = u"NUL";
#else
  const std::u16string device = u"/dev/null";
#endif
  std::vector<std::pair<std::string, std::u16string>> cases = {{"a device", device}};
#ifndef _WIN32
  testing::Fifo fifo((folder_ / "DefaultCIS.ini").string());
  ASSERT_TRUE(fifo.made());
  cases.push_back({"a FIFO without a writer", U16(fifo.path())});
  cases.push_back({"a FIFO with a writer", U16(fifo.path())});
#endif
  for (const auto& [name, path] : cases) {
    SCOPED_TRACE(name);
#ifndef _WIN32
    int writer = -1;
    if (name == "a FIFO with a writer") {
      writer = open(fifo.path().c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(writer, 0);
      const std::string text = "[CIS_Setting]\nUSB_VID=0x1111\n";
      ASSERT_EQ(write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    testing::FifoWaitLimit limit(fifo.path(), std::chrono::seconds(10));
#endif
    // (Whether a device name "exists" is the system's matter: Wine says no for "NUL".)
    if (name != "a device") {
      EXPECT_TRUE(platform_.PathExists(path));
    }
    EXPECT_EQ(platform_.OpenForRead(path), nullptr);
    EXPECT_EQ(platform_.ReadProblem(path), u"it is not a regular file");
    char16_t buffer[16];
    size_t n = platform_.GetProfileString(path, u"CIS_Setting", u"USB_VID", u"none", buffer, 16);
    EXPECT_EQ(std::u16string(buffer, n), u"none");
#ifndef _WIN32
    EXPECT_FALSE(limit.Exceeded()) << "waited on the FIFO";
    if (writer >= 0) close(writer);
#endif
  }
}

// A trace file that no process reads (POSIX: a FIFO without a reader; Windows: a pipe
// without a server) is skipped for the rest of the process, said once on standard error.
TEST_F(SystemPlatformTest, ATraceFileNoProcessReadsIsSkippedWithOneLine) {
#ifdef _WIN32
  const std::u16string trace = u"\\\\.\\pipe\\fwu-no-trace-reader-" +
                               Utf16FromUtf8(std::to_string(testing::CurrentProcessId()));
#else
  testing::Fifo fifo((folder_ / "trace.fifo").string());
  ASSERT_TRUE(fifo.made());
  const std::u16string trace = U16(fifo.path());
  testing::FifoWaitLimit limit(fifo.path(), std::chrono::seconds(10));
#endif
  const fs::path err = folder_ / "stderr.txt";
  SetEnv(u"FWUPDATER_TRACE", trace);
  {
    Redirect redirect(2, err);
    platform_.Trace(u"first");
    platform_.Trace(u"second");
  }
  UnsetEnv(u"FWUPDATER_TRACE");
#ifndef _WIN32
  EXPECT_FALSE(limit.Exceeded()) << "waited on the FIFO";
#endif
  EXPECT_EQ(FoldCrLf(ReadBytes(err)), "fwupdater: trace file " + Utf8FromUtf16(trace) +
                                          " skipped: no process is reading it\n");
}

#ifndef _WIN32
// A FIFO that a process reads gets every trace line.
TEST_F(SystemPlatformTest, ATraceFifoWithAReaderGetsTheLines) {
  testing::Fifo fifo((folder_ / "trace.fifo").string());
  ASSERT_TRUE(fifo.made());
  const int reader = open(fifo.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  SetEnv(u"FWUPDATER_TRACE", U16(fifo.path()));
  platform_.Trace(u"first");
  platform_.Trace(u"second");
  UnsetEnv(u"FWUPDATER_TRACE");
  char buffer[64];
  const ssize_t got = read(reader, buffer, sizeof buffer);
  close(reader);
  EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<size_t>(got) : 0), "first\nsecond\n");
}
#endif

TEST_F(SystemPlatformTest, ExecutableFolderNamesAnExistingFolderWithItsSeparator) {
  ExecutableLocation location = platform_.ExecutableFolder();
  ASSERT_FALSE(location.directory.empty());
  char16_t last = location.directory.back();
  EXPECT_TRUE(last == u'/' || last == u'\\');
  EXPECT_TRUE(platform_.PathExists(location.drive + location.directory));
#ifdef _WIN32
  EXPECT_EQ(location.drive.size(), 2u);
#else
  EXPECT_EQ(location.drive, u"");
#endif
}

#ifdef _WIN32
// Run by AConsoleOfItsOwnIsTheProcesssWindow as a process of its own: the exit code says
// what OwnsConsoleWindow() gave there. Skipped otherwise.
TEST(ConsoleWindowTest, ChildReportsItsConsole) {
  if (!SystemPlatform().GetEnvironment(u"FWU_CONSOLE_CHILD")) GTEST_SKIP() << "a child only";
  std::exit(SystemPlatform().OwnsConsoleWindow() ? 30 : 40);
}

// This test binary itself, with `creation_flags`, running the test `child`; its exit code.
DWORD RunChild(DWORD creation_flags,
               const std::wstring& child = L"ConsoleWindowTest.ChildReportsItsConsole") {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=" + child;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, creation_flags, nullptr,
                      nullptr, &startup, &process)) {
    return GetLastError() + 1000000;
  }
  WaitForSingleObject(process.hProcess, 60000);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

// A process in a console window of its own (as Explorer starts one) owns it; one that
// shares its parent's console (a prompt, a batch file) or has none does not.
TEST(ConsoleWindowTest, AConsoleOfItsOwnIsTheProcesssWindow) {
  SetEnv(u"FWU_CONSOLE_CHILD", u"1");
  EXPECT_EQ(RunChild(CREATE_NEW_CONSOLE), 30u);
  EXPECT_EQ(RunChild(0), 40u);
  UnsetEnv(u"FWU_CONSOLE_CHILD");
}

// In a console whose look was set before the program started (as "color 1E" does: yellow
// on blue), the ordinary look the program returns to after a colour is that look, on
// standard output and standard error alike. The child, in this process's console, exits
// with both attributes. Wine gives a console only to a process started on a terminal, so
// the test is run on its own inside one (the test platform_test-console, with `script`).
TEST(ConsoleColorTest, ChildReportsTheOrdinaryLook) {
  if (!SystemPlatform().GetEnvironment(u"FWU_CONSOLE_COLOR_CHILD")) GTEST_SKIP() << "a child only";
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (!SetConsoleTextAttribute(out, 0x1E)) std::exit(1);
  Console& console = SystemConsole();
  console.SetConsoleColor(32);
  console.SetConsoleColor(7);
  CONSOLE_SCREEN_BUFFER_INFO info = {};
  GetConsoleScreenBufferInfo(out, &info);
  const WORD after_output = info.wAttributes;
  console.WriteError("fwupdater: a line\n", 12);
  GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info);
  const WORD after_error = info.wAttributes;
  SetConsoleTextAttribute(out, 7);
  std::exit(after_output * 256 + after_error);
}

TEST(ConsoleColorTest, DISABLED_TheOrdinaryLookIsTheConsolesOwn) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  ASSERT_TRUE(GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info))
      << "standard output is no console: run it on a terminal";
  const std::optional<std::u16string> no_color = SystemPlatform().GetEnvironment(u"NO_COLOR");
  UnsetEnv(u"NO_COLOR");
  SetEnv(u"FWU_CONSOLE_COLOR_CHILD", u"1");
  EXPECT_EQ(RunChild(0, L"ConsoleColorTest.ChildReportsTheOrdinaryLook"), 0x1Eu * 256 + 0x1Eu);
  UnsetEnv(u"FWU_CONSOLE_COLOR_CHILD");
  if (no_color) SetEnv(u"NO_COLOR", *no_color);
}
#else
TEST(ConsoleWindowTest, APosixProcessNeverOwnsAWindow) {
  EXPECT_FALSE(SystemPlatform().OwnsConsoleWindow());
}
#endif

TEST_F(SystemPlatformTest, EnvironmentValues) {
  SetEnv(u"FWU_TEST_VALUE", u"caf\u00e9");
  EXPECT_EQ(platform_.GetEnvironment(u"FWU_TEST_VALUE"), std::u16string(u"caf\u00e9"));
  UnsetEnv(u"FWU_TEST_VALUE");
  EXPECT_EQ(platform_.GetEnvironment(u"FWU_TEST_VALUE"), std::nullopt);
}

#ifndef _WIN32
// File names and environment values that are not UTF-8 reach the system as the bytes they
// were given as (arguments are converted by Utf16FromPosixBytes).
TEST_F(SystemPlatformTest, NamesThatAreNotUtf8KeepTheirBytes) {
  const std::string folder = folder_.string() + "/";
  std::string error;
  for (const char* name : {"\xff\xfe.log", "\xfe\xff.log"}) {
    std::unique_ptr<AppendFile> log =
        platform_.OpenForAppend(Utf16FromPosixBytes(folder + name), &error);
    ASSERT_NE(log, nullptr) << error;
    ASSERT_TRUE(log->Append(std::string(name) + "\n", &error)) << error;
  }
  // Two files, each named exactly with its bytes and holding its own record.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder_)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"\xfe\xff.log", "\xff\xfe.log"}));
  EXPECT_EQ(ReadBytes(folder + "\xff\xfe.log"), "\xff\xfe.log\n");

  // A settings file named in Latin-1 is found and read.
  const std::string settings = folder + "M\xfcller.ini";
  std::ofstream(settings, std::ios::binary) << "[CIS_Setting]\nUSB_VID=0x1234\n";
  const std::u16string settings_path = Utf16FromPosixBytes(settings);
  EXPECT_TRUE(platform_.PathExists(settings_path));
  EXPECT_NE(platform_.OpenForRead(settings_path), nullptr);
  char16_t buffer[16];
  size_t n =
      platform_.GetProfileString(settings_path, u"CIS_Setting", u"USB_VID", u"none", buffer, 16);
  EXPECT_EQ(std::u16string(buffer, n), u"0x1234");

  // An environment value (FWUPDATER_LOG, say) keeps its bytes the same way.
  setenv("FWU_TEST_VALUE", "\xff.log", 1);
  EXPECT_EQ(platform_.GetEnvironment(u"FWU_TEST_VALUE"), std::u16string(u"\xdcff.log"));
  unsetenv("FWU_TEST_VALUE");
}

// A pseudo-terminal standing in for the operator's terminal.
class Terminal {
 public:
  Terminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
  }
  ~Terminal() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  bool ok() const { return slave_ >= 0; }
  int master() const { return master_; }
  int slave() const { return slave_; }
  // Everything the terminal has shown so far (the slave end must be idle).
  std::string Drain() {
    std::string out;
    char chunk[256];
    int flags = fcntl(master_, F_GETFL);
    fcntl(master_, F_SETFL, flags | O_NONBLOCK);
    for (ssize_t n; (n = read(master_, chunk, sizeof chunk)) > 0;) out.append(chunk, n);
    fcntl(master_, F_SETFL, flags);
    return out;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

// Points descriptor `fd` at the terminal's slave end until destroyed.
class OnTerminal {
 public:
  OnTerminal(int fd, int slave) : fd_(fd) {
    std::fflush(stdout);
    saved_ = dup(fd);
    dup2(slave, fd);
  }
  ~OnTerminal() {
    std::fflush(stdout);
    dup2(saved_, fd_);
    close(saved_);
  }

 private:
  int fd_;
  int saved_;
};

TEST_F(SystemPlatformTest, ColoursOnATerminalAreSgrSequencesUnlessNoColorIsSet) {
  Terminal terminal;
  ASSERT_TRUE(terminal.ok());
  struct termios mode;
  tcgetattr(terminal.slave(), &mode);
  mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // show the bytes as written
  tcsetattr(terminal.slave(), TCSANOW, &mode);
  {
    OnTerminal output(1, terminal.slave());
    console_.SetConsoleColor(32);
    console_.WriteNarrow("ok");
    console_.SetConsoleColor(7);
  }
  EXPECT_EQ(terminal.Drain(), "\x1b[30;42mok\x1b[0m");

  SetEnv(u"NO_COLOR", u"1");
  {
    OnTerminal output(1, terminal.slave());
    console_.SetConsoleColor(32);
    console_.WriteNarrow("plain");
  }
  UnsetEnv(u"NO_COLOR");
  EXPECT_EQ(terminal.Drain(), "plain");
}

TEST_F(SystemPlatformTest, KeyPromptOnATerminalTakesOneKeyAndRestoresTheMode) {
  Terminal terminal;
  ASSERT_TRUE(terminal.ok());
  struct termios before;
  ASSERT_EQ(tcgetattr(terminal.slave(), &before), 0);
  ASSERT_NE(before.c_lflag & ICANON, 0u);
  // One key without Enter: in the terminal's line mode this would wait for a newline.
  ASSERT_EQ(write(terminal.master(), "x", 1), 1);
  fs::path out = folder_ / "stdout.txt";
  {
    OnTerminal input(0, terminal.slave());
    Redirect output(1, out);
    alarm(20);  // a prompt stuck waiting for Enter ends the test instead of hanging it
    platform_.WaitForKey();
    alarm(0);
  }
  struct termios after;
  ASSERT_EQ(tcgetattr(terminal.slave(), &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
  EXPECT_EQ(ReadBytes(out), "Press any key to continue . . . \n");
}

// Standard output redirected, the keys from a terminal: the prompt shows on the terminal as
// well, and the file still gets it as before.
TEST_F(SystemPlatformTest, KeyPromptWithStdoutRedirectedShowsOnTheKeysTerminal) {
  Terminal terminal;
  ASSERT_TRUE(terminal.ok());
  fs::path out = folder_ / "stdout.txt";
  struct termios mode;
  ASSERT_EQ(tcgetattr(terminal.slave(), &mode), 0);
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);  // the terminal shows only what is written
  ASSERT_EQ(tcsetattr(terminal.slave(), TCSANOW, &mode), 0);
  ASSERT_EQ(write(terminal.master(), "x", 1), 1);
  {
    OnTerminal input(0, terminal.slave());
    Redirect output(1, out);
    alarm(20);
    platform_.WaitForKey();
    alarm(0);
  }
  EXPECT_EQ(terminal.Drain(), "Press any key to continue . . . \r\n");
  EXPECT_EQ(ReadBytes(out), "Press any key to continue . . . \n");
}

TEST_F(SystemPlatformTest, KeyPromptKilledByATerminationSignalRestoresTheMode) {
  Terminal terminal;
  ASSERT_TRUE(terminal.ok());
  struct termios before;
  ASSERT_EQ(tcgetattr(terminal.slave(), &before), 0);
  std::fflush(stdout);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(terminal.slave(), 0);
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    SystemPlatform().WaitForKey();
    _exit(0);
  }
  // Wait until the prompt has the terminal in raw mode, then end the process.
  struct termios during;
  bool raw = false;
  for (int i = 0; i < 2000 && !raw; ++i) {
    tcgetattr(terminal.slave(), &during);
    raw = (during.c_lflag & ICANON) == 0;
    if (!raw) usleep(1000);
  }
  kill(child, SIGTERM);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(raw) << "the prompt never switched the terminal to raw mode";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);  // and still dies of it
  struct termios after;
  ASSERT_EQ(tcgetattr(terminal.slave(), &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
}
#endif

}  // namespace
}  // namespace fwu
