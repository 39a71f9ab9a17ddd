// The close of a run: the warnings and the summary on standard error, and the production
// record appended to the production log.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "run/device_outcome.h"

namespace fwu {

// One "fwupdater: warning: ..." line per warning, then, when `outcome` is given, the
// device's own warnings and its "fwupdater: ..." summary line; coloured on a terminal.
void PrintClosing(Platform& platform, const std::vector<std::string>& run_warnings,
                  const DeviceOutcome* outcome);

// Completes a device's record at the end of its run: the verdict, the time it took, and
// for a failure the console line that ended it (`last_line`) or, where the failing step
// printed none, the summary.
void CompleteRecord(ProductionRecord& record, const DeviceOutcome* outcome, bool success,
                    const std::string& last_line, uint64_t duration_ms);

// The production log of a run: FILE of --log, else FWUPDATER_LOG, else none.
class ProductionLog {
 public:
  // Opens the log the options or the environment name. False, after one line on standard
  // error, when one is named and cannot be opened.
  bool Open(Platform& platform, const std::optional<std::u16string>& log_option);
  bool is_open() const { return file_ != nullptr; }
  // Appends the record as one line. False, after one line on standard error, when the
  // write fails; true when there is no log.
  bool Append(Platform& platform, const ProductionRecord& record);

 private:
  std::u16string path_;
  std::unique_ptr<AppendFile> file_;
  std::mutex mutex_;  // devices updated at once append one after the other
};

}  // namespace fwu
