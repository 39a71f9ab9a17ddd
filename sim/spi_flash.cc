/*
 * Collects the bytes sent between two chip select edges into one command and runs it when the
 * select goes inactive. A refused command reports nothing; callers learn of it from the status
 * register or the array. No timer ends an erase: Status() compares the clock, and Run() does so
 * through Busy(). Program() goes straight to the array, checking neither the write enable latch
 * nor the busy state.
 */
#include "sim/spi_flash.h"

namespace fwsim {

SpiFlash::SpiFlash(StoredBytes& array, const FlashBehaviour& behaviour, Clock& clock)
    : array_(array),
      behaviour_(behaviour),
      clock_(clock),
      status_(behaviour.status & static_cast<uint8_t>(~flash_status::kWriteInProgress)) {}

void SpiFlash::SetBehaviour(const FlashBehaviour& behaviour) {
  // The status register is status_; behaviour.status only set it at power-on.
  behaviour_ = behaviour;
}

void SpiFlash::Settle() {
  if (erasing_ && clock_.NowMicros() >= erase_end_us_) {
    erasing_ = false;
    status_ &= static_cast<uint8_t>(~flash_status::kWriteEnableLatch);
  }
}

uint8_t SpiFlash::Status() {
  Settle();
  uint8_t status = status_;
  // Busy is added to the returned copy only, so status_ never holds bit 0.
  if (erasing_ || behaviour_.never_ready) status |= flash_status::kWriteInProgress;
  return status;
}

void SpiFlash::Select(bool active) {
  if (active && !selected_) {
    command_.clear();
    command_length_ = 0;
  }
  if (!active && selected_) {
    selected_ = false;
    Run();
    return;
  }
  selected_ = active;
}

void SpiFlash::Send(uint8_t byte) {
  if (!selected_) return;
  // Bytes past the cap are still counted, so an overlong command fails the exact length checks.
  if (command_.size() < kMaxCommandBytes) command_.push_back(byte);
  ++command_length_;
}

uint8_t SpiFlash::Receive() {
  if (selected_ && !command_.empty() && command_[0] == opcode::kReadStatus) return Status();
  return 0xFF;
}

void SpiFlash::Run() {
  // Busy() also settles a finished erase, clearing its latch before this command is judged.
  if (command_length_ == 0 || Busy()) return;
  const uint8_t op = command_[0];
  const size_t length = command_length_;
  switch (op) {
    case opcode::kWriteEnable:
      if (length == 1) status_ |= flash_status::kWriteEnableLatch;
      break;
    case opcode::kEnableWriteStatus:
      if (length == 1) write_status_allowed_ = true;
      break;
    case opcode::kWriteStatus:
      // With the write-protect pin held the status register cannot be written: the
      // block-protect bits stay, and so does what allowed the write.
      if (behaviour_.write_protect) break;
      if (length == 2 &&
          ((status_ & flash_status::kWriteEnableLatch) != 0 || write_status_allowed_)) {
        // The mask drops the latch too, so each write status uses it up: 0xF3 is stored as 0xF0.
        status_ = command_[1] & flash_status::kWritable;
        write_status_allowed_ = false;
      }
      break;
    case opcode::kChipErase:
    case opcode::kChipEraseAlt:
      if (length == 1 && (status_ & flash_status::kWriteEnableLatch) != 0 &&
          (status_ & flash_status::kBlockProtect) == 0) {
        ChipErase();
      }
      break;
    default:  // read status changes nothing; other opcodes are not understood
      break;
  }
}

void SpiFlash::ChipErase() {
  std::vector<uint8_t> erased(array_.size(), 0xFF);
  if (behaviour_.dirty_after_erase && *behaviour_.dirty_after_erase < erased.size()) {
    erased[*behaviour_.dirty_after_erase] = 0x00;
  }
  if (!array_.Write(0, erased.data(), erased.size())) return;  // the erase did not happen
  erasing_ = true;
  // Widened first, since 32-bit microseconds would wrap above 4294967 ms.
  erase_end_us_ = clock_.NowMicros() + uint64_t{behaviour_.erase_ms} * 1000;
}

bool SpiFlash::Program(size_t offset, const uint8_t* data, size_t size) {
  std::vector<uint8_t> programmed(size);
  if (!array_.Read(offset, programmed.data(), size)) return false;
  // For example, 0x3C programmed over 0xF0 leaves 0x30.
  for (size_t i = 0; i < size; ++i) programmed[i] &= data[i];
  return array_.Write(offset, programmed.data(), size);
}

}  // namespace fwsim
