// A device's console while devices are updated at once: keeps the console text, colours and
// diagnostics written through it and passes them on in their order at Flush, so that each
// device's text reaches the run's console as one block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/console.h"

namespace fwu {

class ConsoleBuffer : public Console {
 public:
  explicit ConsoleBuffer(Console& inner) : inner_(inner) {}

  void WriteNarrow(std::string_view text) override;
  void WriteWide(std::u16string_view text) override;
  void SetConsoleColor(uint16_t attribute) override;
  void WriteError(std::string_view text, uint16_t attribute) override;
  // Answers for what was flushed so far.
  bool OutputFailed() override { return inner_.OutputFailed(); }
  bool ErrorIsTerminal() override { return inner_.ErrorIsTerminal(); }
  int ErrorColumns() override { return inner_.ErrorColumns(); }
  int ErrorRows() override { return inner_.ErrorRows(); }
  // The status area is the run's, never a device's: passed on at once.
  void ShowStatus(const std::vector<StatusLine>& lines) override { inner_.ShowStatus(lines); }

  // Writes what was kept, in order, as one block (no other buffer's block, and nothing the
  // console shows of its own, such as the progress line, comes between), and forgets it.
  void Flush();

 private:
  struct Piece {
    enum Kind { kNarrow, kWide, kColor, kError } kind;
    std::string narrow;
    std::u16string wide;
    uint16_t attribute = 0;
  };
  Console& inner_;
  std::vector<Piece> pieces_;
};

}  // namespace fwu
