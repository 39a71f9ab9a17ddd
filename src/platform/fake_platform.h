// An in-memory Platform and Console for unit tests: records console text (with colour changes
// marked), traces, sleeps and key prompts, and serves a scripted clock, UUIDs, executable folder,
// environment and files. Nothing here touches the real system or sleeps.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/platform.h"

namespace fwu {

class FakePlatform : public Platform, public Console {
 public:
  // ---- What the code under test did ----
  // Console text in program order: narrow text as is, wide text as UTF-8, and each colour
  // change as "<color N>" (N decimal).
  std::string console;
  std::vector<std::u16string> traces;
  std::vector<uint32_t> sleeps;  // every SleepMs argument, in order
  int key_prompts = 0;
  // Standard error in program order, each coloured write as "<error color N>" + text.
  std::string errors;
  // Files opened for appending: path -> everything appended; each Append is one entry of
  // `appends` as well, to check that a record was written in one piece.
  std::map<std::u16string, std::string> appended;
  std::vector<std::string> appends;

  // ---- What it is served ----
  bool initialize_result = true;
  ExecutableLocation location{u"", u"/exe/"};
  // path -> contents; a file exists when listed (a log only appended to can be read too)
  std::map<std::u16string, std::string> files;
  std::set<std::u16string> folders;     // folders that exist
  std::set<std::u16string> unreadable;  // listed files that cannot be opened
  // Listed files whose Size() reports this many bytes while reading yields only their
  // contents: a file cut short while it is read.
  std::map<std::u16string, uint64_t> claimed_sizes;
  std::map<std::u16string, std::u16string> environment;
  ClockTime time{2026, 12, 20, 9, 30, 15, 123};      // what Now() returns
  ClockTime utc_time{2026, 12, 20, 8, 30, 15, 123};  // what UtcNow() returns
  uint64_t monotonic_ms = 5000;                      // MonotonicMs(); every SleepMs advances it
  std::string host_name = "station-1";
  bool error_is_terminal = false;
  bool output_fails = false;  // writes to standard output fail: nothing lands, OutputFailed()
  int error_columns = 0;      // what ErrorColumns() returns
  int error_rows = 0;         // what ErrorRows() returns
  // Every ShowStatus, in order: the lines' texts joined with '\n' ("" clears).
  std::vector<std::string> status_shows;
  std::set<std::u16string> unappendable;           // paths OpenForAppend refuses
  bool append_fails = false;                       // every Append fails
  std::set<std::string> locked_devices;            // device paths whose lock another process holds
  std::map<std::string, std::string> device_keys;  // DeviceKey of a path, where not the path
  // Every RunCommand: its line, and its added environment as NAME=VALUE lines.
  struct RunCommandCall {
    std::u16string line;
    std::vector<std::pair<std::u16string, std::u16string>> environment;
    uint32_t timeout_ms = 0;
  };
  std::vector<RunCommandCall> commands;
  CommandOutcome command_outcome{true, false, 0, ""};
  std::vector<InterruptMode> interrupt_modes;  // every SetInterruptMode, in order
  bool interrupted = false;                    // what Interrupted() returns
  bool closing = false;                        // what Closing() returns
  // Called at every SleepMs, after the clock moved: lets a test interrupt mid-run.
  std::function<void()> on_sleep;
  std::deque<Uuid> uuids;  // served in order; when empty, a fresh distinct version 4 UUID
  // The machine's last serial stamp, as IssueStamp keeps it (under a lock of its own, for
  // workers on several threads); a stamp_error that is not empty makes IssueStamp fail with
  // it, as a lock that cannot be had does. A refused record names FWUPDATER_STAMP_FILE of
  // `environment` as its file.
  std::string last_stamp;
  std::string stamp_error;
  bool owns_console_window = false;  // what OwnsConsoleWindow() returns
  // FileIdentity of a listed file, folder or appended log is its path, or the text given
  // here (give two paths one text to make them one file).
  std::map<std::u16string, std::string> identities;
  std::vector<std::u16string> removed;  // every path RemoveFile deleted, in order
  // A file deleted (RemoveFile) or moved away (RenameFile) takes its identity with it: a
  // file made at its path later has another.

  // Moves the listed or appended file at `from` to `to`, as a rename does: an AppendFile
  // open on it goes on appending to it there, and a file made at `from` afterwards is
  // another file (another FileIdentity). Nothing happens when nothing is at `from`.
  void RenameFile(std::u16string_view from, std::u16string_view to);

  // Traces as UTF-8 lines, each followed by '\n'.
  std::string TraceText() const;
  // Adds a file beside the executable (location.drive + location.directory + name).
  void AddExeFile(std::u16string_view name, std::string contents);

  bool InitializeApplication() override;
  void WriteNarrow(std::string_view text) override;
  void WriteWide(std::u16string_view text) override;
  void SetConsoleColor(uint16_t attribute) override;
  bool OutputFailed() override;
  void Trace(std::u16string_view text) override;
  ExecutableLocation ExecutableFolder() override;
  bool PathExists(std::u16string_view path) override;
  std::unique_ptr<ReadableFile> OpenForRead(std::u16string_view path) override;
  size_t GetProfileString(std::u16string_view path, std::u16string_view section,
                          std::u16string_view key, std::u16string_view default_text,
                          char16_t* buffer, size_t capacity) override;
  std::string ToAnsiCodePage(std::u16string_view text) override;
  std::optional<std::u16string> GetEnvironment(std::u16string_view name) override;
  ClockTime Now() override;
  Uuid NewUuid() override;
  void SleepMs(uint32_t milliseconds) override;
  void WaitForKey() override;
  void WriteError(std::string_view text, uint16_t attribute) override;
  bool ErrorIsTerminal() override;
  int ErrorColumns() override;
  int ErrorRows() override { return error_rows; }
  void ShowStatus(const std::vector<StatusLine>& lines) override;
  std::unique_ptr<AppendFile> OpenForAppend(std::u16string_view path, std::string* error) override;
  ClockTime UtcNow() override;
  uint64_t MonotonicMs() override;
  std::string HostName() override;
  std::unique_ptr<DeviceLock> LockDevice(std::string_view device_path, std::string* error) override;
  void SetInterruptMode(InterruptMode mode) override;
  bool Interrupted() override;
  // Records the command and its environment in `commands`; answers `command_outcome`.
  CommandOutcome RunCommand(
      std::u16string_view command_line,
      const std::vector<std::pair<std::u16string, std::u16string>>& environment,
      uint32_t timeout_ms) override;
  // The path itself, or the key `device_keys` gives it.
  std::string DeviceKey(std::string_view device_path) override;
  bool Closing() override;
  bool IssueStamp(const StampRule& next, std::string* issued, std::string* error) override;
  bool OwnsConsoleWindow() override;
  std::optional<std::string> FileIdentity(std::u16string_view path) override;
  bool RemoveFile(std::u16string_view path) override;

 private:
  // Gives the path an identity no file had before, for the next file made there.
  void RenewIdentity(const std::u16string& path);

  uint32_t next_uuid_ = 1;
  uint32_t renewed_identities_ = 0;
  bool output_failed_ = false;
};

}  // namespace fwu
