// The production log report with a chosen JSON reader, for scripts/bench-report:
//
//   log_report_benchmark --reader simdjson|nlohmann-json FILE...
//
// Reads the files as `fwtool log report` does (the text report is built and dropped) and
// prints `reader`, `bytes`, `seconds` and `mb_per_s` (10^6 bytes a second) lines.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "log_record.h"
#include "log_report.h"
#include "report.h"
#include "tool_system.h"

int main(int argc, char** argv) {
  using fwu::tool::LogRecordReader;
  if (argc < 4 || std::strcmp(argv[1], "--reader") != 0) {
    std::fprintf(stderr, "usage: log_report_benchmark --reader simdjson|nlohmann-json FILE...\n");
    return 2;
  }
  std::unique_ptr<LogRecordReader> reader;
  if (std::strcmp(argv[2], "simdjson") == 0) {
    reader = fwu::tool::MakeSimdjsonLogRecordReader();
  } else if (std::strcmp(argv[2], "nlohmann-json") == 0) {
    reader = fwu::tool::MakeNlohmannLogRecordReader();
  }
  if (reader == nullptr) {
    std::fprintf(stderr, "log_report_benchmark: no reader '%s' in this build\n", argv[2]);
    return 2;
  }
  try {
    const auto start = std::chrono::steady_clock::now();
    fwu::tool::LogReport report({});
    uint64_t bytes = 0;
    for (int i = 3; i < argc; ++i) {
      const auto file = fwu::tool::InputFile::Open(argv[i]);
      bytes += file->size();
      fwu::tool::ReadLog(*file, report.AddFile(argv[i]), *reader, report);
    }
    report.Finish();
    std::ostringstream text;
    report.WriteText(text);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("reader: %s\nbytes: %llu\nseconds: %.3f\nmb_per_s: %.0f\n", reader->name(),
                static_cast<unsigned long long>(bytes), seconds, double(bytes) / seconds / 1e6);
  } catch (const fwu::tool::ToolError& error) {
    std::fprintf(stderr, "log_report_benchmark: %s\n", error.what());
    return 1;
  }
  return 0;
}
