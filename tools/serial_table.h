// The distinct serial numbers of a production log's successful updates, kept compactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace fwu::tool {

// The distinct serial numbers of the successful updates, each with its UUIDs and how
// often each pair was updated. Kept compactly, as there is one entry per device (about 36
// bytes for a 16-digit stamp and a canonical UUID, plus 16 to 32 of table): the serial (a
// number when it is all digits) and its first UUID (16 bytes when written in the canonical
// lower-case form) in 4 MiB arena blocks, an open-addressing table of 64-bit slots (hash
// and entry), and a side map for the rare serials that came with more than one UUID.
// UUIDs are compared without regard to the case of their letters (one device's UUID
// written in upper case by one tool and in lower case by another is one UUID), and shown
// as first written.
class SerialTable {
 public:
  static constexpr size_t kBlockSize = 4 << 20;
  SerialTable();
  // A success of the device at `time_ms`.
  void Add(std::string_view serial, std::string_view uuid, int64_t time_ms);
  // The time of the last success of `serial` (with any UUID), or none.
  std::optional<int64_t> LastPass(std::string_view serial) const;

  struct Duplicate {
    std::string serial;
    std::vector<std::string> uuids;  // sorted
  };
  struct Reflash {
    std::string serial;
    std::string uuid;
    uint64_t times = 0;
  };
  // Both lists sorted by serial (then UUID).
  void Collect(std::vector<Duplicate>* duplicates, std::vector<Reflash>* reflashed) const;

 private:
  struct EntryView;
  EntryView View(uint32_t slot) const;
  // The index in slots_ of `serial`'s entry, or of the empty slot where it would go.
  size_t Find(std::string_view serial, uint32_t hash) const;
  uint32_t Append(std::string_view serial, std::string_view uuid, int64_t time_ms);
  void Grow();

  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t block_used_ = kBlockSize;  // in the last block; full forces a first block
  // The serial's 32-bit hash (high half) and its entry's block and offset (low half, see
  // serial_table.cc); 0 is an empty slot.
  std::vector<uint64_t> slots_;
  size_t entries_ = 0;
  // More UUIDs of a serial beyond its first, by the entry's slot value.
  std::unordered_map<uint32_t, std::vector<std::pair<std::string, uint64_t>>> more_uuids_;
};

}  // namespace fwu::tool
