// The flash operations built on the SPI master (spi_master.h): the ready wait, write
// enable, write status and chip erase, each a command of its own (flash_opcodes.h).
//
// The flash status is polled until kFlashReadyWaitMs have passed by the platform's clock,
// however long each status read takes, sleeping kFlashReadyPauseMs after each attempt that
// does not find it ready. Nothing is printed; failures trace and return 0. Every command
// leaves SpiSelect at 0x00.
#pragma once

#include <cstdint>

#include <functional>

#include "device/device_context.h"
#include "platform/platform.h"

namespace fwu {

// The flash-ready wait after an erase or a status write: the status register is polled, as
// serial flash is meant to be, every 10 ms, so that an update waits no longer than the
// flash does; 10 s after the wait began the flash counts as never ready (with calls that
// take no time, after 1000 attempts).
inline constexpr uint64_t kFlashReadyWaitMs = 10000;
inline constexpr uint32_t kFlashReadyPauseMs = 10;

// Polls the flash status register: 1 once its low four bits are 0x0 or 0x2 (not busy, not
// block-protected). 0 when kFlashReadyWaitMs have passed; at once when the flash is not
// busy but block-protected (a write-protected flash keeps those bits, so waiting cannot
// help), and when calls on the device have ended.
// `on_wait`, when given, is called before each pause, so that a display can tick while a
// long erase keeps the flash busy.
int32_t RawSpiWaitFinish(Platform& platform, DeviceContext& context,
                         const std::function<void()>& on_wait = {});

// Sends one opcode (0x06 write enable or 0x50 enable write status) as a command of its
// own. Returns the send's result; does not wait for the flash.
int32_t RawSpiWriteEnable(Platform& platform, DeviceContext& context, uint8_t opcode);

// Writes 0x00 to the flash status register, then waits for the flash to be ready.
int32_t RawSpiWriteStatus(Platform& platform, DeviceContext& context);

// Sends a chip erase opcode (0x60 or 0xC7), then waits for the flash to be ready.
int32_t RawSpiChipErase(Platform& platform, DeviceContext& context, uint8_t opcode,
                        const std::function<void()>& on_wait = {});

}  // namespace fwu
