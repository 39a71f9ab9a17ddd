// For POSIX tests of code that must never wait on a FIFO: a FIFO with nothing at its other
// end, and a limit that makes such a test end even when the code under test does wait.
// Past the limit the FIFO's other end is opened for reading and writing (which ends a wait
// in open, read or write of either end) and Exceeded() tells the test it has failed.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace fwu::testing {

// A FIFO at `path`, removed again when the object ends.
class Fifo {
 public:
  explicit Fifo(std::string path) : path_(std::move(path)) {
    ::unlink(path_.c_str());
    made_ = ::mkfifo(path_.c_str(), 0600) == 0;
  }
  ~Fifo() { ::unlink(path_.c_str()); }
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;

  const std::string& path() const { return path_; }
  bool made() const { return made_; }

 private:
  std::string path_;
  bool made_ = false;
};

class FifoWaitLimit {
 public:
  FifoWaitLimit(const std::string& fifo, std::chrono::milliseconds limit)
      : watcher_([this, fifo, limit] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (ended_changed_.wait_for(lock, limit, [this] { return ended_; })) return;
          exceeded_ = true;
          other_end_ = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        }) {}
  ~FifoWaitLimit() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
    }
    ended_changed_.notify_all();
    watcher_.join();
    if (other_end_ >= 0) ::close(other_end_);
  }
  FifoWaitLimit(const FifoWaitLimit&) = delete;
  FifoWaitLimit& operator=(const FifoWaitLimit&) = delete;

  // True when the limit passed before the object ended: the code under test waited.
  bool Exceeded() {
    std::lock_guard<std::mutex> lock(mutex_);
    return exceeded_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_changed_;
  bool ended_ = false;
  bool exceeded_ = false;
  int other_end_ = -1;
  std::thread watcher_;  // last: starts once the members it uses are made
};

}  // namespace fwu::testing
