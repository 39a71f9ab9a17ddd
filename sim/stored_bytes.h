// The bytes of flash.bin or cis.bin, kept in their file only: every read is served from
// the file as it is at that moment and every write goes straight into it, so that several
// components and processes see one device, as they would see one piece of hardware. On
// POSIX the file stays open from the first call on until Release() (the device lets it go
// at CloseDevice, at a failure, at power-on, when device.ini changed and when the device is
// removed), so that the calls on an open device cost a positioned read or write each; on
// Windows every call opens it (host.h, StorageFile).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "sim/host.h"

namespace fwsim {

// Receives one line of text for the errors stream.
using ErrorSink = std::function<void(const std::string& line)>;

class StoredBytes {
 public:
  // `size`: the bytes the file holds (a missing file stands for `size` bytes of 0xFF).
  StoredBytes(std::string path, size_t size, ErrorSink errors)
      : file_(std::move(path)), size_(size), errors_(std::move(errors)) {}

  size_t size() const { return size_; }
  // Another size (the flash at power-on); the file is let go.
  void Resize(size_t size) {
    file_.Close();
    size_ = size;
  }
  // Lets the file go: the next call opens whatever file the path names then.
  void Release() { file_.Close(); }

  // Reads `count` bytes at `offset` (inside the bytes) from the file as it is now. False,
  // with the reason reported, when the file cannot be read.
  bool Read(size_t offset, uint8_t* out, size_t count);

  // Stores `count` bytes at `offset` (inside the bytes): a positioned write into the file,
  // which keeps its size, or, when there is no file yet, the whole file made at once (0xFF
  // around the bytes). A write the file system refuses leaves the file as it was, reports
  // the reason and returns false.
  bool Write(size_t offset, const uint8_t* data, size_t count);

 private:
  host::StorageFile file_;
  size_t size_;
  ErrorSink errors_;
};

}  // namespace fwsim
