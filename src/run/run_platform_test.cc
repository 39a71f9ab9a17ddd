// The run's platform: clock stamps that never repeat, interruption holds that are counted,
// and one device's console text kept together.
#include "run/run_platform.h"

#include <gtest/gtest.h>

#include "platform/fake_platform.h"

namespace fwu {
namespace {

LocalTime At(int year, int month, int day, int hour, int minute, int second, int ms) {
  LocalTime t;
  t.year = year;
  t.month = month;
  t.day = day;
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  t.milliseconds = ms;
  return t;
}

std::string Text(const LocalTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day,
                t.hour, t.minute, t.second, t.milliseconds);
  return text;
}

TEST(RunPlatformTest, EachReadingsStampIsLaterThanTheOneBefore) {
  struct Case {
    const char* name;
    LocalTime clock;     // what the system clock says at both readings
    std::string second;  // the second reading
  };
  const Case cases[] = {
      {"same hundredth", At(2026, 12, 21, 9, 30, 15, 123), "2026-12-21 09:30:15.130"},
      {"end of a minute", At(2026, 12, 21, 9, 59, 59, 995), "2026-12-21 10:00:00.000"},
      {"end of a year", At(2026, 12, 31, 23, 59, 59, 990), "2027-01-01 00:00:00.000"},
      {"end of February, leap year", At(2028, 2, 29, 23, 59, 59, 999), "2028-03-01 00:00:00.000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform system;
    system.time = c.clock;
    RunPlatform run(system);
    EXPECT_EQ(Text(run.Now()), Text(c.clock));
    EXPECT_EQ(Text(run.Now()), c.second);
  }
  // The stamp's last places are the milliseconds printed with "%02d" and cut: 0.094 s
  // gives "94", a later 0.205 s "20". The second reading moves on to 0.950 s, "95".
  {
    FakePlatform system;
    system.time = At(2026, 12, 21, 9, 30, 15, 94);
    RunPlatform run(system);
    run.Now();
    system.time = At(2026, 12, 21, 9, 30, 15, 205);
    EXPECT_EQ(Text(run.Now()), "2026-12-21 09:30:15.950");
  }
  // A clock that moved on by more is taken as it is.
  FakePlatform system;
  system.time = At(2026, 12, 21, 9, 30, 15, 123);
  RunPlatform run(system);
  run.Now();
  system.time = At(2026, 12, 21, 9, 30, 16, 0);
  EXPECT_EQ(Text(run.Now()), "2026-12-21 09:30:16.000");
}

TEST(RunPlatformTest, InterruptionsStayHeldUntilTheLastHolderLetsGo) {
  FakePlatform system;
  RunPlatform run(system);
  run.SetInterruptMode(InterruptMode::kNote);
  run.SetInterruptMode(InterruptMode::kHold);  // device 1 erases
  run.SetInterruptMode(InterruptMode::kHold);  // device 2 erases
  run.SetInterruptMode(InterruptMode::kNote);  // device 1 is released
  EXPECT_EQ(system.interrupt_modes,
            (std::vector<InterruptMode>{InterruptMode::kNote, InterruptMode::kHold}));
  run.SetInterruptMode(InterruptMode::kNote);  // device 2 too
  EXPECT_EQ(system.interrupt_modes.back(), InterruptMode::kNote);
}

TEST(ConsoleBufferTest, KeepsTextUntilFlushedThenWritesItInOrder) {
  FakePlatform system;
  ConsoleBuffer buffer(system);
  buffer.WriteNarrow("a\n");
  buffer.SetConsoleColor(32);
  buffer.WriteWide(u"b\n");
  buffer.WriteError("fwupdater: c\n", 0);
  buffer.Trace(u"passes at once");
  EXPECT_EQ(system.console, "");
  EXPECT_EQ(system.errors, "");
  buffer.Flush();
  EXPECT_EQ(system.console, "a\n<color 32>b\n");
  EXPECT_EQ(system.errors, "fwupdater: c\n");
}

}  // namespace
}  // namespace fwu
