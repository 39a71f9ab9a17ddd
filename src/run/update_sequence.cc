// The update itself: open and lock the device, prepare the chip, read the image once and
// check it, back up the CIS block, download the firmware, download the CIS block, print
// the verdict, and release the device on every way out.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device/cis_transfer.h"
#include "device/flash_opcodes.h"
#include "device/register_map.h"
#include "device/registers.h"
#include "firmware/firmware.h"
#include "platform/byte_order.h"
#include "platform/text.h"
#include "run/console_palette.h"
#include "run/progress.h"
#include "run/updater.h"
#include "run/warnings.h"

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

// Hears the download's steps, remembering the last one begun, and passes them on to the
// progress display when there is one.
class StepTracker : public DownloadProgress {
 public:
  explicit StepTracker(DownloadProgress* next) : next_(next) {}
  void OnProgress(DownloadStep step, uint32_t done, uint32_t total) override {
    last_step_ = step;
    if (next_ != nullptr) next_->OnProgress(step, done, total);
  }
  std::optional<DownloadStep> last_step() const { return last_step_; }

 private:
  DownloadProgress* next_;
  std::optional<DownloadStep> last_step_;
};

// Where a download that did not complete stopped. A failed transfer is told apart by the
// pass it was part of: a blank-check read leaves the flash erased, a programming write
// leaves it partly programmed.
UpdateStage DownloadFailureStage(DownloadResult result, std::optional<DownloadStep> last_step) {
  switch (result) {
    case kDownloadNoImage:
      return UpdateStage::kImageLoad;
    case kDownloadEraseFailed:
      return UpdateStage::kErase;
    case kDownloadNotBlank:
      return UpdateStage::kBlankCheck;
    case kDownloadWriteFailed:
      return last_step == DownloadStep::kBlankChecking ? UpdateStage::kBlankCheck
                                                       : UpdateStage::kProgramming;
    default:
      return UpdateStage::kVerifying;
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
  ProductionRecord& record = outcome.record;
  record.device = selected_device_index + 1;
  record.dry_run = dry_run;
  if (console_watch != nullptr) console_watch->ForgetLines();

  // One updater per device: the lock is ours, named after the device's path, and held
  // until the device is released. LockDisk below keeps its own rule.
  const char* device_path = RecordDevicePath(SelectedRecord());
  std::string lock_problem;
  const std::unique_ptr<DeviceLock> device_lock =
      platform.LockDevice(device_path != nullptr ? device_path : "", &lock_problem);
  if (device_lock == nullptr) {
    if (lock_problem.empty()) {
      platform.WriteNarrow(
          "The device is being updated by another process, nothing was written.\n");
    }
    outcome.lock_problem = lock_problem;
    outcome.stage = UpdateStage::kDeviceBusy;
    NoteFailureLine();
    return 0;
  }

  context.access->OpenDevice(&context.handle, 0, device_path);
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
  // Interruptions held while the device was written are noted; the verdict stands.
  if (holding_interruptions_) {
    platform.SetInterruptMode(InterruptMode::kNote);
    holding_interruptions_ = false;
  }
  return result;
}

void CUpdater::NoteFailureLine() {
  if (console_watch != nullptr && !console_watch->last_line().empty()) {
    outcome.record.failure = console_watch->last_line();
  }
}

bool CUpdater::StopIfInterrupted() {
  if (!platform.Interrupted()) return false;
  outcome.stage = UpdateStage::kInterrupted;
  return true;
}

int CUpdater::Fail(UpdateStage stage) {
  outcome.stage = stage;
  NoteFailureLine();
  return 0;
}

// The steps between preparing and releasing the device; the first failure ends them.
int CUpdater::RunUpdateSteps() {
  ProductionRecord& record = outcome.record;
  if (StopIfInterrupted()) return 0;
  // The one reading of the image: every check below and the download use these bytes.
  const std::u16string image_path = BuildFirmwarePath(platform, config, texts);
  const FirmwareImage image = ReadFirmwareImage(platform, image_path);
  if (image.opened) {
    record.image_size = image.size;
    for (std::string& w : ImageSizeWarnings(record.image, image.size)) {
      outcome.warnings.push_back(std::move(w));
    }
  }
  if (image.read_whole && image.size >= 4) record.image_crc = image.stored_crc;
  if (!image.found) {
    outcome.image_problem = "was not found";
    outcome.warnings.push_back("the image file " + Utf8FromUtf16(image_path) + " was not found");
  } else if (!image.opened) {
    outcome.image_problem = "cannot be opened";
    outcome.warnings.push_back("the image file " + Utf8FromUtf16(image_path) + " cannot be opened");
  } else {
    outcome.image_problem = "is too short to name a chip family";
  }

  ChipFamilies families;
  const int chip_ok = CheckChipAndFWNew(platform, image, context, chip_id, &families);
  outcome.image_family = families.image;
  outcome.needed_family = families.required;
  if (chip_ok == 0) return Fail(UpdateStage::kChipCheck);
  if (CheckFWCRC32(platform, image) == 0) {
    platform.WriteNarrow("Check FW CRC Fail.\n");
    return Fail(UpdateStage::kChecksumCheck);
  }
  const flash::FlashType* flash_type = flash::FindFlashType(config.flash_type_index);
  if (flash_type == nullptr) {
    // No flash type is defined for it: nothing may be erased with a guessed opcode.
    platform.WriteNarrow(
        Format("Unknown FlashTypeIndex 0x%X in DefaultCIS.ini, nothing was written.\n",
               config.flash_type_index));
    return Fail(UpdateStage::kFlashType);
  }
  if (StopIfInterrupted()) return 0;

  const TextSettings given = texts;  // before the rebuild settles serial number and IDs
  CisBlock cis_block{};
  bool rebuilt = false;
  if (Backup_CIS(platform, context, config, texts, cis_block, flash_type->code, &rebuilt) == 0) {
    platform.WriteNarrow("Read CIS Fail, Please Check The Device.\n");
    return Fail(UpdateStage::kCisBackup);
  }
  record.cis = rebuilt ? "rebuilt" : "kept";
  outcome.block_serial = CisSerialText(cis_block);
  outcome.block_uuid = CisUuidText(cis_block);
  NoteCisWarnings(cis_block, rebuilt, given);

  if (dry_run) {
    // The device keeps the block it holds; a rebuilt one exists only in this run.
    if (!rebuilt) {
      record.serial = outcome.block_serial;
      record.uuid = outcome.block_uuid;
    }
    PrintDryRunPlan(cis_block, rebuilt);
    outcome.stage = UpdateStage::kChecked;
    return 1;
  }

  // From the erase to the release the update finishes whatever comes: an interruption now
  // would leave the flash erased or half-programmed.
  platform.SetInterruptMode(InterruptMode::kHold);
  holding_interruptions_ = true;
  if (StopIfInterrupted()) return 0;

  StepTracker tracker(download_progress);
  uint32_t fw_crc32 = 0;
  const DownloadResult downloaded =
      DownloadFW(platform, image, context, *flash_type, &fw_crc32, &tracker);
  if (downloaded != kDownloadWritten) {
    platform.Trace(u"DL_FW Fail");
    return Fail(DownloadFailureStage(downloaded, tracker.last_step()));
  }
  platform.Trace(u"DL_FW OK");
  record.fw_crc32 = fw_crc32;

  int result = DownloadCIS(platform, context, fw_crc32, cis_block, flash_type->code);
  if (result == 1) {
    platform.WriteNarrow(Format("Device(%d):\n", selected_device_index + 1));
    platform.WriteNarrow("          Update FW => SUCCESS\n");
    platform.WriteNarrow("Firmware Update Complete.\n");
    platform.SetConsoleColor(palette::kSuccess);
    platform.WriteNarrow("Update Success, Please Remove The Device!\n");
    platform.SetConsoleColor(palette::kNormal);
    outcome.stage = UpdateStage::kUpdated;
    record.serial = outcome.block_serial;
    record.uuid = outcome.block_uuid;
  } else {
    Fail(UpdateStage::kCisWrite);
    platform.SetConsoleColor(palette::kFailure);
    platform.WriteNarrow("Update Fail, Please Check The Device.\n");
    platform.SetConsoleColor(palette::kNormal);
  }
  return result;
}

void CUpdater::NoteCisWarnings(const CisBlock& block, bool rebuilt, const TextSettings& given) {
  if (!rebuilt) {
    // Run mode 3 has no serial number of its own; the others may give one.
    if (config.read_ini_file != 3 && !given.serial_number_text.empty() &&
        Utf8FromUtf16(given.serial_number_text) != outcome.block_serial) {
      outcome.warnings.push_back(SerialNotWrittenWarning(
          given.serial_number_text, outcome.block_serial, config.read_ini_file));
    }
    return;
  }
  for (std::vector<std::string> list :
       {CisTextWarnings(given), WrittenBlockWarnings(block, given)}) {
    for (std::string& w : list) outcome.warnings.push_back(std::move(w));
  }
}

void CUpdater::PrintDryRunPlan(const CisBlock& block, bool rebuilt) {
  platform.WriteNarrow("Dry run: nothing was erased or written.\n");
  platform.WriteWide(
      Widen(Format("The update would %s the CIS block: serial ", rebuilt ? "rebuild" : "keep")) +
      Utf16FromUtf8(outcome.block_serial) +
      Widen(Format(", VID/PID %04X/%04X.\n",
                   static_cast<unsigned>(LoadLe16(block.data() + cis::kUsbVid)),
                   static_cast<unsigned>(LoadLe16(block.data() + cis::kUsbPid)))));
}

}  // namespace fwu
