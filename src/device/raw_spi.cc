#include "device/raw_spi.h"

#include "device/registers.h"

namespace fwu {
namespace {

// Reads SpiStatus until bit 0 is clear. Each read starts from "busy", so a read that
// returns nothing counts as busy.
bool ControllerFinished(DeviceContext& device) {
  for (int read = 0; read < spi::kSpiStatusReads; ++read) {
    uint8_t status = spi::kStatusBusy;
    ReadRegister(device, spi::kSpiStatus, &status);
    if ((status & spi::kStatusBusy) == 0) return true;
  }
  return false;
}

// Starts a composite command: module control, then chip select for sending.
void BeginCommand(Platform& platform, DeviceContext& device) {
  ChangeSpiModuleCtrl(platform, device);
  WriteRegister(device, spi::kSpiSelect, spi::kSelectIdle);
  WriteRegister(device, spi::kSpiSelect, spi::kSelectSend);
}

void EndCommand(DeviceContext& device) {
  WriteRegister(device, spi::kSpiSelect, spi::kSelectIdle);
}

}  // namespace

int32_t ChangeSpiModuleCtrl(Platform& platform, DeviceContext& device) {
  uint8_t control = 0;
  int32_t result = ReadRegister(device, spi::kSpiModuleCtrl, &control);
  if (control & spi::kModuleCtrlSpi) {
    platform.Trace(u"No Need To Change SPI Module Ctrl");
    return result;
  }
  control |= spi::kModuleCtrlSpi;
  result = WriteRegister(device, spi::kSpiModuleCtrl, control);
  platform.Trace(u"Change SPI Module Ctrl");
  return result;
}

int32_t RawSpiSendCmd(Platform& platform, DeviceContext& device, uint8_t byte) {
  WriteRegister(device, spi::kSpiData, byte);
  WriteRegister(device, spi::kSpiTrigger, spi::kTriggerTransfer);
  if (ControllerFinished(device)) return 1;
  platform.Trace(u"RAW SPI Send CMD Fail");
  return 0;
}

int32_t RawSpiReadData(Platform& platform, DeviceContext& device, uint8_t* out) {
  WriteRegister(device, spi::kSpiSelect, spi::kSelectReceive);
  WriteRegister(device, spi::kSpiTrigger, spi::kTriggerTransfer);
  if (ControllerFinished(device)) {
    ReadRegister(device, spi::kSpiData, out);
    return 1;
  }
  platform.Trace(u"RAW SPI Read Data Fail");
  return 0;
}

int32_t RawSpiWaitFinish(Platform& platform, DeviceContext& device) {
  // Preset once: a read that fails keeps the previous attempt's value, at first "not ready".
  uint8_t status = 0xFF;
  for (int attempt = 0; attempt < spi::kFlashReadyAttempts; ++attempt) {
    WriteRegister(device, spi::kSpiSelect, spi::kSelectSend);
    RawSpiSendCmd(platform, device, spi::kReadStatus);
    RawSpiReadData(platform, device, &status);
    WriteRegister(device, spi::kSpiSelect, spi::kSelectIdle);
    // Ready: write in progress and both block-protect bits clear; the write enable latch
    // may be set. The high bits are not looked at.
    uint8_t low = status & 0x0F;
    if (low == 0x00 || low == 0x02) return 1;
    platform.SleepMs(spi::kFlashReadyPauseMs);
  }
  platform.Trace(u"RAW SPI Wait Finish Fail");
  return 0;
}

int32_t RawSpiWriteEnable(Platform& platform, DeviceContext& device, uint8_t opcode) {
  platform.Trace(u"CALL RAW SPI Write Enable");
  BeginCommand(platform, device);
  int32_t result = RawSpiSendCmd(platform, device, opcode);
  EndCommand(device);
  if (result == 0) platform.Trace(u"@@ RAW SPI Write Enable Fail");
  return result;
}

int32_t RawSpiWriteStatus(Platform& platform, DeviceContext& device) {
  platform.Trace(u"CALL RAW SPI Write Status");
  BeginCommand(platform, device);
  RawSpiSendCmd(platform, device, spi::kWriteStatus);
  RawSpiSendCmd(platform, device, 0x00);  // the new status: nothing protected
  EndCommand(device);
  int32_t result = RawSpiWaitFinish(platform, device);
  if (result == 0) platform.Trace(u"@@ RAW SPI Write Status Fail");
  return result;
}

int32_t RawSpiChipErase(Platform& platform, DeviceContext& device, uint8_t opcode) {
  platform.Trace(u"CALL RAW SPI Chip Erase");
  BeginCommand(platform, device);
  RawSpiSendCmd(platform, device, opcode);
  EndCommand(device);
  int32_t result = RawSpiWaitFinish(platform, device);
  if (result == 0) platform.Trace(u"@@ RAW SPI Chip Erase Fail");
  return result;
}

}  // namespace fwu
