/*
 * Tests the update against a fake file whose calls run on the real helper thread and log what they
 * did. The cases compare what the caller got with that log, read only once it ends in "close",
 * since the update may return before the helper is through. A gate can hold the fake's read back,
 * which makes a late answer certain without timing anything.
 */
#include "platform/record_within.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fwu {
namespace {

// The calls of one update, as a log of what the helper thread did; `open_and_read` waits
// for Open() when the gate is shut.
struct Record {
  std::mutex mutex;
  std::condition_variable changed;
  bool gate_open = true;
  bool read_ok = true;
  bool write_ok = true;
  std::vector<std::string> done;

  void Note(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex);
    done.push_back(what);
    changed.notify_all();
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex);
    gate_open = true;
    changed.notify_all();
  }
  // What the helper did, once it has closed the file (it may be later than the update).
  std::vector<std::string> Closed() {
    std::unique_lock<std::mutex> lock(mutex);
    // Relies on `close` being the helper's last call; without it this waits forever.
    changed.wait(lock, [&] { return !done.empty() && done.back() == "close"; });
    return done;
  }
};

// The lambdas share ownership of the record, because a late helper may still use them after the
// update has returned.
RecordCalls CallsOn(const std::shared_ptr<Record>& record) {
  RecordCalls calls;
  calls.open_and_read = [record](std::string* last, std::string* error) {
    {
      // The inner scope ends before Note(), which locks the same mutex; holding it any longer
      // would deadlock.
      std::unique_lock<std::mutex> lock(record->mutex);
      record->changed.wait(lock, [&] { return record->gate_open; });
    }
    record->Note("read");
    *last = "41";
    if (!record->read_ok) *error = "cannot be read";
    return record->read_ok;
  };
  calls.write = [record](const std::string& written, std::string* error) {
    record->Note("write " + written);
    if (!record->write_ok) *error = "cannot be written";
    return record->write_ok;
  };
  calls.close = [record] { record->Note("close"); };
  return calls;
}

// Turns the fake's "41" into "42", so a write shows up in the log as "write 42".
bool OneMore(const std::string& last, std::string* next, std::string*) {
  *next = std::to_string(std::stoi(last) + 1);
  return true;
}

bool Refuse(const std::string&, std::string*, std::string* error) {
  *error = "refused";
  return false;
}

// Far enough away that the table's cases end by their outcome and not by the deadline.
const auto kLater = std::chrono::steady_clock::now() + std::chrono::hours(1);

TEST(UpdateRecordWithinTest, WhatTheCallerGetsAndWhatTheHelperDid) {
  using Advance = bool (*)(const std::string&, std::string*, std::string*);
  struct Case {
    const char* name;
    bool read_ok;
    bool write_ok;
    Advance advance;
    RecordUpdate result;
    std::string error;
    std::vector<std::string> done;
  };
  const Case cases[] = {
      {"written", true, true, OneMore, RecordUpdate::kDone, "", {"read", "write 42", "close"}},
      {"not read",
       false,
       true,
       OneMore,
       RecordUpdate::kFailed,
       "cannot be read",
       {"read", "close"}},
      {"refused", true, true, Refuse, RecordUpdate::kFailed, "refused", {"read", "close"}},
      {"not written",
       true,
       false,
       OneMore,
       RecordUpdate::kFailed,
       "cannot be written",
       {"read", "write 42", "close"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = std::make_shared<Record>();
    record->read_ok = c.read_ok;
    record->write_ok = c.write_ok;
    std::string written = "unset";
    std::string error;
    EXPECT_EQ(UpdateRecordWithin(CallsOn(record), kLater, c.advance, &written, &error), c.result);
    EXPECT_EQ(error, c.error);
    // `written` changes only on kDone: in the "not written" case the next record is 42 as well,
    // yet the caller keeps "unset".
    EXPECT_EQ(written, c.result == RecordUpdate::kDone ? "42" : "unset");
    EXPECT_EQ(record->Closed(), c.done);
  }
}

// A file that does not answer by the deadline: the caller returns at once, and when the
// file answers after all, the helper writes nothing and lets go of it.
TEST(UpdateRecordWithinTest, AFileThatAnswersTooLateIsLetGoUnwritten) {
  auto record = std::make_shared<Record>();
  record->gate_open = false;
  std::string written = "unset";
  std::string error;
  bool advanced = false;
  // The deadline is reached as soon as it is passed in and the gate is shut, so the wait ends with
  // nothing read.
  EXPECT_EQ(UpdateRecordWithin(
                CallsOn(record), std::chrono::steady_clock::now(),
                [&](const std::string& last, std::string* next, std::string* e) {
                  advanced = true;
                  return OneMore(last, next, e);
                },
                &written, &error),
            RecordUpdate::kLateRead);
  EXPECT_EQ(written, "unset");
  // Only now can the read succeed; the helper then finds the update abandoned, skips the write and
  // closes.
  record->Open();
  EXPECT_EQ(record->Closed(), (std::vector<std::string>{"read", "close"}));
  // Checked once the helper has closed. A plain bool is enough, as `advance` would run on this
  // thread.
  EXPECT_FALSE(advanced);
}

}  // namespace
}  // namespace fwu
