// A shared record's update bounded in time. A record on a file server that has gone away
// can keep a system call waiting for minutes (a hard NFS mount, an SMB session that has not
// timed out yet), and no system call on a file takes a time limit. So the calls run on a
// thread of their own while the caller waits for them until a deadline and then gives up;
// the thread, whenever its calls return, writes only what the caller handed it, and lets go
// of the file.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace fwu {

// The system's side of one update of a record, run on the helper thread in this order:
// `open_and_read` (open the file, lock it, read the record into `last`; false with the
// reason in `error`), then `write` (only when the caller handed over a new record and
// still waits), then `close` (always, last: unlock and close what was opened).
struct RecordCalls {
  std::function<bool(std::string* last, std::string* error)> open_and_read;
  std::function<bool(const std::string& record, std::string* error)> write;
  std::function<void()> close;
};

enum class RecordUpdate {
  kDone,       // written: the new record is in `written`
  kFailed,     // a call or `advance` said no; the reason is in `error`
  kLateRead,   // the file was not opened, locked and read by the deadline
  kLateWrite,  // the new record was handed over but not written by the deadline; it may
               // still be, later, by the helper thread
};

// Runs `calls` on a thread of their own, waiting until `deadline` at the latest. Once the
// record is read, `advance(last, &next, &error)` is called on the calling thread for the
// new record (false: none, with the reason in `error`; nothing is then written).
RecordUpdate UpdateRecordWithin(RecordCalls calls, std::chrono::steady_clock::time_point deadline,
                                const std::function<bool(const std::string& last, std::string* next,
                                                         std::string* error)>& advance,
                                std::string* written, std::string* error);

}  // namespace fwu
