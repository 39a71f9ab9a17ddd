// The stage of a record written before records had one, as the log report infers it.
#pragma once

#include <string_view>

namespace fwu::tool {

// The stage of a failed record written before records had a `stage`: from the console
// line (or summary) in its `failure`. "unknown" when the text names no stage.
std::string_view InferStage(std::string_view failure);

}  // namespace fwu::tool
