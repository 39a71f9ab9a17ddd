// Bytes held in memory and written through to their file: flash.bin or cis.bin.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sim/host.h"

namespace fwsim {

// Receives one line of text for the errors stream.
using ErrorSink = std::function<void(const std::string& line)>;

class StoredBytes {
 public:
  // `file_exists` false: the file is created whole at the first write.
  StoredBytes(std::string path, std::vector<uint8_t> bytes, bool file_exists, ErrorSink errors)
      : path_(std::move(path)),
        bytes_(std::move(bytes)),
        file_exists_(file_exists),
        errors_(std::move(errors)) {}

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  size_t size() const { return bytes_.size(); }

  // Stores `size` bytes at `offset` (inside the bytes), first in the file, then in memory.
  // A failed file write leaves memory unchanged, reports the reason and returns false.
  bool Write(size_t offset, const uint8_t* data, size_t size);

 private:
  std::string path_;
  std::vector<uint8_t> bytes_;
  bool file_exists_;
  ErrorSink errors_;
};

}  // namespace fwsim
