#include "run/progress.h"

#include <gtest/gtest.h>

#include "platform/fake_platform.h"

namespace fwu {
namespace {

TEST(ProgressDisplayTest, RendersEachStepAndSeveralDevices) {
  using E = ProgressDisplay::Entry;
  EXPECT_EQ(ProgressDisplay::Render({{1, E{DownloadStep::kErasing, 0, 1}}}, 300),
            "fwupdater: erasing, 0.3 s");
  EXPECT_EQ(ProgressDisplay::Render({{1, E{DownloadStep::kProgramming, 12, 40}}}, 12345),
            "fwupdater: programming 12 of 40, 12.3 s");
  EXPECT_EQ(ProgressDisplay::Render({{1, E{DownloadStep::kVerifying, 40, 40}},
                                     {3, E{DownloadStep::kBlankChecking, 2, 40}}},
                                    0),
            "fwupdater: device 1 verifying 40 of 40; device 3 blank-checking 2 of 40; 0.0 s");
}

TEST(ProgressDisplayTest, RewritesInPlaceAndClearsBeforeConsoleText) {
  FakePlatform platform;
  ProgressDisplay display(platform, true);
  ProgressClearingPlatform console(platform, display);
  {
    DeviceProgress progress(display, 1);
    progress.OnProgress(DownloadStep::kErasing, 0, 1);
    platform.monotonic_ms += 1500;
    progress.OnProgress(DownloadStep::kProgramming, 1, 40);
    console.WriteNarrow("FW Download Fail!\n");
    progress.OnProgress(DownloadStep::kProgramming, 2, 40);
  }  // the download ended: the line goes
  const std::string e1 = "fwupdater: erasing, 0.0 s";
  const std::string e2 = "fwupdater: programming 1 of 40, 1.5 s";
  const std::string e3 = "fwupdater: programming 2 of 40, 1.5 s";
  std::string blank(e2.size() + 2, ' ');
  blank.front() = '\r';
  blank.back() = '\r';
  EXPECT_EQ(platform.errors, "\r" + e1 + "\r" + e2 + blank + "\r" + e3 + blank);
  EXPECT_EQ(platform.console, "FW Download Fail!\n");
}

TEST(ProgressDisplayTest, DisabledShowsNothing) {
  FakePlatform platform;
  ProgressDisplay display(platform, false);
  ProgressClearingPlatform console(platform, display);
  DeviceProgress(display, 1).OnProgress(DownloadStep::kVerifying, 3, 40);
  console.WriteError("fwupdater: done\n", 0);
  EXPECT_EQ(platform.errors, "fwupdater: done\n");
}

}  // namespace
}  // namespace fwu
