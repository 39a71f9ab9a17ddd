// The closing summary: one line per device in words an operator can act on.
#include <string>

#include "platform/text.h"
#include "run/device_outcome.h"

namespace fwu {
namespace {

std::string DeviceWord(const DeviceOutcome& outcome) {
  return outcome.device ? "device " + std::to_string(*outcome.device) : std::string("the device");
}

std::string ImageWord(const std::string& image_name) {
  return "the image " + image_name;
}

// What was wrong, for a stage before the erase; the flash is untouched.
std::string NothingWrittenReason(const DeviceOutcome& outcome, const std::string& image_name) {
  switch (outcome.stage) {
    case UpdateStage::kOpen:
      if (!outcome.lock_problem.empty()) {
        return "the device lock cannot be taken: " + outcome.lock_problem;
      }
      return DeviceWord(outcome) + " could not be opened";
    case UpdateStage::kBusy:
      return DeviceWord(outcome) + " is being updated by another process";
    case UpdateStage::kChipCheck:
      if (outcome.variant_unread) {
        return Format(
            "the chip's register 0x00EB could not be read, so the image family the "
            "chip 0x%02X needs is not known",
            outcome.chip_id.value_or(0));
      }
      if (outcome.image_family < 0) {
        // The warning before names the path looked for; a second spelling of it here would
        // contradict it when the name was a full path.
        return "the image file " +
               (outcome.image_problem.empty() ? "could not be read" : outcome.image_problem);
      }
      if (outcome.needed_family < 0) {
        return Format("the device's chip 0x%02X is not supported", outcome.chip_id.value_or(0));
      }
      return ImageWord(image_name) +
             Format(" is for chip family %d, the device's chip 0x%02X needs %d",
                    outcome.image_family, outcome.chip_id.value_or(0), outcome.needed_family);
    case UpdateStage::kImageCheck:
      return ImageWord(image_name) + " could not be read whole or its checksum is wrong";
    case UpdateStage::kFlashType:
      return "no flash type is defined for FlashTypeIndex in DefaultCIS.ini";
    case UpdateStage::kCisBackup:
      // The line of the stamp's failure, printed before the summary, says why.
      if (outcome.stamp_failed) {
        return "no serial number could be stamped for the rebuilt CIS block (the reason is "
               "given above)";
      }
      return "the device's CIS block could not be read";
    case UpdateStage::kImageLoad:
      return ImageWord(image_name) + " could not be loaded for programming";
    default:
      return "the update did not start";
  }
}

}  // namespace

const char* StageCode(UpdateStage stage) {
  switch (stage) {
    case UpdateStage::kSettings:
      return "settings";
    case UpdateStage::kNoDevice:
      return "no_device";
    case UpdateStage::kBusy:
      return "busy";
    case UpdateStage::kOpen:
      return "open";
    case UpdateStage::kChipCheck:
      return "chip_check";
    case UpdateStage::kImageCheck:
    case UpdateStage::kImageLoad:
      return "image_check";
    case UpdateStage::kCisBackup:
      return "cis_backup";
    case UpdateStage::kFlashType:
      return "flash_type";
    case UpdateStage::kErase:
      return "erase";
    case UpdateStage::kBlankCheck:
      return "blank_check";
    case UpdateStage::kProgram:
      return "program";
    case UpdateStage::kVerify:
      return "verify";
    case UpdateStage::kCisWrite:
      return "cis_write";
    case UpdateStage::kInterrupted:
      return "interrupted";
    case UpdateStage::kChecked:
    case UpdateStage::kUpdated:
      return "";
  }
  return "";
}

std::string VerdictText(const DeviceOutcome& outcome) {
  if (Succeeded(outcome.stage)) {
    return "PASS " + (outcome.block_serial.empty() ? std::string("-") : outcome.block_serial);
  }
  return std::string("FAIL ") + StageCode(outcome.stage);
}

std::string SecondsText(uint64_t ms) {
  return Format("%llu.%llu s", static_cast<unsigned long long>(ms / 1000),
                static_cast<unsigned long long>(ms % 1000 / 100));
}

namespace {

std::string StageSummary(const DeviceOutcome& outcome, const std::string& image_name) {
  switch (outcome.stage) {
    case UpdateStage::kSettings:
      return "the settings could not be read: nothing was written";
    case UpdateStage::kNoDevice:
      return "no device found: nothing was written";
    case UpdateStage::kInterrupted:
      return "interrupted, nothing was written";
    case UpdateStage::kUpdated:
      return DeviceWord(outcome) + " updated and verified (image " + image_name + ", CIS block " +
             outcome.cis.value_or("kept") + ", serial " + outcome.block_serial + ")";
    case UpdateStage::kChecked:
      return "dry run: " + DeviceWord(outcome) + " passed every check, nothing was written; the " +
             "update would " + (outcome.cis == "rebuilt" ? "rebuild" : "keep") +
             " the CIS block (" +
             (outcome.block_serial.empty() ? std::string("a new serial")
                                           : "serial " + outcome.block_serial) +
             ")";
    case UpdateStage::kErase:
      if (outcome.erase_not_sent) {
        return "update failed before the erase: the flash did not take the commands that "
               "prepare it (is it write-protected?); nothing was written, the flash holds its "
               "firmware as before; run the update again once it takes them";
      }
      return "update failed at the erase: the flash may be partly erased and holds no usable "
             "firmware; run the update again";
    case UpdateStage::kBlankCheck:
      return "update failed at the blank check after erasing: the flash is erased and holds no "
             "firmware; run the update again";
    case UpdateStage::kProgram:
      return "update failed while programming: the flash is partly programmed and holds no "
             "usable firmware; run the update again";
    case UpdateStage::kVerify:
      return "update failed at the verification: the flash holds firmware that did not verify; "
             "run the update again";
    case UpdateStage::kCisWrite:
      // Whether the device holds the block is not known: the write, the read-back or the
      // compare failed. Either way the same serial keeps the device's identity.
      return "update failed at the CIS block write: the firmware is written and verified, the "
             "CIS block (serial " +
             outcome.block_serial + ", UUID " + outcome.block_uuid +
             ") could not be verified; run the update again: if the device holds the block, it "
             "is kept, and if not, configure serial " +
             outcome.block_serial + " to keep the device's serial number";
    default:
      return "nothing was written: " + NothingWrittenReason(outcome, image_name);
  }
}

}  // namespace

std::string SummaryText(const DeviceOutcome& outcome, const std::string& image_name) {
  // What ended the update from outside the steps comes first: the step's own words follow.
  if (outcome.stopped_answering || outcome.console_closed) {
    return outcome.failure_line.value_or("") + "; " + StageSummary(outcome, image_name);
  }
  return StageSummary(outcome, image_name);
}

}  // namespace fwu
