// Runs at the same time and runs interrupted: stations sharing one production log, two
// updaters on one device, and Ctrl+C, SIGTERM or SIGHUP before and during the erase.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "e2e/runner.h"
#include "e2e/scenario.h"
#include "e2e/update_support.h"
#include "tools/whole_file.h"

namespace fwu::e2e {
namespace {

namespace fs = std::filesystem;

const char kBusyLine[] = "The device is being updated by another process, nothing was written.\n";

Scenario Named(const std::string& name) {
  for (Scenario& s : UpdateScenarios()) {
    if (s.name == name) return s;
  }
  throw std::logic_error("no scenario " + name);
}

bool EndsWithRelease(const std::string& calls) {
  const std::vector<std::string> lines = Lines(calls);
  return lines.size() >= 3 && lines[lines.size() - 1].rfind("CloseDevice ", 0) == 0 &&
         lines[lines.size() - 2].rfind("UnlockDisk ", 0) == 0 &&
         lines[lines.size() - 3].find("reg=0x03CF len=1 data=0x02") != std::string::npos;
}

// Eight stations update eight devices at once and append to one log: eight whole lines of
// verdicts, each after the started record of its attempt.
TEST(SharedProductionLog, EightStationsAppendAtOnce) {
  RunFolder shared;
  const std::string log = ExpandPlaceholders("<dir>/shared.jsonl", shared.path());
  Scenario s = Named("Update_SoundCisKept");
  s.args.insert(s.args.begin(), "--no-pause");
  s.env["FWUPDATER_LOG"] = log;
  constexpr int kStations = 8;
  std::vector<Outcome> outcomes(kStations);
  std::vector<std::thread> threads;
  {
    std::vector<std::unique_ptr<RunFolder>> folders;
    for (int i = 0; i < kStations; ++i) folders.push_back(std::make_unique<RunFolder>());
    for (int i = 0; i < kStations; ++i) {
      threads.emplace_back(
          [&, i] { outcomes[i] = RunScenario(s, folders[i]->path(), std::chrono::seconds(120)); });
    }
    for (std::thread& t : threads) t.join();
  }
  for (const Outcome& o : outcomes) EXPECT_EQ(o.status, 0) << o.err;
  const std::vector<std::string> lines =
      Lines(fwu::tool::ReadWholeFile(shared.path() / "shared.jsonl").contents.value_or(""));
  ASSERT_EQ(lines.size(), static_cast<size_t>(2 * kStations));
  std::set<std::string> begun;
  size_t passed = 0;
  for (const std::string& line : lines) {
    const nlohmann::json r = nlohmann::json::parse(line);  // throws on a torn line
    const std::string attempt = r["attempt"];
    if (r["result"] == "started") {
      EXPECT_TRUE(begun.insert(attempt).second) << "one started record per attempt";
      continue;
    }
    EXPECT_EQ(r["result"], "success");
    EXPECT_EQ(begun.count(attempt), 1u) << "its started record comes first";
    ++passed;
  }
  EXPECT_EQ(passed, static_cast<size_t>(kStations));
}

// Two updaters started on one device at once: one writes it, the other does not touch it.
TEST(DeviceLock, TwoUpdatersOnOneDeviceOneWrites) {
  RunFolder shared;
  const fs::path device = shared.path() / "dev";
  fs::create_directories(device);
  const Scenario base = Named("Update_SoundCisKept");
  const DeviceFolder& d = base.devices[0];
  // A chip erase that keeps the flash busy for a while keeps the first run inside the
  // update while the second starts.
  std::ofstream(device / "device.ini", std::ios::binary) << *d.ini << "EraseMs=3000\n";
  std::ofstream(device / "flash.bin", std::ios::binary) << *d.flash;
  std::ofstream(device / "cis.bin", std::ios::binary) << *d.cis;

  Scenario s = base;
  s.devices.clear();
  s.args.insert(s.args.begin(), "--no-pause");
  s.env["FWSIM_DEVICES"] = ExpandPlaceholders("<dir>/dev", shared.path());
  Outcome outcomes[2];
  {
    RunFolder a, b;
    std::thread first([&] { outcomes[0] = RunScenario(s, a.path(), std::chrono::seconds(120)); });
    std::thread second([&] { outcomes[1] = RunScenario(s, b.path(), std::chrono::seconds(120)); });
    first.join();
    second.join();
  }
  const int winner = outcomes[0].status == 0 ? 0 : 1;
  const Outcome& loser = outcomes[1 - winner];
  ASSERT_EQ(outcomes[winner].status, 0) << outcomes[winner].out << outcomes[winner].err;
  EXPECT_EQ(loser.status, 1);
  EXPECT_NE(loser.out.find(kBusyLine), std::string::npos) << loser.out;
  EXPECT_EQ(loser.out.find("DO NOT DISCONNECT"), std::string::npos) << loser.out;
  EXPECT_EQ(loser.calls, "QueryDevices -> 1\n") << "the device is not touched";
  EXPECT_NE(loser.err.find("is being updated by another process"), std::string::npos);
  EXPECT_EQ(fwu::tool::ReadWholeFile(device / "flash.bin").contents.value_or(""),
            FlashAfterUpdate(MakeImage(0xC000, 2)));
}

// An interruption before the erase ends the run with the device released and nothing
// written; during the erase it is held, and the update's own verdict stands.
TEST(Interruptions, BeforeTheEraseNothingIsWrittenDuringItTheUpdateFinishes) {
  if (OnWine()) GTEST_SKIP() << "signals reach a native process only";
  struct Case {
    const char* name;
    int signo;
    bool during;
  };
  const Case cases[] = {
      {"SIGINT before", SIGINT, false}, {"SIGTERM before", SIGTERM, false},
      {"SIGINT during", SIGINT, true},  {"SIGTERM during", SIGTERM, true},
      {"SIGHUP during", SIGHUP, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s = Named("Update_SoundCisKept");
    DeviceFolder& d = s.devices[0];
    s.signal = c.signo;
    if (c.during) {
      // Traced just before the erase starts, when interruptions are already held.
      s.signal_when_traced = "Get CRC32 of 40KB FW";
      *d.ini += "EraseMs=800\n";
    } else {
      // Every call slowed down, so the signal arrives while the run still checks.
      s.signal_when_traced = "CheckChipAndFWNew Start";
      *d.ini += "CallLatencyUs=100000\n";
      s.args.insert(s.args.begin(), {"--log", "production.jsonl"});
    }
    RunFolder folder;
    const Outcome o = RunScenario(s, folder.path(), std::chrono::seconds(120));
    EXPECT_TRUE(EndsWithRelease(o.calls)) << o.calls;
    EXPECT_EQ(o.out.find("Press any key"), std::string::npos) << "no prompt after an interruption";
    if (c.during) {
      EXPECT_EQ(o.status, 0) << o.err;
      EXPECT_NE(o.out.find("Update Success, Please Remove The Device!\n"), std::string::npos);
      EXPECT_NE(o.err.find("fwupdater: the device is being written; the update finishes first\n"),
                std::string::npos)
          << o.err;
      EXPECT_EQ(o.devices[0].flash, d.flash_after);
    } else {
      EXPECT_EQ(o.status, 1);
      EXPECT_NE(o.err.find("fwupdater: interrupted, nothing was written\n"), std::string::npos)
          << o.err;
      // The record says why, not the last console line (the warning box's rule).
      ASSERT_FALSE(o.production_log.empty());
      const nlohmann::json r = nlohmann::json::parse(o.production_log);
      EXPECT_EQ(r["stage"], "interrupted");
      EXPECT_EQ(r["failure"], "interrupted, nothing was written");
      EXPECT_EQ(o.devices[0].flash, d.flash);
      EXPECT_EQ(o.devices[0].cis, d.cis);
    }
  }
}

// Ctrl+C during the erase, with the progress line on a terminal: the line is cleared
// before the hold notice, which then stands on a line of its own.
TEST(Progress, TheHoldNoticeStartsOnAClearedLine) {
  if (OnWine()) GTEST_SKIP() << "a pseudo-terminal and signals are native things";
  Scenario s = Named("Update_SoundCisKept");
  s.signal = SIGINT;
  s.signal_when_traced = "Get CRC32 of 40KB FW";
  *s.devices[0].ini += "EraseMs=800\n";
  s.error_terminal = true;
  RunFolder folder;
  const Outcome o = RunScenario(s, folder.path(), std::chrono::seconds(120));
  EXPECT_EQ(o.status, 0) << o.err;
  const size_t notice = o.err.find("fwupdater: the device is being written");
  ASSERT_NE(notice, std::string::npos) << o.err;
  ASSERT_GE(notice, 4u);
  EXPECT_EQ(o.err.substr(notice - 4, 4), "\r\x1b[K") << o.err;
}

// The progress line shows only on a terminal, and is cleared before every other line:
// standard output is exactly that of a run without it.
TEST(Progress, OnATerminalOnlyClearedBeforeEveryOtherLine) {
  if (OnWine()) GTEST_SKIP() << "a pseudo-terminal is a native thing";
  Scenario s = Named("Update_SoundCisKept");
  RunFolder plain_folder, terminal_folder, off_folder;
  const Outcome plain = RunScenario(s, plain_folder.path(), std::chrono::seconds(120));
  s.error_terminal = true;
  const Outcome shown = RunScenario(s, terminal_folder.path(), std::chrono::seconds(120));
  s.args.insert(s.args.begin(), "--no-progress");
  const Outcome off = RunScenario(s, off_folder.path(), std::chrono::seconds(120));

  EXPECT_EQ(shown.out, plain.out);
  EXPECT_EQ(shown.status, 0);
  for (const char* step :
       {"\rfwupdater: erasing, ", "\rfwupdater: blank-checking 40 of 40, ",
        "\rfwupdater: programming 40 of 40, ", "\rfwupdater: verifying 40 of 40, "}) {
    EXPECT_NE(shown.err.find(step), std::string::npos) << step << " in:\n" << shown.err;
  }
  // The first line of our own after the progress starts on a cleared line.
  const size_t warning = shown.err.find("fwupdater: warning:");
  ASSERT_NE(warning, std::string::npos) << shown.err;
  // Blanks over the line, back to its start, then (past a colour sequence) the warning.
  const size_t back = shown.err.rfind('\r', warning);
  ASSERT_NE(back, std::string::npos);
  EXPECT_EQ(shown.err[back - 1], ' ') << "the line is blanked, then returned to";
  EXPECT_EQ(shown.err.substr(back + 1, warning - back - 1).find("of 40"), std::string::npos);
  for (const Outcome* o : {&plain, &off}) {
    EXPECT_EQ(o->err.find("programming"), std::string::npos) << o->err;
  }
}

}  // namespace
}  // namespace fwu::e2e
