// The Windows console. Console text goes through the CRT's stdout stream in text mode
// ("\n" becomes CR LF). Wide text goes straight to a real console with WriteConsoleW; when
// standard output is redirected it is written as UTF-8 through the same stream, so narrow
// and wide text keep their order either way.
#include "platform/windows_headers.h"
//
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/text.h"

namespace fwu {
namespace {

bool NoColor() {
  return GetEnvironmentVariableW(L"NO_COLOR", nullptr, 0) != 0 ||
         GetLastError() != ERROR_ENVVAR_NOT_FOUND;
}

// The handle when it is a console; null when it is redirected or missing.
HANDLE ConsoleHandle(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  DWORD mode;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) {
    return nullptr;
  }
  return handle;
}

// The attribute 7 of the palette: the console's ordinary look.
constexpr uint16_t kOrdinaryLook = 7;

// The attributes a console's text has when the program starts (after "color 1E", yellow on
// blue); 7 when it is no console.
WORD StartingAttributes(DWORD which) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  HANDLE console = ConsoleHandle(which);
  if (console == nullptr || !GetConsoleScreenBufferInfo(console, &info)) return kOrdinaryLook;
  return info.wAttributes;
}

class WindowsConsole : public Console {
 public:
  // The ordinary look is the console's own, as it was at the start: where the run returns
  // to it (attribute 7), the operator's colours come back, not white on black.
  WindowsConsole()
      : output_look_(StartingAttributes(STD_OUTPUT_HANDLE)),
        error_look_(StartingAttributes(STD_ERROR_HANDLE)) {}

  void WriteNarrow(std::string_view text) override {
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    if (std::fflush(stdout) != 0 || !written) output_failed_ = true;
  }

  void WriteWide(std::u16string_view text) override {
    if (HANDLE console = ConsoleHandle(STD_OUTPUT_HANDLE)) {
      if (std::fflush(stdout) != 0) output_failed_ = true;
      DWORD written = 0;
      if (!WriteConsoleW(console, reinterpret_cast<const wchar_t*>(text.data()),
                         static_cast<DWORD>(text.size()), &written, nullptr) ||
          written != text.size()) {
        output_failed_ = true;
      }
      return;
    }
    WriteNarrow(Utf8FromUtf16(text));
  }

  bool OutputFailed() override { return output_failed_; }

  void SetConsoleColor(uint16_t attribute) override {
    if (NoColor()) return;
    std::fflush(stdout);  // text written so far keeps the colour it was written in
    SetConsoleTextAttribute(GetStdHandle(STD_OUTPUT_HANDLE),
                            attribute == kOrdinaryLook ? output_look_ : attribute);
  }

  void WriteError(std::string_view text, uint16_t attribute) override {
    HANDLE error = ConsoleHandle(STD_ERROR_HANDLE);
    if (error == nullptr) {
      std::fwrite(text.data(), 1, text.size(), stderr);
      std::fflush(stderr);
      return;
    }
    const bool colour = attribute != 0 && !NoColor();
    std::fflush(stderr);
    if (colour) SetConsoleTextAttribute(error, attribute);
    std::u16string wide = Utf16FromUtf8(text);
    std::u16string newline;
    if (!wide.empty() && wide.back() == u'\n') {
      wide.pop_back();
      newline = u"\r\n";
    }
    DWORD written = 0;
    WriteConsoleW(error, reinterpret_cast<const wchar_t*>(wide.data()),
                  static_cast<DWORD>(wide.size()), &written, nullptr);
    if (colour) SetConsoleTextAttribute(error, error_look_);
    WriteConsoleW(error, reinterpret_cast<const wchar_t*>(newline.data()),
                  static_cast<DWORD>(newline.size()), &written, nullptr);
  }

  bool ErrorIsTerminal() override { return ConsoleHandle(STD_ERROR_HANDLE) != nullptr; }

  void ShowStatus(const std::vector<StatusLine>& lines) override {
    HANDLE error = ConsoleHandle(STD_ERROR_HANDLE);
    if (error == nullptr) return;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(error, &info)) return;
    std::fflush(stderr);
    // Back to where the area shown last began, and everything from there on blanked.
    if (shown_lines_ > 0) {
      COORD start = info.dwCursorPosition;
      start.X = 0;
      start.Y = static_cast<SHORT>(start.Y - static_cast<SHORT>(shown_lines_ - 1));
      if (start.Y < 0) start.Y = 0;
      const DWORD cells = static_cast<DWORD>(info.dwSize.X) *
                          static_cast<DWORD>(info.dwCursorPosition.Y - start.Y + 1);
      DWORD done = 0;
      FillConsoleOutputCharacterW(error, L' ', cells, start, &done);
      FillConsoleOutputAttribute(error, info.wAttributes, cells, start, &done);
      SetConsoleCursorPosition(error, start);
    }
    const bool colour = !NoColor();
    for (size_t i = 0; i < lines.size(); ++i) {
      std::u16string text = (i > 0 ? u"\r\n" : u"") + Utf16FromUtf8(lines[i].text);
      DWORD written = 0;
      if (colour && lines[i].attribute != 0) SetConsoleTextAttribute(error, lines[i].attribute);
      WriteConsoleW(error, reinterpret_cast<const wchar_t*>(text.data()),
                    static_cast<DWORD>(text.size()), &written, nullptr);
      if (colour && lines[i].attribute != 0) SetConsoleTextAttribute(error, info.wAttributes);
    }
    shown_lines_ = lines.size();
  }

  int ErrorColumns() override {
    HANDLE error = ConsoleHandle(STD_ERROR_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (error == nullptr || !GetConsoleScreenBufferInfo(error, &info)) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
  }

  int ErrorRows() override {
    HANDLE error = ConsoleHandle(STD_ERROR_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (error == nullptr || !GetConsoleScreenBufferInfo(error, &info)) return 0;
    return info.srWindow.Bottom - info.srWindow.Top + 1;
  }

 private:
  const WORD output_look_;
  const WORD error_look_;
  size_t shown_lines_ = 0;
  std::atomic<bool> output_failed_{false};  // devices' workers write at once
};

}  // namespace

Console& SystemConsole() {
  static WindowsConsole console;
  return console;
}

}  // namespace fwu
