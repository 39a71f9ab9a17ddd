// The update itself: open and lock the device, prepare the chip, read the image once and
// check it, back up the CIS block, download the firmware, download the CIS block, print
// the verdict, and release the device on every way out.
#include <cstdint>

#include "device/cis_transfer.h"
#include "device/flash_opcodes.h"
#include "device/register_map.h"
#include "device/registers.h"
#include "firmware/firmware.h"
#include "platform/text.h"
#include "run/console_palette.h"
#include "run/updater.h"

namespace fwu {
namespace {

// Hands the chip back to the host and gives up the device, in this order; every step runs
// whatever the one before it returned.
void ReleaseDevice(DeviceContext& context, int32_t& lock_token) {
  WriteRegister(context, reg::kHostControl, reg::kHostControlReleased);
  context.access->UnlockDisk(&context.handle, 0, lock_token);
  lock_token = -1;
  if (context.handle != -1) {
    context.access->CloseDevice(&context.handle, 0);
    context.handle = -1;
  }
}

}  // namespace

std::u16string BuildFirmwarePath(Platform& platform, ConfigState& config,
                                 const TextSettings& texts) {
  SplitExecutablePath(platform, config);
  const bool named_on_command_line = config.read_ini_file == 2 || config.read_ini_file == 3;
  return config.exe_drive + config.exe_dir +
         (named_on_command_line ? texts.firmware_file_name
                                : std::u16string(kDefaultFirmwareFileName));
}

int CUpdater::DoUpdateFW() {
  // Always the first record: the device the report showed.
  context.access->OpenDevice(&context.handle, 0, RecordDevicePath(device_list.data()));
  int32_t lock_token = -1;
  if (context.access->LockDisk(&context.handle, 0, &lock_token) == 0) {
    platform.Trace(u"Disk_Lock Fail");
  }
  if (WriteRegister(context, reg::kHostControl, reg::kHostControlUpdating) == 0) {
    platform.Trace(u"Write 0x3CF Fail");
  }
  uint8_t spi_control = 0x00;
  ReadRegister(context, reg::kSpiModuleCtrl, &spi_control);
  if (spi_control & reg::kSpiModuleCtrlRaw) {
    platform.Trace(u"No Need To Enable SPI Control");
  } else {
    WriteRegister(context, reg::kSpiModuleCtrl, spi_control | reg::kSpiModuleCtrlRaw);
    platform.Trace(u"Enable SPI Control");
  }
  if (context.handle == 0) platform.WriteNarrow("Not find device\n");

  int result = RunUpdateSteps();
  ReleaseDevice(context, lock_token);
  return result;
}

// The steps between preparing and releasing the device; the first failure ends them.
int CUpdater::RunUpdateSteps() {
  // The one reading of the image: every check below and the download use these bytes.
  const FirmwareImage image =
      ReadFirmwareImage(platform, BuildFirmwarePath(platform, config, texts));
  if (CheckChipAndFWNew(platform, image, context, chip_id) == 0) return 0;
  if (CheckFWCRC32(platform, image) == 0) {
    platform.WriteNarrow("Check FW CRC Fail.\n");
    return 0;
  }
  const flash::FlashType* flash_type = flash::FindFlashType(config.flash_type_index);
  if (flash_type == nullptr) {
    // No flash type is defined for it: nothing may be erased with a guessed opcode.
    platform.WriteNarrow(
        Format("Unknown FlashTypeIndex 0x%X in DefaultCIS.ini, nothing was written.\n",
               config.flash_type_index));
    return 0;
  }

  CisBlock cis_block{};
  if (Backup_CIS(platform, context, config, texts, cis_block, flash_type->code) == 0) {
    platform.WriteNarrow("Read CIS Fail, Please Check The Device.\n");
    return 0;
  }
  uint32_t fw_crc32 = 0;
  if (DownloadFW(platform, image, context, *flash_type, &fw_crc32) != kDownloadWritten) {
    platform.Trace(u"DL_FW Fail");
    return 0;
  }
  platform.Trace(u"DL_FW OK");

  int result = DownloadCIS(platform, context, fw_crc32, cis_block, flash_type->code);
  if (result == 1) {
    platform.WriteNarrow("Device(1):\n");
    platform.WriteNarrow("          Update FW => SUCCESS\n");
    platform.WriteNarrow("Firmware Update Complete.\n");
    platform.SetConsoleColor(palette::kSuccess);
    platform.WriteNarrow("Update Success, Please Remove The Device!\n");
    platform.SetConsoleColor(palette::kNormal);
  } else {
    platform.SetConsoleColor(palette::kFailure);
    platform.WriteNarrow("Update Fail, Please Check The Device.\n");
    platform.SetConsoleColor(palette::kNormal);
  }
  return result;
}

}  // namespace fwu
