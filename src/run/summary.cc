// The closing summary: one line per device in words an operator can act on.
#include <string>

#include "platform/text.h"
#include "run/device_outcome.h"

namespace fwu {
namespace {

std::string DeviceWord(const ProductionRecord& record) {
  return record.device ? "device " + std::to_string(*record.device) : std::string("the device");
}

std::string ImageWord(const ProductionRecord& record) {
  return "the image " + record.image;
}

// What was wrong, for a stage before the erase; the flash is untouched.
std::string NothingWrittenReason(const DeviceOutcome& outcome) {
  const ProductionRecord& record = outcome.record;
  switch (outcome.stage) {
    case UpdateStage::kDeviceBusy:
      if (!outcome.lock_problem.empty()) {
        return "the device lock cannot be taken: " + outcome.lock_problem;
      }
      return DeviceWord(record) + " is being updated by another process";
    case UpdateStage::kChipCheck:
      if (outcome.image_family < 0) {
        return ImageWord(record) + " " +
               (outcome.image_problem.empty() ? "could not be read" : outcome.image_problem);
      }
      if (outcome.needed_family < 0) {
        return Format("the device's chip 0x%02X is not supported", record.chip_id.value_or(0));
      }
      return ImageWord(record) + Format(" is for chip family %d, the device's chip 0x%02X needs %d",
                                        outcome.image_family, record.chip_id.value_or(0),
                                        outcome.needed_family);
    case UpdateStage::kChecksumCheck:
      return ImageWord(record) + " could not be read whole or its checksum is wrong";
    case UpdateStage::kFlashType:
      return "no flash type is defined for FlashTypeIndex in DefaultCIS.ini";
    case UpdateStage::kCisBackup:
      return "the device's CIS block could not be read";
    case UpdateStage::kImageLoad:
      return ImageWord(record) + " could not be loaded for programming";
    default:
      return "the update did not start";
  }
}

}  // namespace

std::string SummaryText(const DeviceOutcome& outcome) {
  const ProductionRecord& record = outcome.record;
  switch (outcome.stage) {
    case UpdateStage::kNotStarted:
      return "no device found: nothing was written";
    case UpdateStage::kInterrupted:
      return "interrupted, nothing was written";
    case UpdateStage::kUpdated:
      return DeviceWord(record) + " updated and verified (image " + record.image + ", CIS block " +
             record.cis.value_or("kept") + ", serial " + outcome.block_serial + ")";
    case UpdateStage::kChecked:
      return "dry run: " + DeviceWord(record) + " passed every check, nothing was written; the " +
             "update would " + (record.cis == "rebuilt" ? "rebuild" : "keep") +
             " the CIS block (serial " + outcome.block_serial + ")";
    case UpdateStage::kErase:
      return "update failed at the erase: the flash may be partly erased and holds no usable "
             "firmware; run the update again";
    case UpdateStage::kBlankCheck:
      return "update failed at the blank check after erasing: the flash is erased and holds no "
             "firmware; run the update again";
    case UpdateStage::kProgramming:
      return "update failed while programming: the flash is partly programmed and holds no "
             "usable firmware; run the update again";
    case UpdateStage::kVerifying:
      return "update failed at the verification: the flash holds firmware that did not verify; "
             "run the update again";
    case UpdateStage::kCisWrite:
      return "update failed at the CIS block write: the firmware is written and verified, the "
             "CIS block is not, so the next update rebuilds it with a new serial number and "
             "UUID; to keep the device's identity, run the update again with serial " +
             outcome.block_serial + " configured (its UUID " + outcome.block_uuid +
             " cannot be kept)";
    default:
      return "nothing was written: " + NothingWrittenReason(outcome);
  }
}

}  // namespace fwu
