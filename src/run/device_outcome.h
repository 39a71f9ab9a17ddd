// What one device's update came to, as a value: where it ended, what the device holds
// afterwards, and the facts the closing summary and the production record are made of.
// The device job (updater.h) fills it in; everything after the verdict only reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace fwu {

// Where an update ended. Every stage before kErase leaves the flash untouched.
enum class UpdateStage {
  kSettings,     // a settings file or the image's name could not be read; no device opened
  kNoDevice,     // no device attached, or --device N past the list
  kBusy,         // another updater holds the device
  kOpen,         // the device or its lock could not be had
  kChipCheck,    // the image is not for this chip, or the chip could not be read
  kImageCheck,   // the image is missing, short or fails its checksum
  kImageLoad,    // the download could not load the image; nothing was sent
  kCisBackup,    // the device's CIS block could not be read
  kFlashType,    // no flash type is defined for FlashTypeIndex
  kErase,        // an erase command failed
  kBlankCheck,   // the flash did not read back blank after the erase
  kProgram,      // a programming write failed
  kVerify,       // reading the programmed area back failed, or it differed
  kCisWrite,     // the CIS block could not be written, read back or verified
  kInterrupted,  // an interruption came before the erase
  kChecked,      // a dry run: every check passed, nothing was written
  kUpdated,      // firmware and CIS block written and verified
};

// Whether an update that ended at `stage` had begun to change the flash: the erase and
// every stage after it.
inline bool WritesTheFlash(UpdateStage stage) {
  switch (stage) {
    case UpdateStage::kErase:
    case UpdateStage::kBlankCheck:
    case UpdateStage::kProgram:
    case UpdateStage::kVerify:
    case UpdateStage::kCisWrite:
    case UpdateStage::kUpdated:
      return true;
    case UpdateStage::kSettings:
    case UpdateStage::kNoDevice:
    case UpdateStage::kBusy:
    case UpdateStage::kOpen:
    case UpdateStage::kChipCheck:
    case UpdateStage::kImageCheck:
    case UpdateStage::kImageLoad:
    case UpdateStage::kCisBackup:
    case UpdateStage::kFlashType:
    case UpdateStage::kInterrupted:
    case UpdateStage::kChecked:
      return false;
  }
  return false;
}

// The production record's `stage` word: "settings" ... "interrupted"; empty for kChecked
// and kUpdated, which are no failure.
const char* StageCode(UpdateStage stage);

// Whether the update came to what it was to do: updated, or for a dry run checked.
inline bool Succeeded(UpdateStage stage) {
  return stage == UpdateStage::kUpdated || stage == UpdateStage::kChecked;
}

struct DeviceOutcome {
  UpdateStage stage = UpdateStage::kNoDevice;
  LocalTime time;  // when the device's update started, UTC
  uint64_t duration_ms = 0;
  bool dry_run = false;
  // This update's own UUID, the same in its `started` record and its verdict's record.
  std::string attempt;
  // The port's label (--ports); none without a ports file.
  std::optional<std::string> port;

  // The device: its number in the list (none when no device was found) and what its
  // record reported.
  std::optional<int> device;
  std::optional<std::string> device_path;
  std::optional<uint16_t> usb_vid;
  std::optional<uint16_t> usb_pid;
  std::optional<uint8_t> chip_id;
  std::optional<std::string> fw_version_before;  // as the report shows it

  // The image as this update found it, and the checksum of the programmed area.
  std::optional<uint64_t> image_size;
  std::optional<uint32_t> image_crc;
  std::optional<uint32_t> fw_crc32;

  // The CIS block: "kept" or "rebuilt", and the serial number and UUID of the block the
  // update wrote (or a dry run would write).
  std::optional<std::string> cis;
  std::string block_serial;
  std::string block_uuid;
  // The serial number and UUID the device holds, when that is known: a valid block read
  // (kept), or the block the update wrote or tried to write.
  std::optional<std::string> serial;
  std::optional<std::string> uuid;

  // The console line with which the failing step said why it failed, without its line
  // end; none where it printed no line of its own.
  std::optional<std::string> failure_line;

  // For the summary of a failed chip check: the image's family nibble (-1: not read), the
  // family the chip needs (-1: not supported), whether the chip's variant register could
  // not be read, and what was wrong with an image that could not be read.
  int image_family = -1;
  int needed_family = -1;
  bool variant_unread = false;
  std::string image_problem;
  // An erase that failed before the chip erase command was sent (the status register could
  // not be cleared: write protection): the flash holds what it held.
  bool erase_not_sent = false;
  // Why the device lock could not be had at all (kOpen).
  std::string lock_problem;
  // The device stopped answering (pulled, or gone dead), or the console was being closed:
  // the update ended where it was.
  bool stopped_answering = false;
  bool console_closed = false;
  // The CIS block was read but no serial number could be stamped for its rebuild (kCisBackup;
  // the reason is the failure line).
  bool stamp_failed = false;

  // "warning: ..." texts for this device, without the "fwupdater: " prefix.
  std::vector<std::string> warnings;
};

// The verdict word an operator reads for one device: "PASS <serial>" ("-" when no block was
// kept or written) or "FAIL <stage code>".
std::string VerdictText(const DeviceOutcome& outcome);

// A duration as an operator reads it: whole seconds and tenths, "12.3 s".
std::string SecondsText(uint64_t ms);

// The closing summary of one device, without the "fwupdater: " prefix or a line end: the
// verdict, what failed, and the state the device is left in. `image_name` is the image's
// file name as the run named it.
std::string SummaryText(const DeviceOutcome& outcome, const std::string& image_name);

}  // namespace fwu
