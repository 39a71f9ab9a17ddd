// Where one device's update ended: its stages in the order an update goes through them.
// What each one is called and says is the stage table's (stages.h).
#pragma once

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

}  // namespace fwu
