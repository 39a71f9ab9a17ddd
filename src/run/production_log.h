// The production log of a run (FILE of --log, else FWUPDATER_LOG, else none), and the
// listener that appends each device's record to it at the device's verdict. Several
// stations may append to one shared file: each record is written with a single append and
// flushed (AppendFile::Append). A log moved away during a shift (rotated), deleted or
// replaced is followed by its name: the next record goes to a new file of that name.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/console.h"
#include "platform/platform.h"
#include "run/device_events.h"
#include "run/exit_status.h"
#include "run/production_record.h"
#include "run/run_settings.h"

namespace fwu {

class ProductionLog {
 public:
  // Opens the log the options or the environment name. False, after one line on standard
  // error, when one is named and cannot be opened (failure_status() kExitFailure), or is an
  // existing file that is not empty and does not start with '{', so is surely no
  // production log (kExitUsage): nothing is appended to it.
  bool Open(Platform& platform, Console& console, const std::optional<std::u16string>& log_option);
  bool is_open() const { return file_ != nullptr; }
  // The log's path as named; empty without a log.
  const std::u16string& path() const { return path_; }
  // The exit status of a failed Open.
  int failure_status() const { return failure_status_; }
  // Whether the open log is the file at `path`, however either is named (Platform::
  // FileIdentity); false without a log or with nothing at `path`.
  bool IsFile(Platform& platform, std::u16string_view path) const;
  // Closes the log without writing to it, for a run that is refused: the file the open
  // created, if it did, is deleted again, so that the run leaves nothing behind.
  void Abandon(Platform& platform);
  // Appends the record as one line. First, when the log's path no longer names the open
  // file (by identity: it was moved, deleted or replaced), the path is opened anew, created
  // when missing, so that the record lands in the file of the log's name. False, after one
  // line on `console`'s standard error, when that open or the write fails; true when there
  // is no log. Safe from several threads.
  bool Append(Console& console, const ProductionRecord& record);
  // Whether some record of this run could not be written.
  bool failed() const { return failed_.load(); }

 private:
  // Opens the log's path anew when it no longer names the open file. False, with the
  // reason in `problem`, when that open fails; the open file is kept then.
  bool FollowPath(std::string* problem);

  Platform* platform_ = nullptr;  // the one Open was given
  std::u16string path_;
  std::unique_ptr<AppendFile> file_;
  bool created_ = false;  // the open created the file
  int failure_status_ = kExitFailure;
  std::mutex mutex_;  // devices updated at once append one after the other
  std::atomic<bool> failed_{false};
};

// Appends each device's record at its verdict; diagnostics go to `console` (the device's).
class RecordWriter : public DeviceEvents {
 public:
  // `skip_busy`: no record of a device another updater holds (that updater writes one).
  RecordWriter(const RunSettings& settings, ProductionLog& log, Console& console,
               bool skip_busy = false)
      : settings_(settings), log_(log), console_(console), skip_busy_(skip_busy) {}
  // The started record of an update about to change its device.
  void OnWriting(const DeviceSlot& slot, const DeviceOutcome& so_far) override;
  void OnVerdict(const DeviceSlot& slot, const DeviceOutcome& outcome) override;

 private:
  const RunSettings& settings_;
  ProductionLog& log_;
  Console& console_;
  const bool skip_busy_;
};

// Prints each device's warnings (the run's `run_warnings` first) and its summary line on
// standard error at its verdict, coloured on a terminal.
class ClosingSummary : public DeviceEvents {
 public:
  ClosingSummary(const RunSettings& settings, Console& console,
                 std::vector<std::string> run_warnings = {})
      : settings_(settings), console_(console), run_warnings_(std::move(run_warnings)) {}
  void OnVerdict(const DeviceSlot& slot, const DeviceOutcome& outcome) override;

 private:
  const RunSettings& settings_;
  Console& console_;
  std::vector<std::string> run_warnings_;
};

// Closes each device's block of several with one "fwupdater: [N] PASS <serial> <seconds>"
// or "fwupdater: [N] FAIL <stage>" line, green or red.
class VerdictLine : public DeviceEvents {
 public:
  explicit VerdictLine(Console& console) : console_(console) {}
  void OnVerdict(const DeviceSlot& slot, const DeviceOutcome& outcome) override;

 private:
  Console& console_;
};

// True, after one line, when the log is one of the files the run is about to read: its
// record would be appended to a settings file or the image (exit 2, nothing touched), and
// the log is closed without a write (a log file its open created is deleted again).
// DefaultCIS.ini, the run mode's identity settings file and the image are compared by
// identity; `texts` holds the run mode's arguments as CopyRunModeArguments left them: a
// name the arguments did not give is empty, and no file is compared for it.
bool LogIsAnInput(Platform& platform, Console& console, ProductionLog& log,
                  const ConfigState& config, const TextSettings& texts);
// LogIsAnInput as LoadRunSettings asks it.
inline InputsRefusal RefuseLogAsInput(Platform& platform, Console& console, ProductionLog& log) {
  return [&platform, &console, &log](const ConfigState& config, const TextSettings& texts) {
    return LogIsAnInput(platform, console, log, config, texts);
  };
}

}  // namespace fwu
