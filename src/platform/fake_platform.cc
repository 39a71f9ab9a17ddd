/*
 * Answers the platform's calls from maps, sets and flags in memory, and records what it is asked
 * to do (console text, traces, sleeps, commands) for tests to read. Files to read are in `files`
 * and logs opened for appending in `appended`; OpenForRead looks in the first before the second. A
 * file's identity is kept apart from its path, so that an open append file follows its log through
 * RenameFile and loses it through RemoveFile.
 */
#include "platform/fake_platform.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/ini_profile.h"
#include "platform/text.h"

namespace fwu {
namespace {

// Holds its own copy of the contents, so later changes to the fake's maps do not reach an open
// file. The size it reports is given separately and does not limit Read.
class MemoryFile : public ReadableFile {
 public:
  MemoryFile(std::string contents, uint64_t size) : contents_(std::move(contents)), size_(size) {}
  uint64_t Size() override { return size_; }
  // An offset past the end is accepted too; Read then returns 0.
  bool Seek(uint64_t offset) override {
    position_ = offset;
    return true;
  }
  size_t Read(void* buffer, size_t length) override {
    if (position_ >= contents_.size()) return 0;
    // Short at the end: with 10 bytes held and the position at 8, a request for 4 gives 2.
    size_t n = std::min<uint64_t>(length, contents_.size() - position_);
    std::memcpy(buffer, contents_.data() + position_, n);
    position_ += n;
    return n;
  }

 private:
  std::string contents_;
  uint64_t size_;
  uint64_t position_ = 0;
};

// Appends to the file it was opened on, wherever that was moved since; the bytes for a file
// deleted meanwhile go nowhere (but to `appends`).
class MemoryAppendFile : public AppendFile {
 public:
  MemoryAppendFile(FakePlatform& platform, std::u16string path)
      : platform_(platform), path_(std::move(path)), identity_(platform.FileIdentity(path_)) {}
  bool Append(std::string_view bytes, std::string* error) override {
    if (platform_.append_fails) {
      *error = "No space left on device";
      return false;
    }
    if (const std::optional<std::u16string> at = WhereNow()) platform_.appended[*at] += bytes;
    platform_.appends.emplace_back(bytes);
    return true;
  }
  std::optional<std::string> Identity() override { return identity_; }

 private:
  // The path as opened is tried first, then every log is searched for the identity taken at
  // opening. After a.log is renamed to b.log, a.log has no identity, or a renewed one if it was
  // created again, so the search finds b.log.
  std::optional<std::u16string> WhereNow() {
    if (platform_.FileIdentity(path_) == identity_) return path_;
    for (const auto& [path, contents] : platform_.appended) {
      if (platform_.FileIdentity(path) == identity_) return path;
    }
    return std::nullopt;
  }

  // Held by reference: the fake must outlive the files it opened.
  FakePlatform& platform_;
  std::u16string path_;
  // Initialised from path_, which must therefore stay declared before it.
  std::optional<std::string> identity_;
};

// Held in the fake's set while it lives.
class FakeDeviceLock : public DeviceLock {
 public:
  FakeDeviceLock(std::set<std::string>& held, std::string path)
      : held_(held), path_(std::move(path)) {
    held_.insert(path_);
  }
  ~FakeDeviceLock() override { held_.erase(path_); }

 private:
  std::set<std::string>& held_;
  std::string path_;
};

}  // namespace

std::string FakePlatform::TraceText() const {
  std::string out;
  for (const auto& line : traces) out += Utf8FromUtf16(line) + "\n";
  return out;
}

// The parts are joined with nothing between them, so `location` must bring its own separators, and
// must be set before the call: changing it later does not move the file.
void FakePlatform::AddExeFile(std::u16string_view name, std::string contents) {
  files[location.drive + location.directory + std::u16string(name)] = std::move(contents);
}

bool FakePlatform::InitializeApplication() {
  return initialize_result;
}

void FakePlatform::WriteNarrow(std::string_view text) {
  // The text is dropped and the failure remembered: OutputFailed still answers true after
  // output_fails is cleared.
  if (output_fails) {
    output_failed_ = true;
    return;
  }
  console += text;
}

void FakePlatform::WriteWide(std::u16string_view text) {
  if (output_fails) {
    output_failed_ = true;
    return;
  }
  console += Utf8FromUtf16(text);
}

bool FakePlatform::OutputFailed() {
  return output_failed_;
}

void FakePlatform::SetConsoleColor(uint16_t attribute) {
  // Written into the console text itself, so that a test sees where between the writes the colour
  // changed.
  console += "<color " + std::to_string(attribute) + ">";
}

void FakePlatform::Trace(std::u16string_view text) {
  traces.emplace_back(text);
}

ExecutableLocation FakePlatform::ExecutableFolder() {
  return location;
}

bool FakePlatform::PathExists(std::u16string_view path) {
  std::u16string key(path);
  return files.count(key) != 0 || folders.count(key) != 0;
}

std::unique_ptr<ReadableFile> FakePlatform::OpenForRead(std::u16string_view path) {
  std::u16string key(path);
  // Checked first, so that a file present in `files` can still fail to open.
  if (unreadable.count(key) != 0) return nullptr;
  auto it = files.find(key);
  if (it == files.end()) {
    // A log this fake created reads as what was appended to it.
    const auto log = appended.find(key);
    if (log == appended.end()) return nullptr;
    return std::make_unique<MemoryFile>(log->second, log->second.size());
  }
  // A claimed size changes only what Size reports: with 3 bytes held and 100 claimed, reading
  // still ends after 3.
  auto claimed = claimed_sizes.find(key);
  const uint64_t size = claimed != claimed_sizes.end() ? claimed->second : it->second.size();
  return std::make_unique<MemoryFile>(it->second, size);
}

size_t FakePlatform::GetProfileString(std::u16string_view path, std::u16string_view section,
                                      std::u16string_view key, std::u16string_view default_text,
                                      char16_t* buffer, size_t capacity) {
  std::optional<std::u16string> value;
  auto it = files.find(std::u16string(path));
  // A missing or unreadable file leaves `value` empty instead of failing the call;
  // CopyProfileResult gets that and the default text.
  if (it != files.end() && unreadable.count(it->first) == 0) {
    value = FindProfileValue(it->second, section, key);
  }
  return CopyProfileResult(value, default_text, buffer, capacity);
}

std::string FakePlatform::ToAnsiCodePage(std::u16string_view text) {
  return Windows1252FromUtf16(text);
}

std::optional<std::u16string> FakePlatform::GetEnvironment(std::u16string_view name) {
  auto it = environment.find(std::u16string(name));
  if (it == environment.end()) return std::nullopt;
  return it->second;
}

ClockTime FakePlatform::Now() {
  return time;
}

// Queued uuids go first, in order. After them come numbered ones, the same in each run: with the
// counter at 1, data1 is 0x10000001. Only data1 carries the whole counter; the last byte is 0
// again at 256.
Uuid FakePlatform::NewUuid() {
  if (!uuids.empty()) {
    Uuid next = uuids.front();
    uuids.pop_front();
    return next;
  }
  Uuid u;
  u.data1 = 0x10000000u + next_uuid_;
  u.data2 = static_cast<uint16_t>(next_uuid_);
  u.data3 = 0x4000;   // version 4
  u.data4[0] = 0x80;  // RFC 4122 variant
  u.data4[7] = static_cast<uint8_t>(next_uuid_);
  ++next_uuid_;
  return u;
}

void FakePlatform::SleepMs(uint32_t milliseconds) {
  sleeps.push_back(milliseconds);
  // No real time passes. The clock moves before on_sleep runs, so the callback sees the time after
  // the sleep: 1000 and a sleep of 250 give 1250. `time` and `utc_time` stay as they are.
  monotonic_ms += milliseconds;
  if (on_sleep) on_sleep();
}

void FakePlatform::WaitForKey() {
  ++key_prompts;
  console += "<key prompt>";
}

void FakePlatform::WriteError(std::string_view text, uint16_t attribute) {
  if (attribute != 0) errors += "<error color " + std::to_string(attribute) + ">";
  errors += text;
}

bool FakePlatform::ErrorIsTerminal() {
  return error_is_terminal;
}

int FakePlatform::ErrorColumns() {
  return error_columns;
}

void FakePlatform::ShowStatus(const std::vector<StatusLine>& lines) {
  std::string shown;
  for (const StatusLine& line : lines) shown += (shown.empty() ? "" : "\n") + line.text;
  // An empty list is recorded as an empty string, so that clearing the area shows in the sequence
  // too. Attributes are not recorded.
  status_shows.push_back(shown);
}

std::unique_ptr<AppendFile> FakePlatform::OpenForAppend(std::u16string_view path,
                                                        std::string* error) {
  std::u16string key(path);
  if (unappendable.count(key) != 0) {
    *error = "Permission denied";
    return nullptr;
  }
  // Must come before the file is made: its constructor asks FileIdentity, which has no answer for
  // a path held nowhere.
  appended[key];  // created when missing
  return std::make_unique<MemoryAppendFile>(*this, key);
}

ClockTime FakePlatform::UtcNow() {
  return utc_time;
}

uint64_t FakePlatform::MonotonicMs() {
  return monotonic_ms;
}

std::string FakePlatform::HostName() {
  return host_name;
}

std::unique_ptr<DeviceLock> FakePlatform::LockDevice(std::string_view device_path,
                                                     std::string* error) {
  std::string key(device_path);
  // Cleared first, so a device already held gives null with no reason in `error`.
  error->clear();
  if (locked_devices.count(key) != 0) return nullptr;
  return std::make_unique<FakeDeviceLock>(locked_devices, key);
}

void FakePlatform::SetInterruptMode(InterruptMode mode) {
  interrupt_modes.push_back(mode);
}

std::string FakePlatform::DeviceKey(std::string_view device_path) {
  const auto it = device_keys.find(std::string(device_path));
  return it != device_keys.end() ? it->second : std::string(device_path);
}

CommandOutcome FakePlatform::RunCommand(
    std::u16string_view command_line,
    const std::vector<std::pair<std::u16string, std::u16string>>& environment,
    uint32_t timeout_ms) {
  // Nothing is started: the request is recorded and the prepared outcome returned, whatever the
  // command or the timeout.
  commands.push_back({std::u16string(command_line), environment, timeout_ms});
  return command_outcome;
}

bool FakePlatform::Interrupted() {
  return interrupted;
}

bool FakePlatform::Closing() {
  return closing;
}

bool FakePlatform::IssueStamp(const StampRule& next, std::string* issued, std::string* error) {
  // One lock for every fake: tests copy and assign fakes, which a member mutex would forbid.
  static std::mutex stamp_mutex;
  // Held from reading last_stamp until the new one is stored, so that concurrent calls build on
  // each other's stamps. `next` runs under it and must not call IssueStamp, even on another fake:
  // the mutex is not recursive.
  std::lock_guard<std::mutex> guard(stamp_mutex);
  if (!stamp_error.empty()) {
    *error = stamp_error;
    return false;
  }
  std::string refusal;
  std::string stamp = next(last_stamp, &refusal);
  // A rule refuses by filling `refusal`; the stamp it returned is then dropped and last_stamp
  // stays, so the next call starts from the same one.
  if (!refusal.empty()) {
    const std::optional<std::u16string> file = GetEnvironment(u"FWUPDATER_STAMP_FILE");
    *error = "the last serial stamp in " + (file ? Utf8FromUtf16(*file) : "the fake's record") +
             " is refused: " + refusal;
    return false;
  }
  last_stamp = std::move(stamp);
  *issued = last_stamp;
  return true;
}

bool FakePlatform::OwnsConsoleWindow() {
  return owns_console_window;
}

std::optional<std::string> FakePlatform::FileIdentity(std::u16string_view path) {
  const std::u16string key(path);
  // Decided by the maps alone: an entry in `identities` may remain for a path that is gone.
  if (files.count(key) == 0 && folders.count(key) == 0 && appended.count(key) == 0) {
    return std::nullopt;
  }
  const auto named = identities.find(key);
  return named != identities.end() ? named->second : Utf8FromUtf16(key);
}

bool FakePlatform::RemoveFile(std::u16string_view path) {
  const std::u16string key(path);
  // A sum and not ||, which would skip the second erase once the first had removed something.
  const bool there = files.erase(key) + appended.erase(key) > 0;
  if (there) {
    removed.push_back(key);
    // A file created here later is then a different one, and a log still open from before does not
    // write into it.
    RenewIdentity(key);
  }
  return there;
}

void FakePlatform::RenameFile(std::u16string_view from, std::u16string_view to) {
  const std::u16string old_path(from);
  const std::u16string new_path(to);
  // Read before anything moves, since the old path has no identity afterwards. A missing source
  // makes the call do nothing.
  const std::optional<std::string> identity = FileIdentity(old_path);
  if (!identity) return;
  if (const auto it = files.find(old_path); it != files.end()) {
    files[new_path] = std::move(it->second);
    files.erase(it);
  }
  if (const auto it = appended.find(old_path); it != appended.end()) {
    appended[new_path] = std::move(it->second);
    appended.erase(it);
  }
  // The identity goes with the contents and replaces the destination's own.
  identities[new_path] = *identity;
  RenewIdentity(old_path);
}

void FakePlatform::RenewIdentity(const std::u16string& path) {
  // One counter serves all paths, so no number comes twice: a.log may become "a.log #1" and later
  // "a.log #3".
  identities[path] = Utf8FromUtf16(path) + " #" + std::to_string(++renewed_identities_);
}

}  // namespace fwu
