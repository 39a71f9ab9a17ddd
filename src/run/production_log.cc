#include "run/production_log.h"

#include "platform/text.h"
#include "run/console_palette.h"

namespace fwu {

bool ProductionLog::Open(Platform& platform, Console& console,
                         const std::optional<std::u16string>& log_option) {
  std::optional<std::u16string> path = log_option;
  if (!path) path = platform.GetEnvironment(u"FWUPDATER_LOG");
  if (!path || path->empty()) return true;
  path_ = *path;
  std::string problem;
  file_ = platform.OpenForAppend(path_, &problem);
  if (file_ != nullptr) return true;
  console.WriteError("fwupdater: cannot open the production log " + Utf8FromUtf16(path_) + ": " +
                         problem + "; nothing was done to any device\n",
                     palette::kSummaryFailure);
  return false;
}

bool ProductionLog::Append(Console& console, const ProductionRecord& record) {
  if (file_ == nullptr) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  std::string problem;
  if (file_->Append(ProductionRecordLine(record), &problem)) return true;
  failed_ = true;
  console.WriteError("fwupdater: the production record could not be written to " +
                         Utf8FromUtf16(path_) + ": " + problem + "\n",
                     palette::kSummaryFailure);
  return false;
}

void RecordWriter::OnVerdict(const DeviceSlot&, const DeviceOutcome& outcome) {
  log_.Append(console_, MakeProductionRecord(settings_, outcome));
}

void PrintWarnings(Console& console, const std::vector<std::string>& warnings) {
  for (const std::string& warning : warnings) {
    console.WriteError("fwupdater: warning: " + warning + "\n", palette::kWarningLine);
  }
}

void ClosingSummary::OnVerdict(const DeviceSlot&, const DeviceOutcome& outcome) {
  PrintWarnings(console_, run_warnings_);
  PrintWarnings(console_, outcome.warnings);
  console_.WriteError(
      "fwupdater: " + SummaryText(outcome, settings_.image_name) + "\n",
      Succeeded(outcome.stage) ? palette::kSummarySuccess : palette::kSummaryFailure);
}

}  // namespace fwu
