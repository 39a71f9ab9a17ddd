/*
 * Reports how a run ended, on standard error and in the production log. PrintClosing and
 * CompleteRecord both take their wording from SummaryText, so screen and record agree. A record
 * has to be completed before Append, which writes it as it stands, and Open comes before any
 * device is touched, as its error message promises.
 */
#include "run/run_closing.h"

#include "platform/text.h"
#include "run/console_palette.h"

namespace fwu {
namespace {

// Chooses just the summary's colour; the record's verdict comes from the caller of CompleteRecord.
bool Succeeded(UpdateStage stage) {
  return stage == UpdateStage::kUpdated || stage == UpdateStage::kChecked;
}

}  // namespace

void PrintClosing(Platform& platform, const std::vector<std::string>& run_warnings,
                  const DeviceOutcome* outcome) {
  std::vector<std::string> warnings = run_warnings;
  if (outcome != nullptr) {
    warnings.insert(warnings.end(), outcome->warnings.begin(), outcome->warnings.end());
  }
  for (const std::string& warning : warnings) {
    platform.WriteError("fwupdater: warning: " + warning + "\n", palette::kWarningLine);
  }
  if (outcome == nullptr) return;
  platform.WriteError("fwupdater: " + SummaryText(*outcome) + "\n", Succeeded(outcome->stage)
                                                                        ? palette::kSummarySuccess
                                                                        : palette::kSummaryFailure);
}

void CompleteRecord(ProductionRecord& record, const DeviceOutcome* outcome, bool success,
                    const std::string& last_line, uint64_t duration_ms) {
  record.success = success;
  record.duration_ms = duration_ms;
  // A failure reason set earlier is more specific and is kept. With neither a last line nor an
  // outcome, the reason stays unset.
  if (success || record.failure) return;
  if (!last_line.empty()) {
    record.failure = last_line;
  } else if (outcome != nullptr) {
    record.failure = SummaryText(*outcome);
  }
}

bool ProductionLog::Open(Platform& platform, const std::optional<std::u16string>& log_option) {
  std::optional<std::u16string> path = log_option;
  // The environment is asked only when the option is absent. An option given as empty text
  // therefore turns logging off even if the variable names a file.
  if (!path) path = platform.GetEnvironment(u"FWUPDATER_LOG");
  if (!path || path->empty()) return true;
  path_ = *path;
  std::string problem;
  file_ = platform.OpenForAppend(path_, &problem);
  if (file_ != nullptr) return true;
  platform.WriteError("fwupdater: cannot open the production log " + Utf8FromUtf16(path_) + ": " +
                          problem + "; nothing was done to any device\n",
                      palette::kSummaryFailure);
  return false;
}

bool ProductionLog::Append(Platform& platform, const ProductionRecord& record) {
  // This test runs before the lock is taken, so Open must have finished before devices append at
  // once.
  if (file_ == nullptr) return true;
  // Held through the error message too, which keeps one device's write and its report together.
  std::lock_guard<std::mutex> lock(mutex_);
  std::string problem;
  if (file_->Append(ProductionRecordLine(record), &problem)) return true;
  platform.WriteError("fwupdater: the production record could not be written to " +
                          Utf8FromUtf16(path_) + ": " + problem + "\n",
                      palette::kSummaryFailure);
  return false;
}

}  // namespace fwu
