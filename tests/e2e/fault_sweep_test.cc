// The fault at every call of a whole update, in process: for every call k of a successful
// update, one run with Fail=Call#k (that call alone fails) and one with Fail=Call#k+ (it
// and every later call fail). Each run is the whole program (FwUpdaterMain) on the fake
// platform, with the virtual device built in; the platform's sleeps move the device's
// clock on, so the ready waits that give up after 1000 pauses of 10 ms cost no real time.
// The device lives in a folder of files as in a real run (a new one for every run), and the verdict
// is judged on what the run printed, returned and left in flash.bin, cis.bin and the call log (by
// the rules of VerdictProblems). A few of these points also run as real processes (FaultPoints in
// update_runs.cc).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/scenario.h"
#include "e2e/update_support.h"
#include "run/fwupdater_main.h"
#include "tests/support/sleeping_platform.h"
#include "tests/support/virtual_devices.h"
#include "tools/whole_file.h"

namespace fwu::e2e {
namespace {

namespace fs = std::filesystem;

// Thrown out of a run that has slept longer than any update may: it would not end by
// itself.
struct RanTooLong {};

// The sleeping platform (its sleeps move the device's clock on) that ends a run once it
// has slept too long.
class BoundedSleepingPlatform final : public testing::SleepingPlatform {
 public:
  using SleepingPlatform::SleepingPlatform;
  void SleepMs(uint32_t milliseconds) override {
    SleepingPlatform::SleepMs(milliseconds);
    slept_ms_ += milliseconds;
    // A ready wait gives up after 1000 pauses of 10 ms; an update holds a few of them.
    if (slept_ms_ > 2 * 60 * 1000) throw RanTooLong{};
  }

 private:
  uint64_t slept_ms_ = 0;
};

void WriteFile(const fs::path& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

std::u16string Wide(const std::string& ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

// Runs the program once for the scenario (its files beside the executable, its first
// device folder as the one virtual device of a scratch folder) and returns what it left
// behind, its call log included (the verdict's check that a run ends with the device's
// release reads it).
Outcome RunInProcess(const Scenario& s) {
  testing::VirtualDevices devices(1);
  devices.call_log = true;
  const fs::path device = devices.folder(0);
  const DeviceFolder& d = s.devices.at(0);
  if (d.ini) {
    devices.WriteIni(0, *d.ini);
  } else {
    devices.RemoveIni(0);
  }
  if (d.flash) WriteFile(device / "flash.bin", *d.flash);
  if (d.cis) WriteFile(device / "cis.bin", *d.cis);

  BoundedSleepingPlatform platform(devices.clock);
  for (const auto& [name, contents] : s.files) platform.AddExeFile(Wide(name), contents);
  std::vector<std::u16string> args = {u"fwupdater"};
  for (const std::string& arg : s.args) args.push_back(Wide(arg));

  Outcome o;
  try {
    o.status = FwUpdaterMain(platform, platform, args, devices.Factory());
  } catch (const RanTooLong&) {
    o.timed_out = true;
  }
  devices.EndComponents();
  o.out = platform.console;
  o.err = platform.errors;
  o.calls = tool::ReadWholeFile(devices.log_path()).contents.value_or("");
  o.devices = {{tool::ReadWholeFile(device / "flash.bin").contents,
                tool::ReadWholeFile(device / "cis.bin").contents}};
  return o;
}

// What is wrong with the closing summary, the last line on standard error, against what the
// run left on the device: a summary saying nothing was written must find both files as
// they were, one saying the device was updated must come with the success line, and every
// other failure must tell the operator what to do.
std::string SummaryProblems(const Outcome& o, const DeviceFolder& before, bool succeeded) {
  const size_t start = o.err.rfind('\n', o.err.size() < 2 ? 0 : o.err.size() - 2);
  std::string summary = o.err.substr(start == std::string::npos ? 0 : start + 1);
  // The fake platform marks a coloured line with its attribute.
  if (summary.rfind("<error color ", 0) == 0) summary.erase(0, summary.find('>') + 1);
  if (summary.rfind("fwupdater: ", 0) != 0 || summary.back() != '\n') {
    return "no summary line: [" + o.err + "]";
  }
  const bool untouched = o.devices[0].flash == before.flash && o.devices[0].cis == before.cis;
  if (summary.find("updated and verified") != std::string::npos) {
    return succeeded ? "" : "an updated summary for a run that did not succeed: " + summary;
  }
  if (succeeded) return "a successful run without its summary: " + summary;
  if (summary.find("nothing was written") != std::string::npos) {
    return untouched ? "" : "nothing written, but the device changed: " + summary;
  }
  if (summary.find("run the update again") == std::string::npos) {
    return "a failure without the way on: " + summary;
  }
  return "";
}

// The sweep in kParts parts, each its own test (the Fail points k with k % kParts == part),
// so that the CTest shards of this suite run side by side.
constexpr size_t kParts = 4;

class FaultSweep : public ::testing::TestWithParam<size_t> {};

TEST_P(FaultSweep, EveryCallFailsOnceAndFromThereOn) {
  // FlashTypeIndex 1: the longest sequence, whose first write-enable result is overridden.
  const int kFlashTypeIndex = 1;
  const std::string image = MakeImage(0x3000, 7);
  const char kKeyPrompt[] = "<key prompt>";

  const Scenario update = FaultedUpdate(image, kFlashTypeIndex);
  const Outcome base = RunInProcess(update);
  bool succeeded = false;
  ASSERT_EQ(VerdictProblems(base, image, kKeyPrompt, &succeeded), "") << base.out;
  ASSERT_TRUE(succeeded) << base.out;
  const size_t n = Lines(base.calls).size();
  ASSERT_EQ(n, 190u);

  struct Run {
    std::string fail;  // the Fail= value
    std::string problems;
    std::string out;
    bool succeeded = false;
  };
  std::vector<Run> runs;
  for (size_t k = 1; k <= n; ++k) {
    if (k % kParts != GetParam()) continue;
    for (const char* suffix : {"", "+"}) {
      Run run;
      run.fail = "Call#" + std::to_string(k) + suffix;
      runs.push_back(run);
    }
  }

  // The runs are independent (a component, a platform and a folder each), so several go
  // at once; GoogleTest hears of them afterwards, from this thread.
  const unsigned workers =
      std::clamp(std::thread::hardware_concurrency() / static_cast<unsigned>(kParts), 1u, 4u);
  std::atomic<size_t> next{0};
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < workers; ++w) {
    threads.emplace_back([&] {
      for (size_t i = next++; i < runs.size(); i = next++) {
        Run& run = runs[i];
        Scenario faulted = update;
        faulted.devices[0].ini = *update.devices[0].ini + "[Faults]\nFail=" + run.fail + "\n";
        const Outcome o = RunInProcess(faulted);
        run.problems = VerdictProblems(o, image, kKeyPrompt, &run.succeeded);
        run.problems += SummaryProblems(o, faulted.devices[0], run.succeeded);
        if (!run.problems.empty()) run.out = o.out + "\nstandard error:\n" + o.err;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  size_t successes = 0;
  for (const Run& run : runs) {
    EXPECT_EQ(run.problems, "") << "Fail=" << run.fail << ", output:\n" << run.out;
    successes += run.succeeded ? 1 : 0;
  }
  std::cout << "fault sweep, part " << GetParam() << " of " << n << " calls: " << runs.size()
            << " runs (" << successes << " ended in success) in " << seconds << " s, " << workers
            << " at a time\n";
}

INSTANTIATE_TEST_SUITE_P(Parts, FaultSweep, ::testing::Range(size_t{0}, kParts));

}  // namespace
}  // namespace fwu::e2e
