// The controller's register map: every chip register the updater touches, with the values
// it writes or tests. Registers are one byte, reached through IRegisterAccess (registers.h).
#pragma once

#include <cstdint>

namespace fwu::reg {

// Host control: who drives the chip. The updater takes it over for the update and hands
// it back on every way out.
inline constexpr int32_t kHostControl = 0x3CF;
inline constexpr uint8_t kHostControlUpdating = 0x00;  // the updater drives the chip
inline constexpr uint8_t kHostControlReleased = 0x02;  // the host drives it again

// SPI module control: bit 0 hands the SPI controller to the raw SPI registers below.
inline constexpr int32_t kSpiModuleCtrl = 0xF7;
inline constexpr uint8_t kSpiModuleCtrlRaw = 0x01;  // raw SPI registers in charge

// Written 0x00 before the flash is erased, to prepare the controller for the download.
inline constexpr int32_t kFlashPrepare = 0x2800;
inline constexpr uint8_t kFlashPrepareValue = 0x00;  // the one value ever written

// Chip variant: bit 5 set on a family-4 chip ID means QB356 or QB353, clear QB348.
inline constexpr int32_t kChipVariant = 0x00EB;
inline constexpr uint8_t kChipVariantBit = 0x20;  // QB356 or QB353

// Raw SPI registers, live only while kSpiModuleCtrlRaw is set.
inline constexpr int32_t kSpiTrigger = 0xF0;  // writing kSpiTriggerTransfer moves one byte
inline constexpr int32_t kSpiStatus = 0xF1;   // bit 0 (kSpiStatusBusy) set while moving
inline constexpr int32_t kSpiSelect = 0xF5;   // chip select and direction, below
inline constexpr int32_t kSpiData = 0xF6;     // the byte to send, or the byte received

inline constexpr uint8_t kSpiTriggerTransfer = 4;   // move one byte now
inline constexpr uint8_t kSpiStatusBusy = 0x01;     // the controller is still moving a byte
inline constexpr uint8_t kSpiSelectIdle = 0x00;     // not selected; a command runs on this edge
inline constexpr uint8_t kSpiSelectSend = 0xC0;     // selected (bit 6), sending (bit 7)
inline constexpr uint8_t kSpiSelectReceive = 0x40;  // selected (bit 6), receiving

}  // namespace fwu::reg
