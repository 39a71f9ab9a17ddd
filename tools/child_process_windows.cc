// Child processes for the tests on Windows (and under Wine): CreateProcessW with the wide
// command line quoted as the C run time splits it, output into temporary files.
#include <windows.h>

#include <stdexcept>

#include "child_process.h"

namespace fwu::tool::test_support {

namespace {

// Quotes one argument so that CommandLineToArgvW and the C run time give it back as is.
std::wstring Quote(const std::wstring& arg) {
  // An empty argument must be quoted, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only before a quote: n of them become 2n + 1 there, the last one
    // escaping the quote, and stay n before any other character. So a\"b, with one backslash,
    // becomes "a\\\"b" with three.
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

// A temporary file that a child can inherit as an output stream and the parent reads afterwards.
// The file is deleted once its last handle is closed, the child's included.
class CaptureFile {
 public:
  CaptureFile() {
    wchar_t folder[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    // With 0 as the number, GetTempFileNameW picks a unique name and creates the file, so
    // CREATE_ALWAYS below reopens an existing one.
    if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"fwt", 0, name) == 0) {
      throw std::runtime_error("GetTempFileNameW failed");
    }
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    handle_ = CreateFileW(
        name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) throw std::runtime_error("CreateFileW failed");
  }
  ~CaptureFile() { CloseHandle(handle_); }
  HANDLE handle() const { return handle_; }
  std::string ReadBack() {
    std::string text;
    // The inherited handle shares its file position with this one, so the child's writes have left
    // it at the end.
    SetFilePointer(handle_, 0, nullptr, FILE_BEGIN);
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(handle_, chunk, sizeof chunk, &got, nullptr) && got > 0)
      text.append(chunk, got);
    return text;
  }

 private:
  HANDLE handle_;
};

}  // namespace

ChildResult RunChild(const std::filesystem::path& program, const std::vector<std::u16string>& args,
                     const std::filesystem::path& folder) {
  std::wstring command_line = Quote(program.wstring());
  // wchar_t is 16 bits wide on Windows, so the UTF-16 units copy over one to one.
  for (const auto& arg : args) command_line += L" " + Quote(std::wstring(arg.begin(), arg.end()));

  CaptureFile out;
  CaptureFile err;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                          OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out.handle();
  startup.hStdError = err.handle();
  PROCESS_INFORMATION process{};
  const std::wstring program_text = program.wstring();
  const std::wstring folder_text = folder.wstring();
  // CreateProcessW may write into the command line, hence the mutable data(). Handle inheritance
  // must be TRUE for the three standard handles to reach the child.
  if (!CreateProcessW(program_text.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      folder_text.c_str(), &startup, &process)) {
    CloseHandle(in);
    throw std::runtime_error("CreateProcessW failed");
  }
  // Waiting before reading cannot stall the child, since its output goes to files and not to a
  // pipe that could fill up.
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  CloseHandle(in);
  ChildResult result;
  result.status = static_cast<int>(code);
  result.out = out.ReadBack();
  result.err = err.ReadBack();
  return result;
}

std::filesystem::path RunningExecutable() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A path that does not fit is cut and the full buffer size returned, so only a smaller length
    // is a whole path. With 260 characters of room, a result of 260 means another try with 520.
    if (length < path.size()) {
      path.resize(length);
      return std::filesystem::path(path);
    }
    path.resize(path.size() * 2);
  }
}

bool MakeFifo(const std::filesystem::path&) {
  return false;
}

std::filesystem::path DeviceLikeFile(const std::filesystem::path&) {
  return L"NUL";
}

bool IsDevice(const std::filesystem::path& path) {
  // Access 0 is enough to ask for the type, without reading or writing the file.
  HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool device = GetFileType(file) == FILE_TYPE_CHAR;
  CloseHandle(file);
  return device;
}

}  // namespace fwu::tool::test_support
