// The stages of one device's update, and the one table that says everything about each:
// its record code, the station board's word for it, how its closing summary begins, and
// the texts of its summary or of why nothing was written. Everything that names a stage
// to the outside (the record, the summary, the board, the progress line, the log report's
// reading of old records) reads the table; adding a stage means adding its row.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "firmware/download_progress.h"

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

struct DeviceOutcome;

// A text of the closing summary, made from the outcome; `image_name` is the image's file
// name as the run named it.
using StageText = std::string (*)(const DeviceOutcome& outcome, const std::string& image_name);

struct StageRow {
  UpdateStage stage;
  // The production record's `stage`: "settings" ... "interrupted"; empty for kChecked and
  // kUpdated, which are no failure.
  const char* code;
  // The station board's "updating <word>" while the update is in the stage.
  const char* board_word;
  // The erase and every stage after it have begun to change the flash.
  bool writes_flash;
  // A beginning that only this stage's closing summaries have (the log report knows a
  // stage-less record's stage by it): the whole summary's where the stage has one, else
  // that of its reason named by the stage alone; null where that names a device or an
  // image first.
  const char* summary_head;
  // Exactly one of the two: the whole closing summary, or, for a stage that leaves the
  // flash untouched, why nothing was written (the summary says "nothing was written: "
  // and the reason).
  StageText summary;
  StageText nothing_written_reason;
};

// Every stage's row, in the order of UpdateStage.
std::span<const StageRow> StageRows();
const StageRow& RowOf(UpdateStage stage);

inline const char* StageCode(UpdateStage stage) {
  return RowOf(stage).code;
}
inline bool WritesTheFlash(UpdateStage stage) {
  return RowOf(stage).writes_flash;
}
// Whether the update came to what it was to do: updated, or for a dry run checked.
inline bool Succeeded(UpdateStage stage) {
  return stage == UpdateStage::kUpdated || stage == UpdateStage::kChecked;
}

// The stage a step of the download is.
UpdateStage StageOfStep(DownloadStep step);

}  // namespace fwu
