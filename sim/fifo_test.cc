// FIFOs where the model takes files (POSIX): the call log and the files of a device
// folder. Nothing waits on a FIFO that has no process at its other end: a call log without
// a reader is skipped with one line, a device file that is a FIFO keeps the device out. A
// call log with a reader gets every line.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/testing/fifo_wait_limit.h"
#include "sim/sim_test_fixture.h"

namespace fwsim::testing {
namespace {

using fwu::testing::Fifo;
using fwu::testing::FifoWaitLimit;

constexpr std::chrono::seconds kLimit(10);

using FifoTest = SimTest;

TEST_F(FifoTest, ACallLogWithoutAReaderIsSkippedWithOneLine) {
  folder = Folder("[Device]\n");
  Fifo log(Join(scratch.path(), "calls.fifo"));
  ASSERT_TRUE(log.made());
  {
    FifoWaitLimit limit(log.path(), kLimit);
    Start({folder}, log.path());
    EXPECT_TRUE(Query());
    EXPECT_EQ(access()->OpenDevice(&handle, 0, folder.c_str()), 1);
    EXPECT_FALSE(limit.Exceeded()) << "waited for a reader";
  }
  EXPECT_EQ(errors.str(),
            "fwsim: FWSIM_LOG: cannot open " + log.path() + ": no process is reading it\n");
}

TEST_F(FifoTest, ACallLogWithAReaderGetsEveryLine) {
  folder = Folder("[Device]\n");
  Fifo log(Join(scratch.path(), "calls.fifo"));
  ASSERT_TRUE(log.made());
  const int reader = ::open(log.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  Start({folder}, log.path());
  EXPECT_TRUE(Query());
  char buffer[256];
  const ssize_t got = ::read(reader, buffer, sizeof buffer);
  ::close(reader);
  EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<size_t>(got) : 0), "QueryDevices -> 1\n");
  EXPECT_EQ(errors.str(), "");
}

// A FIFO in place of any of a device's files, with nothing at its other end, keeps the
// device from being listed, with one line that says why; nothing waits.
TEST_F(FifoTest, ADeviceFileThatIsAFifoKeepsTheDeviceOut) {
  for (const std::string name : {"device.ini", "flash.bin", "cis.bin"}) {
    SCOPED_TRACE(name);
    errors.str("");
    component.reset();
    folder = Folder(nullptr, "dev_" + name);
    Fifo file(Join(folder, name));
    ASSERT_TRUE(file.made());
    FifoWaitLimit limit(file.path(), kLimit);
    Start({folder});
    EXPECT_TRUE(Query());
    EXPECT_EQ(errors.str(), "fwsim: " + folder + ": " + file.path() + " is not a regular file\n");
    EXPECT_EQ(access()->OpenDevice(&handle, 0, folder.c_str()), 0);
    EXPECT_FALSE(limit.Exceeded()) << "waited on the FIFO";
  }
}

}  // namespace
}  // namespace fwsim::testing
