// The closing summary: one line per device in words an operator can act on.
#include "run/summary.h"

#include <string>

#include "platform/text.h"
#include "run/stages.h"

namespace fwu {

// The result has a second word for either verdict, such as "FAIL erase"; a pass without a serial
// shows "-" in its place. StationBoard uses it as the slot's state.
std::string VerdictText(const DeviceOutcome& outcome) {
  if (Succeeded(outcome.stage)) {
    return "PASS " + (outcome.block_serial.empty() ? std::string("-") : outcome.block_serial);
  }
  return std::string("FAIL ") + StageCode(outcome.stage);
}

// Cuts to tenths and does not round: 3199 ms gives 3 and 199 / 100 = 1, so "3.1 s". Minutes are
// not split off, so 75000 ms is "75.0 s".
std::string SecondsText(uint64_t ms) {
  return Format("%llu.%llu s", static_cast<unsigned long long>(ms / 1000),
                static_cast<unsigned long long>(ms % 1000 / 100));
}

std::string SummaryText(const DeviceOutcome& outcome, const std::string& image_name) {
  const StageRow& row = RowOf(outcome.stage);
  const std::string stage_summary =
      row.summary != nullptr
          ? row.summary(outcome, image_name)
          : "nothing was written: " + row.nothing_written_reason(outcome, image_name);
  // What ended the update from outside the steps comes first: the step's own words follow.
  if (outcome.stopped_answering || outcome.console_closed) {
    return outcome.failure_line.value_or("") + "; " + stage_summary;
  }
  return stage_summary;
}

}  // namespace fwu
