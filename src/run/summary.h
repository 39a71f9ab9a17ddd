// The closing summary: what an operator reads of each device at the end of a run.
#pragma once

#include <cstdint>
#include <string>

#include "run/device_outcome.h"

namespace fwu {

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
