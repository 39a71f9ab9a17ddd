#include "run/stages.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "run/summary.h"

namespace fwu {
namespace {

// A stage with a whole summary of its own begins it with its head (the log report knows
// old records' stages by it), and the head of one stage begins no other stage's summary.
TEST(StageTable, EverySummaryBeginsWithItsHead) {
  for (const StageRow& row : StageRows()) {
    DeviceOutcome outcome;
    outcome.stage = row.stage;
    outcome.device = 2;
    const std::string summary = SummaryText(outcome, "fw.bin");
    SCOPED_TRACE(summary);
    EXPECT_FALSE(summary.empty());
    if (row.summary != nullptr && row.summary_head != nullptr) {
      EXPECT_TRUE(summary.starts_with(row.summary_head));
    }
    for (const StageRow& other : StageRows()) {
      if (other.summary_head == nullptr || *other.code == '\0') continue;
      if (std::string(other.code) == row.code) continue;
      EXPECT_FALSE(summary.starts_with(other.summary_head)) << "taken for " << other.code;
    }
  }
}

// The stages that write the flash are the erase and all after it but the ends that wrote
// nothing; every failure has a code and every stage a board word.
TEST(StageTable, CodesWordsAndWrites) {
  std::set<std::string> codes;
  for (const StageRow& row : StageRows()) {
    SCOPED_TRACE(static_cast<int>(row.stage));
    EXPECT_EQ(*row.code == '\0', Succeeded(row.stage));
    EXPECT_NE(*row.board_word, '\0');
    const bool after_erase = row.stage >= UpdateStage::kErase &&
                             row.stage != UpdateStage::kInterrupted &&
                             row.stage != UpdateStage::kChecked;
    EXPECT_EQ(row.writes_flash, after_erase);
    if (*row.code != '\0') codes.insert(row.code);
  }
  // kImageLoad is recorded as image_check.
  EXPECT_EQ(codes.size(), StageRows().size() - 3);
  EXPECT_STREQ(StageCode(UpdateStage::kImageLoad), "image_check");
}

TEST(StageTable, DownloadStepsAreStagesWithTheirWords) {
  EXPECT_EQ(StageOfStep(DownloadStep::kErasing), UpdateStage::kErase);
  EXPECT_EQ(StageOfStep(DownloadStep::kBlankChecking), UpdateStage::kBlankCheck);
  EXPECT_EQ(StageOfStep(DownloadStep::kProgramming), UpdateStage::kProgram);
  EXPECT_EQ(StageOfStep(DownloadStep::kVerifying), UpdateStage::kVerify);
  EXPECT_STREQ(RowOf(UpdateStage::kBlankCheck).board_word, "blank-checking");
}

}  // namespace
}  // namespace fwu
