// The one interface between fwupdater and the operating system.
//
// Everything the program needs of the system (trace channel, files, clock, UUIDs, sleeping,
// the key prompt, INI profile lookup, environment, locks) is reached through `Platform`;
// the operator's console has an interface of its own (console.h).
// There are three implementations:
//   - platform_posix.cc   Linux and other POSIX systems;
//   - platform_windows.cc Win32 (the operators' build);
//   - fake_platform.h     an in-memory fake for unit tests: it records what is written and
//                         serves a scripted clock, UUIDs, executable path and files.
// No other file of the core includes a system header; the device binding is the one other
// place that does.
//
// Text conventions: wide text is UTF-16 (`std::u16string`) everywhere in the core and is
// converted only inside the implementations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fwu {

// A date and time of day as a clock shows it: the local time (Now) or UTC (UtcNow), as the
// call that gave it says.
struct ClockTime {
  int year = 0;
  int month = 0;         // 1-12
  int day = 0;           // 1-31
  int hour = 0;          // 0-23
  int minute = 0;        // 0-59
  int second = 0;        // 0-59
  int milliseconds = 0;  // 0-999
};

// A UUID in the field form Windows' UuidCreate returns; serialise it explicitly.
struct Uuid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};
};

// The folder of the running executable, split as the path formats "%s%sName" expect.
struct ExecutableLocation {
  std::u16string drive;      // "C:" on Windows; empty on POSIX
  std::u16string directory;  // with its trailing separator: "\\tools\\" or "/opt/fw/"
};

// A file opened for reading. Closed when destroyed.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // The file's size in bytes, as it is now.
  virtual uint64_t Size() = 0;
  // Moves the read position to `offset` from the start. False when that is impossible.
  virtual bool Seek(uint64_t offset) = 0;
  // Reads up to `length` bytes at the read position into `buffer` and advances the
  // position. Returns the number of bytes read: fewer than `length` only at the end of
  // the file or on a read error.
  virtual size_t Read(void* buffer, size_t length) = 0;
};

// A file opened for appending records. Closed when destroyed.
class AppendFile {
 public:
  virtual ~AppendFile() = default;
  // Appends `bytes` with one write at the file's end (so that records of several processes
  // appending at once never interleave), then flushes them to the disk. A file whose last
  // byte is not '\n' gets one first, in the same write. False, with the system's reason in
  // `error`, when the write or the flush fails (a full disk, a file-size limit: POSIX
  // ignores SIGXFSZ); the file is then cut back to its length before the call, and where
  // even that fails the next Append starts on a new line (append_record.h). Our processes
  // appending to one file take turns for that look, write and cut (POSIX flock, Windows
  // LockFileEx on one byte far past the end), so that a cut never takes another's record.
  virtual bool Append(std::string_view bytes, std::string* error) = 0;
  // The open file's identity, in the form FileIdentity gives for a path that names it (POSIX:
  // fstat's device and inode; Windows: the handle's volume serial number and file index),
  // so that a caller can tell whether its path still names this file or the file was moved,
  // deleted or replaced meanwhile. Nullopt for what has none (a pipe, a FIFO) or when it
  // cannot be asked.
  virtual std::optional<std::string> Identity() = 0;
};

// What became of a command that RunCommand was to run.
struct CommandOutcome {
  bool started = false;    // false: it could not be started, `error` says why
  bool timed_out = false;  // it ran past its time and was ended
  int exit_code = 0;       // when it ended of itself (POSIX: 128 + N when signal N ended it)
  std::string error;
};

// A lock of this program's own on one device, held until destroyed; destroy it on the
// thread that took it.
class DeviceLock {
 public:
  virtual ~DeviceLock() = default;
};

// What an interruption (Ctrl+C, Ctrl+Break, a closed console window, SIGINT, SIGTERM,
// SIGHUP) does, as the run sets it.
enum class InterruptMode {
  kEndProcess,  // the system's own course: the process ends
  kNote,        // noted for the run to act on (Interrupted()), the process goes on
  kHold,        // noted as well, and the first one prints kHoldNotice to standard error at once
};

// What an interruption held in InterruptMode::kHold prints, once.
inline constexpr char kHoldNotice[] =
    "fwupdater: the device is being written; the update finishes first\n";

class Platform {
 public:
  virtual ~Platform() = default;

  // ---- Start-up ----

  // Prepares the process for console work (the step that takes the place of an
  // application framework's initialisation). Returns false when the program cannot run;
  // the caller then prints its fatal message and ends without the key prompt.
  virtual bool InitializeApplication() = 0;

  // ---- Trace channel ----

  // Sends one trace line (no trailing newline in `text`). Windows: OutputDebugStringW.
  // Both platforms: appended as one UTF-8 line to the file FWUPDATER_TRACE names, when
  // set. Never written to the console.
  virtual void Trace(std::u16string_view text) = 0;

  // ---- Files and paths ----

  // The running executable's folder (GetModuleFileNameW; /proc/self/exe).
  virtual ExecutableLocation ExecutableFolder() = 0;
  // True when a file or a folder exists at `path`.
  virtual bool PathExists(std::u16string_view path) = 0;
  // Opens an existing file for reading, allowing others to read it meanwhile. Null when
  // it cannot be opened (missing, a folder, no permission).
  virtual std::unique_ptr<ReadableFile> OpenForRead(std::u16string_view path) = 0;

  // Why the file at `path`, which exists, cannot be read whole, in a few words for a
  // console line ("it is a folder", the system's own reason); empty when it can be read.
  virtual std::u16string ReadProblem(std::u16string_view path) {
    return OpenForRead(path) != nullptr ? std::u16string() : std::u16string(u"it cannot be opened");
  }

  // `path` as a whole path, for a message that must say where a file is: a relative path
  // joined to the current folder (GetFullPathNameW; getcwd), an absolute one as it is. The
  // file need not exist. The default, for fakes, gives `path` unchanged.
  virtual std::u16string FullPath(std::u16string_view path) { return std::u16string(path); }

  // INI profile lookup, with the contract of GetPrivateProfileStringW: copies the value of
  // `key` in `section` of the file at `path` into `buffer` (capacity `capacity` units,
  // terminator included) and returns the units copied, terminator not counted. When the
  // file, section or key is missing it copies `default_text`. A value that does not fit is
  // cut to capacity - 1 units and the result is capacity - 1. Section and key names compare
  // without regard to ASCII case. Requires capacity >= 2.
  virtual size_t GetProfileString(std::u16string_view path, std::u16string_view section,
                                  std::u16string_view key, std::u16string_view default_text,
                                  char16_t* buffer, size_t capacity) = 0;

  // Converts UTF-16 text to the system's ANSI code page (Windows: CP_ACP; POSIX:
  // Windows-1252 with '?' for a character it lacks). No terminator is added.
  virtual std::string ToAnsiCodePage(std::u16string_view text) = 0;

  // The value of an environment variable; nullopt when it is not set.
  virtual std::optional<std::u16string> GetEnvironment(std::u16string_view name) = 0;

  // ---- Time, identity, waiting ----

  // The local time, to the millisecond.
  virtual ClockTime Now() = 0;
  // A new UUID: UuidCreate on Windows; an RFC 4122 version 4 UUID from the system's random
  // source on POSIX.
  virtual Uuid NewUuid() = 0;
  // Blocks for `milliseconds`.
  virtual void SleepMs(uint32_t milliseconds) = 0;
  // The closing key prompt. Flushes standard output first. Windows: system("pause").
  // POSIX: prints "Press any key to continue . . . ", waits for one key (raw mode on a
  // terminal, the terminal's mode restored afterwards, also on interruption), then ends
  // the line; returns at once at the end of input.
  // When standard output is no terminal (redirected to a file) but standard input is, the
  // prompt goes to standard output as always and is also shown where the key is typed, so
  // the wait never looks like a hang: Windows writes "Press any key to continue . . . " to
  // the console (CONOUT$), POSIX to the terminal of standard input (its ttyname; not
  // standard error, which may be redirected into the same file).
  virtual void WaitForKey() = 0;

  // ---- The production log ----

  // Opens `path` for appending, creating it when missing (O_APPEND; FILE_APPEND_DATA). It
  // never waits: a FIFO without a reader, or anything but a regular file or a FIFO, is
  // refused. Null, with the system's reason in `error`, when it cannot be opened.
  virtual std::unique_ptr<AppendFile> OpenForAppend(std::u16string_view path,
                                                    std::string* error) = 0;

  // ---- Clocks and the station's name ----

  // The current time in UTC, to the millisecond.
  virtual ClockTime UtcNow() = 0;
  // Milliseconds of a clock that never goes back, from an arbitrary start (for durations).
  virtual uint64_t MonotonicMs() = 0;
  // The machine's host name, UTF-8; empty when it has none.
  virtual std::string HostName() = 0;

  // ---- One updater per device ----

  // Takes this program's lock on the device at `device_path` (its bytes as the component
  // reports them) without waiting. The lock is named after a hash of the device's identity,
  // not its spelling, so that one device reached by two spellings has one lock, and
  // updaters of different devices never wait for each other:
  //   - POSIX: an exclusive flock on "fwupdater-device-<hash>.lock" in $TMPDIR (else /tmp),
  //     the path made real with realpath (".." and symbolic links resolved) where it names
  //     something; the file is made readable and writable by every user whatever the umask;
  //   - Windows: a named mutex in the Global\ namespace (shared by every session: remote
  //     desktop, services) that every account may open, named after the volume serial number
  //     and file index of what is there, else its final path in capitals, else (nothing
  //     there) its full path in capitals without final separators. Where the Global\ mutex
  //     cannot be had (an object of that name this account may not open) the lock is
  //     refused with that reason, never taken in Local\ where another session would not see
  //     it.
  // A second take of a held lock is refused in this process too, on any thread. Null when
  // another process (or another thread) holds it, with `error` empty, or when the lock
  // cannot be had at all, with the lock's name and the system's reason in `error`.
  virtual std::unique_ptr<DeviceLock> LockDevice(std::string_view device_path,
                                                 std::string* error) = 0;
  // What LockDevice names its lock after: the same text for two spellings of one device
  // (POSIX: the path made real where it names something; Windows: the volume serial number
  // and file index, else the final path in capitals, else the full path in capitals), so
  // that a list of devices can tell two spellings of one apart.
  virtual std::string DeviceKey(std::string_view device_path) = 0;

  // ---- Interruptions ----

  // Sets what an interruption does from now on (kEndProcess at start). Windows: a console
  // control handler; while kNote or kHold is in force, a closing console (its window
  // closed, a logoff, a shutdown) is held back as long as the system allows (about 5 s) or
  // until the mode becomes kEndProcess, so that the run can end its work and write its
  // records first.
  virtual void SetInterruptMode(InterruptMode mode) = 0;
  // True once an interruption was noted (kNote or kHold) in this process.
  virtual bool Interrupted() = 0;
  // True once the console is being closed while kNote or kHold is in force (Windows: a
  // closed console window, a logoff or a shutdown): the system ends the process within
  // seconds whatever it does, so work in flight must end now. Always false on POSIX,
  // where a hang-up is an interruption like any other and the process may finish.
  virtual bool Closing() = 0;

  // ---- Serial stamps unique on the machine ----

  // Issues the next serial stamp under one lock shared by every process of every user on
  // the machine: reads the last stamp recorded (empty when none is), calls
  // `next(last, &refusal)` for the new one, records it (written and flushed; a crash leaves
  // the old one or the new one) and releases the lock; the new stamp goes to `issued`. The
  // rule of the stamp is `next`'s. When `next` refuses the last stamp (sets `refusal`, a few
  // words: a record no stamp may follow), the record is left as it is and IssueStamp returns
  // false with "the last serial stamp in <file> is refused: <refusal>" in `error`. Where:
  //   - POSIX: an exclusive flock on /var/tmp/fwupdater-serial.stamp, which also holds the
  //     stamp (one line), created readable and writable by every user whatever the umask;
  //   - Windows: the named mutex Global\fwupdater-serial-stamp (every account may open it)
  //     and the file %ProgramData%\fwupdater\last-serial.txt, replaced whole. Where the
  //     Global\ mutex cannot be had the stamp is refused with that reason, never guarded by
  //     a Local\ one that another session would not see.
  // The environment variable FWUPDATER_STAMP_FILE, when set, names a record that several
  // computers may share (a file on a network folder): the lock is then a byte-range lock
  // on that whole file, one that file servers honour across computers (POSIX: an fcntl
  // record lock, of the open file description where the system has them, and the threads
  // of the process one at a time; Windows: LockFileEx on the file's handle, no mutex),
  // and the stamp is read and written back in place under it. Either line end is read, so
  // POSIX and Windows computers may share one record.
  // A lock that cannot be had within 10 s (polled, never an unbounded wait), or a record
  // that cannot be opened, read or written, returns false with the file and a clear reason
  // in `error`: a stamp is never issued unguarded. A shared record's calls are given up on
  // after about 10 s as well, however long a server that does not answer keeps them
  // (`the file did not answer within 10 s`); whenever they return, they write no more than
  // was handed over (a stamp recorded but never issued, never one issued twice).
  using StampRule = std::function<std::string(const std::string& last, std::string* refusal)>;
  virtual bool IssueStamp(const StampRule& next, std::string* issued, std::string* error) = 0;

  // ---- Commands of the line ----

  // Runs `command_line` with no shell in between and waits for it, at most `timeout_ms`; a
  // command still running then is ended, with what it started where the system allows.
  // POSIX: the line is split into words as a shell would, without any expansion
  // (command_words.h), the first word looked for on PATH; Windows: the line goes to
  // CreateProcessW as it is. Its environment is this process's with `environment` added (a
  // name given there replaces this process's value). Standard input is the null device;
  // standard output and standard error are this process's standard error, so that nothing
  // the command prints mixes with the run's console text. Safe from several threads.
  virtual CommandOutcome RunCommand(
      std::u16string_view command_line,
      const std::vector<std::pair<std::u16string, std::u16string>>& environment,
      uint32_t timeout_ms) = 0;

  // ---- The console window ----

  // True when this process alone has the console: Windows started it in a console window
  // of its own (from Explorer, a double click), which closes as soon as it ends. False on
  // POSIX, and on Windows when the console is shared (a prompt, a batch file) or absent.
  virtual bool OwnsConsoleWindow() = 0;

  // ---- Which file a path names ----

  // A text that is the same for two paths exactly when they name the same existing file
  // or folder, however each is spelled (links, case, relative parts): POSIX its device and
  // inode, Windows its volume serial number and file index. Nullopt when nothing is at
  // `path` or it cannot be asked (on Windows a named pipe is never opened for this).
  virtual std::optional<std::string> FileIdentity(std::u16string_view path) = 0;
  // Deletes the file at `path`. False when it cannot be deleted.
  virtual bool RemoveFile(std::u16string_view path) = 0;
};

// The platform the program runs on (POSIX or Windows, chosen at build time). Lives until
// the process ends.
Platform& SystemPlatform();

}  // namespace fwu
