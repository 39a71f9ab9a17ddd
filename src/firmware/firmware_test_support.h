// Test support for the firmware tests: image bytes and a platform whose files can be cut
// short while being read.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "firmware/crc32.h"
#include "platform/byte_order.h"
#include "platform/fake_platform.h"

namespace fwu::firmwaretest {

inline std::string Bytes(const std::vector<uint8_t>& v) {
  return std::string(v.begin(), v.end());
}

inline std::vector<uint8_t> RandomBytes(size_t length, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(length);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

// `body` followed by CalcCRC32 of it, big-endian, as an image is sealed.
inline std::vector<uint8_t> Sealed(std::vector<uint8_t> body) {
  uint8_t crc[4];
  StoreBe32(crc, CalcCRC32(body.data(), static_cast<uint32_t>(body.size())));
  body.insert(body.end(), crc, crc + 4);
  return body;
}

// `Base` (FakePlatform or a subclass) whose files report `claimed_size` bytes but yield only
// their contents, as a file cut short while it is read.
template <typename Base>
class ShortReadPlatform : public Base {
 public:
  using Base::Base;
  uint64_t claimed_size = 0;

  std::unique_ptr<ReadableFile> OpenForRead(std::u16string_view path) override {
    auto it = this->files.find(std::u16string(path));
    if (it == this->files.end() || this->unreadable.count(it->first) != 0) return nullptr;
    return std::make_unique<File>(it->second, claimed_size);
  }

 private:
  class File : public ReadableFile {
   public:
    File(std::string contents, uint64_t claimed)
        : contents_(std::move(contents)), claimed_(claimed) {}
    uint64_t Size() override { return claimed_; }
    bool Seek(uint64_t offset) override {
      position_ = offset;
      return true;
    }
    size_t Read(void* buffer, size_t length) override {
      if (position_ >= contents_.size()) return 0;
      size_t n = std::min<uint64_t>(length, contents_.size() - position_);
      std::memcpy(buffer, contents_.data() + position_, n);
      position_ += n;
      return n;
    }

   private:
    std::string contents_;
    uint64_t claimed_;
    uint64_t position_ = 0;
  };
};

}  // namespace fwu::firmwaretest
