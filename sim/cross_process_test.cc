// The device between processes: the lock, the files, the shared call log.
#include <gtest/gtest.h>

#include <chrono>

#include "sim/sim_test_fixture.h"
#include "tests/support/child_process.h"

namespace fwsim::testing {
namespace {

class CrossProcessTest : public SimTest {
 protected:
  // Runs the helper on `folder`, which must be set first, and returns its exit status; the tests
  // below expect 0 for success and 3 when the lock is held elsewhere. A timeout fails the test but
  // still returns a status.
  int Helper(const std::string& command, const std::string& log = {}) {
    std::vector<std::string> args = {command, folder};
    if (!log.empty()) args.push_back(log);
    fwu::testing::ChildOptions options;
    options.timeout = std::chrono::seconds(60);
    const fwu::testing::ChildResult result = fwu::testing::RunChild(HelperPath(), args, options);
    EXPECT_FALSE(result.timed_out) << command << ": " << result.err;
    return result.status;
  }
};

TEST_F(CrossProcessTest, TheLockKeepsOtherProcessesOutUntilItIsReleased) {
  OpenOne("[Device]\n");
  int32_t token = -1;
  ASSERT_EQ(access()->LockDisk(&handle, 0, &token), 1);
  EXPECT_EQ(Helper("trylock"), 3);
  ASSERT_EQ(access()->UnlockDisk(&handle, 0, token), 1);
  EXPECT_EQ(Helper("trylock"), 0);
  ASSERT_EQ(access()->LockDisk(&handle, 0, &token), 1);
  EXPECT_EQ(Helper("hold"), 3);
  // No UnlockDisk comes first, so the next trylock succeeds only if Device::HandleClosed dropped
  // the lock.
  ASSERT_EQ(access()->CloseDevice(&handle, 0), 1);  // closing releases too
  EXPECT_EQ(Helper("trylock"), 0);
}

TEST_F(CrossProcessTest, AProcessThatEndsReleasesItsLock) {
  OpenOne("[Device]\n");
  // The helper has exited when this returns, so a lock that outlived its process would make the
  // LockDisk below fail.
  ASSERT_EQ(Helper("hold"), 0);
  int32_t token = -1;
  EXPECT_EQ(access()->LockDisk(&handle, 0, &token), 1);
}

TEST_F(CrossProcessTest, WhatOneProcessWritesTheNextOneReads) {
  folder = Folder("[Device]\n");
  // The helper writes before this process has a component, so the reads below can only come from
  // the files.
  ASSERT_EQ(Helper("program"), 0);
  Start({folder});
  ASSERT_TRUE(Query());
  ASSERT_EQ(access()->OpenDevice(&handle, 0, folder.c_str()), 1);
  EXPECT_EQ(FlashAt(0x400, 1024), Pattern(1024));
  // The bytes below the programmed range must still read as erased, 0xFF.
  EXPECT_EQ(FlashAt(0, 0x400), std::vector<uint8_t>(0x400, 0xFF));
  std::vector<uint8_t> block(512);
  ASSERT_EQ(Cis(1, &block), 1);
  EXPECT_EQ(block, Pattern(512, 0x60));
}

// An open device reads what another process wrote while it was open, as two programs on
// one piece of hardware would.
TEST_F(CrossProcessTest, AnOpenDeviceReadsWhatAnotherProcessWroteMeanwhile) {
  OpenOne("[Device]\n");
  // Reading flash and CIS before the helper runs matters: the later reads then fail if the open
  // device keeps showing what it read first.
  EXPECT_EQ(FlashAt(0x400, 1024), std::vector<uint8_t>(1024, 0xFF));
  std::vector<uint8_t> block(512);
  ASSERT_EQ(Cis(1, &block), 1);
  ASSERT_EQ(Helper("program"), 0);
  EXPECT_EQ(FlashAt(0x400, 1024), Pattern(1024));
  ASSERT_EQ(Cis(1, &block), 1);
  EXPECT_EQ(block, Pattern(512, 0x60));
}

TEST_F(CrossProcessTest, ProcessesShareTheCallLogLineByLine) {
  folder = Folder("[Device]\n");
  const std::string log = Join(scratch.path(), "calls.log");
  Start({folder}, log);
  ASSERT_TRUE(Query());
  // The helper logs its four calls between the two queries made here. Its handle and token are 1
  // because its own component does the numbering.
  ASSERT_EQ(Helper("trylock", log), 0);
  ASSERT_TRUE(Query());
  // Comparing the whole text also checks the order: the second query must land after the helper's
  // lines, not over them.
  EXPECT_EQ(ReadText(log),
            "QueryDevices -> 1\n"
            "OpenDevice path=" +
                folder +
                " handle=1 -> 1\n"
                "LockDisk handle=1 token=1 -> 1\n"
                "UnlockDisk handle=1 token=1 -> 1\n"
                "CloseDevice handle=1 -> 1\n"
                "QueryDevices -> 1\n");
}

}  // namespace
}  // namespace fwsim::testing
