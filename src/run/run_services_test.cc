// What the run gives its device jobs besides the settings: serial stamps that never repeat,
// interruption holds that are counted, and a device's console text kept together.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/fake_platform.h"
#include "platform/text.h"
#include "run/console_buffer.h"
#include "run/interrupt_hold.h"
#include "run/progress.h"
#include "run/serial_allocator.h"

namespace fwu {
namespace {

ClockTime At(int year, int month, int day, int hour, int minute, int second, int ms) {
  ClockTime t;
  t.year = year;
  t.month = month;
  t.day = day;
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  t.milliseconds = ms;
  return t;
}

bool SixteenDigits(const std::u16string& stamp) {
  if (stamp.size() != 16) return false;
  for (char16_t c : stamp) {
    if (c < u'0' || c > u'9') return false;
  }
  return true;
}

TEST(NextClockStampTest, LaterThanTheLastAndCountingOnAcrossBoundaries) {
  struct Case {
    const char* name;
    std::u16string last;
    ClockTime now;
    std::u16string expected;
  };
  const Case cases[] = {
      {"the first", u"", At(2026, 12, 21, 9, 30, 15, 123), u"2026122109301512"},
      {"the clock moved on", u"2026122109301512", At(2026, 12, 21, 9, 30, 16, 0),
       u"2026122109301600"},
      {"the same hundredth", u"2026122109301512", At(2026, 12, 21, 9, 30, 15, 129),
       u"2026122109301513"},
      {"the clock went back", u"2026122109301550", At(2026, 12, 21, 9, 30, 15, 123),
       u"2026122109301551"},
      {"end of a second", u"2026122109301599", At(2026, 12, 21, 9, 30, 15, 995),
       u"2026122109301600"},
      {"end of a minute", u"2026122109305999", At(2026, 12, 21, 9, 30, 59, 990),
       u"2026122109310000"},
      {"end of an hour", u"2026122109595999", At(2026, 12, 21, 9, 59, 59, 999),
       u"2026122110000000"},
      {"end of a day", u"2026122123595999", At(2026, 12, 21, 23, 59, 59, 990), u"2026122200000000"},
      {"end of a year", u"2026123123595999", At(2026, 12, 31, 23, 59, 59, 990),
       u"2027010100000000"},
      {"end of February, leap year", u"2028022923595999", At(2028, 2, 29, 23, 59, 59, 999),
       u"2028030100000000"},
      {"end of February, common year", u"2027022823595999", At(2027, 2, 28, 23, 59, 59, 999),
       u"2027030100000000"},
      // What is not a stamp of ours puts nothing in the way of the clock.
      {"last not a stamp", u"SN-0001", At(2026, 12, 21, 9, 30, 15, 123), u"2026122109301512"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string stamp = NextClockStamp(c.last, c.now);
    EXPECT_EQ(Utf8FromUtf16(stamp), Utf8FromUtf16(c.expected));
    EXPECT_TRUE(SixteenDigits(stamp));
    if (SixteenDigits(c.last)) {
      EXPECT_GT(stamp, c.last);
    }
  }
}

// A record more than a day ahead of the clock is refused (its successors would be no
// times); a day ahead, or what is not a stamp of ours, is not.
TEST(StampFarAheadTest, MoreThanADayAheadOfTheClock) {
  const ClockTime now = At(2026, 12, 31, 23, 59, 59, 990);
  const struct {
    std::u16string last;
    bool far_ahead;
  } cases[] = {
      {u"", false},
      {u"2026123123595999", false},  // the clock itself
      {u"2027010123595999", false},  // a day ahead, to the hundredth
      {u"2027010200000000", true},   // a hundredth more
      {u"9999123123595999", true},
      {u"9999999999999999", true},  // no time, but after every one
      {u"SN-0001", false},
      {u"99991231235959990", false},  // 17 digits: not a stamp
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StampFarAhead(c.last, now), c.far_ahead) << Utf8FromUtf16(c.last);
  }
}

// A record far ahead of the clock issues nothing and is left as it is, so that no serial
// that is not a time (1000001010000000 after 9999123123595999) is ever issued; the reason
// names the record's file.
TEST(SerialAllocatorTest, ARecordFarAheadOfTheClockIssuesNothing) {
  FakePlatform platform;
  platform.time = At(2026, 12, 21, 9, 30, 15, 120);
  platform.environment[u"FWUPDATER_STAMP_FILE"] = u"/stamps/last-serial.txt";
  platform.last_stamp = "9999123123595999";
  SerialAllocator serials(platform);
  std::u16string stamp;
  std::string error;
  EXPECT_FALSE(serials.NextStamp(&stamp, &error));
  EXPECT_EQ(error,
            "the last serial stamp in /stamps/last-serial.txt is refused: 9999123123595999 is "
            "more than a day ahead of the clock");
  EXPECT_TRUE(stamp.empty());
  EXPECT_EQ(platform.last_stamp, "9999123123595999");
}

std::u16string Stamp(SerialAllocator& serials) {
  std::u16string stamp;
  std::string error;
  EXPECT_TRUE(serials.NextStamp(&stamp, &error)) << error;
  return stamp;
}

// A clock that stands still, then goes back: every stamp is later than the one before.
TEST(SerialAllocatorTest, StampsNeverRepeatAndAreInOrder) {
  FakePlatform platform;
  platform.time = At(2026, 12, 31, 23, 59, 59, 970);
  SerialAllocator serials(platform);
  std::vector<std::u16string> stamps;
  for (int i = 0; i < 5; ++i) stamps.push_back(Stamp(serials));
  platform.time = At(2026, 12, 31, 23, 59, 58, 0);
  for (int i = 0; i < 3; ++i) stamps.push_back(Stamp(serials));
  platform.time = At(2027, 1, 1, 0, 0, 1, 0);
  stamps.push_back(Stamp(serials));
  const std::vector<std::string> expected = {
      "2026123123595997", "2026123123595998", "2026123123595999",
      "2027010100000000", "2027010100000001", "2027010100000002",
      "2027010100000003", "2027010100000004", "2027010100000100"};
  std::vector<std::string> got;
  for (const std::u16string& s : stamps) got.push_back(Utf8FromUtf16(s));
  EXPECT_EQ(got, expected);
}

// Another process's stamp recorded on the computer comes first: the next one is later,
// even with the clock behind it. A record that cannot be had issues nothing.
TEST(SerialAllocatorTest, FollowsTheComputersRecordAndNeverGoesUnguarded) {
  FakePlatform platform;
  platform.time = At(2026, 12, 21, 9, 30, 15, 120);
  platform.last_stamp = "2026122109301590";  // issued by another process a moment ago
  SerialAllocator serials(platform);
  EXPECT_EQ(Utf8FromUtf16(Stamp(serials)), "2026122109301591");
  EXPECT_EQ(platform.last_stamp, "2026122109301591");
  platform.stamp_error = "/var/tmp/fwupdater-serial.stamp: Permission denied";
  std::u16string stamp;
  std::string error;
  EXPECT_FALSE(serials.NextStamp(&stamp, &error));
  EXPECT_EQ(error, platform.stamp_error);
  EXPECT_TRUE(stamp.empty());
}

// Devices updated at once take their stamps from one allocator: no two alike.
TEST(SerialAllocatorTest, WorkersAtOnceGetDistinctStamps) {
  FakePlatform platform;  // the clock stands still: every stamp counts on
  SerialAllocator serials(platform);
  constexpr int kWorkers = 4;
  constexpr int kEach = 50;
  std::vector<std::vector<std::u16string>> taken(kWorkers);
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i) taken[w].push_back(Stamp(serials));
    });
  }
  for (std::thread& t : workers) t.join();
  std::set<std::u16string> all;
  for (const auto& list : taken) {
    for (size_t i = 1; i < list.size(); ++i) EXPECT_GT(list[i], list[i - 1]);
    all.insert(list.begin(), list.end());
  }
  EXPECT_EQ(all.size(), size_t{kWorkers * kEach});
}

// A platform whose first round of the stamp lock lasts until the test lets it go.
class HeldStampPlatform : public FakePlatform {
 public:
  bool IssueStamp(const StampRule& next, std::string* issued, std::string* error) override {
    {
      std::unique_lock<std::mutex> lock(mutex);
      if (rounds++ == 0) released.wait(lock, [&] { return release; });
    }
    return FakePlatform::IssueStamp(next, issued, error);
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
    released.notify_all();
  }

  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  int rounds = 0;
};

// Workers that ask while a stamp is being recorded are served together by the next round:
// 32 devices at once cost two flushes of the record, not 32, and still get distinct stamps
// in order, the machine's record holding the last.
TEST(SerialAllocatorTest, WorkersThatWaitShareOneRoundOfTheLock) {
  HeldStampPlatform platform;  // the clock stands still: every stamp counts on
  platform.time = At(2026, 12, 21, 9, 30, 15, 120);
  SerialAllocator serials(platform);
  constexpr size_t kWorkers = 32;
  std::vector<std::u16string> taken(kWorkers);
  std::vector<std::thread> workers;
  for (size_t w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] { taken[w] = Stamp(serials); });
  }
  while (serials.Unanswered() < kWorkers) std::this_thread::yield();
  platform.Release();
  for (std::thread& t : workers) t.join();
  EXPECT_EQ(platform.rounds, 2);
  std::set<std::u16string> all(taken.begin(), taken.end());
  ASSERT_EQ(all.size(), kWorkers);
  EXPECT_EQ(Utf8FromUtf16(*all.begin()), "2026122109301512");
  EXPECT_EQ(Utf8FromUtf16(*all.rbegin()), "2026122109301543");
  EXPECT_EQ(platform.last_stamp, "2026122109301543");
  EXPECT_EQ(serials.Unanswered(), 0u);
}

// A round that cannot have the lock fails every request it served, and the next round
// starts again from the last stamp recorded.
TEST(SerialAllocatorTest, AFailedRoundIssuesNothingToAnyOfItsRequests) {
  FakePlatform platform;
  platform.time = At(2026, 12, 21, 9, 30, 15, 120);
  SerialAllocator serials(platform);
  EXPECT_EQ(Utf8FromUtf16(Stamp(serials)), "2026122109301512");
  platform.stamp_error = "the serial stamp lock cannot be had";
  std::u16string stamp;
  std::string error;
  EXPECT_FALSE(serials.NextStamp(&stamp, &error));
  EXPECT_EQ(error, platform.stamp_error);
  platform.stamp_error.clear();
  EXPECT_EQ(Utf8FromUtf16(Stamp(serials)), "2026122109301513");
}

TEST(InterruptHoldTest, InterruptionsStayHeldUntilTheLastHolderLetsGo) {
  FakePlatform system;
  InterruptHold hold(system);
  EXPECT_EQ(system.interrupt_modes, std::vector<InterruptMode>{InterruptMode::kNote});
  hold.Hold();     // device 1 erases
  hold.Hold();     // device 2 erases
  hold.Release();  // device 1 is released
  EXPECT_EQ(system.interrupt_modes,
            (std::vector<InterruptMode>{InterruptMode::kNote, InterruptMode::kHold}));
  hold.Release();  // device 2 too
  EXPECT_EQ(system.interrupt_modes.back(), InterruptMode::kNote);
  // A release without a hold does not count below none: the next hold holds again.
  hold.Release();
  hold.Hold();
  EXPECT_EQ(system.interrupt_modes,
            (std::vector<InterruptMode>{InterruptMode::kNote, InterruptMode::kHold,
                                        InterruptMode::kNote, InterruptMode::kHold}));
  hold.EndProcessOnInterrupt();
  EXPECT_EQ(system.interrupt_modes.back(), InterruptMode::kEndProcess);
  system.interrupted = true;
  EXPECT_TRUE(hold.Interrupted());
}

TEST(ConsoleBufferTest, KeepsTextUntilFlushedThenWritesItInOrder) {
  FakePlatform system;
  system.error_is_terminal = true;
  system.error_columns = 80;
  ConsoleBuffer buffer(system);
  buffer.WriteNarrow("a\n");
  buffer.SetConsoleColor(32);
  buffer.WriteWide(u"b\n");
  buffer.WriteError("fwupdater: c\n", 0);
  buffer.WriteError("fwupdater: d\n", 12);
  buffer.WriteNarrow("e\n");
  EXPECT_TRUE(buffer.ErrorIsTerminal());
  EXPECT_EQ(buffer.ErrorColumns(), 80);
  EXPECT_EQ(system.console, "");
  EXPECT_EQ(system.errors, "");
  buffer.Flush();
  EXPECT_EQ(system.console, "a\n<color 32>b\ne\n");
  EXPECT_EQ(system.errors, "fwupdater: c\n<error color 12>fwupdater: d\n");
  buffer.Flush();  // what was written is forgotten
  EXPECT_EQ(system.console, "a\n<color 32>b\ne\n");
}

// A console that lets other threads in between any two calls, to show up a block that is
// not written in one piece.
class YieldingConsole : public Console {
 public:
  void WriteNarrow(std::string_view text) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      text_ += text;
      ++writes_;
    }
    std::this_thread::yield();
  }
  void WriteWide(std::u16string_view text) override { WriteNarrow(Utf8FromUtf16(text)); }
  void SetConsoleColor(uint16_t) override {}
  bool OutputFailed() override { return false; }
  void WriteError(std::string_view text, uint16_t) override { WriteNarrow(text); }
  bool ErrorIsTerminal() override { return false; }
  int ErrorColumns() override { return 0; }
  void ShowStatus(const std::vector<StatusLine>&) override {}
  std::string text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }
  int writes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
  }

 private:
  std::mutex mutex_;
  std::string text_;
  int writes_ = 0;
};

// A device's lines one after another reach the console in one write per run of text of
// one kind: each write of the console is a system call, made while the others wait.
TEST(ConsoleBufferTest, LinesOfOneKindInARowAreWrittenAtOnce) {
  YieldingConsole console;
  ConsoleBuffer buffer(console);
  buffer.WriteNarrow("a\n");
  buffer.WriteNarrow("b\n");
  buffer.WriteWide(u"c\n");
  buffer.WriteWide(u"d\n");
  buffer.SetConsoleColor(32);
  buffer.WriteNarrow("e\n");
  buffer.WriteNarrow("f\n");
  buffer.Flush();
  EXPECT_EQ(console.text(), "a\nb\nc\nd\ne\nf\n");
  EXPECT_EQ(console.writes(), 3);
}

// Console text of devices at once: each buffer's text arrives as one block, whole, even
// when all of them flush at the same moment.
TEST(ConsoleBufferTest, OneBlockPerFlushWhileOthersFlush) {
  YieldingConsole console;
  constexpr int kWorkers = 6;
  constexpr int kLines = 200;
  std::atomic<int> ready{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&console, &ready, w] {
      ConsoleBuffer buffer(console);
      for (int i = 0; i < kLines; ++i) buffer.WriteNarrow(Format("%d:%d\n", w, i));
      ++ready;
      while (ready.load() < kWorkers) std::this_thread::yield();
      buffer.Flush();
    });
  }
  for (std::thread& t : workers) t.join();
  // The lines of each worker follow each other without another's between them.
  const std::string text = console.text();
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(text.substr(at, end - at));
  }
  ASSERT_EQ(lines.size(), size_t{kWorkers * kLines});
  for (size_t block = 0; block < lines.size(); block += kLines) {
    const std::string worker = lines[block].substr(0, lines[block].find(':'));
    for (int i = 0; i < kLines; ++i) {
      ASSERT_EQ(lines[block + i], worker + ":" + std::to_string(i));
    }
  }
}

// A terminal on which another thread, the racer, updates the progress line just before a
// piece of console text goes out: for text (anything but the line's own writes, which
// start with '\r') it asks an idle racer for an update, waits until the racer is on its way
// into it, and lets it run first. A racer still busy with an earlier update is not waited
// for: it may be waiting for the console.
class RacingTerminal : public YieldingConsole {
 public:
  ~RacingTerminal() override {
    done_ = true;
    racer_.join();
  }
  void WriteNarrow(std::string_view text) override {
    if (!text.starts_with("\r") && made_.load() == asked_.load()) {
      const int ask = ++asked_;
      while (answered_.load() < ask) std::this_thread::yield();
      for (int i = 0; i < 100; ++i) std::this_thread::yield();
    }
    YieldingConsole::WriteNarrow(text);
  }
  // The display the racer updates; set before any text goes out.
  void Race(ProgressDisplay* progress) { progress_ = progress; }
  // Waits until the racer has made every update asked of it.
  void WaitForRacer() {
    while (made_.load() < asked_.load()) std::this_thread::yield();
  }

 private:
  ProgressDisplay* progress_ = nullptr;
  std::atomic<bool> done_{false};
  std::atomic<int> asked_{0};     // updates asked for
  std::atomic<int> answered_{0};  // of them, those the racer has set out to make
  std::atomic<int> made_{0};      // and those it has made
  std::thread racer_{[this] {
    while (!done_) {
      const int ask = asked_.load();
      if (ask == answered_.load()) {
        std::this_thread::yield();
        continue;
      }
      answered_ = ask;
      progress_->Update(2, DownloadStep::kProgramming, static_cast<uint32_t>(ask % 40), 40);
      made_ = ask;
    }
  }};
};

// The run's console over a racing terminal, with a progress line shown.
class StatusLineConsoleTest : public ::testing::Test {
 protected:
  StatusLineConsoleTest() { terminal_.Race(&progress_); }
  ~StatusLineConsoleTest() override { terminal_.WaitForRacer(); }

  FakePlatform clock_;
  RacingTerminal terminal_;
  ProgressDisplay progress_{clock_, terminal_, /*enabled=*/true};
  StatusLineConsole console_{terminal_, progress_};
};

// Devices at once on a terminal: one worker's console text while another's progress is
// drawn. The line is cleared before the text, and no update may draw it again in between,
// or the text would land beside the line and be overwritten by its next update.
TEST_F(StatusLineConsoleTest, TextNeverLandsBesideTheProgressLine) {
  constexpr int kLines = 200;
  for (int i = 0; i < kLines; ++i) {
    progress_.Update(1, DownloadStep::kVerifying, static_cast<uint32_t>(i % 40), 40);
    terminal_.WaitForRacer();
    console_.WriteNarrow(Format("line %d\n", i));
  }
  terminal_.WaitForRacer();
  // Each line starts where the clearing left the cursor: after its closing '\r'.
  const std::string text = terminal_.text();
  for (int i = 0; i < kLines; ++i) {
    const size_t at = text.find(Format("line %d\n", i));
    ASSERT_NE(at, std::string::npos) << i;
    ASSERT_GT(at, 0u);
    EXPECT_EQ(text[at - 1], '\r') << "line " << i << " after: "
                                  << text.substr(at > 60 ? at - 60 : 0, at > 60 ? 60 : at);
  }
}

// A device's block, several writes (colours between its text), goes out whole: the
// progress line of another device is drawn before it or after it, never inside, where it
// would write over a line not yet ended.
TEST_F(StatusLineConsoleTest, ABlockIsNeverCutByTheProgressLine) {
  for (int round = 0; round < 400; ++round) {
    ConsoleBuffer buffer(console_);
    std::string expected;
    for (int i = 0; i < 4; ++i) {
      buffer.WriteNarrow(Format("block %d line %d", round, i));
      buffer.SetConsoleColor(10);
      buffer.WriteNarrow(" ends\n");
      expected += Format("block %d line %d ends\n", round, i);
    }
    progress_.Update(1, DownloadStep::kVerifying, static_cast<uint32_t>(round % 40), 40);
    terminal_.WaitForRacer();
    buffer.Flush();
    terminal_.WaitForRacer();
    const std::string text = terminal_.text();
    const size_t at = text.find(Format("block %d line 0", round));
    ASSERT_NE(at, std::string::npos) << round;
    EXPECT_EQ(text.substr(at, expected.size()), expected) << "round " << round;
  }
}

}  // namespace
}  // namespace fwu
