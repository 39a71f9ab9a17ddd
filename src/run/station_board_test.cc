// The station's board as an operator reads it: seconds that move while a device is updated
// whatever it does, what a slot shows after its verdict, and the header while the station
// stops.
#include "run/station_board.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake_platform.h"
#include "platform/text.h"
#include "run/console_palette.h"

namespace fwu {
namespace {

std::vector<std::string> Texts(StationBoard& board) {
  std::vector<std::string> texts;
  for (const Console::StatusLine& line : board.Lines(0, 0)) texts.push_back(line.text);
  return texts;
}

DeviceOutcome Failed(UpdateStage stage) {
  DeviceOutcome outcome;
  outcome.stage = stage;
  return outcome;
}

// No event comes while the flash is erased for seconds, or while a pulled device's calls
// time out: the slot's seconds move on all the same.
TEST(StationBoardTest, SecondsMoveWithoutEvents) {
  FakePlatform platform;
  StationBoard board(platform, platform, "line-1", true);
  const DeviceSlot slot{1, "dev0"};
  board.OnStarted(slot);
  board.OnStage(slot, UpdateStage::kErase);
  board.OnProgress(slot, DownloadStep::kErasing, 0, 1);
  EXPECT_EQ(Texts(board)[1], "[1] dev0 updating erasing 0.0 s");
  platform.monotonic_ms += 2300;
  EXPECT_EQ(Texts(board)[1], "[1] dev0 updating erasing 2.3 s");
  board.OnStage(slot, UpdateStage::kProgram);
  board.OnProgress(slot, DownloadStep::kProgramming, 12, 40);
  platform.monotonic_ms += 1000;
  EXPECT_EQ(Texts(board)[1], "[1] dev0 updating programming 12/40 3.3 s");
}

// After a verdict: "remove" while the unit is still in its port; a failure whose unit is
// gone already says so; a pass whose unit is gone waits for the next.
TEST(StationBoardTest, WhatASlotShowsAfterItsVerdict) {
  struct Case {
    const char* name;
    UpdateStage stage;
    bool attached;
    std::string shown;
  } cases[] = {
      {"failed, still attached", UpdateStage::kErase, true, "[1] dev0 FAIL erase remove"},
      {"failed, pulled", UpdateStage::kErase, false, "[1] dev0 FAIL erase removed"},
      {"passed, still attached", UpdateStage::kUpdated, true, "[1] dev0 PASS - 1.5 s remove"},
      {"passed, gone", UpdateStage::kUpdated, false, "[1] dev0 waiting"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform platform;
    StationBoard board(platform, platform, "line-1", true);
    const DeviceSlot slot{1, "dev0"};
    board.OnStarted(slot);
    platform.monotonic_ms += 1500;
    board.OnVerdict(slot, Failed(c.stage));
    board.Settled(slot, c.attached);
    EXPECT_EQ(Texts(board)[1], c.shown);
    platform.monotonic_ms += 5000;
    EXPECT_EQ(Texts(board)[1], c.shown) << "a verdict's time stands still";
  }
}

// Stopping: the header says how many updates are left before the counts, so that a narrow
// terminal still shows it; without a terminal it is one line.
TEST(StationBoardTest, TheHeaderSaysWhatAStoppingStationWaitsFor) {
  FakePlatform platform;
  StationBoard board(platform, platform, "line-1", true);
  board.OnStarted({1, "dev0"});
  board.OnStarted({2, "dev1"});
  board.Stopping(2);
  EXPECT_EQ(Texts(board)[0].rfind("station line-1: stopping: 2 updates to finish, 0 passed", 0), 0u)
      << Texts(board)[0];
  board.Stopping(1);
  EXPECT_EQ(Texts(board)[0].rfind("station line-1: stopping: 1 update to finish, ", 0), 0u);

  FakePlatform plain;
  StationBoard lines(plain, plain, "line-1", false);
  lines.Stopping(2);
  lines.Stopping(1);
  lines.Draw(false);
  EXPECT_EQ(plain.errors, "fwupdater: stopping: 2 updates to finish\n");
}

// Sixteen ports on an 80x12 terminal: the header first and in view, every slot in a short
// tile, a failure's row red, no row wider than the terminal, a row left for the cursor.
TEST(StationBoardTest, MoreSlotsThanRowsBecomeTiles) {
  FakePlatform platform;
  StationBoard board(platform, platform, "line-1", true);
  for (int n = 1; n <= 16; ++n) board.OnStarted({n, Format("fixture/hub-a/port-%d", n)});
  board.OnProgress({3, "fixture/hub-a/port-3"}, DownloadStep::kProgramming, 12, 40);
  board.OnVerdict({5, "fixture/hub-a/port-5"}, Failed(UpdateStage::kErase));
  board.OnVerdict({6, "fixture/hub-a/port-6"}, Failed(UpdateStage::kUpdated));
  platform.monotonic_ms += 4000;
  const std::vector<Console::StatusLine> lines = board.Lines(80, 12);
  ASSERT_LE(lines.size(), 11u);
  EXPECT_EQ(lines[0].text.rfind("station line-1: 1 passed, 1 failed, 00:00:04, 900.0 passed/h", 0),
            0u)
      << lines[0].text;
  std::string all;
  for (const Console::StatusLine& line : lines) {
    EXPECT_LE(line.text.size(), 79u) << line.text;
    all += line.text + "\n";
  }
  for (int n = 1; n <= 16; ++n) {
    EXPECT_NE(all.find(Format("[%d] ", n)), std::string::npos) << n << "\n" << all;
  }
  EXPECT_NE(all.find("[3] 12/40 4s"), std::string::npos) << all;
  EXPECT_NE(all.find("[5] FAIL erase"), std::string::npos) << all;
  EXPECT_NE(all.find("[6] PASS"), std::string::npos) << all;
  for (const Console::StatusLine& line : lines) {
    if (line.text.find("[5] ") != std::string::npos) {
      EXPECT_EQ(line.attribute, palette::kSummaryFailure);
    }
  }
  // Where even tiles do not fit, the rest is counted and the header stays.
  const std::vector<Console::StatusLine> tiny = board.Lines(30, 4);
  ASSERT_LE(tiny.size(), 3u);
  EXPECT_EQ(tiny[0].text.rfind("station ", 0), 0u) << tiny[0].text;
  EXPECT_NE(tiny.back().text.find(" more"), std::string::npos) << tiny.back().text;
}

// When the station ends, its last board stays on the terminal as ordinary lines, a line
// per slot, for the closing summary to follow.
TEST(StationBoardTest, TheLastBoardStaysAsLines) {
  FakePlatform platform;
  platform.error_is_terminal = true;
  platform.error_columns = 80;
  platform.error_rows = 5;
  StationBoard board(platform, platform, "line-1", true);
  for (int n = 1; n <= 6; ++n) board.OnStarted({n, Format("p%d", n)});
  board.Draw(true);
  board.Finish();
  EXPECT_EQ(platform.status_shows.back(), "") << "the area is cleared";
  for (int n = 1; n <= 6; ++n) {
    EXPECT_NE(platform.errors.find(Format("[%d] p%d updating starting", n, n)), std::string::npos)
        << platform.errors;
  }
}

// A long station name gives way before the counts, which an 80-column terminal still shows.
TEST(StationBoardTest, ALongStationNameIsCutBeforeTheCounts) {
  FakePlatform platform;
  StationBoard board(platform, platform, "assembly-line-3-hall-b-second-floor-east-wing-station-7",
                     true);
  board.OnVerdict({1, "p1"}, Failed(UpdateStage::kErase));
  const std::string header = board.Lines(72, 0)[0].text;
  EXPECT_LE(header.size(), 71u) << header;
  EXPECT_EQ(header.rfind("station assembly-line-3", 0), 0u) << header;
  EXPECT_NE(header.find("...: 0 passed, 1 failed, 00:00:00, - passed/h"), std::string::npos)
      << header;
}

}  // namespace
}  // namespace fwu
