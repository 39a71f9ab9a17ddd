// CalcCRC32 beside zlib's crc32 on the same buffers in the same run: the 40 KB programmed
// area and a 16 MB image. Both report bytes per second; at the end one line per size gives
// CalcCRC32's throughput as a multiple of zlib's (from the medians when the run has
// repetitions, e.g. --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "firmware/crc32.h"

namespace {

// 16 MB of random bytes; the 40 KB runs use its start.
const uint8_t* Data() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> b(16u << 20);
    std::mt19937 rng(1);
    for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
    return b;
  }();
  return bytes.data();
}

void BM_CalcCRC32(benchmark::State& state) {
  const size_t length = static_cast<size_t>(state.range(0));
  const uint8_t* data = Data();
  for (auto _ : state) {
    benchmark::DoNotOptimize(fwu::CalcCRC32(data, static_cast<uint32_t>(length)));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_ZlibCrc32(benchmark::State& state) {
  const size_t length = static_cast<size_t>(state.range(0));
  const uint8_t* data = Data();
  for (auto _ : state) {
    benchmark::DoNotOptimize(crc32(0L, data, static_cast<uInt>(length)));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_CalcCRC32)->Arg(40960)->Arg(16 << 20);
BENCHMARK(BM_ZlibCrc32)->Arg(40960)->Arg(16 << 20);

// The console report (tabular, without colour), keeping each benchmark's throughput (its
// median when there is one).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      auto rate = run.counters.find("bytes_per_second");
      if (run.error_occurred || rate == run.counters.end()) continue;
      Rate& kept = rates_[run.run_name.args][run.run_name.function_name];
      bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (median || (run.run_type == Run::RT_Iteration && !kept.median)) {
        kept = {rate->second.value, median};
      }
    }
  }
  void PrintRatios() const {
    for (const auto& [size, by_function] : rates_) {
      auto ours = by_function.find("BM_CalcCRC32");
      auto zlib = by_function.find("BM_ZlibCrc32");
      if (ours == by_function.end() || zlib == by_function.end()) continue;
      std::printf("CalcCRC32 / zlib crc32 throughput at %s bytes: %.2f\n", size.c_str(),
                  ours->second.bytes_per_second / zlib->second.bytes_per_second);
    }
  }

 private:
  struct Rate {
    double bytes_per_second = 0;
    bool median = false;
  };
  std::map<std::string, std::map<std::string, Rate>> rates_;  // size -> function -> rate
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
