// [Faults]: Fail with its counts, the device a fault belongs to, OpenLeavesHandleZero. The
// faults that corrupt data or stall the flash are tested with the transfers and the SPI.
#include <gtest/gtest.h>

#include <functional>

#include "sim/faults.h"
#include "sim/sim_test_fixture.h"

namespace fwsim::testing {
namespace {

class FaultTest : public SimTest {
 public:
  // Looks at the lock file itself, so a probe can check the lock without a LockDisk or UnlockDisk
  // call that would move the counts.
  bool Locked() { return FileExists(Join(folder, "device.lock")); }
};

// One call of an operation, and whether it had its effect, seen without calling the same
// operation again.
struct Probe {
  Operation operation;
  // `n` is the round, 1 to 3. The probes that write use it to make each round's data differ, so a
  // failed round cannot pass on what an earlier one left.
  std::function<bool(FaultTest&, int n, int32_t* result)> call;
};

const Probe kProbes[] = {
    {Operation::kQueryDevices,
     [](FaultTest& t, int, int32_t* result) {
       // Wipes what an earlier query left, so byte 272 of the first record is 1 only if this call
       // filled it in.
       std::fill(t.records.begin(), t.records.end(), 0xAB);
       *result = t.access()->QueryDevices(t.records.data());
       return t.Record(0)[272] == 1;
     }},
    {Operation::kOpenDevice,
     [](FaultTest& t, int, int32_t* result) {
       int32_t h = 77;
       *result = t.access()->OpenDevice(&h, 0, t.folder.c_str());
       return h != 77;
     }},
    {Operation::kLockDisk,
     [](FaultTest& t, int, int32_t* result) {
       int32_t token = -1;
       *result = t.access()->LockDisk(&t.handle, 0, &token);
       bool locked = t.Locked() && token != -1;
       // Frees the lock for the next round. This counts under UnlockDisk, so the LockDisk#K being
       // tested is not shifted.
       if (locked) t.access()->UnlockDisk(&t.handle, 0, token);
       return locked;
     }},
    {Operation::kUnlockDisk,
     [](FaultTest& t, int, int32_t* result) {
       int32_t token = -1;
       // The result is ignored: after a round whose unlock failed, the lock is still held when
       // this runs.
       t.access()->LockDisk(&t.handle, 0, &token);
       *result = t.access()->UnlockDisk(&t.handle, 0, token);
       return !t.Locked();
     }},
    {Operation::kCloseDevice,
     [](FaultTest& t, int, int32_t* result) {
       int32_t h = 0;
       t.access()->OpenDevice(&h, 0, t.folder.c_str());
       *result = t.access()->CloseDevice(&h, 0);
       // A transfer that fails on `h` shows the handle is dead without a second CloseDevice, which
       // would add to the count under test.
       std::vector<uint8_t> block(512);
       return t.access()->TransferCis(&h, 30, 1, 2, 0, 0, 512, block.data()) == 0;
     }},
    {Operation::kTransferCis,
     [](FaultTest& t, int n, int32_t* result) {
       std::vector<uint8_t> block = Pattern(512, static_cast<uint8_t>(n));
       *result = t.Cis(0, &block);
       return ReadFile(t.CisFile()) == block;
     }},
    {Operation::kTransferFlash,
     [](FaultTest& t, int n, int32_t* result) {
       *result = t.WriteFlash(n, {0x00});
       std::vector<uint8_t> file = ReadFile(t.FlashFile());
       // Each round clears its own offset, so the byte at 2 stays unwritten when round 2 fails,
       // whatever round 1 did at 1. The size is checked first, for a file that is missing or too
       // short.
       return file.size() > static_cast<size_t>(n) && file[static_cast<size_t>(n)] == 0x00;
     }},
};

TEST_F(FaultTest, FailKFailsTheKthCallOfItsOperationOnly) {
  for (const Probe& probe : kProbes) {
    for (bool and_later : {false, true}) {
      const std::string name = OperationName(probe.operation);
      SCOPED_TRACE(name + (and_later ? "#K+" : "#K"));
      // The fixture's own QueryDevices and OpenDevice count as well.
      const int before =
          probe.operation == Operation::kQueryDevices || probe.operation == Operation::kOpenDevice
              ? 1
              : 0;
      // Puts the fault on round 2 whatever the fixture has used up: OpenDevice has one call behind
      // it, so its rule is #3 and the rounds are calls 2 to 4; LockDisk has none, so its rule is
      // #2.
      const std::string ini = "[Faults]\nFail=" + name + "#" + std::to_string(before + 2) +
                              (and_later ? "+" : "") + "\n";
      OpenOne(ini.c_str(), name + (and_later ? "-later" : "-once"));
      std::vector<int32_t> results;
      std::vector<bool> effects;
      for (int n = 1; n <= 3; ++n) {
        int32_t result = -1;
        effects.push_back(probe.call(*this, n, &result));
        results.push_back(result);
      }
      EXPECT_EQ(results, (std::vector<int32_t>{1, 0, and_later ? 0 : 1}));
      EXPECT_EQ(effects, (std::vector<bool>{true, false, !and_later}));
      component.reset();
    }
  }
}

TEST_F(FaultTest, AFailedRegisterAccessChangesNothing) {
  // Failed calls count too: the refused write is call 2 and the reads are calls 3 to 5, so #4 hits
  // the middle read.
  OpenOne("[Faults]\nFail=AccessRegister#2,AccessRegister#4\n");
  EXPECT_EQ(spi().Write(0x03CF, 0x11), 1);
  EXPECT_EQ(spi().Write(0x03CF, 0x22), 0);
  EXPECT_EQ(spi().Read(0x03CF, 0x77), 0x11);
  EXPECT_EQ(spi().Read(0x03CF, 0x77), 0x77);  // a failed read leaves the buffer as it was
  EXPECT_EQ(spi().Read(0x03CF, 0x77), 0x11);
}

TEST_F(FaultTest, CallNCountsCallsOfEveryOperation) {
  for (bool and_later : {false, true}) {
    SCOPED_TRACE(and_later);
    // Calls 1 and 2 are the fixture's QueryDevices and OpenDevice.
    OpenOne(and_later ? "[Faults]\nFail=Call#4+\n" : "[Faults]\nFail=Call#4\n");
    uint8_t byte = 0;
    std::vector<uint8_t> block(512);
    int32_t token = -1;
    // A braced list is evaluated left to right, which fixes the call numbers noted beside the
    // entries. Each is at most the second call of its own operation, so a failure at 4 can come
    // only from the total.
    std::vector<int32_t> results = {
        registers()->AccessRegister(&handle, 0, 1, 0xEB, 1, &byte),  // 3
        Cis(1, &block),                                              // 4
        access()->LockDisk(&handle, 0, &token),                      // 5
        access()->QueryDevices(records.data()),                      // 6
    };
    EXPECT_EQ(results, (std::vector<int32_t>{1, 0, and_later ? 0 : 1, and_later ? 0 : 1}));
    component.reset();
  }
}

TEST_F(FaultTest, ACallTakesTheFaultsOfTheDeviceItConcerns) {
  std::string first = Folder("[Faults]\nFail=QueryDevices#2\n", "first");
  std::string second =
      Folder("[Faults]\nFail=TransferFlash#1+,QueryDevices#1,OpenDevice#1\n", "second");
  Start({first, second});
  // QueryDevices concerns no device: device 0's list applies, not the second's.
  ASSERT_TRUE(Query());
  int32_t h1 = 0, h2 = 0;
  ASSERT_EQ(access()->OpenDevice(&h1, 0, first.c_str()), 1);
  EXPECT_EQ(access()->OpenDevice(&h2, 0, second.c_str()), 1);  // OpenDevice#2, not #1
  std::vector<uint8_t> chunk(16);
  // The second device fails every flash transfer; the first one's are not affected.
  EXPECT_EQ(access()->TransferFlash(&h2, 30, 1, 0, 0, 16, chunk.data()), 0);
  // This is call 2 of TransferFlash for the whole component, but only the second device has a rule
  // for it; the next transfer is call 3, which that device's #1+ covers.
  EXPECT_EQ(access()->TransferFlash(&h1, 30, 1, 0, 0, 16, chunk.data()), 1);
  EXPECT_EQ(access()->TransferFlash(&h2, 30, 1, 0, 0, 16, chunk.data()), 0);
  EXPECT_FALSE(Query());
}

TEST_F(FaultTest, OpenLeavesHandleZeroSucceedsWithoutOpening) {
  folder = Folder("[Faults]\nOpenLeavesHandleZero=1\n");
  Start({folder});
  ASSERT_TRUE(Query());
  // A nonzero start makes the 0 below proof that the open wrote the handle.
  handle = 55;
  EXPECT_EQ(access()->OpenDevice(&handle, 0, folder.c_str()), 1);
  EXPECT_EQ(handle, 0);
  int32_t token = -1;
  EXPECT_EQ(access()->LockDisk(&handle, 0, &token), 0);
  EXPECT_EQ(spi().Write(0x03CF, 0x00), 0);
  EXPECT_EQ(access()->CloseDevice(&handle, 0), 0);
}

}  // namespace
}  // namespace fwsim::testing
