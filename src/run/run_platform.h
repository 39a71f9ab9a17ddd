// The platform as a run with several devices needs it, over the system's: clock stamps that
// never repeat within the run, interruptions held while any device is being written, and a
// console buffer that keeps one device's text together.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/forwarding_platform.h"

namespace fwu {

class RunPlatform : public ForwardingPlatform {
 public:
  explicit RunPlatform(Platform& inner) : ForwardingPlatform(inner) {}

  // The local time, but each reading's clock stamp (the serial number a rebuilt CIS block
  // takes, ClockSerialNumber) later than the one before it in this run: two devices updated
  // within one stamp's span must not share a serial number, and one updated later must not
  // get an earlier one.
  LocalTime Now() override;

  // kHold is counted: interruptions stay held until every device that asked for the hold
  // has let go (kNote), so one device finishing does not expose another mid-erase.
  void SetInterruptMode(InterruptMode mode) override;

 private:
  std::mutex mutex_;
  std::u16string last_stamp_;  // the stamp of the last reading; empty before the first
  int64_t last_ms_ = 0;        // the last reading, in milliseconds since the epoch
  int holds_ = 0;
};

// Keeps the console text, colours and diagnostics written through it, and passes them on
// in their order at Flush: a worker's device text then reaches the console as one block.
// Everything else is passed on at once.
class ConsoleBuffer : public ForwardingPlatform {
 public:
  explicit ConsoleBuffer(Platform& inner) : ForwardingPlatform(inner) {}

  void WriteNarrow(std::string_view text) override;
  void WriteWide(std::u16string_view text) override;
  void SetConsoleColor(uint16_t attribute) override;
  void WriteError(std::string_view text, uint16_t attribute) override;

  // Writes what was kept, in order, as one block (no other block comes between), and
  // forgets it.
  void Flush();

 private:
  struct Piece {
    enum Kind { kNarrow, kWide, kColor, kError } kind;
    std::string narrow;
    std::u16string wide;
    uint16_t attribute = 0;
  };
  std::vector<Piece> pieces_;
};

}  // namespace fwu
