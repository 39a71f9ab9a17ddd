/*
 * Checks the progress line byte by byte, with a FakePlatform serving as both the clock and the
 * console. The first test calls the pure Render. The others send device events to a
 * ProgressDisplay, several of them with text passed through a StatusLineConsole on top of it, and
 * compare what piled up in the fake's errors and console strings. A drawn line shows there as "\r"
 * plus its text, a cleared one as "\r", spaces and "\r".
 */
#include "run/progress.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/fake_platform.h"

namespace fwu {
namespace {

// The display passes on just the number, 1, which keys the device in its map; the path never shows
// in the line.
const DeviceSlot kDevice1{1, "devices/dev0"};

TEST(ProgressDisplayTest, RendersEachStepAndSeveralDevices) {
  using E = ProgressDisplay::Entry;
  // Erasing shows no chunk count, although the entry carries 0 of 1, and a device alone on the
  // line is shown without its number.
  EXPECT_EQ(ProgressDisplay::Render({{1, E{DownloadStep::kErasing, 0, 1}}}, 300),
            "fwupdater: erasing, 0.3 s");
  EXPECT_EQ(ProgressDisplay::Render({{1, E{DownloadStep::kProgramming, 12, 40}}}, 12345),
            "fwupdater: programming 12 of 40, 12.3 s");
  // With two entries each device is named by its map key, in key order, and semicolons replace the
  // comma before the time.
  EXPECT_EQ(ProgressDisplay::Render({{1, E{DownloadStep::kVerifying, 40, 40}},
                                     {3, E{DownloadStep::kBlankChecking, 2, 40}}},
                                    0),
            "fwupdater: device 1 verifying 40 of 40; device 3 blank-checking 2 of 40; 0.0 s");
}

TEST(ProgressDisplayTest, RewritesInPlaceAndClearsBeforeConsoleText) {
  FakePlatform platform;
  ProgressDisplay display(platform, platform, true);
  StatusLineConsole console(platform, display);
  display.OnProgress(kDevice1, DownloadStep::kErasing, 0, 1);
  platform.monotonic_ms += 1500;
  // The longer second text covers the first completely, so the expected output has no blank
  // between them. The time counts from the first event: 1500 ms later it reads 1.5 s.
  display.OnProgress(kDevice1, DownloadStep::kProgramming, 1, 40);
  console.WriteNarrow("FW Download Fail!\n");
  // Clearing does not restart the time: the clock has stood still since the last update, so the
  // redrawn line says 1.5 s again.
  display.OnProgress(kDevice1, DownloadStep::kProgramming, 2, 40);
  display.OnVerdict(kDevice1, DeviceOutcome{});  // the download ended: the line goes
  const std::string e1 = "fwupdater: erasing, 0.0 s";
  const std::string e2 = "fwupdater: programming 1 of 40, 1.5 s";
  const std::string e3 = "fwupdater: programming 2 of 40, 1.5 s";
  // The spaces cover the line exactly and the two extra characters are the "\r" at each end. The
  // second and third texts are equally long, so one blank serves for both clearings.
  std::string blank(e2.size() + 2, ' ');
  blank.front() = '\r';
  blank.back() = '\r';
  EXPECT_EQ(platform.errors, "\r" + e1 + "\r" + e2 + blank + "\r" + e3 + blank);
  EXPECT_EQ(platform.console, "FW Download Fail!\n");
}

// Whatever reaches the console through the status line's console finds the line cleared
// first: narrow and wide text, a colour change and a diagnostic alike.
TEST(ProgressDisplayTest, EveryConsoleCallClearsTheLineFirst) {
  struct Case {
    const char* name;
    std::function<void(Console&)> call;
    std::string errors_after;  // what standard error gets after the blank
    std::string console;
  };
  const Case cases[] = {
      {"narrow", [](Console& c) { c.WriteNarrow("a\n"); }, "", "a\n"},
      {"wide", [](Console& c) { c.WriteWide(u"b\n"); }, "", "b\n"},
      {"colour", [](Console& c) { c.SetConsoleColor(32); }, "", "<color 32>"},
      {"diagnostic", [](Console& c) { c.WriteError("fwupdater: c\n", 0); }, "fwupdater: c\n", ""},
  };
  const std::string line = "fwupdater: verifying 3 of 40, 0.0 s";
  std::string blank(line.size() + 2, ' ');
  blank.front() = '\r';
  blank.back() = '\r';
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new platform for each case starts with empty output and no line shown, so one case cannot
    // affect the next.
    FakePlatform platform;
    ProgressDisplay display(platform, platform, true);
    StatusLineConsole console(platform, display);
    display.OnProgress(kDevice1, DownloadStep::kVerifying, 3, 40);
    c.call(console);
    c.call(console);  // the line is gone: nothing more to clear
    EXPECT_EQ(platform.errors, "\r" + line + blank + c.errors_after + c.errors_after);
    EXPECT_EQ(platform.console, c.console + c.console);
  }
}

// Two devices share the line; it goes only when the last of them leaves the download.
TEST(ProgressDisplayTest, TheLineStaysUntilTheLastDeviceFinishes) {
  FakePlatform platform;
  ProgressDisplay display(platform, platform, true);
  const DeviceSlot device2{2, "devices/dev1"};
  display.OnProgress(kDevice1, DownloadStep::kProgramming, 1, 40);
  display.OnProgress(device2, DownloadStep::kErasing, 0, 1);
  // Marks where the output stands with both devices drawn; what is appended later is compared from
  // here.
  const size_t shown = platform.errors.size();
  display.OnVerdict(kDevice1, DeviceOutcome{});
  EXPECT_EQ(platform.errors.size(), shown) << "device 2 is still being written";
  display.OnVerdict(device2, DeviceOutcome{});
  // The blank must be as wide as the line last drawn, which still names both devices, because
  // device 1 leaving did not redraw it.
  const std::string two = "fwupdater: device 1 programming 1 of 40; device 2 erasing; 0.0 s";
  std::string blank(two.size() + 2, ' ');
  blank.front() = '\r';
  blank.back() = '\r';
  EXPECT_EQ(platform.errors.substr(shown), blank);
}

TEST(ProgressDisplayTest, DisabledShowsNothing) {
  FakePlatform platform;
  // With the display disabled, the diagnostic must arrive without a single "\r" around it.
  ProgressDisplay display(platform, platform, false);
  StatusLineConsole console(platform, display);
  display.OnProgress(kDevice1, DownloadStep::kVerifying, 3, 40);
  console.WriteError("fwupdater: done\n", 0);
  display.OnVerdict(kDevice1, DeviceOutcome{});
  EXPECT_EQ(platform.errors, "fwupdater: done\n");
}

}  // namespace
}  // namespace fwu
