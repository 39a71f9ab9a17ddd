/*
 * Adapts one platform to several devices working at once. RunPlatform remembers the last reading
 * and the number of holds under one mutex, and changes a reading or swallows a mode change
 * accordingly. ConsoleBuffer queues output without a lock, so each buffer belongs to one thread at
 * a time; only Flush is serialised between buffers.
 */
#include "run/run_platform.h"

#include <algorithm>
#include <chrono>

#include "config/cis_rebuild.h"

namespace fwu {
namespace {

// Counts the local fields as if they were UTC. No time zone enters here or in FromMilliseconds, so
// a round trip gives back the same wall-clock time, and calendar carries such as 29 February come
// out right.
int64_t ToMilliseconds(const LocalTime& t) {
  using namespace std::chrono;
  const sys_days day = year_month_day{year{t.year}, month{static_cast<unsigned>(t.month)},
                                      std::chrono::day{static_cast<unsigned>(t.day)}};
  const auto at =
      day + hours{t.hour} + minutes{t.minute} + seconds{t.second} + milliseconds{t.milliseconds};
  return duration_cast<milliseconds>(at.time_since_epoch()).count();
}

LocalTime FromMilliseconds(int64_t value) {
  using namespace std::chrono;
  const sys_time<milliseconds> at{milliseconds{value}};
  // Rounds down rather than towards zero, so the time of day is never negative, even before 1970.
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss<milliseconds> time{at - day};
  LocalTime t;
  t.year = static_cast<int>(date.year());
  t.month = static_cast<int>(static_cast<unsigned>(date.month()));
  t.day = static_cast<int>(static_cast<unsigned>(date.day()));
  t.hour = static_cast<int>(time.hours().count());
  t.minute = static_cast<int>(time.minutes().count());
  t.second = static_cast<int>(time.seconds().count());
  t.milliseconds = static_cast<int>(time.subseconds().count());
  return t;
}

}  // namespace

LocalTime RunPlatform::Now() {
  // Read before the lock, so a thread can arrive with an older reading than the last one issued;
  // the comparison below then moves it on.
  LocalTime now = inner().Now();
  std::lock_guard<std::mutex> lock(mutex_);
  std::u16string stamp = ClockSerialNumber(now);
  if (!last_stamp_.empty() && stamp <= last_stamp_) {
    // The first millisecond after both readings whose stamp is later (at most a second on:
    // the stamp's last places are not in time order within a second).
    int64_t ms = std::max(ToMilliseconds(now), last_ms_);
    // With the clock at 09:30:15.123 twice, the second reading steps through .124 to .129, which
    // give the same stamp, and stops at .130.
    do {
      now = FromMilliseconds(++ms);
      stamp = ClockSerialNumber(now);
    } while (stamp <= last_stamp_);
  }
  last_stamp_ = stamp;
  // Keeps the reading as moved on, not the clock's own, so the next search starts beyond it.
  last_ms_ = ToMilliseconds(now);
  return now;
}

void RunPlatform::SetInterruptMode(InterruptMode mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Two holds followed by two kNote calls reach the inner platform as one kHold and one kNote:
  // only the first and the last change anything there.
  if (mode == InterruptMode::kHold) {
    if (holds_++ == 0) inner().SetInterruptMode(mode);
    return;
  }
  if (mode == InterruptMode::kNote && holds_ > 0) {
    if (--holds_ == 0) inner().SetInterruptMode(mode);
    return;
  }
  // Other modes, and kNote with nothing held, pass straight through and leave the count alone.
  inner().SetInterruptMode(mode);
}

void ConsoleBuffer::WriteNarrow(std::string_view text) {
  // The text is copied because the caller's view may be gone by the time of Flush.
  pieces_.push_back({Piece::kNarrow, std::string(text), {}, 0});
}

void ConsoleBuffer::WriteWide(std::u16string_view text) {
  pieces_.push_back({Piece::kWide, {}, std::u16string(text), 0});
}

void ConsoleBuffer::SetConsoleColor(uint16_t attribute) {
  pieces_.push_back({Piece::kColor, {}, {}, attribute});
}

void ConsoleBuffer::WriteError(std::string_view text, uint16_t attribute) {
  pieces_.push_back({Piece::kError, std::string(text), {}, attribute});
}

void ConsoleBuffer::Flush() {
  // Static, so that all buffers share it; a mutex in each buffer would not keep two devices'
  // blocks apart.
  static std::mutex one_block_at_a_time;
  std::lock_guard<std::mutex> lock(one_block_at_a_time);
  for (const Piece& piece : pieces_) {
    switch (piece.kind) {
      case Piece::kNarrow:
        inner().WriteNarrow(piece.narrow);
        break;
      case Piece::kWide:
        inner().WriteWide(piece.wide);
        break;
      case Piece::kColor:
        inner().SetConsoleColor(piece.attribute);
        break;
      case Piece::kError:
        inner().WriteError(piece.narrow, piece.attribute);
        break;
    }
  }
  pieces_.clear();
}

}  // namespace fwu
