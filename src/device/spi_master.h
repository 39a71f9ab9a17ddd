// The SPI master: the chip's raw SPI registers (register_map.h) driven one byte at a time
// with one-byte register accesses.
//
// Protocol: SpiModuleCtrl bit 0 hands the controller to the raw registers; SpiSelect is
// 0x00 between commands, 0xC0 while a command is sent and 0x40 while a byte is received; a
// command runs when chip select drops; SpiData holds the byte; writing 4 to SpiTrigger
// moves it; SpiStatus bit 0 is set while busy. The controller is polled back to back, at
// most kSpiStatusReads times per byte and for at most kSpiWaitMs, however long each read
// takes. Nothing is printed; failures trace and return 0.
#pragma once

#include <cstdint>

#include "device/device_context.h"
#include "platform/platform.h"

namespace fwu {

// SpiStatus reads per byte before the controller counts as stuck, and the longest wait for
// it by the clock, whichever ends first.
inline constexpr int kSpiStatusReads = 100;
inline constexpr uint64_t kSpiWaitMs = 1000;

// Sets bit 0 of SpiModuleCtrl when it is clear (the other bits written back unchanged).
// Returns the result of its last register access.
int32_t ChangeSpiModuleCtrl(Platform& platform, DeviceContext& context);

// Reads SpiStatus until bit 0 is clear: true when it clears within kSpiStatusReads reads
// and kSpiWaitMs. A read that returns nothing counts as busy; once calls on the device
// have ended, the wait ends at once.
bool SpiTransferFinished(Platform& platform, DeviceContext& context);

// Sends `byte`: 1 once SpiStatus reads not busy, 0 when it stays busy.
int32_t RawSpiSendCmd(Platform& platform, DeviceContext& context, uint8_t byte);

// Receives one byte into *out: 1 received, 0 when SpiStatus stays busy (*out untouched).
int32_t RawSpiReadData(Platform& platform, DeviceContext& context, uint8_t* out);

// Chip select for sending (module control first), and chip select dropped, which runs
// the command sent in between.
void BeginSpiCommand(Platform& platform, DeviceContext& context);
void EndSpiCommand(DeviceContext& context);

}  // namespace fwu
