#include "run/console_buffer.h"

#include <mutex>

namespace fwu {

// Text that follows text of the same kind joins its piece: the block is then written with
// a few writes instead of one per line, while the others wait their turn.
void ConsoleBuffer::WriteNarrow(std::string_view text) {
  if (!pieces_.empty() && pieces_.back().kind == Piece::kNarrow) {
    pieces_.back().narrow += text;
    return;
  }
  pieces_.push_back({Piece::kNarrow, std::string(text), {}, 0});
}

void ConsoleBuffer::WriteWide(std::u16string_view text) {
  if (!pieces_.empty() && pieces_.back().kind == Piece::kWide) {
    pieces_.back().wide += text;
    return;
  }
  pieces_.push_back({Piece::kWide, {}, std::u16string(text), 0});
}

void ConsoleBuffer::SetConsoleColor(uint16_t attribute) {
  pieces_.push_back({Piece::kColor, {}, {}, attribute});
}

void ConsoleBuffer::WriteError(std::string_view text, uint16_t attribute) {
  pieces_.push_back({Piece::kError, std::string(text), {}, attribute});
}

void ConsoleBuffer::Flush() {
  static std::mutex one_block_at_a_time;
  std::lock_guard<std::mutex> lock(one_block_at_a_time);
  inner_.WriteBlock([this](Console& out) {
    for (const Piece& piece : pieces_) {
      switch (piece.kind) {
        case Piece::kNarrow:
          out.WriteNarrow(piece.narrow);
          break;
        case Piece::kWide:
          out.WriteWide(piece.wide);
          break;
        case Piece::kColor:
          out.SetConsoleColor(piece.attribute);
          break;
        case Piece::kError:
          out.WriteError(piece.narrow, piece.attribute);
          break;
      }
    }
  });
  pieces_.clear();
}

}  // namespace fwu
