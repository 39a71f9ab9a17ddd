// The POSIX console. Console text goes to the C stdout stream, always as bytes: wide text
// is converted to UTF-8 first, so the stream never takes the wide orientation and both
// kinds of text keep their order.
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/console_color.h"
#include "platform/posix_write.h"
#include "platform/text.h"

namespace fwu {
namespace {

class PosixConsole : public Console {
 public:
  PosixConsole() { std::fwide(stdout, -1); }

  void WriteNarrow(std::string_view text) override {
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    if (std::fflush(stdout) != 0 || !written) output_failed_ = true;
  }

  bool OutputFailed() override { return output_failed_; }

  void WriteWide(std::u16string_view text) override { WriteNarrow(Utf8FromUtf16(text)); }

  void SetConsoleColor(uint16_t attribute) override {
    if (std::getenv("NO_COLOR") != nullptr) return;
    if (!::isatty(STDOUT_FILENO)) return;
    WriteNarrow(SgrSequence(attribute));
  }

  void WriteError(std::string_view text, uint16_t attribute) override {
    const bool colour =
        attribute != 0 && std::getenv("NO_COLOR") == nullptr && ::isatty(STDERR_FILENO);
    std::string bytes;
    if (colour) {
      // The colour covers the text but not its line end, so that the next line starts in
      // the ordinary look.
      std::string_view body = text;
      std::string_view end;
      if (!body.empty() && body.back() == '\n') {
        body.remove_suffix(1);
        end = "\n";
      }
      bytes = SgrSequence(attribute);
      bytes.append(body);
      bytes += SgrSequence(7);
      bytes.append(end);
    } else {
      bytes.assign(text);
    }
    WriteAll(STDERR_FILENO, bytes.data(), bytes.size());
  }

  bool ErrorIsTerminal() override { return ::isatty(STDERR_FILENO) != 0; }

  void ShowStatus(const std::vector<StatusLine>& lines) override {
    if (!::isatty(STDERR_FILENO)) return;
    std::string bytes;
    // Back to the start of the area shown last, and everything from there on erased.
    if (shown_lines_ > 1) bytes += "\x1b[" + std::to_string(shown_lines_ - 1) + "A";
    if (shown_lines_ > 0) bytes += "\r\x1b[J";
    const bool colour = std::getenv("NO_COLOR") == nullptr;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) bytes += "\n";
      if (colour && lines[i].attribute != 0) {
        bytes += SgrSequence(lines[i].attribute) + lines[i].text + SgrSequence(7);
      } else {
        bytes += lines[i].text;
      }
    }
    shown_lines_ = lines.size();
    WriteAll(STDERR_FILENO, bytes.data(), bytes.size());
  }

  int ErrorColumns() override {
    struct winsize size {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
  }

  int ErrorRows() override {
    struct winsize size {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_row;
  }

 private:
  size_t shown_lines_ = 0;
  std::atomic<bool> output_failed_{false};  // devices' workers write at once
};

}  // namespace

Console& SystemConsole() {
  static PosixConsole console;
  return console;
}

}  // namespace fwu
