// The stage table and the texts its rows name.
#include "run/stages.h"

#include <array>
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

// ---- Why nothing was written, for the stages before the erase ----

std::string BusyReason(const DeviceOutcome& outcome, const std::string&) {
  return DeviceWord(outcome) + " is being updated by another process";
}

std::string OpenReason(const DeviceOutcome& outcome, const std::string&) {
  if (!outcome.lock_problem.empty()) {
    return "the device lock cannot be taken: " + outcome.lock_problem;
  }
  return DeviceWord(outcome) + " could not be opened";
}

std::string ChipCheckReason(const DeviceOutcome& outcome, const std::string& image_name) {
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
           (outcome.no_family_reason.empty() ? "could not be read" : outcome.no_family_reason);
  }
  if (outcome.needed_family < 0) {
    return Format("the device's chip 0x%02X is not supported", outcome.chip_id.value_or(0));
  }
  return ImageWord(image_name) + Format(" is for chip family %d, the device's chip 0x%02X needs %d",
                                        outcome.image_family, outcome.chip_id.value_or(0),
                                        outcome.needed_family);
}

std::string ImageCheckReason(const DeviceOutcome&, const std::string& image_name) {
  return ImageWord(image_name) + " could not be read whole or its checksum is wrong";
}

std::string ImageLoadReason(const DeviceOutcome&, const std::string& image_name) {
  return ImageWord(image_name) + " could not be loaded for programming";
}

std::string CisBackupReason(const DeviceOutcome& outcome, const std::string&) {
  // The line of the stamp's failure, printed before the summary, says why.
  if (outcome.stamp_failed) {
    return "no serial number could be stamped for the rebuilt CIS block (the reason is "
           "given above)";
  }
  return "the device's CIS block could not be read";
}

std::string FlashTypeReason(const DeviceOutcome&, const std::string&) {
  return "no flash type is defined for FlashTypeIndex in DefaultCIS.ini";
}

// ---- The whole summary, for the others ----

std::string SettingsSummary(const DeviceOutcome&, const std::string&) {
  return "the settings could not be read: nothing was written";
}

std::string NoDeviceSummary(const DeviceOutcome&, const std::string&) {
  return "no device found: nothing was written";
}

std::string InterruptedSummary(const DeviceOutcome&, const std::string&) {
  return "interrupted, nothing was written";
}

std::string EraseSummary(const DeviceOutcome& outcome, const std::string&) {
  if (outcome.erase_not_sent) {
    return "update failed before the erase: the flash did not take the commands that "
           "prepare it (is it write-protected?); nothing was written, the flash holds its "
           "firmware as before; run the update again once it takes them";
  }
  return "update failed at the erase: the flash may be partly erased and holds no usable "
         "firmware; run the update again";
}

std::string BlankCheckSummary(const DeviceOutcome&, const std::string&) {
  return "update failed at the blank check after erasing: the flash is erased and holds no "
         "firmware; run the update again";
}

std::string ProgramSummary(const DeviceOutcome&, const std::string&) {
  return "update failed while programming: the flash is partly programmed and holds no "
         "usable firmware; run the update again";
}

std::string VerifySummary(const DeviceOutcome&, const std::string&) {
  return "update failed at the verification: the flash holds firmware that did not verify; "
         "run the update again";
}

std::string CisWriteSummary(const DeviceOutcome& outcome, const std::string&) {
  // Whether the device holds the block is not known: the write, the read-back or the
  // compare failed. Either way the same serial keeps the device's identity.
  return "update failed at the CIS block write: the firmware is written and verified, the "
         "CIS block (serial " +
         outcome.block_serial + ", UUID " + outcome.block_uuid +
         ") could not be verified; run the update again: if the device holds the block, it "
         "is kept, and if not, configure serial " +
         outcome.block_serial + " to keep the device's serial number";
}

std::string CheckedSummary(const DeviceOutcome& outcome, const std::string&) {
  return "dry run: " + DeviceWord(outcome) + " passed every check, nothing was written; the " +
         "update would " + (outcome.cis == "rebuilt" ? "rebuild" : "keep") + " the CIS block (" +
         (outcome.block_serial.empty() ? std::string("a new serial")
                                       : "serial " + outcome.block_serial) +
         ")";
}

std::string UpdatedSummary(const DeviceOutcome& outcome, const std::string& image_name) {
  return DeviceWord(outcome) + " updated and verified (image " + image_name + ", CIS block " +
         outcome.cis.value_or("kept") + ", serial " + outcome.block_serial + ")";
}

using S = UpdateStage;
constexpr StageRow kRows[] = {
    {S::kSettings, "settings", "starting", false, "the settings could not be read", SettingsSummary,
     nullptr},
    {S::kNoDevice, "no_device", "starting", false, "no device found: nothing was written",
     NoDeviceSummary, nullptr},
    {S::kBusy, "busy", "starting", false, nullptr, nullptr, BusyReason},
    {S::kOpen, "open", "opening", false, "nothing was written: the device lock cannot be taken",
     nullptr, OpenReason},
    {S::kChipCheck, "chip_check", "checking", false, "nothing was written: the device's chip ",
     nullptr, ChipCheckReason},
    {S::kImageCheck, "image_check", "checking", false, nullptr, nullptr, ImageCheckReason},
    {S::kImageLoad, "image_check", "starting", false, nullptr, nullptr, ImageLoadReason},
    {S::kCisBackup, "cis_backup", "reading-cis", false,
     "nothing was written: the device's CIS block could not be read", nullptr, CisBackupReason},
    {S::kFlashType, "flash_type", "checking", false,
     "nothing was written: no flash type is defined", nullptr, FlashTypeReason},
    {S::kErase, "erase", "erasing", true, "update failed at the erase", EraseSummary, nullptr},
    {S::kBlankCheck, "blank_check", "blank-checking", true, "update failed at the blank check",
     BlankCheckSummary, nullptr},
    {S::kProgram, "program", "programming", true, "update failed while programming", ProgramSummary,
     nullptr},
    {S::kVerify, "verify", "verifying", true, "update failed at the verification", VerifySummary,
     nullptr},
    {S::kCisWrite, "cis_write", "writing-cis", true, "update failed at the CIS block write",
     CisWriteSummary, nullptr},
    {S::kInterrupted, "interrupted", "starting", false, "interrupted, nothing was written",
     InterruptedSummary, nullptr},
    {S::kChecked, "", "starting", false, nullptr, CheckedSummary, nullptr},
    {S::kUpdated, "", "starting", true, nullptr, UpdatedSummary, nullptr},
};

// A row per stage, each at its stage's place, each with exactly one of its texts.
constexpr bool RowsInOrder() {
  for (size_t i = 0; i < std::size(kRows); ++i) {
    if (static_cast<size_t>(kRows[i].stage) != i) return false;
    if ((kRows[i].summary == nullptr) == (kRows[i].nothing_written_reason == nullptr)) return false;
  }
  return true;
}
static_assert(std::size(kRows) == static_cast<size_t>(UpdateStage::kUpdated) + 1,
              "every stage has its row");
static_assert(RowsInOrder(), "the rows follow UpdateStage, each with one summary text");

}  // namespace

std::span<const StageRow> StageRows() {
  return kRows;
}

const StageRow& RowOf(UpdateStage stage) {
  return kRows[static_cast<size_t>(stage)];
}

UpdateStage StageOfStep(DownloadStep step) {
  switch (step) {
    case DownloadStep::kErasing:
      return UpdateStage::kErase;
    case DownloadStep::kBlankChecking:
      return UpdateStage::kBlankCheck;
    case DownloadStep::kProgramming:
      return UpdateStage::kProgram;
    case DownloadStep::kVerifying:
      return UpdateStage::kVerify;
  }
  return UpdateStage::kVerify;
}

}  // namespace fwu
