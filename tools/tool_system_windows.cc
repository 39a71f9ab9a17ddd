// fwtool's system layer on Windows: wide-character file calls with FormatMessage's text for
// the error, the replacing MoveFileExW, WriteConsoleW for a console.
#include "platform/windows_headers.h"

#include <algorithm>
#include <string>

#include "fwtool.h"
#include "platform/text.h"
#include "report.h"
#include "tool_files.h"
#include "tool_system.h"

namespace fwu::tool {

namespace fs = std::filesystem;

namespace {

// Reason copies wchar_t units into a char16_t string one for one, and WriteStandardText hands
// char16_t units to WriteConsoleW; both rely on equal sizes.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

// The longest piece one ReadFile or WriteFile call takes (the calls count in 32 bits).
constexpr size_t kMaxCall = 1u << 24;

std::string Reason(DWORD error) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the call stores a pointer to its own buffer through the cast argument,
  // and LocalFree must release it. IGNORE_INSERTS leaves placeholders such as %1 alone, as no
  // arguments are passed for them.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::u16string reason;
  if (length > 0 && text != nullptr) reason.assign(text, text + length);
  if (text != nullptr) LocalFree(text);
  // System messages usually end in a full stop and a line break, which would spoil a one-line
  // report: "Access is denied.\r\n" becomes "Access is denied".
  while (!reason.empty() && (reason.back() == u'\r' || reason.back() == u'\n' ||
                             reason.back() == u' ' || reason.back() == u'.')) {
    reason.pop_back();
  }
  if (reason.empty()) return Format("error %lu", static_cast<unsigned long>(error));
  return Utf8FromUtf16(reason);
}

[[noreturn]] void Fail(const fs::path& path, const char* what, DWORD error) {
  throw ToolError(kExitBadFile, DisplayPath(path) + ": " + what + ": " + Reason(error));
}

// The second code means that a folder on the way to the file does not exist; both count as a
// missing file.
bool IsMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

class WindowsInput : public InputFile {
 public:
  WindowsInput(HANDLE file, uint64_t size, fs::path path)
      : file_(file), size_(size), path_(std::move(path)) {}
  ~WindowsInput() override { CloseHandle(file_); }

  uint64_t size() const override { return size_; }

  // Read keeps a position of its own and reads at it: a read at an offset moves the
  // handle's file pointer, so that pointer means nothing here.
  size_t Read(uint8_t* buffer, size_t length) override {
    const size_t got = ReadAt(position_, buffer, length);
    position_ += got;
    return got;
  }

  // ReadFile with the offset in an OVERLAPPED on a handle opened for synchronous reads:
  // the system may take calls from several threads one at a time, but each reads at its
  // own offset. At or past the end it fails with ERROR_HANDLE_EOF.
  size_t ReadAt(uint64_t offset, uint8_t* buffer, size_t length) const override {
    size_t done = 0;
    while (done < length) {
      const uint64_t at = offset + done;
      OVERLAPPED where = {};
      where.Offset = static_cast<DWORD>(at);
      where.OffsetHigh = static_cast<DWORD>(at >> 32);
      const DWORD want = static_cast<DWORD>(std::min(length - done, kMaxCall));
      DWORD got = 0;
      if (!ReadFile(file_, buffer + done, want, &got, &where)) {
        const DWORD error = GetLastError();
        if (error == ERROR_HANDLE_EOF) break;
        Fail(path_, "cannot be read", error);
      }
      if (got == 0) break;
      done += got;
    }
    return done;
  }

 private:
  HANDLE file_;
  uint64_t size_;
  fs::path path_;
  uint64_t position_ = 0;
};

class WindowsOutput : public OutputFile {
 public:
  WindowsOutput(HANDLE file, fs::path path) : file_(file), path_(std::move(path)) {}
  // The handle is closed first because Create opened it without sharing, and the deletion would be
  // refused while it is open.
  ~WindowsOutput() override {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    if (!committed_) DeleteFileW(path_.c_str());
  }

  void Write(const uint8_t* data, size_t length) override {
    while (length > 0) {
      const DWORD want = static_cast<DWORD>(std::min(length, kMaxCall));
      DWORD put = 0;
      if (!WriteFile(file_, data, want, &put, nullptr)) {
        Fail(path_, "cannot be written", GetLastError());
      }
      data += put;
      length -= put;
    }
  }

  void Commit() override {
    HANDLE file = file_;
    // Cleared before the close, so that a failure thrown from here does not make the destructor
    // close the handle twice; the uncommitted file is then still deleted.
    file_ = INVALID_HANDLE_VALUE;
    if (!CloseHandle(file)) Fail(path_, "cannot be written", GetLastError());
    committed_ = true;
  }

 private:
  HANDLE file_;
  fs::path path_;
  bool committed_ = false;
};

}  // namespace

PathKind KindOf(const fs::path& path) {
  // The name itself: a reparse point (symbolic link, junction) is not followed, and a
  // folder opens only with backup semantics. Devices (NUL, COM1) and pipes are not disk
  // files.
  HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (IsMissing(error)) return PathKind::kMissing;
    Fail(path, "cannot be examined", error);
  }
  // Stays kOther when the handle is not a disk file, its information cannot be had, or it is a
  // reparse point.
  PathKind kind = PathKind::kOther;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::kFolder
                                                              : PathKind::kRegularFile;
  }
  CloseHandle(file);
  return kind;
}

std::unique_ptr<InputFile> InputFile::Open(const fs::path& path) {
  // Checked ahead because CreateFileW without backup semantics refuses a folder with an access
  // error, which would hide the real cause. A missing path passes this check and is reported after
  // the open below.
  if (KindOf(path) == PathKind::kFolder) {
    throw ToolError(kExitBadFile, DisplayPath(path) + ": is a folder, not a file");
  }
  // Sharing only reads keeps other programs from writing to or deleting the file while it is open,
  // so the size taken below stays true. The open fails if someone already has it open for writing.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (IsMissing(error)) throw ToolError(kExitBadFile, DisplayPath(path) + ": no such file");
    Fail(path, "cannot be opened", error);
  }
  LARGE_INTEGER size;
  // A device name such as NUL opens without error, so the type has to be asked of the handle.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    throw ToolError(kExitBadFile, DisplayPath(path) + ": is not a regular file");
  }
  if (!GetFileSizeEx(file, &size)) {
    // Fetched before CloseHandle, which may replace the thread's last error.
    const DWORD error = GetLastError();
    CloseHandle(file);
    Fail(path, "cannot be opened", error);
  }
  return std::make_unique<WindowsInput>(file, static_cast<uint64_t>(size.QuadPart), path);
}

// The second path is not used here: the new file gets default attributes and security. CREATE_NEW
// fails on an existing name, so the destructor never deletes a file that was there before.
std::unique_ptr<OutputFile> OutputFile::Create(const fs::path& path, const fs::path&) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) Fail(path, "cannot be created", GetLastError());
  return std::make_unique<WindowsOutput>(file, path);
}

// A target that another program has open without sharing deletion (a virus scanner, an
// indexer, an editor reading it) refuses the replace for that moment: it is tried again for
// about half a second before the refusal counts.
void ReplaceByRename(const fs::path& from, const fs::path& to) {
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return;
    }
    const DWORD error = GetLastError();
    // Only these two codes are worth waiting on; others fail at once. Attempts run from 0 to 50,
    // which makes 51 tries with 50 sleeps of 10 ms between them.
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt >= 50) {
      Fail(to, "cannot be written", error);
    }
    Sleep(10);
  }
}

bool WriteStandardText(std::string_view text, bool error) {
  // Line ends as a Windows program writes them.
  std::string lines;
  // "a\nb" becomes "a\r\nb". This is done before the output is chosen, so a console and a
  // redirected file get the same line ends.
  for (char c : text) {
    if (c == '\n') lines += '\r';
    lines += c;
  }
  HANDLE handle = GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  // A process may have been started with no standard output at all, which gives a null handle.
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  DWORD mode;
  // The call succeeds only for a console, and the mode itself is not needed. A console gets
  // UTF-16; a file or pipe falls through to the loop below and receives the bytes unconverted.
  if (GetConsoleMode(handle, &mode)) {
    const std::u16string wide = Utf16FromUtf8(lines);
    size_t done = 0;
    while (done < wide.size()) {
      DWORD put = 0;
      DWORD want = static_cast<DWORD>(std::min<size_t>(wide.size() - done, 8192));
      // A surrogate pair stays within one call.
      const char16_t last = wide[done + want - 1];
      // If 9000 units remain and the 8192nd is a high surrogate, 8191 are sent and the next call
      // begins with the whole pair. With more text to follow, want is 8192 here, so it cannot drop
      // to 0.
      if (done + want < wide.size() && last >= 0xD800 && last <= 0xDBFF) --want;
      // Success with nothing written also counts as failure, since the loop would otherwise never
      // end.
      if (!WriteConsoleW(handle, wide.data() + done, want, &put, nullptr) || put == 0) {
        return false;
      }
      done += put;
    }
    return true;
  }
  size_t done = 0;
  while (done < lines.size()) {
    DWORD put = 0;
    const DWORD want = static_cast<DWORD>(std::min(lines.size() - done, kMaxCall));
    if (!WriteFile(handle, lines.data() + done, want, &put, nullptr)) return false;
    done += put;
  }
  return true;
}

}  // namespace fwu::tool
