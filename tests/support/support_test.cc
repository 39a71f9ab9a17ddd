// The support library's own promises where a suite relies on them without seeing them: the
// child-process runner's arguments, environment, folder, output, exit status, failed start
// and time limit; the scratch folder's removal and FWU_KEEP_SCRATCH; the clock shared by
// threads. The children are this test binary itself, in the roles of SupportChild.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/test_clock.h"

namespace fwu::testing {
namespace {

namespace fs = std::filesystem;

// The role a child plays (FWU_SUPPORT_CHILD); empty in the test itself.
std::string Role() {
  const char* role = std::getenv("FWU_SUPPORT_CHILD");
  return role != nullptr ? role : "";
}

// Not a test of its own: the child's part, run by the tests below.
TEST(SupportChild, PlaysItsRole) {
  const std::string role = Role();
  if (role.empty()) GTEST_SKIP() << "a child only";
  if (role == "report") {
    std::cout << "folder=" << fs::current_path().string() << "\n";
    const char* value = std::getenv("FWU_SUPPORT_VALUE");
    std::cout << "value=" << (value != nullptr ? value : "<unset>") << "\n";
    for (const std::string& arg : ::testing::internal::GetArgvs())
      std::cout << "arg=" << arg << "\n";
    std::cout.flush();
    std::cerr << "to standard error\n";
    std::exit(7);
  }
  if (role == "hang") std::this_thread::sleep_for(std::chrono::seconds(60));
  if (role == "scratch") {
    ScratchFolder scratch("fwu-support-child");
    std::cout << "scratch=" << scratch.path().string() << "\n";
  }
}

ChildResult RunRole(const std::string& role, ChildOptions options,
                    const std::vector<std::string>& extra_args = {}) {
  std::vector<std::string> args = {"--gtest_filter=SupportChild.PlaysItsRole"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  options.environment.push_back("FWU_SUPPORT_CHILD=" + role);
  return RunChild(RunningExecutable(), args, options);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The rest of the first line that starts with "key=" (GoogleTest's own lines around it).
std::string Value(const std::vector<std::string>& lines, const std::string& key) {
  for (const std::string& line : lines) {
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return "";
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(ChildProcessTest, ArgumentsEnvironmentFolderOutputAndStatusReachTheChild) {
  if (!Role().empty()) GTEST_SKIP() << "not in a child";
  ScratchFolder folder("fwu-support");
  ChildOptions options;
  options.folder = folder.path();
  options.environment = {"FWU_SUPPORT_VALUE=with space = sign"};
  // Arguments the command line of Windows must quote: spaces, quotes, a final backslash.
  const std::vector<std::string> odd = {"two words", "say \"hi\"", "ends\\", ""};
  const ChildResult result = RunRole("report", options, odd);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.status, 7) << result.err;
  const std::vector<std::string> lines = Lines(result.out);
  EXPECT_TRUE(Has(lines, "value=with space = sign")) << result.out;
  for (const std::string& arg : odd) EXPECT_TRUE(Has(lines, "arg=" + arg)) << arg << result.out;
  const std::string child_folder = Value(lines, "folder");
  ASSERT_FALSE(child_folder.empty()) << result.out;
  EXPECT_TRUE(fs::equivalent(child_folder, folder.path())) << result.out;
  EXPECT_NE(result.err.find("to standard error"), std::string::npos) << result.err;
}

TEST(ChildProcessTest, AProgramThatIsNotThereDoesNotStart) {
  if (!Role().empty()) GTEST_SKIP() << "not in a child";
  ScratchFolder folder("fwu-support");
  const ChildResult result = RunChild(folder.path() / "no-such-program", {});
  EXPECT_EQ(result.status, -1);
  EXPECT_FALSE(result.timed_out);
  EXPECT_FALSE(result.err.empty());
}

TEST(ChildProcessTest, TheTimeLimitEndsAChildThatHangs) {
  if (!Role().empty()) GTEST_SKIP() << "not in a child";
  ChildOptions options;
  options.timeout = std::chrono::milliseconds(500);
  const auto start = std::chrono::steady_clock::now();
  const ChildResult result = RunRole("hang", options);
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.status, -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// The child's folder is gone after it ended, unless FWU_KEEP_SCRATCH=1 kept it.
TEST(ScratchFolderTest, RemovedAtTheEndUnlessKept) {
  if (!Role().empty()) GTEST_SKIP() << "not in a child";
  for (const char* keep : {"", "0", "1"}) {
    SCOPED_TRACE(std::string("FWU_KEEP_SCRATCH=") + keep);
    ChildOptions options;
    options.environment = {std::string("FWU_KEEP_SCRATCH=") + keep};
    const ChildResult result = RunRole("scratch", options);
    ASSERT_EQ(result.status, 0) << result.err;
    const fs::path made = Value(Lines(result.out), "scratch");
    ASSERT_FALSE(made.empty()) << result.out;
    EXPECT_EQ(made.filename().string().rfind("fwu-support-child-", 0), 0u) << made;
    const bool kept = std::string(keep) == "1";
    EXPECT_EQ(fs::exists(made), kept) << made;
    if (kept) {
      EXPECT_NE(result.err.find(made.string()), std::string::npos) << result.err;
      fs::remove_all(made);
    }
  }
}

TEST(ScratchFolderTest, EveryFolderIsNewAndEmpty) {
  ScratchFolder first;
  ScratchFolder second;
  EXPECT_NE(first.path(), second.path());
  EXPECT_TRUE(fs::is_empty(first.path()));
  EXPECT_EQ(first.Make("a/b"), first.path() / "a" / "b");
  EXPECT_TRUE(fs::is_directory(first.path() / "a" / "b"));
}

// Several workers' components sleep on one clock: no sleep is lost.
TEST(TestClockTest, SleepsOfSeveralThreadsAllCount) {
  TestClock clock(1000);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        clock.SleepMicros(3);
        clock.Advance(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(clock.now(), 1000u + 4 * 1000 * 4);
  EXPECT_EQ(clock.sleeps().size(), 4000u);
  clock.set_oversleep(10);
  clock.ClearSleeps();
  clock.SleepMicros(5);
  EXPECT_EQ(clock.NowMicros(), 1000u + 16000 + 15);
  EXPECT_EQ(clock.sleeps(), std::vector<uint64_t>{5});
}

}  // namespace
}  // namespace fwu::testing
