// Whole updates beyond the scenario table: the number of component calls a successful
// update makes, and faults at a few of those calls in real processes.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "e2e/runner.h"
#include "e2e/scenario.h"
#include "e2e/update_support.h"

namespace fwu::e2e {
namespace {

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

}  // namespace
}  // namespace fwu::e2e
