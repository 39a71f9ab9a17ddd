// The cost of the model itself: the calls of one whole update with CallLatencyUs 0, as the
// updater makes them (device list, open, lock, chip preparation, CIS backup, the erase
// through the registers, blank check, programming and read-back of 40 KB in 1 KB chunks,
// CIS write and read-back, release). Arg 1 also writes the call log. Then what a station's
// watch costs: one device query with 32 devices listed and nothing changed, what each of
// 32 parallel workers' components opens before its update starts, and what 32 workers at
// once cost against one, with the latency model and no updater.
#include <benchmark/benchmark.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstddef>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "sim/host.h"
#include "sim/test_support.h"
#include "sim/virtual_device.h"

namespace fwsim::testing {
namespace {

// What the updater holds during an update.
struct UpdateBuffers {
  std::vector<uint8_t> records =
      std::vector<uint8_t>(fwu::kDeviceListLength * fwu::kDeviceRecordSize);
  std::vector<uint8_t> image = Pattern(40960);
  std::vector<uint8_t> back = std::vector<uint8_t>(40960);
  std::vector<uint8_t> cis = std::vector<uint8_t>(512);
};

// The calls of one update; returns how many were made.
int OneUpdate(benchmark::State& state, VirtualComponent& component, const std::string& folder,
              UpdateBuffers& buffers) {
  fwu::IDeviceAccess* device = component.device();
  fwu::IRegisterAccess* registers = component.registers();
  auto& [records, image, back, cis] = buffers;
  int calls = 0;
  auto count = [&calls](int32_t) { ++calls; };
  count(device->QueryDevices(records.data()));
  int32_t handle = 0;
  count(device->OpenDevice(&handle, 0, folder.c_str()));
  int32_t token = -1;
  count(device->LockDisk(&handle, 0, &token));
  RawSpi spi(registers, &handle);
  spi.Write(0x03CF, 0x00);
  spi.EnableRawSpi();
  spi.Read(0x00EB);
  count(device->TransferCis(&handle, 30, 1, 2, 0x33, 0, 512, cis.data()));
  spi.Write(0x2800, 0x00);
  if (!spi.UpdaterErase(0x33, nullptr)) state.SkipWithError("erase failed");
  for (int32_t offset = 0; offset < 40960; offset += 1024) {
    count(device->TransferFlash(&handle, 0, 1, 0x33, offset, 1024, back.data() + offset));
  }
  for (int32_t offset = 0; offset < 40960; offset += 1024) {
    count(device->TransferFlash(&handle, 30, 0, 0x33, offset, 1024, image.data() + offset));
  }
  for (int32_t offset = 0; offset < 40960; offset += 1024) {
    count(device->TransferFlash(&handle, 30, 1, 0x33, offset, 1024, back.data() + offset));
  }
  if (back != image) state.SkipWithError("read-back differs");
  count(device->TransferCis(&handle, 30, 0, 2, 0x33, 0, 512, cis.data()));
  count(device->TransferCis(&handle, 30, 1, 2, 0x33, 0, 512, cis.data()));
  spi.Write(0x03CF, 0x02);
  count(device->UnlockDisk(&handle, 0, token));
  count(device->CloseDevice(&handle, 0));
  return calls + spi.calls();
}

void WholeUpdate(benchmark::State& state) {
  ScratchFolder scratch;
  const std::string folder = MakeDeviceFolder(scratch, "dev0", "[Device]\n");
  WriteFile(Join(folder, "flash.bin"), std::vector<uint8_t>(0x10000, 0x00));
  const std::string log = Join(scratch.path(), "calls.log");
  Options options;
  options.device_folders = {folder};
  if (state.range(0) != 0) options.log_path = log;
  VirtualComponent component(std::move(options));
  UpdateBuffers buffers;
  int calls = 0;
  for (auto _ : state) calls = OneUpdate(state, component, folder, buffers);
  state.counters["calls"] = calls;
}
BENCHMARK(WholeUpdate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// CallLatencyUs on the real clock: how far one whole update ends above the sum of its
// modelled latencies ("over_percent").
void LatencySchedule(benchmark::State& state) {
  ScratchFolder scratch;
  const std::string ini = "[Device]\nCallLatencyUs=" + std::to_string(state.range(0)) + "\n";
  const std::string folder = MakeDeviceFolder(scratch, "dev0", ini.c_str());
  Options options;
  options.device_folders = {folder};
  VirtualComponent component(std::move(options));
  UpdateBuffers buffers;
  double modelled = 0, taken = 0;
  for (auto _ : state) {
    const uint64_t start = RealClock().NowMicros();
    const int calls = OneUpdate(state, component, folder, buffers);
    taken += static_cast<double>(RealClock().NowMicros() - start);
    modelled += static_cast<double>(calls) * static_cast<double>(state.range(0));
  }
  state.counters["over_percent"] = (taken / modelled - 1) * 100;
}
BENCHMARK(LatencySchedule)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// 32 blank device folders as fwtool sim create makes them, written long ago.
std::vector<std::string> ThirtyTwoDevices(const ScratchFolder& scratch, bool present = true,
                                          int latency_us = 0) {
  std::vector<std::string> folders;
  const std::string ini = std::string("[Device]\nUsbVid=0x1234\nUsbPid=0x5678\nChipId=0x30\n") +
                          "Reg00EB=0x00\nFlashSize=0x10000\nPresent=" + (present ? "1" : "0") +
                          "\nCallLatencyUs=" + std::to_string(latency_us) + "\n\n[Faults]\n";
  for (int i = 0; i < kMaxDevices; ++i) {
    const std::string folder = MakeDeviceFolder(scratch, "dev" + std::to_string(i), ini.c_str());
    WriteFile(Join(folder, "flash.bin"), std::vector<uint8_t>(0x10000, 0xFF));
    WriteFile(Join(folder, "cis.bin"), std::vector<uint8_t>(512, 0xFF));
    for (const char* name : {"device.ini", "flash.bin", "cis.bin"}) Age(Join(folder, name));
    folders.push_back(folder);
  }
  return folders;
}

// A station's watch: QueryDevices with 32 devices listed and nothing changed, all of them
// attached (arg 1) or none (arg 0). "opens" is the files opened per query; at one query
// every 50 ms, the CPU share of the watch is the time per query / 50 ms.
void QueryThirtyTwoDevices(benchmark::State& state) {
  ScratchFolder scratch;
  Options options;
  options.device_folders = ThirtyTwoDevices(scratch, state.range(0) != 0);
  VirtualComponent component(std::move(options));
  std::vector<uint8_t> records(fwu::kDeviceListLength * fwu::kDeviceRecordSize);
  component.device()->QueryDevices(records.data());
  const uint64_t opened = host::FilesOpened();
  for (auto _ : state) benchmark::DoNotOptimize(component.device()->QueryDevices(records.data()));
  state.counters["opens"] = benchmark::Counter(static_cast<double>(host::FilesOpened() - opened),
                                               benchmark::Counter::kAvgIterations);
}
BENCHMARK(QueryThirtyTwoDevices)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// What `--all --parallel` on 32 devices does before the updates: each worker makes its
// own component, asks for the list and opens its device. "opens" is the files opened per
// worker.
void ThirtyTwoWorkersStart(benchmark::State& state) {
  ScratchFolder scratch;
  const std::vector<std::string> folders = ThirtyTwoDevices(scratch);
  std::vector<uint8_t> records(fwu::kDeviceListLength * fwu::kDeviceRecordSize);
  const uint64_t opened = host::FilesOpened();
  for (auto _ : state) {
    for (const std::string& folder : folders) {
      Options options;
      options.device_folders = folders;
      VirtualComponent component(std::move(options));
      component.device()->QueryDevices(records.data());
      int32_t handle = 0;
      component.device()->OpenDevice(&handle, 0, folder.c_str());
      component.device()->CloseDevice(&handle, 0);
    }
  }
  state.counters["opens"] =
      benchmark::Counter(static_cast<double>(host::FilesOpened() - opened) / kMaxDevices,
                         benchmark::Counter::kAvgIterations);
}
BENCHMARK(ThirtyTwoWorkersStart)->Unit(benchmark::kMillisecond);

// What the model and the machine alone cost 32 workers at once, with no updater: each
// iteration makes the calls of one update (latency model, CallLatencyUs 500) on one blank
// device, then on 32 blank devices at once, one worker each, each with its own component
// listing all 32 devices and starting as soon as it has it, as --all --parallel does.
// "ratio" is the 32 workers' wall time over the one worker's: the floor under the
// updater's own scaling figure on this machine.
void ParallelWorkersFloor(benchmark::State& state) {
  ScratchFolder scratch;
  const std::vector<std::string> folders = ThirtyTwoDevices(scratch, true, 500);
  const auto run = [&folders, &state](size_t workers) {
    // Blank again: as a device fresh from the line, its flash and CIS files are made by
    // the update's first writes.
    for (const std::string& folder : folders) {
      std::filesystem::remove(Join(folder, "flash.bin"));
      std::filesystem::remove(Join(folder, "cis.bin"));
    }
    const uint64_t start = RealClock().NowMicros();
    std::vector<std::thread> threads;
    // As in the updater, each worker makes its component and starts its update at once;
    // the components outlive the workers, and the buffers are given back after the
    // timing: freed at a worker's end they would shrink its allocation arena, and each
    // shrink interrupts every processor running a worker (its TLB is flushed).
    std::vector<std::unique_ptr<VirtualComponent>> components(workers);
    std::vector<UpdateBuffers> buffers(workers);
    for (size_t k = 0; k < workers; ++k) {
      threads.emplace_back([&, k] {
        Options options;
        options.device_folders = workers == 1 ? std::vector<std::string>{folders[0]} : folders;
        components[k] = std::make_unique<VirtualComponent>(std::move(options));
        OneUpdate(state, *components[k], folders[k], buffers[k]);
      });
    }
    for (std::thread& thread : threads) thread.join();
    return static_cast<double>(RealClock().NowMicros() - start) / 1000;
  };
  double one = 0, all = 0;
  for (auto _ : state) {
    one += run(1);
    all += run(folders.size());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["one_ms"] = one / n;
  state.counters["all_ms"] = all / n;
  state.counters["ratio"] = all / one;
}
BENCHMARK(ParallelWorkersFloor)->Iterations(9)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace fwsim::testing

// The allocator tuned as fwupdater tunes it (src/run/main_posix.cc), so that the floor is
// what the updater's workers would meet.
int main(int argc, char** argv) {
#if defined(__GLIBC__)
  mallopt(M_TOP_PAD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_ARENA_MAX, 8);
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
