// Whole updates beyond the scenario table: the number of component calls a successful
// update makes, and faults at a few of those calls in real processes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e/runner.h"
#include "e2e/scenario.h"
#include "e2e/update_support.h"
#include "tools/whole_file.h"

namespace fwu::e2e {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& file) {
  return fwu::tool::ReadWholeFile(file).contents.value_or("");
}

const std::string kImage = MakeImage(0x3000, 7);

// A five-argument update of kImage; `faults` is the [Faults] section of its device.ini.
Scenario Update(int flash_type_index, const std::string& faults = "") {
  return FaultedUpdate(kImage, flash_type_index, faults);
}

// A successful update makes exactly the component calls its sequence needs, no more. On
// a device whose SPI control bit is clear, for flash type code 0x00:
//     1  QueryDevices, at start-up
//     5  OpenDevice, LockDisk, 0x00 to register 0x3CF, read 0xF7, set its bit 0
//     1  read register 0x00EB (chip check)
//     1  TransferCis read (CIS backup)
//    50  the erase:
//           1  0x00 to register 0x2800
//           7  write enable: module control read, chip select idle, chip select send,
//              the opcode (data, trigger, one status read), chip select idle
//          19  write status: 10 for the command and its two bytes, 9 for the wait (chip
//              select send, read-status opcode (3), receive (chip select, trigger, status,
//              data), chip select idle)
//           7  write enable
//          16  chip erase: 7 for the command, 9 for the wait
//    40  blank-check reads of 1 KB (mode 0)
//    40  program writes of 1 KB
//    40  read-back reads of 1 KB
//     2  TransferCis write and read-back
//     3  0x02 to register 0x3CF, UnlockDisk, CloseDevice
//   183  in all. Code 0x33 (FlashTypeIndex 1) adds the enable-write-status command: 190.
TEST(UpdateCallCount, SuccessfulUpdateMakesExactlyTheCallsItsSequenceNeeds) {
  struct Case {
    int flash_type_index;
    size_t calls;
  };
  for (const Case& c : {Case{0, 183}, Case{1, 190}, Case{2, 183}, Case{3, 183}}) {
    SCOPED_TRACE("FlashTypeIndex " + std::to_string(c.flash_type_index));
    RunFolder folder;
    const Outcome o =
        RunScenario(Update(c.flash_type_index), folder.path(), std::chrono::seconds(120));
    EXPECT_EQ(o.status, 0) << o.out;
    EXPECT_EQ(Lines(o.calls).size(), c.calls);
    if (::testing::Test::HasFailure()) folder.Keep();
  }
}

// ---- Faults in real processes ----

// The fault at every call runs in process (fault_sweep_test.cc); these points run the real
// executable, so that its way out after a fault is seen as the operator sees it: the exit
// status, standard output and the device's files once the process has ended. Numbers of
// the update of FlashTypeIndex 1 (190 calls): 1 QueryDevices, 2 OpenDevice, 8 the CIS
// backup, 9-65 the erase, 106-145 the program writes, 186 the CIS write, 188-190 the
// release. None of them is a point whose ready wait runs out of polls (real 10 ms
// pauses, 1000 of them).
TEST(FaultPoints, ARealProcessEndsWithTheVerdictOfItsFault) {
  const int kFlashTypeIndex = 1;
  const char* const kPoints[] = {"Call#1",   "Call#2",   "Call#8+",  "Call#120",
                                 "Call#186", "Call#189", "Call#190+"};
  RunFolder base_folder;
  const std::string key_prompt = ExpandPlaceholders("<key prompt>", base_folder.path());
  for (const char* fail : kPoints) {
    SCOPED_TRACE(std::string("Fail=") + fail);
    RunFolder folder;
    const Outcome o = RunScenario(Update(kFlashTypeIndex, std::string("Fail=") + fail + "\n"),
                                  folder.path(), std::chrono::seconds(120));
    bool succeeded = false;
    EXPECT_EQ(VerdictProblems(o, kImage, key_prompt, &succeeded), "") << o.out;
    // A fault before the CIS write leaves no update; the release's own calls do not count.
    EXPECT_EQ(succeeded, std::string(fail) == "Call#189" || std::string(fail) == "Call#190+");
    if (::testing::Test::HasFailure()) folder.Keep();
  }
}

// ---- Time on the line ----

// A device that answers as slow hardware does (3 ms a call) and will not be written: each
// way out comes in seconds, bounded by the clock, whatever a call costs, with its record. A
// write-protected flash is refused at once; a flash that never gets ready after its wait
// of 10 s; a device pulled during its erase as soon as it stops answering.
TEST(TimeOnTheLine, AStuckOrPulledUnitFailsInSeconds) {
  struct Case {
    const char* name;
    const char* device_keys;
    const char* faults;
    bool pull_at_erase;
    const char* failure;  // the record's, when it is ours
    double at_least_s;
    double at_most_s;
  } cases[] = {
      {"write-protected", "FlashStatus=0x0C\nWriteProtect=1\n", "", false, nullptr, 0, 3},
      {"never ready", "", "FlashNeverReady=1\n", false, nullptr, 10, 12.5},
      {"pulled during the erase", "EraseMs=4000\n", "", true,
       "the device stopped answering during erase (was it removed?)", 0, 1.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s = FaultedUpdate(kImage, 0, "");
    s.args.insert(s.args.begin(), {"--no-pause", "--log", "production.jsonl"});
    *s.devices[0].ini =
        std::string("[Device]\nCallLatencyUs=3000\n") + c.device_keys + "[Faults]\n" + c.faults;
    RunFolder folder;
    const fs::path dir = folder.path();
    std::atomic<bool> ended{false};
    std::chrono::steady_clock::time_point from = std::chrono::steady_clock::now();
    std::thread operator_at_the_line([&] {
      if (!c.pull_at_erase) return;
      while (!ended) {
        const std::string traces = ReadText(dir / "trace.txt");
        if (traces.find("CALL RAW SPI Chip Erase") != std::string::npos) {
          std::string ini = ReadText(dir / "devices/dev0/device.ini");
          ini.insert(ini.find('\n') + 1, "Present=0\n");
          std::ofstream(dir / "devices/dev0/device.ini.new", std::ios::binary) << ini;
          fs::rename(dir / "devices/dev0/device.ini.new", dir / "devices/dev0/device.ini");
          from = std::chrono::steady_clock::now();
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    const auto start = std::chrono::steady_clock::now();
    const Outcome o = RunScenario(s, dir, std::chrono::seconds(120));
    const auto end = std::chrono::steady_clock::now();
    ended = true;
    operator_at_the_line.join();
    ASSERT_FALSE(o.timed_out);
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(o.out.find("Update Success"), std::string::npos) << o.out;
    const std::vector<std::string> records = Lines(o.production_log);
    ASSERT_EQ(records.size(), 1u) << o.production_log;
    const nlohmann::json record = nlohmann::json::parse(records[0]);
    EXPECT_EQ(record["result"], "failure");
    EXPECT_EQ(record["stage"], "erase");
    if (c.failure != nullptr) {
      EXPECT_EQ(record["failure"], c.failure);
    }
    // From the start (the pull, where there is one) to the end of the process; Wine's start
    // and end take a second or two more.
    const double took =
        std::chrono::duration<double>(end - (c.pull_at_erase ? from : start)).count();
    const double slack = OnWine() ? 6 : 0.5;
    EXPECT_GE(took, c.at_least_s);
    EXPECT_LE(took, c.at_most_s + slack);
    if (::testing::Test::HasFailure()) folder.Keep();
  }
}

// A process killed while the flash is programmed (kill -9, a power loss) writes no verdict:
// its started record stays, the mark of an unfinished update, with the device it was on.
TEST(TimeOnTheLine, AKilledUpdateLeavesItsStartedRecord) {
  Scenario s = FaultedUpdate(kImage, 0, "");
  s.args.insert(s.args.begin(), {"--no-pause", "--log", "production.jsonl"});
  *s.devices[0].ini = "[Device]\nCallLatencyUs=2000\n";
  s.signal = SIGKILL;
  s.signal_when_traced = "Write_FW";
  RunFolder folder;
  const Outcome o = RunScenario(s, folder.path(), std::chrono::seconds(120));
  ASSERT_FALSE(o.timed_out);
  EXPECT_EQ(o.production_log, "") << "no verdict";
  const std::vector<std::string> started = Lines(o.started_records);
  ASSERT_EQ(started.size(), 1u) << o.started_records;
  const nlohmann::json record = nlohmann::json::parse(started[0]);
  EXPECT_EQ(record["result"], "started");
  EXPECT_EQ(record["device_path"], "devices/dev0");
  EXPECT_TRUE(record["attempt"].is_string());
  if (::testing::Test::HasFailure()) folder.Keep();
}

}  // namespace
}  // namespace fwu::e2e
