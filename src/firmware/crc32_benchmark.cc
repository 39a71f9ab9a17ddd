// CalcCRC32 beside zlib's crc32, in two parts.
//
// 1. The same buffers in the same run: the 40 KB programmed area and a 16 MB image, for
//    every implementation of CalcCRC32 this processor has and for zlib's crc32. All report
//    bytes per second; then one line per implementation and size gives its throughput as a
//    multiple of zlib's (from the medians when the run has repetitions, e.g.
//    --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true).
// 2. Whole processes on a 256 MiB file (after one read to bring it into the page cache):
//    `fwtool image info FILE`, a small zlib program that streams the file through crc32
//    (this executable with --zlib-stream FILE), and plain reading (`cat FILE >/dev/null`),
//    each run several times; the median wall time, fwtool's time as a fraction of each
//    and the largest peak resident memory (as wait4 reports it: it includes the few MB the
//    measuring process itself had when it started the program, which the figure for cat
//    shows). fwtool is taken from beside this executable. --skip-processes leaves this part
//    out; --process-file FILE uses FILE instead of a temporary one.
//
// Native (POSIX) only: the second part starts the programs with posix_spawn and reads
// their peak memory from wait4.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "firmware/crc32.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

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

void BM_CalcCRC32(benchmark::State& state, fwu::Crc32Implementation implementation) {
  const size_t length = static_cast<size_t>(state.range(0));
  const uint8_t* data = Data();
  for (auto _ : state) {
    benchmark::DoNotOptimize(fwu::UpdateCRC32With(implementation, fwu::kCrc32Seed, data, length));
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

constexpr char kZlibName[] = "zlib_crc32";

void RegisterBenchmarks() {
  for (fwu::Crc32Implementation implementation : fwu::AvailableCrc32Implementations()) {
    const std::string name =
        std::string("CalcCRC32_") + fwu::Crc32ImplementationName(implementation);
    benchmark::RegisterBenchmark(name.c_str(), BM_CalcCRC32, implementation)
        ->Arg(40960)
        ->Arg(16 << 20);
  }
  benchmark::RegisterBenchmark(kZlibName, BM_ZlibCrc32)->Arg(40960)->Arg(16 << 20);
}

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
      auto zlib = by_function.find(kZlibName);
      if (zlib == by_function.end()) continue;
      for (const auto& [function, rate] : by_function) {
        if (function == kZlibName) continue;
        std::printf("%s / zlib crc32 throughput at %s bytes: %.2f (%.1f GB/s)\n", function.c_str(),
                    size.c_str(), rate.bytes_per_second / zlib->second.bytes_per_second,
                    rate.bytes_per_second / 1e9);
      }
    }
  }

 private:
  struct Rate {
    double bytes_per_second = 0;
    bool median = false;
  };
  std::map<std::string, std::map<std::string, Rate>> rates_;  // size -> function -> rate
};

// ---- Whole processes ----

constexpr uint64_t kProcessFileSize = 256u << 20;
constexpr int kProcessRuns = 7;
constexpr size_t kStreamBlock = 1u << 20;

// The zlib streaming program: the file through crc32 in 1 MiB reads; prints the value.
int ZlibStream(const char* path) {
  const int fd = open(path, O_RDONLY);
  if (fd < 0) {
    std::perror(path);
    return 1;
  }
  std::vector<unsigned char> block(kStreamBlock);
  uLong crc = crc32(0L, Z_NULL, 0);
  for (;;) {
    const ssize_t got = read(fd, block.data(), block.size());
    if (got < 0) {
      std::perror(path);
      return 1;
    }
    if (got == 0) break;
    crc = crc32(crc, block.data(), static_cast<uInt>(got));
  }
  close(fd);
  std::printf("%08lX\n", crc);
  return 0;
}

struct ProcessRun {
  double seconds = 0;
  long max_rss_kib = 0;
  int status = -1;
};

// Runs argv with standard output to /dev/null; wall time and peak resident memory.
ProcessRun RunProcess(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  ProcessRun result;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return result;
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.max_rss_kib = usage.ru_maxrss;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  posix_spawn_file_actions_destroy(&actions);
  return result;
}

bool WriteRandomFile(const fs::path& path, uint64_t size) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  std::mt19937_64 rng(256);
  std::vector<uint64_t> block(kStreamBlock / 8);
  for (uint64_t written = 0; written < size; written += kStreamBlock) {
    for (uint64_t& x : block) x = rng();
    std::fwrite(block.data(), 1, kStreamBlock, out);
  }
  return std::fclose(out) == 0;
}

int CompareProcesses(const std::string& self, std::string file) {
  const fs::path fwtool = fs::path(self).parent_path() / "fwtool";
  if (!fs::exists(fwtool)) {
    std::printf("whole processes: no %s, skipped\n", fwtool.c_str());
    return 0;
  }
  fs::path temporary;
  if (file.empty()) {
    temporary =
        fs::temp_directory_path() / ("crc32_benchmark-" + std::to_string(getpid()) + ".bin");
    if (!WriteRandomFile(temporary, kProcessFileSize)) {
      std::printf("whole processes: cannot write %s\n", temporary.c_str());
      return 1;
    }
    file = temporary.string();
  }
  struct Program {
    const char* name;
    std::vector<std::string> argv;
  };
  const std::vector<Program> programs = {
      {"fwtool image info", {fwtool.string(), "image", "info", file}},
      {"zlib streaming crc32", {self, "--zlib-stream", file}},
      {"cat FILE >/dev/null", {"/bin/cat", file}},
  };
  RunProcess({"/bin/cat", file});  // into the page cache
  std::vector<double> medians;
  std::vector<long> peaks;
  for (const Program& program : programs) {
    std::vector<double> times;
    long peak = 0;
    for (int i = 0; i < kProcessRuns; ++i) {
      const ProcessRun run = RunProcess(program.argv);
      // fwtool exits 1 for a file whose stored checksum does not match, as a random one.
      if (run.status < 0 || run.status > 1) {
        std::printf("whole processes: %s failed\n", program.name);
        return 1;
      }
      times.push_back(run.seconds);
      peak = std::max(peak, run.max_rss_kib);
    }
    std::sort(times.begin(), times.end());
    medians.push_back(times[times.size() / 2]);
    peaks.push_back(peak);
  }
  std::printf("\nWhole processes on %s (%.0f MiB), median of %d runs:\n", file.c_str(),
              static_cast<double>(fs::file_size(file)) / (1 << 20), kProcessRuns);
  std::printf("%-24s %10s %16s %14s\n", "program", "seconds", "fwtool / this", "peak RSS MiB");
  for (size_t i = 0; i < programs.size(); ++i) {
    std::printf("%-24s %10.3f %16.2f %14.1f\n", programs[i].name, medians[i],
                medians[0] / medians[i], static_cast<double>(peaks[i]) / 1024);
  }
  if (!temporary.empty()) fs::remove(temporary);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--zlib-stream") == 0) return ZlibStream(argv[2]);
  const std::string self = fs::canonical("/proc/self/exe").string();
  if (argc >= 2 && std::strcmp(argv[1], "--compare-processes") == 0) {
    return CompareProcesses(self, argc >= 3 ? argv[2] : "");
  }
  bool processes = true;
  std::string process_file;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--skip-processes") == 0) {
      processes = false;
    } else if (std::strcmp(argv[i], "--process-file") == 0 && i + 1 < argc) {
      process_file = argv[++i];
    } else {
      rest.push_back(argv[i]);
    }
  }
  int rest_count = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(rest_count, rest.data())) return 1;
  RegisterBenchmarks();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  std::fflush(stdout);
  if (!processes) return 0;
  // The comparison runs in a fresh process of its own: a program started from this one
  // would be charged this one's peak memory (the 16 MB buffer above), since Linux counts
  // the memory a process had before exec in its peak.
  std::vector<std::string> again = {self, "--compare-processes"};
  if (!process_file.empty()) again.push_back(process_file);
  std::vector<char*> args;
  for (std::string& a : again) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return 1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
