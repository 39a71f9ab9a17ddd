#include "run/production_log.h"

#include "platform/text.h"
#include "run/console_palette.h"
#include "run/exit_status.h"
#include "run/stages.h"
#include "run/summary.h"
#include "run/warnings.h"

namespace fwu {

bool ProductionLog::Open(Platform& platform, Console& console,
                         const std::optional<std::u16string>& log_option) {
  std::optional<std::u16string> path = log_option;
  if (!path) path = platform.GetEnvironment(u"FWUPDATER_LOG");
  if (!path || path->empty()) return true;
  platform_ = &platform;
  path_ = *path;
  // A file that holds something else (a settings file, an image named by mistake) would
  // be damaged by a record; a log starts with the '{' of its first record. A pipe is
  // never read here, and a FIFO is no regular file to read.
  const bool existed = platform.PathExists(path_);
  if (existed && platform.FileIdentity(path_)) {
    if (const std::unique_ptr<ReadableFile> readable = platform.OpenForRead(path_)) {
      char first = '{';
      if (readable->Read(&first, 1) == 1 && first != '{') {
        console.WriteError("fwupdater: the production log " + Utf8FromUtf16(path_) +
                               " does not start with '{' as a log does, so it is surely "
                               "another file and is not written to; nothing was done to any "
                               "device\n",
                           palette::kSummaryFailure);
        failure_status_ = kExitUsage;
        return false;
      }
    }
  }
  std::string problem;
  file_ = platform.OpenForAppend(path_, &problem);
  if (file_ != nullptr) {
    created_ = !existed;
    return true;
  }
  // The whole path: a relative one says nothing about where the run looked.
  console.WriteError("fwupdater: cannot open the production log " +
                         Utf8FromUtf16(platform.FullPath(path_)) + ": " + problem +
                         "; nothing was done to any device\n",
                     palette::kSummaryFailure);
  return false;
}

bool ProductionLog::IsFile(Platform& platform, std::u16string_view path) const {
  if (file_ == nullptr) return false;
  const std::optional<std::string> log = platform.FileIdentity(path_);
  return log && log == platform.FileIdentity(path);
}

void ProductionLog::Abandon(Platform& platform) {
  if (file_ == nullptr) return;
  file_.reset();
  // Only while it is still empty: a record another run appended meanwhile stays. The file
  // is closed again before it is deleted (Windows deletes no file that is open).
  bool empty = false;
  if (created_) {
    const std::unique_ptr<ReadableFile> readable = platform.OpenForRead(path_);
    empty = readable != nullptr && readable->Size() == 0;
  }
  if (empty) platform.RemoveFile(path_);
  created_ = false;
}

bool ProductionLog::Append(Console& console, const ProductionRecord& record) {
  if (file_ == nullptr) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  std::string problem;
  if (!FollowPath(&problem)) {
    failed_ = true;
    console.WriteError("fwupdater: the production log " + Utf8FromUtf16(path_) +
                           " was moved or deleted and cannot be opened anew: " + problem +
                           "; the production record was not written\n",
                       palette::kSummaryFailure);
    return false;
  }
  if (file_->Append(ProductionRecordLine(record), &problem)) return true;
  failed_ = true;
  console.WriteError("fwupdater: the production record could not be written to " +
                         Utf8FromUtf16(path_) + ": " + problem + "\n",
                     palette::kSummaryFailure);
  return false;
}

bool ProductionLog::FollowPath(std::string* problem) {
  // A pipe or a FIFO has no identity to follow; a regular file is looked up by its name
  // before each record, so that a log rotated by moving it away goes on in a new file.
  const std::optional<std::string> open = file_->Identity();
  if (!open || platform_->FileIdentity(path_) == open) return true;
  std::unique_ptr<AppendFile> fresh = platform_->OpenForAppend(path_, problem);
  if (fresh == nullptr) return false;
  file_ = std::move(fresh);
  return true;
}

void RecordWriter::OnWriting(const DeviceSlot&, const DeviceOutcome& so_far) {
  log_.Append(console_, MakeStartedRecord(settings_, so_far));
}

void RecordWriter::OnVerdict(const DeviceSlot&, const DeviceOutcome& outcome) {
  if (skip_busy_ && outcome.stage == UpdateStage::kBusy) return;
  log_.Append(console_, MakeProductionRecord(settings_, outcome));
}

void VerdictLine::OnVerdict(const DeviceSlot& slot, const DeviceOutcome& outcome) {
  const std::string line = Format("fwupdater: [%d] ", slot.number) + VerdictText(outcome);
  if (Succeeded(outcome.stage)) {
    console_.WriteError(line + " " + SecondsText(outcome.duration_ms) + "\n",
                        palette::kSummarySuccess);
  } else {
    console_.WriteError(line + "\n", palette::kSummaryFailure);
  }
}

bool LogIsAnInput(Platform& platform, Console& console, ProductionLog& log,
                  const ConfigState& config, const TextSettings& texts) {
  const struct {
    const char* what;
    std::u16string name;
  } inputs[] = {
      {"the settings file", u"DefaultCIS.ini"},
      {"the settings file",
       config.read_ini_file == 1 ? std::u16string(u"KALMORECIS.ini") : texts.settings_file_name},
      {"the image", ImageFileName(config, texts)},
  };
  for (const auto& input : inputs) {
    if (input.name.empty()) continue;
    const std::u16string path = config.exe_drive + config.exe_dir + input.name;
    if (!log.IsFile(platform, path)) continue;
    console.WriteError("fwupdater: the production log " + Utf8FromUtf16(log.path()) + " is " +
                           input.what + " " + Utf8FromUtf16(input.name) +
                           " of this run, so it is not written to; nothing was done to any "
                           "device\n",
                       0);
    log.Abandon(platform);
    return true;
  }
  return false;
}

void ClosingSummary::OnVerdict(const DeviceSlot&, const DeviceOutcome& outcome) {
  PrintWarnings(console_, run_warnings_);
  PrintWarnings(console_, outcome.warnings);
  console_.WriteError(
      "fwupdater: " + SummaryText(outcome, settings_.image_name) + "\n",
      Succeeded(outcome.stage) ? palette::kSummarySuccess : palette::kSummaryFailure);
}

}  // namespace fwu
