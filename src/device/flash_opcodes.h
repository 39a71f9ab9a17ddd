// The SPI NOR flash behind the controller: the opcodes the updater sends, the bits of its
// status register, and the flash types DefaultCIS.ini can name (FlashTypeIndex).
#pragma once

#include <cstddef>
#include <cstdint>

namespace fwu::flash {

// Opcodes (JEDEC serial-flash command set).
inline constexpr uint8_t kWriteEnable = 0x06;        // sets WEL; needed before every write
inline constexpr uint8_t kEnableWriteStatus = 0x50;  // lets the next 0x01 write the status
inline constexpr uint8_t kWriteStatus = 0x01;        // followed by the new status byte
inline constexpr uint8_t kReadStatus = 0x05;         // the status register is read back
inline constexpr uint8_t kChipErase60 = 0x60;        // chip erase, one of two encodings
inline constexpr uint8_t kChipEraseC7 = 0xC7;        // chip erase, the other encoding

// Status register bits.
inline constexpr uint8_t kStatusWip = 0x01;  // write in progress: busy
inline constexpr uint8_t kStatusWel = 0x02;  // write enable latch
inline constexpr uint8_t kStatusBp0 = 0x04;  // block protect bit 0
inline constexpr uint8_t kStatusBp1 = 0x08;  // block protect bit 1
// The status written before an erase: nothing protected.
inline constexpr uint8_t kStatusUnprotected = 0x00;

// One flash type: the code the component's flash and CIS transfers take, and how the
// chip is erased.
struct FlashType {
  uint8_t index;             // FlashTypeIndex in DefaultCIS.ini
  uint8_t code;              // the transfers' flash type argument
  uint8_t erase_opcode;      // kChipErase60 or kChipEraseC7
  bool enable_write_status;  // 0x50 must precede the write status command
};

inline constexpr FlashType kFlashTypes[] = {
    {0, 0x00, kChipEraseC7, false},
    {1, 0x33, kChipErase60, true},
    {2, 0x34, kChipEraseC7, false},
    {3, 0x35, kChipErase60, false},
};

// The flash type of FlashTypeIndex `index`; null when none is defined for it.
inline const FlashType* FindFlashType(size_t index) {
  for (const FlashType& type : kFlashTypes) {
    if (type.index == index) return &type;
  }
  return nullptr;
}

}  // namespace fwu::flash
