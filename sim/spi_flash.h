// The SPI NOR flash behind the controller: its status register and the commands it obeys,
// fed one byte at a time while chip select is active, and the array that TransferFlash
// reads and programs.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/stored_bytes.h"
#include "sim/virtual_device.h"

namespace fwsim {

namespace flash_status {
inline constexpr uint8_t kWriteInProgress = 0x01;
inline constexpr uint8_t kWriteEnableLatch = 0x02;
inline constexpr uint8_t kBlockProtect = 0x0C;
inline constexpr uint8_t kWritable = 0xFC;  // what write status may change
}  // namespace flash_status

namespace opcode {
inline constexpr uint8_t kWriteStatus = 0x01;
inline constexpr uint8_t kReadStatus = 0x05;
inline constexpr uint8_t kWriteEnable = 0x06;
inline constexpr uint8_t kEnableWriteStatus = 0x50;
inline constexpr uint8_t kChipErase = 0xC7;
inline constexpr uint8_t kChipEraseAlt = 0x60;
}  // namespace opcode

struct FlashBehaviour {
  uint8_t status = 0;  // starting status; bit 0 is not stored
  uint32_t erase_ms = 0;
  bool never_ready = false;
  std::optional<uint32_t> dirty_after_erase;
  bool write_protect = false;  // the write-protect pin held: write status is ignored
};

class SpiFlash {
 public:
  SpiFlash(StoredBytes& array, const FlashBehaviour& behaviour, Clock& clock);

  // Takes what device.ini now says of the flash's behaviour; the status register keeps its
  // value (`status` is only its value at power-on), and an erase in progress its end.
  void SetBehaviour(const FlashBehaviour& behaviour);

  // Chip select. Going inactive runs the command sent since it went active.
  void Select(bool active);
  // One byte clocked in (ignored while not selected).
  void Send(uint8_t byte);
  // One byte clocked out: the status register during read status, else 0xFF.
  uint8_t Receive();

  uint8_t Status();
  bool Busy() { return (Status() & flash_status::kWriteInProgress) != 0; }

  // Reads the array as it is now. The range lies inside the array.
  bool Read(size_t offset, uint8_t* out, size_t size) const {
    return array_.Read(offset, out, size);
  }
  // Programs by AND: each bit can only go from 1 to 0. The range lies inside the array.
  bool Program(size_t offset, const uint8_t* data, size_t size);

 private:
  void Run();
  void ChipErase();
  // Ends an erase whose time is up.
  void Settle();

  static constexpr size_t kMaxCommandBytes = 16;

  StoredBytes& array_;
  FlashBehaviour behaviour_;
  Clock& clock_;
  uint8_t status_;                     // bits 1 to 7
  bool write_status_allowed_ = false;  // by 0x50, for the next write status
  bool erasing_ = false;
  uint64_t erase_end_us_ = 0;
  bool selected_ = false;
  std::vector<uint8_t> command_;
  size_t command_length_ = 0;  // bytes sent, also those beyond kMaxCommandBytes
};

}  // namespace fwsim
