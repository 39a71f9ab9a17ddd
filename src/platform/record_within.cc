/*
 * Splits one record update between the calling thread and a detached helper, which pass the old
 * and the new record through an exchange guarded by one mutex. The helper makes the calls on the
 * file with that mutex released, so the caller can wake at its deadline and return while one of
 * them still hangs. The caller decides the helper's next step by setting `handed` or `abandoned`;
 * after a successful read the helper sleeps until one of them is set.
 */
#include "platform/record_within.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace fwu {
namespace {

// What the caller and the helper thread tell each other; the helper keeps it alive for as
// long as it runs, however soon the caller gives up.
struct Exchange {
  std::mutex mutex;
  std::condition_variable changed;
  bool read = false;  // open_and_read has returned
  bool read_ok = false;
  std::string last;
  bool handed = false;     // the caller handed over `record`
  bool abandoned = false;  // the caller returned without waiting for more
  std::string record;
  bool finished = false;  // write has returned and the file is closed
  bool write_ok = false;
  std::string error;
};

void Help(const std::shared_ptr<Exchange>& exchange, const RecordCalls& calls) {
  std::string last;
  std::string error;
  const bool read_ok = calls.open_and_read(&last, &error);
  std::unique_lock<std::mutex> lock(exchange->mutex);
  exchange->read = true;
  exchange->read_ok = read_ok;
  exchange->last = std::move(last);
  exchange->error = std::move(error);
  exchange->changed.notify_all();
  bool write_ok = false;
  if (read_ok) {
    // This wait has no time limit, so a caller that returns after a good read, or before the read
    // is done, has to set one of the flags. `handed` is tested first: a record handed over and
    // then given up on is still written.
    exchange->changed.wait(lock, [&] { return exchange->handed || exchange->abandoned; });
    if (exchange->handed) {
      const std::string record = exchange->record;
      lock.unlock();
      write_ok = calls.write(record, &error);
      lock.lock();
    }
  }
  lock.unlock();
  // Closed before `finished` is set, so kDone also means that `close` has returned.
  calls.close();
  lock.lock();
  exchange->finished = true;
  exchange->write_ok = write_ok;
  // After a failed read the exchange already holds the reason, moved out of `error` above; storing
  // it again would lose that reason.
  if (read_ok) exchange->error = std::move(error);
  exchange->changed.notify_all();
}

}  // namespace

RecordUpdate UpdateRecordWithin(RecordCalls calls, std::chrono::steady_clock::time_point deadline,
                                const std::function<bool(const std::string& last, std::string* next,
                                                         std::string* error)>& advance,
                                std::string* written, std::string* error) {
  auto exchange = std::make_shared<Exchange>();
  try {
    std::thread([exchange, calls = std::move(calls)] { Help(exchange, calls); }).detach();
  } catch (const std::system_error& e) {
    *error = std::string("no thread for the record: ") + e.what();
    return RecordUpdate::kFailed;
  }
  std::unique_lock<std::mutex> lock(exchange->mutex);
  if (!exchange->changed.wait_until(lock, deadline, [&] { return exchange->read; })) {
    exchange->abandoned = true;
    exchange->changed.notify_all();
    return RecordUpdate::kLateRead;
  }
  if (!exchange->read_ok) {
    *error = exchange->error;
    return RecordUpdate::kFailed;
  }
  const std::string last = exchange->last;
  // The helper stays asleep with the file open while `advance` runs; the deadline is not looked at
  // until it returns.
  lock.unlock();
  std::string next;
  std::string refusal;
  const bool advanced = advance(last, &next, &refusal);
  lock.lock();
  if (!advanced) {
    exchange->abandoned = true;
    exchange->changed.notify_all();
    *error = refusal;
    return RecordUpdate::kFailed;
  }
  exchange->record = next;
  exchange->handed = true;
  exchange->changed.notify_all();
  if (!exchange->changed.wait_until(lock, deadline, [&] { return exchange->finished; })) {
    exchange->abandoned = true;
    return RecordUpdate::kLateWrite;
  }
  if (!exchange->write_ok) {
    *error = exchange->error;
    return RecordUpdate::kFailed;
  }
  *written = next;
  return RecordUpdate::kDone;
}

}  // namespace fwu
