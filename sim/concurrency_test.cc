// Several components in one process at once, as the updater's parallel workers use them:
// each thread with a component of its own over the same device list, each updating its own
// device, all writing one call log.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/device_config.h"
#include "sim/test_support.h"
#include "sim/virtual_device.h"

namespace fwsim::testing {
namespace {

constexpr size_t kFlashSize = 0x10000;
constexpr int32_t kChunk = 256;
constexpr int kDevices = 4;
constexpr int32_t kCisBytes = static_cast<int32_t>(kCisSize);

// The steps of an update as the updater takes them, on record `index`: list, open, lock,
// erase through the registers, program and read back the image in chunks, the CIS block
// read, written and read back, unlock, close. Returns what went wrong (empty: nothing) and
// counts the calls made in *calls.
std::string WholeUpdate(VirtualComponent& component, Clock& clock, int index,
                        const std::vector<uint8_t>& image, const std::vector<uint8_t>& cis,
                        int* calls) {
  fwu::IDeviceAccess* device = component.device();
  std::vector<uint8_t> records(fwu::kDeviceListLength * fwu::kDeviceRecordSize);
  int counted = 0;
  auto done = [&](int32_t result) {
    ++counted;
    return result != 0;
  };
  if (!done(device->QueryDevices(records.data()))) return "QueryDevices failed";
  const uint8_t* record = records.data() + index * fwu::kDeviceRecordSize;
  if (!fwu::RecordPresent(record)) return "not present";
  int32_t handle = 0;
  if (!done(device->OpenDevice(&handle, 0, fwu::RecordDevicePath(record)))) return "open";
  int32_t token = 0;
  if (!done(device->LockDisk(&handle, 0, &token))) return "lock";
  RawSpi spi(component.registers(), &handle);
  if (!spi.UpdaterErase(0x33, &clock)) return "erase";
  std::vector<uint8_t> bytes(kChunk);
  for (int32_t offset = 0; offset < static_cast<int32_t>(kFlashSize); offset += kChunk) {
    bytes.assign(image.begin() + offset, image.begin() + offset + kChunk);
    if (!done(device->TransferFlash(&handle, 30, fwu::kDirectionWrite, 0x33, offset, kChunk,
                                    bytes.data()))) {
      return "write at " + std::to_string(offset);
    }
  }
  for (int32_t offset = 0; offset < static_cast<int32_t>(kFlashSize); offset += kChunk) {
    if (!done(device->TransferFlash(&handle, 30, fwu::kDirectionRead, 0x33, offset, kChunk,
                                    bytes.data())) ||
        !std::equal(bytes.begin(), bytes.end(), image.begin() + offset)) {
      return "read back at " + std::to_string(offset);
    }
  }
  std::vector<uint8_t> block(kCisSize);
  if (!done(device->TransferCis(&handle, 30, fwu::kDirectionRead, 2, 0x33, 0, kCisBytes,
                                block.data()))) {
    return "CIS read";
  }
  block = cis;
  if (!done(device->TransferCis(&handle, 30, fwu::kDirectionWrite, 2, 0x33, 0, kCisBytes,
                                block.data())) ||
      !done(device->TransferCis(&handle, 30, fwu::kDirectionRead, 2, 0x33, 0, kCisBytes,
                                block.data())) ||
      block != cis) {
    return "CIS write";
  }
  if (!done(device->UnlockDisk(&handle, 0, token)) || !done(device->CloseDevice(&handle, 0))) {
    return "unlock or close";
  }
  *calls = counted + spi.calls();
  return "";
}

TEST(ConcurrencyTest, FourComponentsUpdateFourDevicesAtOnceIntoOneWholeLineLog) {
  ScratchFolder scratch;
  std::vector<std::string> folders;
  for (int i = 0; i < kDevices; ++i) {
    // A busy erase on each component's own clock, and flash files that start out missing
    // (made whole at the first write) on two of them.
    folders.push_back(MakeDeviceFolder(scratch, "dev" + std::to_string(i),
                                       "[Device]\nFlashStatus=0x0C\nEraseMs=300\n"));
    if (i % 2 == 0) WriteFile(Join(folders[i], "flash.bin"), Pattern(kFlashSize, 0x40));
  }
  const std::string log = Join(scratch.path(), "calls.log");

  struct Worker {
    TestClock clock{kClockStartUs};
    std::ostringstream errors;
    std::vector<uint8_t> image;
    std::vector<uint8_t> cis;
    std::string problem = "did not run";
    int calls = 0;
  };
  std::vector<Worker> workers(kDevices);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kDevices; ++i) {
    Worker& w = workers[i];
    w.image = Pattern(kFlashSize, static_cast<uint8_t>(0x20 + i));
    w.cis = Pattern(kCisSize, static_cast<uint8_t>(0x90 + i));
    threads.emplace_back([&, i] {
      Options options;
      options.device_folders = folders;
      options.log_path = log;
      options.clock = &workers[i].clock;
      options.errors = &workers[i].errors;
      VirtualComponent component(std::move(options));
      // Every worker starts its update only when all components are made.
      ready.fetch_add(1);
      while (ready.load() < kDevices) std::this_thread::yield();
      workers[i].problem = WholeUpdate(component, workers[i].clock, i, workers[i].image,
                                       workers[i].cis, &workers[i].calls);
    });
  }
  for (std::thread& thread : threads) thread.join();

  int calls = 0;
  for (int i = 0; i < kDevices; ++i) {
    SCOPED_TRACE("device " + std::to_string(i));
    EXPECT_EQ(workers[i].problem, "");
    EXPECT_EQ(workers[i].errors.str(), "");
    EXPECT_EQ(ReadFile(Join(folders[i], "flash.bin")), workers[i].image);
    EXPECT_EQ(ReadFile(Join(folders[i], "cis.bin")), workers[i].cis);
    EXPECT_FALSE(FileExists(Join(folders[i], "device.lock")));
    calls += workers[i].calls;
  }

  // One whole line per call of every component, none torn or run together.
  const std::regex line_form(R"([A-Z][A-Za-z]+( [a-z]+=[^ ]+)* -> -?[0-9]+)");
  std::istringstream lines(ReadText(log));
  std::string line;
  int count = 0;
  int opens = 0;
  while (std::getline(lines, line)) {
    ++count;
    EXPECT_TRUE(std::regex_match(line, line_form)) << line;
    if (line.rfind("OpenDevice ", 0) == 0) ++opens;
  }
  EXPECT_EQ(count, calls);
  EXPECT_EQ(opens, kDevices);
}

}  // namespace
}  // namespace fwsim::testing
