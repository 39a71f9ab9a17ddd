/*
 * Runs a stamp rule between the read and the write of a shared record, and turns the outcome of
 * the timed update into true, or false with a reason.
 */
#include "platform/stamp_record.h"

#include <utility>

namespace fwu {

bool ApplyStampRule(const Platform::StampRule& next, const std::string& name,
                    const std::string& last, std::string* stamp, std::string* error) {
  std::string refusal;
  *stamp = next(last, &refusal);
  // Only a non-empty refusal marks failure; `stamp` has been assigned by then even if the rule
  // refused.
  if (refusal.empty()) return true;
  *error = "the last serial stamp in " + name + " is refused: " + refusal;
  return false;
}

bool IssueSharedStamp(RecordCalls calls, std::chrono::steady_clock::time_point deadline,
                      const Platform::StampRule& next, const std::string& name, std::string* issued,
                      std::string* error) {
  switch (UpdateRecordWithin(
      std::move(calls), deadline,
      [&](const std::string& last, std::string* stamp, std::string* reason) {
        return ApplyStampRule(next, name, last, stamp, reason);
      },
      issued, error)) {
    case RecordUpdate::kDone:
      return true;
    // `error` already holds the reason, set by the update or by ApplyStampRule.
    case RecordUpdate::kFailed:
      return false;
    // The 10 s here and below is fixed text, not computed from `deadline`, so the two must be kept
    // in step.
    case RecordUpdate::kLateRead:
      *error =
          "the serial stamp lock cannot be had: " + name + ": the file did not answer within 10 s";
      return false;
    case RecordUpdate::kLateWrite:
      *error =
          "the serial stamp cannot be recorded: " + name + ": the file did not answer within 10 s";
      return false;
  }
  return false;
}

}  // namespace fwu
