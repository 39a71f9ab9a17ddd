// The system platform's services for production runs: the device lock, the append-only
// production log, the clocks. Natively and under Wine.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/device_lock_name.h"
#include "platform/fake_platform.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "tests/support/child_process.h"
#include "tests/support/environment.h"
#include "tests/support/scratch_folder.h"

#ifdef _WIN32
#include "platform/console_control_windows.h"
#include "platform/windows_headers.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/testing/fifo_wait_limit.h"
#endif

namespace fwu {
namespace {

using testing::SetEnv;
using testing::UnsetEnv;

// A path in a scratch folder of this process, removed at exit.
std::u16string TempPath(const std::string& name) {
  static const testing::ScratchFolder kFolder("fwu-services");
  return (kFolder.path() / name).u16string();
}

std::string Contents(const std::u16string& path) {
  std::ifstream in(Utf8FromUtf16(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(DeviceLockNameTest, DependsOnThePathOnly) {
  EXPECT_EQ(DeviceLockName("devices/dev0"), DeviceLockName("devices/dev0"));
  EXPECT_NE(DeviceLockName("devices/dev0"), DeviceLockName("devices/dev1"));
  EXPECT_EQ(DeviceLockName(""), "fwupdater-device-cbf29ce484222325");
  EXPECT_EQ(DeviceLockName("a").size(), 17u + 16u);
}

TEST(DeviceLockTest, OneHolderPerDevicePathAndNoWaitForOthers) {
  Platform& platform = SystemPlatform();
  const std::string path = "test-device-" + std::to_string(std::rand());
  std::string error = "unset";
  std::unique_ptr<DeviceLock> first = platform.LockDevice(path, &error);
  ASSERT_NE(first, nullptr) << error;

  // Another thread (as another process would) is refused at once, with no error.
  error = "unset";
  std::thread([&] {
    EXPECT_EQ(platform.LockDevice(path, &error), nullptr);
    EXPECT_EQ(error, "");
    // A different device is not held up.
    EXPECT_NE(platform.LockDevice(path + "-other", &error), nullptr) << error;
  }).join();

  first.reset();
  std::thread([&] {
    std::unique_ptr<DeviceLock> again = platform.LockDevice(path, &error);
    EXPECT_NE(again, nullptr) << error;
  }).join();
}

// A folder of this test's own, removed again at the end.
using TempFolder = testing::ScratchFolder;

// Runs `test` of this binary as a process of its own; its exit status.
int RunSelf(const std::string& test) {
  return testing::RunChild(testing::RunningExecutable(), {"--gtest_filter=" + test}).status;
}

// One device reached by several spellings has one lock: a second updater is refused (in
// one process too, as a second worker of --all would be), whichever spelling it uses.
TEST(DeviceLockTest, OneDeviceSpelledInSeveralWaysHasOneLock) {
  TempFolder temp;
  const std::filesystem::path device = temp.path() / "one";
  std::filesystem::create_directories(device);
  const std::string plain = device.string();
  std::vector<std::pair<std::string, std::string>> spellings = {
      {"with a final separator",
       plain + std::string(1, std::filesystem::path::preferred_separator)},
      {"through dir/../dir", (temp.path() / "one" / ".." / "one").string()},
  };
#ifdef _WIN32
  std::string upper = plain;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string lower = plain;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string forward = plain;
  for (char& c : forward) c = c == '\\' ? '/' : c;
  spellings.push_back({"in capitals", upper});
  spellings.push_back({"in small letters", lower});
  spellings.push_back({"with forward slashes", forward});
#else
  const std::filesystem::path link = temp.path() / "link";
  std::filesystem::create_directory_symlink(device, link);
  spellings.push_back({"through a symbolic link", link.string()});
#endif
  Platform& platform = SystemPlatform();
  std::string error;
  std::unique_ptr<DeviceLock> held = platform.LockDevice(plain, &error);
  ASSERT_NE(held, nullptr) << error;
  for (const auto& [name, spelling] : spellings) {
    SCOPED_TRACE(name + ": " + spelling);
    error = "unset";
    EXPECT_EQ(platform.LockDevice(spelling, &error), nullptr);
    EXPECT_EQ(error, "");
    // Named, not the structured binding itself: a lambda may not capture one (clang).
    const std::string& path = spelling;
    std::thread([&] { EXPECT_EQ(platform.LockDevice(path, &error), nullptr); }).join();
  }
  held.reset();
  for (const auto& [name, spelling] : spellings) {
    SCOPED_TRACE(name + " once released: " + spelling);
    EXPECT_NE(platform.LockDevice(spelling, &error), nullptr) << error;
  }
#ifdef _WIN32
  // Where nothing is there (yet), the spelled path compares without case and final separator.
  const std::string missing = (temp.path() / "Missing").string();
  std::string missing_upper = missing;
  for (char& c : missing_upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  held = platform.LockDevice(missing, &error);
  ASSERT_NE(held, nullptr) << error;
  EXPECT_EQ(platform.LockDevice(missing_upper, &error), nullptr);
  EXPECT_EQ(platform.LockDevice(missing + "\\", &error), nullptr);
  EXPECT_EQ(error, "");
#endif
}

#ifndef _WIN32
// The lock file in the shared temporary folder can be locked by every user: readable and
// writable by all, whatever the umask of the user who made it.
TEST(DeviceLockTest, TheLockFileIsOpenToEveryUserWhateverTheUmask) {
  TempFolder temp;
  const char* given = std::getenv("TMPDIR");
  const std::optional<std::string> saved_folder =
      given != nullptr ? std::optional<std::string>(given) : std::nullopt;
  setenv("TMPDIR", temp.path().c_str(), 1);
  const mode_t saved = umask(077);
  std::string error;
  std::unique_ptr<DeviceLock> lock = SystemPlatform().LockDevice("/no/such/device", &error);
  umask(saved);
  if (saved_folder) {
    setenv("TMPDIR", saved_folder->c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  ASSERT_NE(lock, nullptr) << error;
  struct stat info;
  const std::string file = (temp.path() / (DeviceLockName("/no/such/device") + ".lock")).string();
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0666u);
}

// A temporary folder the user may not write to gives that reason, not "No such file or
// directory". (Run as root, the check drops to an ordinary user in a child process.)
TEST(DeviceLockTest, AnUnwritableTemporaryFolderGivesTheRealReason) {
  TempFolder temp;
  const std::filesystem::path folder = temp.path() / "closed";
  std::filesystem::create_directories(folder);
  chmod(temp.path().c_str(), 0755);
  chmod(folder.c_str(), 0555);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(10);
    setenv("TMPDIR", folder.c_str(), 1);
    std::string error;
    if (SystemPlatform().LockDevice("/no/such/device", &error) != nullptr) _exit(11);
    const std::string expected = "Permission denied";
    if (error.size() < expected.size() ||
        error.compare(error.size() - expected.size(), expected.size(), expected) != 0) {
      std::fprintf(stderr, "error: %s\n", error.c_str());
      _exit(12);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

TEST(AppendFileTest, AppendsWholeRecordsToTheEnd) {
  Platform& platform = SystemPlatform();
  const std::u16string path = TempPath("append_test.jsonl");
  std::remove(Utf8FromUtf16(path).c_str());
  std::string error;
  for (const char* record : {"{\"a\":1}\n", "{\"b\":2}\n"}) {
    std::unique_ptr<AppendFile> file = platform.OpenForAppend(path, &error);
    ASSERT_NE(file, nullptr) << error;
    EXPECT_TRUE(file->Append(record, &error)) << error;
  }
  EXPECT_EQ(Contents(path), "{\"a\":1}\n{\"b\":2}\n");
  std::remove(Utf8FromUtf16(path).c_str());
}

// A log whose last line lost its end (an editor, a cut copy) gets one before the next
// record, so that record stays a line of its own.
TEST(AppendFileTest, ARecordNeverGluesOntoALastLineWithoutItsEnd) {
  TempFolder temp;
  const std::u16string path = (temp.path() / "unterminated.jsonl").u16string();
  std::ofstream(Utf8FromUtf16(path), std::ios::binary) << "{\"a\":1}";
  std::string error;
  std::unique_ptr<AppendFile> file = SystemPlatform().OpenForAppend(path, &error);
  ASSERT_NE(file, nullptr) << error;
  EXPECT_TRUE(file->Append("{\"b\":2}\n", &error)) << error;
  EXPECT_TRUE(file->Append("{\"c\":3}\n", &error)) << error;
  file.reset();
  EXPECT_EQ(Contents(path), "{\"a\":1}\n{\"b\":2}\n{\"c\":3}\n");
}

// The open log's identity is its path's until the file is moved away (as a rotation does):
// then the path names nothing, or a new file, and the moved file keeps the identity. The
// open file can be moved and deleted while open, on Windows too.
TEST(AppendFileTest, TheOpenFilesIdentityFollowsTheFileNotThePath) {
  TempFolder temp;
  const std::u16string path = (temp.path() / "rotated.jsonl").u16string();
  const std::u16string moved = (temp.path() / "rotated.jsonl.1").u16string();
  Platform& platform = SystemPlatform();
  std::string error;
  std::unique_ptr<AppendFile> file = platform.OpenForAppend(path, &error);
  ASSERT_NE(file, nullptr) << error;
  const std::optional<std::string> identity = file->Identity();
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(identity, platform.FileIdentity(path));

  std::error_code code;
  std::filesystem::rename(std::filesystem::path(path), std::filesystem::path(moved), code);
  ASSERT_FALSE(code) << code.message();
  EXPECT_EQ(platform.FileIdentity(moved), identity);
  EXPECT_EQ(platform.FileIdentity(path), std::nullopt);
#ifdef _WIN32
  // Wine reports volume serial 0 for a handle whose file was renamed since it was opened
  // (Windows keeps the volume's); the file index stays, and the identity still differs from
  // whatever the old path names now.
  ASSERT_TRUE(file->Identity().has_value());
  EXPECT_EQ(file->Identity()->substr(9), identity->substr(9));
#else
  EXPECT_EQ(file->Identity(), identity);
#endif
  std::unique_ptr<AppendFile> fresh = platform.OpenForAppend(path, &error);
  ASSERT_NE(fresh, nullptr) << error;
  EXPECT_NE(fresh->Identity(), identity);
  EXPECT_EQ(fresh->Identity(), platform.FileIdentity(path));

  // Still written to where it went; and deleted while open.
  EXPECT_TRUE(file->Append("{\"a\":1}\n", &error)) << error;
  EXPECT_EQ(Contents(moved), "{\"a\":1}\n");
  EXPECT_TRUE(std::filesystem::remove(std::filesystem::path(moved), code)) << code.message();
  file.reset();
  fresh.reset();
}

#ifndef _WIN32
// A file-size limit (ulimit -f) makes the write fail and be reported; it never kills the
// process, and the part of the record that fitted is taken back. (A full disk takes the
// same path; Wine has no such limit to try.)
TEST(AppendFileTest, AFileSizeLimitGivesAReportedFailureAndNoPartialRecord) {
  TempFolder temp;
  const std::u16string path = (temp.path() / "limited.jsonl").u16string();
  const std::string before = "{\"a\":1}\n";
  std::ofstream(Utf8FromUtf16(path), std::ios::binary) << before;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct rlimit limit = {before.size() + 4, before.size() + 4};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
    std::string error;
    std::unique_ptr<AppendFile> file = SystemPlatform().OpenForAppend(path, &error);
    if (file == nullptr) _exit(11);
    if (file->Append("{\"b\":2,\"long\":\"record\"}\n", &error)) _exit(12);
    _exit(error == "File too large" ? 0 : 13);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Contents(path), before);
}
#endif

constexpr int kRecordsEach = 50;

// Run by RecordsOfSeveralProcessesStayWhole as a process of its own; skipped otherwise.
TEST(AppendFileTest, ChildProcessAppendsRecords) {
  std::optional<std::u16string> log = SystemPlatform().GetEnvironment(u"FWU_APPEND_CHILD_LOG");
  if (!log) GTEST_SKIP() << "started by RecordsOfSeveralProcessesStayWhole only";
  std::string error;
  std::unique_ptr<AppendFile> file = SystemPlatform().OpenForAppend(*log, &error);
  ASSERT_NE(file, nullptr) << error;
  for (int i = 0; i < kRecordsEach; ++i) {
    const std::string record = "{\"process\":" + std::to_string(testing::CurrentProcessId()) +
                               ",\"n\":" + std::to_string(i) + ",\"pad\":\"" +
                               std::string(300, 'x') + "\"}\n";
    ASSERT_TRUE(file->Append(record, &error)) << error;
  }
}

// Several processes appending to one log at once: every record arrives whole, on a line of
// its own.
TEST(AppendFileTest, RecordsOfSeveralProcessesStayWhole) {
  TempFolder temp;
  const std::filesystem::path log = temp.path() / "shared.jsonl";
  SetEnv(u"FWU_APPEND_CHILD_LOG", log.u16string());
  const std::string child = "AppendFileTest.ChildProcessAppendsRecords";
  constexpr int kProcesses = 4;
  std::vector<int> exit_codes(kProcesses, -1);
  std::vector<std::thread> workers;
  for (int i = 0; i < kProcesses; ++i) {
    workers.emplace_back([&, i] { exit_codes[i] = RunSelf(child); });
  }
  for (std::thread& worker : workers) worker.join();
  UnsetEnv(u"FWU_APPEND_CHILD_LOG");
  for (int code : exit_codes) EXPECT_EQ(code, 0);
  std::ifstream in(log, std::ios::binary);
  int lines = 0;
  for (std::string line; std::getline(in, line); ++lines) {
    ASSERT_EQ(line.rfind("{\"process\":", 0), 0u) << line;
    ASSERT_EQ(line.size() > 2 ? line.substr(line.size() - 2) : line, "\"}") << line;
  }
  EXPECT_EQ(lines, kProcesses * kRecordsEach);
}

TEST(AppendFileTest, AFolderIsRefusedWithTheSystemsReason) {
  std::string error;
  EXPECT_EQ(SystemPlatform().OpenForAppend(TempPath(""), &error), nullptr);
  EXPECT_FALSE(error.empty());
}

// A log that no process reads (POSIX: a FIFO without a reader; Windows: a pipe without a
// server) is refused at once, and so is a device, whose writes may wait for ever.
TEST(AppendFileTest, NoReaderAndDevicesAreRefusedWithoutWaiting) {
#ifdef _WIN32
  const std::u16string no_reader =
      u"\\\\.\\pipe\\fwu-no-log-reader-" + Utf16FromUtf8(std::to_string(GetCurrentProcessId()));
  const std::u16string device = u"NUL";
#else
  testing::Fifo fifo(Utf8FromUtf16(TempPath("append_test_" + std::to_string(getpid()) + ".fifo")));
  ASSERT_TRUE(fifo.made());
  const std::u16string no_reader = Utf16FromUtf8(fifo.path());
  const std::u16string device = u"/dev/null";
  testing::FifoWaitLimit limit(fifo.path(), std::chrono::seconds(10));
#endif
  std::string error;
  EXPECT_EQ(SystemPlatform().OpenForAppend(no_reader, &error), nullptr);
  EXPECT_EQ(error, "no process is reading it");
#ifndef _WIN32
  EXPECT_FALSE(limit.Exceeded()) << "waited for a reader";
#endif
  error.clear();
  EXPECT_EQ(SystemPlatform().OpenForAppend(device, &error), nullptr);
  EXPECT_EQ(error, "it is not a regular file");
}

#ifndef _WIN32
// A FIFO with a reader is a log like a file: the records reach the reader.
TEST(AppendFileTest, AFifoWithAReaderGetsTheRecords) {
  testing::Fifo fifo(Utf8FromUtf16(TempPath("append_read_" + std::to_string(getpid()) + ".fifo")));
  ASSERT_TRUE(fifo.made());
  const int reader = open(fifo.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  std::string error;
  std::unique_ptr<AppendFile> file =
      SystemPlatform().OpenForAppend(Utf16FromUtf8(fifo.path()), &error);
  ASSERT_NE(file, nullptr) << error;
  EXPECT_TRUE(file->Append("{\"a\":1}\n", &error)) << error;
  EXPECT_EQ(file->Identity(), std::nullopt);  // nothing to follow by name
  char buffer[64];
  const ssize_t got = read(reader, buffer, sizeof buffer);
  close(reader);
  EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<size_t>(got) : 0), "{\"a\":1}\n");
}
#endif

// A stamp rule for the tests: one more than the last, as a decimal number.
std::string OneMore(const std::string& last, std::string*) {
  return std::to_string((last.empty() ? 0 : std::stoll(last)) + 1);
}

// Issues `count` stamps through the system platform, appending each to `issued`.
void IssueStamps(int count, std::vector<std::string>* issued) {
  for (int i = 0; i < count; ++i) {
    std::string stamp;
    std::string error;
    if (!SystemPlatform().IssueStamp(OneMore, &stamp, &error)) {
      ADD_FAILURE() << error;
      return;
    }
    issued->push_back(stamp);
  }
}

constexpr int kStampsEach = 40;

// Run by IssuedStampsNeverRepeat as a process of its own; skipped otherwise.
TEST(StampTest, ChildProcessIssuesStamps) {
  std::optional<std::u16string> folder = SystemPlatform().GetEnvironment(u"FWU_STAMP_CHILD_FOLDER");
  if (!folder) GTEST_SKIP() << "started by IssuedStampsNeverRepeat only";
  std::vector<std::string> issued;
  IssueStamps(kStampsEach, &issued);
  std::ofstream out(std::filesystem::path(*folder) /
                    (std::to_string(testing::CurrentProcessId()) + ".txt"));
  for (const std::string& stamp : issued) out << stamp << "\n";
}

// Processes and threads issuing stamps at once never get the same one, and the record
// keeps the last one issued.
TEST(StampTest, IssuedStampsNeverRepeat) {
  TempFolder temp;
  const std::filesystem::path record = temp.path() / "last-serial.txt";
  const std::filesystem::path children = temp.path() / "children";
  std::filesystem::create_directories(children);
  SetEnv(u"FWUPDATER_STAMP_FILE", record.u16string());
  SetEnv(u"FWU_STAMP_CHILD_FOLDER", children.u16string());
  const std::string child = "StampTest.ChildProcessIssuesStamps";
  constexpr int kProcesses = 4;
  constexpr int kThreads = 4;
  std::vector<std::thread> workers;
  std::vector<int> exit_codes(kProcesses, -1);
  for (int i = 0; i < kProcesses; ++i) {
    workers.emplace_back([&, i] { exit_codes[i] = RunSelf(child); });
  }
  std::vector<std::vector<std::string>> issued(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    workers.emplace_back([&, i] { IssueStamps(kStampsEach, &issued[i]); });
  }
  for (std::thread& worker : workers) worker.join();
  UnsetEnv(u"FWU_STAMP_CHILD_FOLDER");
  UnsetEnv(u"FWUPDATER_STAMP_FILE");

  std::set<std::string> all;
  size_t count = 0;
  for (const auto& stamps : issued) {
    count += stamps.size();
    all.insert(stamps.begin(), stamps.end());
  }
  for (int code : exit_codes) EXPECT_EQ(code, 0);
  for (const auto& entry : std::filesystem::directory_iterator(children)) {
    std::ifstream in(entry.path());
    for (std::string stamp; std::getline(in, stamp);) {
      ++count;
      all.insert(stamp);
    }
  }
  const size_t expected = (kProcesses + kThreads) * kStampsEach;
  EXPECT_EQ(count, expected);
  EXPECT_EQ(all.size(), count) << "a stamp was issued twice";
  std::string last = Contents(record.u16string());
  EXPECT_EQ(last.substr(0, last.find_first_of("\r\n")), std::to_string(expected));
}

// A record that cannot be had gives a reason and no stamp: never one issued unguarded.
TEST(StampTest, ARecordThatCannotBeHadGivesAReasonAndNoStamp) {
  TempFolder temp;
  const std::filesystem::path record = temp.path() / "missing" / "last-serial.txt";
  SetEnv(u"FWUPDATER_STAMP_FILE", record.u16string());
  std::string stamp = "unset";
  std::string error;
  EXPECT_FALSE(SystemPlatform().IssueStamp(OneMore, &stamp, &error));
  UnsetEnv(u"FWUPDATER_STAMP_FILE");
  EXPECT_EQ(stamp, "unset");
  EXPECT_NE(error.find(record.string()), std::string::npos) << error;
}

// A record the rule refuses is left as it is, and the reason names the record's file.
TEST(StampTest, ARefusedRecordStaysAsItIsAndIsNamed) {
  TempFolder temp;
  const std::filesystem::path record = temp.path() / "last-serial.txt";
  std::ofstream(record, std::ios::binary) << "9999123123595999\n";
  SetEnv(u"FWUPDATER_STAMP_FILE", record.u16string());
  std::string seen;
  std::string stamp = "unset";
  std::string error;
  EXPECT_FALSE(SystemPlatform().IssueStamp(
      [&](const std::string& last, std::string* refusal) {
        seen = last;
        *refusal = "too far ahead";
        return std::string("1000001010000000");
      },
      &stamp, &error));
  UnsetEnv(u"FWUPDATER_STAMP_FILE");
  EXPECT_EQ(seen, "9999123123595999");
  EXPECT_EQ(stamp, "unset");
  EXPECT_EQ(error, "the last serial stamp in " + Utf8FromUtf16(record.u16string()) +
                       " is refused: too far ahead");
  EXPECT_EQ(Contents(record.u16string()), "9999123123595999\n");
}

// A record shared by the computers of a line: whichever line end the last writer used,
// the stamp is read without it, and the next is written back into the same file (a lock
// another computer holds is on that file; a file put in its place would not be locked).
TEST(StampTest, ASharedRecordIsReadWhateverItsLineEndAndKeptInPlace) {
  const char* const records[] = {"41\n", "41\r\n", "41", "41\r\n\r\n7\n"};
  for (const char* contents : records) {
    SCOPED_TRACE(::testing::PrintToString(std::string(contents)));
    TempFolder temp;
    const std::u16string record = (temp.path() / "last-serial.txt").u16string();
    std::ofstream(std::filesystem::path(record), std::ios::binary) << contents;
    const std::optional<std::string> identity = SystemPlatform().FileIdentity(record);
    ASSERT_TRUE(identity.has_value());
    SetEnv(u"FWUPDATER_STAMP_FILE", record);
    std::string stamp;
    std::string error;
    std::string seen;
    EXPECT_TRUE(SystemPlatform().IssueStamp(
        [&](const std::string& last, std::string* refusal) {
          seen = last;
          return OneMore(last, refusal);
        },
        &stamp, &error))
        << error;
    UnsetEnv(u"FWUPDATER_STAMP_FILE");
    EXPECT_EQ(seen, "41");
    EXPECT_EQ(stamp, "42");
    const std::string after = Contents(record);
    EXPECT_EQ(after.substr(0, after.find_first_of("\r\n")), "42") << after;
    EXPECT_EQ(SystemPlatform().FileIdentity(record), identity) << "the record was replaced";
  }
}

TEST(StampTest, TheFakeIssuesUnderALockToo) {
  FakePlatform fake;
  std::vector<std::thread> workers;
  std::vector<std::vector<std::string>> issued(8);
  for (auto& stamps : issued) {
    workers.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        std::string stamp;
        std::string error;
        ASSERT_TRUE(fake.IssueStamp(OneMore, &stamp, &error));
        stamps.push_back(stamp);
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  std::set<std::string> all;
  for (const auto& stamps : issued) all.insert(stamps.begin(), stamps.end());
  EXPECT_EQ(all.size(), 800u);
  EXPECT_EQ(fake.last_stamp, "800");
  fake.stamp_error = "the serial stamp lock cannot be had: test";
  std::string stamp;
  std::string error;
  EXPECT_FALSE(fake.IssueStamp(OneMore, &stamp, &error));
  EXPECT_EQ(error, fake.stamp_error);
}

TEST(ClockTest, UtcAndMonotonicClocksAreSane) {
  Platform& platform = SystemPlatform();
  const ClockTime utc = platform.UtcNow();
  EXPECT_GE(utc.year, 2024);
  EXPECT_LE(utc.milliseconds, 999);
  const uint64_t before = platform.MonotonicMs();
  platform.SleepMs(20);
  EXPECT_GE(platform.MonotonicMs() - before, 15u);
}

// The line's own commands: no shell in between on POSIX (the words as given, nothing
// expanded), the environment added, the exit status told, a command that cannot be started
// or runs too long told as such, and one running too long ended.
TEST(RunCommandTest, RunsWithTheEnvironmentAndTellsHowItEnded) {
  Platform& platform = SystemPlatform();
  TempFolder folder("fwu-command");
  const std::string out = (folder.path() / "out.txt").string();
  const std::vector<std::pair<std::u16string, std::u16string>> env = {
      {u"FWU_COMMAND_TEST", u"a b;$(id)"}};
#ifdef _WIN32
  const std::u16string writes = u"cmd /c set FWU_COMMAND_TEST> \"" + Utf16FromUtf8(out) + u"\"";
  const std::string written = "FWU_COMMAND_TEST=a b;$(id)\r\n";
  const std::u16string exits = u"cmd /c exit 3";
  const std::u16string long_one = u"ping -n 30 127.0.0.1";
#else
  const std::u16string writes =
      u"sh -c 'printf %s \"$FWU_COMMAND_TEST\" > \"$1\"' sh " + Utf16FromUtf8(out);
  const std::string written = "a b;$(id)";
  const std::u16string exits = u"sh -c 'exit 3'";
  const std::u16string long_one = u"sleep 30";
#endif
  CommandOutcome ran = platform.RunCommand(writes, env, 30000);
  EXPECT_TRUE(ran.started) << ran.error;
  EXPECT_EQ(ran.exit_code, 0);
  std::ifstream in(out, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), written);

  ran = platform.RunCommand(exits, {}, 30000);
  EXPECT_TRUE(ran.started);
  EXPECT_EQ(ran.exit_code, 3);

  ran = platform.RunCommand(u"fwu-no-such-command-here --x", {}, 30000);
  EXPECT_FALSE(ran.started);
  EXPECT_FALSE(ran.error.empty());

  const auto start = std::chrono::steady_clock::now();
  ran = platform.RunCommand(long_one, {}, 300);
  EXPECT_TRUE(ran.started);
  EXPECT_TRUE(ran.timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// Sends this process the interruption an operator would: Ctrl+C (POSIX SIGINT). False
// where the system cannot (a Windows process without a console).
bool InterruptThisProcess() {
#ifdef _WIN32
  return GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0;
#else
  return raise(SIGINT) == 0;
#endif
}

// Noted or held, an interruption never ends the process; it is remembered. (Interrupted()
// stays true for the rest of the process, so this is the one test that interrupts.)
TEST(InterruptTest, NotedAndHeldInterruptionsAreRememberedNotFatal) {
  Platform& platform = SystemPlatform();
  for (InterruptMode mode : {InterruptMode::kNote, InterruptMode::kHold}) {
    platform.SetInterruptMode(mode);
    if (!InterruptThisProcess()) GTEST_SKIP() << "no console to send Ctrl+C to";
    // POSIX handles the signal before raise() returns; a Windows console handler runs on a
    // thread of its own, so it is given a moment.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!platform.Interrupted() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    EXPECT_TRUE(platform.Interrupted());
  }
  platform.SetInterruptMode(InterruptMode::kNote);
}

#ifdef _WIN32
// A closing console (its window closed, a logoff, a shutdown) ends the process as soon as
// the handler returns, and about 5 s after the event at the latest. The handler notes it, so
// that the run ends its updates at once and records them, and returns only once the run is
// done (the mode back to kEndProcess). Called here as the system calls it, on a thread of
// its own. (Closing() stays true for the rest of the process, as Interrupted() does.)
TEST(InterruptTest, AClosingConsoleIsHeldUntilTheRunIsDone) {
  Platform& platform = SystemPlatform();
  platform.SetInterruptMode(InterruptMode::kNote);
  std::atomic<bool> returned{false};
  BOOL handled = FALSE;
  std::thread system_thread([&] {
    handled = NoteConsoleControl(CTRL_CLOSE_EVENT);
    returned = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!platform.Closing() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_TRUE(platform.Closing());
  EXPECT_TRUE(platform.Interrupted());
  // Held while the run goes on, the device written or not.
  platform.SetInterruptMode(InterruptMode::kHold);
  platform.SetInterruptMode(InterruptMode::kNote);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(returned) << "the process would have ended before the run wrote its records";
  platform.SetInterruptMode(InterruptMode::kEndProcess);
  system_thread.join();
  EXPECT_TRUE(handled);
}
#endif

}  // namespace
}  // namespace fwu
