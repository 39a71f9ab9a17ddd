// The update itself: open and lock the device, prepare the chip, check the image, back up
// the CIS block, download the firmware, download the CIS block, print the verdict, and
// release the device on every way out.
#include <cstdint>

#include "device/cis_transfer.h"
#include "device/registers.h"
#include "firmware/firmware.h"
#include "platform/text.h"
#include "run/updater.h"

namespace fwu {
namespace {

constexpr int32_t kHostControlRegister = 0x3CF;
constexpr uint8_t kHostControlUpdating = 0x00;
constexpr uint8_t kHostControlReleased = 0x02;
constexpr int32_t kSpiModuleCtrlRegister = 0xF7;
constexpr uint8_t kSpiControlEnabled = 0x01;

// FlashTypeIndex -> FlashTypeCode.
constexpr uint8_t kFlashTypeCodes[] = {0x00, 0x33, 0x34, 0x35};
constexpr size_t kFlashTypeCount = sizeof kFlashTypeCodes;

// Hands the chip back to the host and gives up the device, in this order; every step runs
// whatever the one before it returned.
void ReleaseDevice(DeviceContext& device, int32_t& LockToken) {
  WriteRegister(device, kHostControlRegister, kHostControlReleased);
  device.device->UnlockDisk(&device.DeviceHandle, 0, LockToken);
  LockToken = -1;
  if (device.DeviceHandle != -1) {
    device.device->CloseDevice(&device.DeviceHandle, 0);
    device.DeviceHandle = -1;
  }
}

}  // namespace

int CUpdater::DoUpdateFW() {
  // Always the first record: the device the report showed.
  device.device->OpenDevice(&device.DeviceHandle, 0, RecordDevicePath(DeviceList.data()));
  int32_t LockToken = -1;
  if (device.device->LockDisk(&device.DeviceHandle, 0, &LockToken) == 0) {
    platform.Trace(u"Disk_Lock Fail");
  }
  if (WriteRegister(device, kHostControlRegister, kHostControlUpdating) == 0) {
    platform.Trace(u"Write 0x3CF Fail");
  }
  uint8_t spi_control = 0x00;
  ReadRegister(device, kSpiModuleCtrlRegister, &spi_control);
  if (spi_control & kSpiControlEnabled) {
    platform.Trace(u"No Need To Enable SPI Control");
  } else {
    WriteRegister(device, kSpiModuleCtrlRegister, spi_control | kSpiControlEnabled);
    platform.Trace(u"Enable SPI Control");
  }
  if (device.DeviceHandle == 0) platform.WriteNarrow("Not find device\n");

  int result = RunUpdateSteps();
  ReleaseDevice(device, LockToken);
  return result;
}

// The steps between preparing and releasing the device; the first failure ends them.
int CUpdater::RunUpdateSteps() {
  if (CheckChipAndFWNew(platform, config, texts, device, ChipId) == 0) return 0;
  if (CheckFWCRC32(platform, config, texts) == 0) {
    platform.WriteNarrow("Check FW CRC Fail.\n");
    return 0;
  }
  if (config.FlashTypeIndex >= kFlashTypeCount) {
    // No flash type is defined for it: nothing may be erased with a guessed opcode.
    platform.WriteNarrow(
        Format("Unknown FlashTypeIndex 0x%X in DefaultCIS.ini, nothing was written.\n",
               config.FlashTypeIndex));
    return 0;
  }
  const uint8_t FlashTypeCode = kFlashTypeCodes[config.FlashTypeIndex];

  CisBlock cis_block{};
  if (Backup_CIS(platform, device, config, texts, cis_block, FlashTypeCode) == 0) {
    platform.WriteNarrow("Read CIS Fail, Please Check The Device.\n");
    return 0;
  }
  if (DownloadFW(platform, config, texts, device, firmware, FlashTypeCode) != 1) {
    platform.Trace(u"DL_FW Fail");
    return 0;
  }
  platform.Trace(u"DL_FW OK");

  int result = DownloadCIS(platform, device, firmware.FwCrc32, cis_block, FlashTypeCode);
  if (result == 1) {
    platform.WriteNarrow("Device(1):\n");
    platform.WriteNarrow("          Update FW => SUCCESS\n");
    platform.WriteNarrow("Firmware Update Complete.\n");
    platform.SetConsoleColor(color::kSuccess);
    platform.WriteNarrow("Update Success, Please Remove The Device!\n");
    platform.SetConsoleColor(color::kNormal);
  } else {
    platform.SetConsoleColor(color::kFailure);
    platform.WriteNarrow("Update Fail, Please Check The Device.\n");
    platform.SetConsoleColor(color::kNormal);
  }
  return result;
}

}  // namespace fwu
