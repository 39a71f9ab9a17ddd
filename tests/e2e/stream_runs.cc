// Whole updates in the surroundings a station gives the program beyond a plain console:
// standard output piped into a reader that stops early, standard output closed, and an
// executable deep in the folder tree.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "e2e/runner.h"
#include "e2e/scenario.h"
#include "e2e/update_support.h"

namespace fwu::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kImage = MakeImage(0x3000, 7);
constexpr int kFlashTypeIndex = 1;
constexpr uint8_t kFlashType = 0x33;

// The update of kImage, every component call taking `latency_us`; `faults` as for
// FaultedUpdate.
Scenario Update(int latency_us = 0, const std::string& faults = "") {
  Scenario s = FaultedUpdate(kImage, kFlashTypeIndex);
  s.devices[0].ini = "[Device]\nCallLatencyUs=" + std::to_string(latency_us) + "\n" +
                     (faults.empty() ? "" : "[Faults]\n" + faults);
  return s;
}

void ExpectDeviceUpdated(const Outcome& o) {
  EXPECT_TRUE(o.devices[0].flash == FlashAfterUpdate(kImage)) << "flash.bin";
  EXPECT_EQ(
      CompletedCisProblems(o.devices[0].cis, ImageCrc(ProgrammedArea(kImage), kProgrammedArea)),
      "");
}

// `grep -m1 -q DISCONNECT` on the output: the reader goes away at the warning box, long
// before the verdict is written (each of the 190 calls takes 2 ms). Writing into the pipe
// without a reader must not end the process: the update completes, the device is released
// and the exit status is the update's.
TEST(StreamRuns, AReaderThatQuitsEarlyDoesNotStopTheUpdate) {
  Scenario s = Update(2000);
  s.output = Output::kReaderQuits;
  s.reader_quits_at = "DISCONNECT";
  RunFolder folder;
  const Outcome o = RunScenario(s, folder.path(), std::chrono::seconds(120));
  ASSERT_FALSE(o.timed_out);
  EXPECT_EQ(o.status, 0) << "standard error:\n" << o.err;
  EXPECT_NE(o.out.find("| DO NOT DISCONNECT THE DEVICE |"), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find("Update Success"), std::string::npos) << "read after the reader quit";
  EXPECT_EQ(o.calls, ExpectedCalls(kFlashType).Query().WholeUpdate().Text());
  ExpectDeviceUpdated(o);
  if (::testing::Test::HasFailure()) folder.Keep();
}

// With standard output closed, the first file the run opens would otherwise take its
// descriptor and receive the console text. The device's lock file is such a file: it stays
// open from LockDisk to the release, across the verdict; with the unlock and the close
// failing it stays behind, and must be as empty as the lock makes it.
TEST(StreamRuns, ClosedStandardOutputSendsTheConsoleTextNowhere) {
  if (OnWine()) GTEST_SKIP() << "the standard descriptors are a POSIX matter";
  Scenario s = Update(0, "Fail=UnlockDisk#1,CloseDevice#1\n");
  s.output = Output::kClosed;
  RunFolder folder;
  const Outcome o = RunScenario(s, folder.path(), std::chrono::seconds(120));
  ASSERT_FALSE(o.timed_out);
  EXPECT_EQ(o.status, 0) << "standard error:\n" << o.err;
  EXPECT_EQ(o.out, "");
  ExpectedCalls calls(kFlashType);
  calls.Query().Prepare().ChipCheck().Cis(1).Erase();
  calls.Flash(0, 1).Flash(30, 0).Flash(30, 1).Cis(0).Cis(1).Release(0, 0);
  EXPECT_EQ(o.calls, calls.Text());
  ExpectDeviceUpdated(o);
  const fs::path lock = folder.path() / "devices/dev0/device.lock";
  ASSERT_TRUE(fs::exists(lock)) << "the lock file is left by the failed release";
  std::ifstream in(lock, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "");
  if (::testing::Test::HasFailure()) folder.Keep();
}

// The files beside the executable are found however long its folder's path is. POSIX
// only: Windows programs without long-path support stop at 260 characters anyway (under
// Wine the run does not get as far as the device).
TEST(StreamRuns, AnExecutableFolderDeeperThan300CharactersFindsItsFiles) {
  if (OnWine()) GTEST_SKIP() << "paths beyond 260 characters are not for Windows programs";
  RunFolder folder;
  const fs::path deep =
      folder.path() / std::string(110, 'a') / std::string(110, 'b') / std::string(110, 'c');
  ASSERT_GT(deep.string().size(), 330u);
  const Outcome o = RunScenario(Update(), deep, std::chrono::seconds(120));
  bool succeeded = false;
  EXPECT_EQ(VerdictProblems(o, kImage, ExpandPlaceholders("<key prompt>", deep), &succeeded), "")
      << o.out;
  EXPECT_TRUE(succeeded) << o.out;
  EXPECT_EQ(o.calls, ExpectedCalls(kFlashType).Query().WholeUpdate().Text());
  if (::testing::Test::HasFailure()) folder.Keep();
}

}  // namespace
}  // namespace fwu::e2e
