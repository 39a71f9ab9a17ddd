// The operator's console: standard output (the program's fixed console text, some of it
// coloured) and standard error (the program's own diagnostics). Apart from the operating
// system's other services (platform.h), so that a run can buffer, redirect or decorate what
// the operator reads without touching files, clocks or locks.
//
// There are three implementations: console_posix.cc, console_windows.cc and the fake of
// fake_platform.h; the run adds its own over them (a buffer per device, the status line).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fwu {

class Console {
 public:
  virtual ~Console() = default;

  // ---- Standard output ----
  // Narrow and wide text reach standard output in the order of the calls, whatever the
  // platform does with stream orientation. Nothing is buffered past the next key prompt.

  // Writes 8-bit text as it is.
  virtual void WriteNarrow(std::string_view text) = 0;
  // Writes UTF-16 text: UTF-8 on POSIX, the console's wide output on Windows.
  virtual void WriteWide(std::u16string_view text) = 0;
  // Sets the text attribute for what follows (Windows console scheme: bits 0-3
  // foreground, blue 1, green 2, red 4, bright 8; bits 4-7 background). Windows: the
  // console's attribute. POSIX: an SGR sequence, written only when standard output is a
  // terminal. Attribute 7, the ordinary look, is the look the console had when the program
  // started on Windows (its "color" setting), a reset on POSIX. Nothing at all when
  // NO_COLOR is set. The result is never reported.
  virtual void SetConsoleColor(uint16_t attribute) = 0;
  // True once some text for standard output could not be written whole in this process (a
  // full disk, a closed pipe: the stream's write or flush failed; Windows: the console's
  // write failed). The writes themselves report nothing, so that the fixed console text goes
  // on whatever becomes of it; a run whose output is its result (--check) asks here. A
  // console over another answers for the one beneath.
  virtual bool OutputFailed() = 0;

  // ---- Standard error: the program's own diagnostics ----

  // Writes UTF-8 text to standard error, unbuffered. When `attribute` is not 0, standard
  // error is a terminal (Windows: a console) and NO_COLOR is not set, the text is written in
  // that attribute (the Windows console scheme of SetConsoleColor) and the ordinary look
  // (as SetConsoleColor's attribute 7) follows it. A Windows console receives the text as UTF-16.
  virtual void WriteError(std::string_view text, uint16_t attribute) = 0;
  // True when standard error is a terminal (POSIX isatty; Windows GetConsoleMode).
  virtual bool ErrorIsTerminal() = 0;
  // The width of the terminal standard error is, in columns; 0 when it is none or the
  // width is not known.
  virtual int ErrorColumns() = 0;
  // Its height in rows, as ErrorColumns; 0 when it is none or the height is not known (a
  // console that cannot tell answers 0 too).
  virtual int ErrorRows() { return 0; }

  // ---- The status area: lines at the end of standard error, redrawn in place ----

  struct StatusLine {
    std::string text;        // UTF-8, no line end, no wider than the terminal
    uint16_t attribute = 0;  // as WriteError takes it; 0: the ordinary look
  };
  // Replaces the status area shown last (none at first) with `lines`, in place, the cursor
  // left at the end of the last one; an empty list clears it. Only on a terminal: nothing
  // at all when standard error is not one. Text written to standard error or output while
  // an area is shown would mix with it: clear it first.
  virtual void ShowStatus(const std::vector<StatusLine>& lines) = 0;

  // ---- Blocks ----

  // Runs `writes`, which writes through the console it is given, as one block: nothing
  // that a console over another shows of its own (a progress line, a status area) is drawn
  // between its writes. The consoles here have nothing of their own and pass themselves.
  virtual void WriteBlock(const std::function<void(Console&)>& writes) { writes(*this); }
};

// The console of this process (POSIX or Windows, chosen at build time). Lives until the
// process ends.
Console& SystemConsole();

}  // namespace fwu
