// The station's board as an operator reads it: seconds that move while a device is updated
// whatever it does, what a slot shows after its verdict, and the header while the station
// stops.
#include "run/station_board.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake_platform.h"

namespace fwu {
namespace {

std::vector<std::string> Texts(StationBoard& board) {
  std::vector<std::string> texts;
  for (const Console::StatusLine& line : board.Lines(0)) texts.push_back(line.text);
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

}  // namespace
}  // namespace fwu
