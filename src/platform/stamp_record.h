// The serial stamp record's side that both systems share: the rule applied to the last
// stamp recorded, and a shared record's update bounded in time (record_within.h) with the
// reasons it fails for, each naming the record.
#pragma once

#include <chrono>
#include <string>

#include "platform/platform.h"
#include "platform/record_within.h"

namespace fwu {

// The stamp `next` makes of `last` in `stamp`; false, with "the last serial stamp in NAME
// is refused: ..." in `error`, when it refuses `last` (the record then stays as it is).
bool ApplyStampRule(const Platform::StampRule& next, const std::string& name,
                    const std::string& last, std::string* stamp, std::string* error);

// Updates the shared record `name` through `calls` with the stamp `next` makes, giving up
// at `deadline` (UpdateRecordWithin): true with the new stamp in `issued`; false with the
// reason in `error` (a call's own, a refusal, or the file not answering within 10 s).
bool IssueSharedStamp(RecordCalls calls, std::chrono::steady_clock::time_point deadline,
                      const Platform::StampRule& next, const std::string& name, std::string* issued,
                      std::string* error);

}  // namespace fwu
