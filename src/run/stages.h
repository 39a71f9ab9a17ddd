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
#include "run/device_outcome.h"
#include "run/update_stage.h"

namespace fwu {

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
