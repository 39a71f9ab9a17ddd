// What one device's update came to: the step it stopped at, what the device holds
// afterwards, and the words the closing summary and the production record use for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "run/production_record.h"

namespace fwu {

// Where an update stopped. Every stage before kErase leaves the flash untouched.
enum class UpdateStage {
  kNotStarted,     // no update was tried: no device was found
  kDeviceBusy,     // another updater holds the device
  kInterrupted,    // an interruption came before the erase
  kChipCheck,      // the image is not for this chip, or could not be read for the check
  kChecksumCheck,  // the image's stored checksum is wrong, or it could not be read
  kFlashType,      // no flash type is defined for FlashTypeIndex
  kCisBackup,      // the device's CIS block could not be read
  kImageLoad,      // the download could not load the image; nothing was sent
  kErase,          // an erase command failed
  kBlankCheck,     // the flash did not read back blank after the erase
  kProgramming,    // a programming write failed
  kVerifying,      // reading the programmed area back failed, or it differed
  kCisWrite,       // the CIS block could not be written, read back or verified
  kChecked,        // a dry run: every check passed, nothing was written
  kUpdated,        // firmware and CIS block written and verified
};

struct DeviceOutcome {
  UpdateStage stage = UpdateStage::kNotStarted;
  // The chip check's view, for its summary: the image's family nibble (-1: not read) and
  // the family the chip needs (-1: the chip is not supported).
  int image_family = -1;
  int needed_family = -1;
  // What was wrong with the image file, for a chip check that could not read it: "was not
  // found", "cannot be opened", "is too short to name a chip family".
  std::string image_problem;
  // Why the device lock could not be had at all (kDeviceBusy); empty when another
  // process holds it.
  std::string lock_problem;
  // The serial number and UUID of the CIS block the update writes (or a dry run would).
  std::string block_serial;
  std::string block_uuid;
  // The production record's fields; `record.failure` is the console line the failing step
  // printed, when it printed one.
  ProductionRecord record;
  // "warning: ..." texts for this device, without the "fwupdater: " prefix.
  std::vector<std::string> warnings;
};

// The closing summary of one device, without the "fwupdater: " prefix or a line end: the
// verdict, what failed, and the state the device is left in. `image_name` is the image's
// file name as the run named it.
std::string SummaryText(const DeviceOutcome& outcome);

}  // namespace fwu
