#include "run/serial_allocator.h"

#include <algorithm>
#include <chrono>

#include "config/cis_rebuild.h"
#include "platform/text.h"

namespace fwu {
namespace {

using Hundredths = std::chrono::duration<int64_t, std::centi>;

// A stamp's time as hundredths of a second since the epoch (read as UTC: only the
// arithmetic matters), and back.
int64_t ToHundredths(const ClockTime& t) {
  using namespace std::chrono;
  const sys_days day = year_month_day{year{t.year}, month{static_cast<unsigned>(t.month)},
                                      std::chrono::day{static_cast<unsigned>(t.day)}};
  const auto at =
      day + hours{t.hour} + minutes{t.minute} + seconds{t.second} + milliseconds{t.milliseconds};
  return floor<Hundredths>(at.time_since_epoch()).count();
}

ClockTime FromHundredths(int64_t value) {
  using namespace std::chrono;
  const sys_time<milliseconds> at{duration_cast<milliseconds>(Hundredths{value})};
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss<milliseconds> time{at - day};
  ClockTime t;
  t.year = static_cast<int>(date.year());
  t.month = static_cast<int>(static_cast<unsigned>(date.month()));
  t.day = static_cast<int>(static_cast<unsigned>(date.day()));
  t.hour = static_cast<int>(time.hours().count());
  t.minute = static_cast<int>(time.minutes().count());
  t.second = static_cast<int>(time.seconds().count());
  t.milliseconds = static_cast<int>(time.subseconds().count());
  return t;
}

// The time a 16-digit stamp names; false when it is not one.
bool ParseStamp(const std::u16string& stamp, ClockTime* t) {
  if (stamp.size() != 16) return false;
  int digits[16];
  for (size_t i = 0; i < 16; ++i) {
    if (stamp[i] < u'0' || stamp[i] > u'9') return false;
    digits[i] = stamp[i] - u'0';
  }
  const auto number = [&](int from, int count) {
    int value = 0;
    for (int i = from; i < from + count; ++i) value = value * 10 + digits[i];
    return value;
  };
  t->year = number(0, 4);
  t->month = number(4, 2);
  t->day = number(6, 2);
  t->hour = number(8, 2);
  t->minute = number(10, 2);
  t->second = number(12, 2);
  t->milliseconds = number(14, 2) * 10;
  return t->month >= 1 && t->month <= 12 && t->day >= 1 && t->day <= 31;
}

}  // namespace

std::u16string NextClockStamp(const std::u16string& last, const ClockTime& now) {
  std::u16string stamp = ClockSerialNumber(now);
  ClockTime last_time;
  if (last.empty() || stamp > last || !ParseStamp(last, &last_time)) return stamp;
  return ClockSerialNumber(FromHundredths(ToHundredths(last_time) + 1));
}

bool StampFarAhead(const std::u16string& last, const ClockTime& now) {
  constexpr int64_t kDay = 24 * 60 * 60 * 100;  // in hundredths of a second
  const bool digits = last.size() == 16 && std::all_of(last.begin(), last.end(), [](char16_t c) {
                        return c >= u'0' && c <= u'9';
                      });
  // Stamps of 16 digits compare as the times they name.
  return digits && last > ClockSerialNumber(FromHundredths(ToHundredths(now) + kDay));
}

bool SerialAllocator::NextStamp(std::u16string* stamp, std::string* error) {
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t request = ++asked_;
  // Requests 2 to 4 arriving while round 1 is recorded wait here; the first to wake records all
  // three, and the others then find themselves answered.
  answered_.wait(lock, [&] { return answered_up_to_ >= request || !recording_; });
  if (answered_up_to_ < request) {
    // No round is being recorded: this thread records one for every request so far.
    recording_ = true;
    const uint64_t first = answered_up_to_ + 1;
    const uint64_t last = asked_;
    const std::u16string after = last_;
    // Recording runs unlocked so that new requests can queue; they fall after `last` and go to a
    // later round.
    lock.unlock();
    std::vector<Answer> round = Record(static_cast<size_t>(last - first + 1), after);
    lock.lock();
    // A failed round leaves last_ as it was, since its stamps were not issued.
    if (round.back().ok) last_ = round.back().stamp;
    for (uint64_t r = first; r <= last; ++r) answers_[r] = std::move(round[r - first]);
    answered_up_to_ = last;
    recording_ = false;
    answered_.notify_all();
  }
  auto it = answers_.find(request);
  const Answer answer = std::move(it->second);
  answers_.erase(it);
  if (!answer.ok) {
    *error = answer.error;
    return false;
  }
  *stamp = answer.stamp;
  return true;
}

// Counts requests in the round being recorded as well as those still queued behind it.
uint64_t SerialAllocator::Unanswered() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return asked_ - answered_up_to_;
}

std::vector<SerialAllocator::Answer> SerialAllocator::Record(size_t count,
                                                             const std::u16string& after) {
  std::vector<Answer> round(count);
  std::string issued;
  std::string error;
  const bool ok = platform_.IssueStamp(
      [&](const std::string& recorded, std::string* refusal) {
        const ClockTime now = platform_.Now();
        if (StampFarAhead(Utf16FromUtf8(recorded), now)) {
          *refusal = recorded + " is more than a day ahead of the clock";
          return std::string();
        }
        // The later of the computer's record and this run's own last stamp.
        std::u16string last = std::max(Utf16FromUtf8(recorded), after);
        for (Answer& answer : round) {
          last = NextClockStamp(last, now);
          answer.stamp = last;
        }
        return Utf8FromUtf16(last);
      },
      &issued, &error);
  for (Answer& answer : round) {
    answer.ok = ok;
    if (!ok) {
      answer.stamp.clear();
      answer.error = error;
    }
  }
  return round;
}

}  // namespace fwu
