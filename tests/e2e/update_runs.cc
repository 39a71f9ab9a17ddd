// Whole updates beyond the scenario table: the number of component calls a successful
// update makes, and a fault at every one of those calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/runner.h"
#include "e2e/scenario.h"
#include "e2e/update_support.h"

namespace fwu::e2e {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kImage = MakeImage(0x3000, 7);
const char kSuccessLine[] = "Update Success, Please Remove The Device!\n";

// A five-argument update of kImage on a device with an old image and a blank CIS
// storage; `faults` is the [Faults] section of its device.ini.
Scenario Update(int flash_type_index, const std::string& faults = "") {
  Scenario s;
  s.name = "update";
  s.files = {{"DefaultCIS.ini", DefaultCisIni(0, flash_type_index)}, {"QB342.bin", kImage}};
  s.args = {"0x1234", "0x5678", "SN0001", "Disk", "Maker"};
  DeviceFolder d;
  d.ini = "[Device]\n" + (faults.empty() ? "" : "[Faults]\n" + faults);
  d.flash = FlashAfterUpdate(MakeImage(0x2000, 9));
  d.cis = std::string(512, '\xFF');
  s.devices = {d};
  return s;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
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

// ---- Faults at every point ----

struct FaultRun {
  std::string fail;  // the Fail= value
  std::string problems;
  bool succeeded = false;
  double seconds = 0;
};

// What is wrong with the verdict of one run: it must end by itself and never crash; it
// prints the success line and exits 0 only when the device holds the programmed image and
// the completed CIS block, and otherwise prints no success line and exits 1; once
// OpenDevice was called, the call log ends with the release, attempted even when its
// calls fail.
std::string VerdictProblems(const Outcome& o, const std::string& key_prompt, bool* succeeded) {
  if (o.timed_out) return "did not end within the time limit";
  std::string problems;
  if (o.status != 0 && o.status != 1) problems += "exit status " + std::to_string(o.status) + "; ";
  const bool success_line = o.out.find(kSuccessLine) != std::string::npos;
  *succeeded = success_line && o.status == 0;
  if (success_line != (o.status == 0)) {
    problems += std::string(success_line ? "success line" : "no success line") +
                " with exit status " + std::to_string(o.status) + "; ";
  }
  if (success_line) {
    const std::optional<std::string>& flash = o.devices[0].flash;
    if (!flash || flash->compare(0, kProgrammedArea, ProgrammedArea(kImage)) != 0) {
      problems += "success, but the flash does not hold the image; ";
    }
    const std::string cis =
        CompletedCisProblems(o.devices[0].cis, ImageCrc(ProgrammedArea(kImage), kProgrammedArea));
    if (!cis.empty()) problems += "success, but the CIS block: " + cis;
  }
  if (o.out.size() < key_prompt.size() ||
      o.out.compare(o.out.size() - key_prompt.size(), key_prompt.size(), key_prompt) != 0) {
    problems += "the output does not end with the key prompt; ";
  }
  const std::vector<std::string> calls = Lines(o.calls);
  if (o.calls.find("OpenDevice ") != std::string::npos) {
    const size_t n = calls.size();
    auto starts = [&](size_t from_end, const std::string& prefix) {
      return n >= from_end && calls[n - from_end].rfind(prefix, 0) == 0;
    };
    if (!starts(3, "AccessRegister handle=") ||
        calls[n - 3].find(" dir=0 reg=0x03CF len=1 data=0x02 -> ") == std::string::npos ||
        !starts(2, "UnlockDisk ") || !starts(1, "CloseDevice ")) {
      problems += "the call log does not end with the release; ";
    }
  }
  return problems;
}

// For every call k of a successful update, one run with Fail=Call#k (that call alone
// fails) and one with Fail=Call#k+ (it and every later call fail). The runs go several
// at a time: Call#k+ with k inside the write-status or the chip-erase command lets the
// ready wait read only failed statuses, so it gives up after 100 pauses of 100 ms (35 runs
// of about 10 s each).
TEST(FaultSweep, EveryCallFailsOnceAndFromThereOn) {
  // FlashTypeIndex 1: the longest sequence, whose first write-enable result is overridden.
  const int kFlashTypeIndex = 1;
  RunFolder base_folder;
  const Outcome base =
      RunScenario(Update(kFlashTypeIndex), base_folder.path(), std::chrono::seconds(120));
  ASSERT_EQ(base.status, 0) << base.out;
  const size_t n = Lines(base.calls).size();
  ASSERT_EQ(n, 190u);
  const std::string key_prompt = ExpandPlaceholders("<key prompt>", base_folder.path());

  std::vector<FaultRun> runs;
  for (size_t k = 1; k <= n; ++k) {
    for (const char* suffix : {"", "+"}) {
      FaultRun run;
      run.fail = "Call#" + std::to_string(k) + suffix;
      runs.push_back(run);
    }
  }

  // Each run is one process; most of the time goes into starting it (under Wine) or into
  // its sleeps, so more runs than cores go at once.
  const unsigned workers = OnWine() ? 4 : 8;
  // A run that has not ended by then hangs: the slowest ones take about 10 s natively and
  // up to about 30 s under Wine on a busy machine.
  const std::chrono::seconds time_limit(OnWine() ? 180 : 60);
  std::atomic<size_t> next{0};
  const auto started = Clock::now();
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < workers; ++w) {
    threads.emplace_back([&] {
      for (size_t i = next++; i < runs.size(); i = next++) {
        FaultRun& run = runs[i];
        try {
          RunFolder folder;
          const auto run_started = Clock::now();
          const Outcome o = RunScenario(Update(kFlashTypeIndex, "Fail=" + run.fail + "\n"),
                                        folder.path(), time_limit);
          run.seconds = std::chrono::duration<double>(Clock::now() - run_started).count();
          run.problems = VerdictProblems(o, key_prompt, &run.succeeded);
          if (!run.problems.empty()) folder.Keep();
        } catch (const std::exception& e) {
          run.problems = std::string("the run could not be made: ") + e.what();
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  const double total = std::chrono::duration<double>(Clock::now() - started).count();

  size_t succeeded = 0, slow = 0;
  const FaultRun* slowest = &runs.front();
  for (const FaultRun& run : runs) {
    EXPECT_EQ(run.problems, "") << "Fail=" << run.fail;
    succeeded += run.succeeded ? 1 : 0;
    slow += run.seconds > 5 ? 1 : 0;
    if (run.seconds > slowest->seconds) slowest = &run;
  }
  std::cout << "fault sweep: " << n << " calls, " << runs.size() << " runs (" << succeeded
            << " ended in success) in " << total << " s with " << workers << " at a time; " << slow
            << " runs over 5 s, the slowest Fail=" << slowest->fail << " " << slowest->seconds
            << " s\n";
}

}  // namespace
}  // namespace fwu::e2e
