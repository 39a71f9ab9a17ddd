// Raw SPI flash commands: standard serial-flash opcodes clocked out one byte at a time
// through the chip's SPI controller registers, with one-byte register accesses.
//
// Register protocol:
//   SpiModuleCtrl (0xF7) bit 0 hands the controller to these registers;
//   SpiSelect (0xF5) is 0x00 between commands, 0xC0 while a command is sent (chip select,
//   send) and 0x40 while a byte is received; a command runs when chip select drops;
//   SpiData (0xF6) holds the byte to send or the byte received;
//   writing 4 to SpiTrigger (0xF0) moves one byte; SpiStatus (0xF1) bit 0 is set while busy.
//
// The controller is polled back to back, at most kSpiStatusReads times per byte; the flash
// status is polled at most kFlashReadyAttempts times, sleeping kFlashReadyPauseMs through
// the platform after each attempt that does not find it ready. Nothing is printed; failures
// trace and return 0. The composite commands leave SpiSelect at 0x00 on every path.
#pragma once

#include <cstdint>

#include "device/device_context.h"
#include "platform/platform.h"

namespace fwu {

namespace spi {
inline constexpr int32_t kSpiTrigger = 0xF0;
inline constexpr int32_t kSpiStatus = 0xF1;
inline constexpr int32_t kSpiSelect = 0xF5;
inline constexpr int32_t kSpiData = 0xF6;
inline constexpr int32_t kSpiModuleCtrl = 0xF7;

inline constexpr uint8_t kTriggerTransfer = 4;
inline constexpr uint8_t kStatusBusy = 0x01;     // SpiStatus bit 0
inline constexpr uint8_t kModuleCtrlSpi = 0x01;  // SpiModuleCtrl bit 0
inline constexpr uint8_t kSelectIdle = 0x00;
inline constexpr uint8_t kSelectSend = 0xC0;
inline constexpr uint8_t kSelectReceive = 0x40;

// Serial-flash opcodes.
inline constexpr uint8_t kWriteEnable = 0x06;
inline constexpr uint8_t kEnableWriteStatus = 0x50;
inline constexpr uint8_t kWriteStatus = 0x01;
inline constexpr uint8_t kReadStatus = 0x05;
inline constexpr uint8_t kChipEraseC7 = 0xC7;
inline constexpr uint8_t kChipErase60 = 0x60;

inline constexpr int kSpiStatusReads = 100;
inline constexpr int kFlashReadyAttempts = 100;
inline constexpr uint32_t kFlashReadyPauseMs = 100;
}  // namespace spi

// Sets bit 0 of SpiModuleCtrl when it is clear (the other bits written back unchanged).
// Returns the result of its last register access.
int32_t ChangeSpiModuleCtrl(Platform& platform, DeviceContext& device);

// Sends `byte`: 1 once SpiStatus reads not busy, 0 when it stays busy.
int32_t RawSpiSendCmd(Platform& platform, DeviceContext& device, uint8_t byte);

// Receives one byte into *out: 1 received, 0 when SpiStatus stays busy (*out untouched).
int32_t RawSpiReadData(Platform& platform, DeviceContext& device, uint8_t* out);

// Polls the flash status register: 1 once its low four bits are 0x0 or 0x2 (not busy, not
// block-protected), 0 after the last attempt.
int32_t RawSpiWaitFinish(Platform& platform, DeviceContext& device);

// Sends one opcode (0x06 write enable or 0x50 enable write status) as a command of its
// own. Returns the send's result; does not wait for the flash.
int32_t RawSpiWriteEnable(Platform& platform, DeviceContext& device, uint8_t opcode);

// Writes 0x00 to the flash status register, then waits for the flash to be ready.
int32_t RawSpiWriteStatus(Platform& platform, DeviceContext& device);

// Sends a chip erase opcode (0x60 or 0xC7), then waits for the flash to be ready.
int32_t RawSpiChipErase(Platform& platform, DeviceContext& device, uint8_t opcode);

}  // namespace fwu
