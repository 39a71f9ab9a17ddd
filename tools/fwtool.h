// fwtool: the companion command for operators and firmware builders.
//
//   fwtool image info FILE        what the updater will see in a firmware image
//   fwtool image seal IN OUT      IN followed by its checksum (big-endian), as the updater expects
//   fwtool cis show FILE          every field of a 512-byte CIS block, its checksums and validity
//   fwtool sim create DIR [...]   a virtual device folder (device.ini, flash.bin, cis.bin)
//   fwtool sim set DIR KEY=VALUE  keys of its device.ini changed in one replace
//   fwtool log report FILE... [...]  the figures of production logs (log_report.h)
//
// Every command prints `key: value` lines; `--json`, given anywhere on the command line,
// prints one JSON object with the same keys instead, every value a JSON string holding
// exactly the text the line would show (`log report` has a JSON shape of its own, with
// numbers and lists). Errors go to standard error as one line starting
// "fwtool: ". Exit status: 0 success, 1 a bad or failing file, 2 a usage error.
//
// fwtool shares the updater's own code for everything it judges: CalcCRC32 for the image
// checksums, the CisBlock layout, checksum helpers and validity rule for CIS blocks. Files
// are read and written with the standard library; `image seal` and `sim create` write into
// a temporary name beside the target and rename it into place, so a failure never leaves a
// half-written file or folder.
//
// Files of this folder:
//   fwtool.cc           command line, dispatch, usage text
//   commands.h          the four commands' common signature
//   report.{h,cc}       the key/value report, its text and JSON forms, ToolError
//   tool_files.{h,cc}   reading whole files, writing by rename, numbers on the command line
//   image_commands.cc   image info, image seal
//   file_checksum.{h,cc}  a checksum over a file's start, on several threads
//   cis_commands.cc     cis show
//   sim_commands.cc     sim create, sim set
//   log_commands.cc     log report: its command line
//   log_report.{h,cc}   the report's figures, gathered line by line; log_report_output.cc
//                       its lines, JSON and HTML page
//   log_record.h        the log line reader: log_record_simdjson.cc (native),
//                       log_record_nlohmann.cc (Windows; also native, for comparison),
//                       log_record_default.cc (the Windows build's choice)
//   log_report_test.cc  the report in process; check_report_html.py its page, parsed
//   file_checksum_test.cc  the threaded checksum in process, positional reads of real files
//   log_report_benchmark.cc  the reader's speed with either library (scripts/bench-report)
//   fwtool_main_*.cc    the per-platform main(), converting the arguments to UTF-16
//   fwtool.rc, fwtool.manifest  fwtool.exe's version resource and manifest (as invoker)
//   fwtool_test.cc      runs the built fwtool as a child process (tests/support's runner);
//                       also reads examples/ with the settings readers
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace fwu::tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitBadFile = 1;
inline constexpr int kExitUsage = 2;

// Runs one fwtool command line; args[0] is the program name. The report goes to `out`,
// error lines to `err`. Returns the exit status.
int FwtoolMain(const std::vector<std::u16string>& args, std::ostream& out, std::ostream& err);

}  // namespace fwu::tool
