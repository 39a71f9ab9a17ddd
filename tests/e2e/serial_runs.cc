// Serial numbers that never repeat on the computer: many runs at once, one after another,
// and the devices of one run, all stamped from one machine-wide record of the last stamp.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/runner.h"
#include "e2e/scenario.h"
#include "e2e/update_support.h"

namespace fwu::e2e {
namespace {

namespace fs = std::filesystem;

// A blank device updated in run mode 0 without a serial number: its block is rebuilt with
// a clock stamp. The stamp record is `stamp_file`, shared by every run of a test.
Scenario StampedRun(const fs::path& stamp_file) {
  for (Scenario s : UpdateScenarios()) {
    if (s.name != "Update_BlankDevice") continue;
    s.args = {"--no-pause", "1234", "xabcd", "", "Flash Disk", "Maker Inc"};
    s.env["FWUPDATER_STAMP_FILE"] = ExpandPlaceholders(stamp_file.string(), stamp_file);
    if (OnWine()) {
      std::string windows = "Z:" + stamp_file.string();
      for (char& c : windows) c = c == '/' ? '\\' : c;
      s.env["FWUPDATER_STAMP_FILE"] = windows;
    }
    return s;
  }
  throw std::logic_error("no scenario Update_BlankDevice");
}

// Every run updated its device, with a serial of 16 digits within 2 s of the clock at the
// run; the serials of all runs are different. Returns them.
std::set<std::string> ExpectOwnSerials(const std::vector<Outcome>& outcomes) {
  std::set<std::string> serials;
  for (size_t i = 0; i < outcomes.size(); ++i) {
    const Outcome& o = outcomes[i];
    SCOPED_TRACE("run " + std::to_string(i));
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    if (!o.devices[0].cis) {
      ADD_FAILURE() << "no CIS block";
      continue;
    }
    const std::string serial = SerialOf(*o.devices[0].cis);
    EXPECT_EQ(serial.size(), 16u) << serial;
    if (serial.size() == 16 && !o.started.empty()) {
      const time_t at = LocalSeconds(serial);
      EXPECT_GE(at, LocalSeconds(o.started) - 2) << serial << " started " << o.started;
      EXPECT_LE(at, LocalSeconds(o.ended) + 2) << serial << " ended " << o.ended;
    }
    EXPECT_TRUE(serials.insert(serial).second) << "serial " << serial << " repeats";
  }
  return serials;
}

TEST(SerialStamps, RunsStartedAtOnceNeverShareOne) {
  const size_t runs = OnWine() ? 8 : 64;
  RunFolder shared;
  const Scenario s = StampedRun(shared.path() / "last-serial.txt");
  std::vector<Outcome> outcomes(runs);
  {
    std::vector<std::unique_ptr<RunFolder>> folders;
    for (size_t i = 0; i < runs; ++i) folders.push_back(std::make_unique<RunFolder>());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < runs; ++i) {
      threads.emplace_back(
          [&, i] { outcomes[i] = RunScenario(s, folders[i]->path(), std::chrono::seconds(300)); });
    }
    for (std::thread& t : threads) t.join();
  }
  EXPECT_EQ(ExpectOwnSerials(outcomes).size(), runs);
}

TEST(SerialStamps, RunsOneAfterAnotherNeverRepeatOne) {
  const size_t runs = OnWine() ? 10 : 300;
  RunFolder shared;
  const Scenario s = StampedRun(shared.path() / "last-serial.txt");
  std::vector<Outcome> outcomes;
  for (size_t i = 0; i < runs; ++i) {
    RunFolder folder;
    outcomes.push_back(RunScenario(s, folder.path(), std::chrono::seconds(120)));
    if (outcomes.back().status != 0) break;  // one failure tells; no need for 300
  }
  const std::set<std::string> serials = ExpectOwnSerials(outcomes);
  EXPECT_EQ(serials.size(), runs);
  // In time order: each later than the one before.
  std::string last;
  for (const Outcome& o : outcomes) {
    if (!o.devices[0].cis) continue;
    const std::string serial = SerialOf(*o.devices[0].cis);
    EXPECT_GT(serial, last);
    last = serial;
  }
}

}  // namespace
}  // namespace fwu::e2e
