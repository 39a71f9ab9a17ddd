#include "device/flash_commands.h"

#include <algorithm>

#include "device/flash_opcodes.h"
#include "device/register_map.h"
#include "device/registers.h"
#include "device/spi_master.h"

namespace fwu {

int32_t RawSpiWaitFinish(Platform& platform, DeviceContext& context,
                         const std::function<void()>& on_wait) {
  const uint64_t start_ms = platform.MonotonicMs();
  // Preset once: a read that fails keeps the previous attempt's value, at first "not ready".
  uint8_t status = 0xFF;
  for (;;) {
    // When this look began: the wait gives up after a look that began at its end, or after
    // the pause that takes a look to its end. A look or a pause that ran far longer (the
    // process held up meanwhile) is followed by one more look, the flash being done by now.
    const uint64_t looked_at = platform.MonotonicMs() - start_ms;
    WriteRegister(context, reg::kSpiSelect, reg::kSpiSelectSend);
    RawSpiSendCmd(platform, context, flash::kReadStatus);
    RawSpiReadData(platform, context, &status);
    WriteRegister(context, reg::kSpiSelect, reg::kSpiSelectIdle);
    // Ready: write in progress and both block-protect bits clear; the write enable latch
    // may be set. The high bits are not looked at.
    const uint8_t low =
        status & (flash::kStatusWip | flash::kStatusWel | flash::kStatusBp0 | flash::kStatusBp1);
    if (low == 0x00 || low == flash::kStatusWel) return 1;
    const bool protected_idle = (status & flash::kStatusWip) == 0 &&
                                (status & (flash::kStatusBp0 | flash::kStatusBp1)) != 0;
    if (protected_idle || CallsEnded(context) != CallsEnd::kNone) break;
    if (looked_at >= kFlashReadyWaitMs) break;
    if (on_wait) on_wait();
    // The pause follows the last look too, as long as it does not outlast the wait.
    const uint64_t now_ms = platform.MonotonicMs() - start_ms;
    const uint64_t pause_ms =
        now_ms >= kFlashReadyWaitMs
            ? 0
            : std::min<uint64_t>(kFlashReadyPauseMs, kFlashReadyWaitMs - now_ms);
    if (pause_ms != 0) platform.SleepMs(static_cast<uint32_t>(pause_ms));
    if (looked_at + pause_ms >= kFlashReadyWaitMs &&
        platform.MonotonicMs() - start_ms >= kFlashReadyWaitMs) {
      break;
    }
  }
  platform.Trace(u"RAW SPI Wait Finish Fail");
  return 0;
}

int32_t RawSpiWriteEnable(Platform& platform, DeviceContext& context, uint8_t opcode) {
  platform.Trace(u"CALL RAW SPI Write Enable");
  BeginSpiCommand(platform, context);
  int32_t result = RawSpiSendCmd(platform, context, opcode);
  EndSpiCommand(context);
  if (result == 0) platform.Trace(u"@@ RAW SPI Write Enable Fail");
  return result;
}

int32_t RawSpiWriteStatus(Platform& platform, DeviceContext& context) {
  platform.Trace(u"CALL RAW SPI Write Status");
  BeginSpiCommand(platform, context);
  RawSpiSendCmd(platform, context, flash::kWriteStatus);
  // Sent under the same chip select as the opcode, because the flash takes this byte as the
  // opcode's data.
  RawSpiSendCmd(platform, context, flash::kStatusUnprotected);
  EndSpiCommand(context);
  int32_t result = RawSpiWaitFinish(platform, context);
  if (result == 0) platform.Trace(u"@@ RAW SPI Write Status Fail");
  return result;
}

int32_t RawSpiChipErase(Platform& platform, DeviceContext& context, uint8_t opcode,
                        const std::function<void()>& on_wait) {
  platform.Trace(u"CALL RAW SPI Chip Erase");
  BeginSpiCommand(platform, context);
  RawSpiSendCmd(platform, context, opcode);
  // The flash starts the erase when chip select drops, so this must come before the wait.
  EndSpiCommand(context);
  int32_t result = RawSpiWaitFinish(platform, context, on_wait);
  if (result == 0) platform.Trace(u"@@ RAW SPI Chip Erase Fail");
  return result;
}

}  // namespace fwu
