#include "device/spi_master.h"

#include "device/register_map.h"
#include "device/registers.h"

namespace fwu {

int32_t ChangeSpiModuleCtrl(Platform& platform, DeviceContext& context) {
  uint8_t control = 0;
  int32_t result = ReadRegister(context, reg::kSpiModuleCtrl, &control);
  if (control & reg::kSpiModuleCtrlRaw) {
    platform.Trace(u"No Need To Change SPI Module Ctrl");
    return result;
  }
  control |= reg::kSpiModuleCtrlRaw;
  result = WriteRegister(context, reg::kSpiModuleCtrl, control);
  platform.Trace(u"Change SPI Module Ctrl");
  return result;
}

bool SpiTransferFinished(Platform& platform, DeviceContext& context) {
  const uint64_t start_ms = platform.MonotonicMs();
  for (int read = 0; read < kSpiStatusReads; ++read) {
    // The wait gives up after a read that began at its end, so that a read held up past it
    // (the process stalled meanwhile) is followed by one more.
    const uint64_t read_at = platform.MonotonicMs() - start_ms;
    uint8_t status = reg::kSpiStatusBusy;
    ReadRegister(context, reg::kSpiStatus, &status);
    if ((status & reg::kSpiStatusBusy) == 0) return true;
    if (CallsEnded(context) != CallsEnd::kNone) return false;
    if (read_at >= kSpiWaitMs) return false;
  }
  return false;
}

int32_t RawSpiSendCmd(Platform& platform, DeviceContext& context, uint8_t byte) {
  WriteRegister(context, reg::kSpiData, byte);
  WriteRegister(context, reg::kSpiTrigger, reg::kSpiTriggerTransfer);
  if (SpiTransferFinished(platform, context)) return 1;
  platform.Trace(u"RAW SPI Send CMD Fail");
  return 0;
}

int32_t RawSpiReadData(Platform& platform, DeviceContext& context, uint8_t* out) {
  WriteRegister(context, reg::kSpiSelect, reg::kSpiSelectReceive);
  WriteRegister(context, reg::kSpiTrigger, reg::kSpiTriggerTransfer);
  if (SpiTransferFinished(platform, context)) {
    ReadRegister(context, reg::kSpiData, out);
    return 1;
  }
  platform.Trace(u"RAW SPI Read Data Fail");
  return 0;
}

void BeginSpiCommand(Platform& platform, DeviceContext& context) {
  ChangeSpiModuleCtrl(platform, context);
  // Going through idle first gives the new command a fresh select edge, even if select was still
  // set.
  WriteRegister(context, reg::kSpiSelect, reg::kSpiSelectIdle);
  WriteRegister(context, reg::kSpiSelect, reg::kSpiSelectSend);
}

void EndSpiCommand(DeviceContext& context) {
  WriteRegister(context, reg::kSpiSelect, reg::kSpiSelectIdle);
}

}  // namespace fwu
