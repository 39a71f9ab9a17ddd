// The times of production records as the log report reads them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace fwu::tool {

// Milliseconds since 1970-01-01 UTC of an ISO 8601 time: a date (YYYY-MM-DD), optionally
// followed by 'T' (or a blank) and hh:mm, hh:mm:ss or hh:mm:ss with a fraction, and a zone
// (Z, +hh:mm, -hh:mm, +hhmm, +hh). A time without a zone is UTC, as the records are.
// None for anything else.
std::optional<int64_t> ParseIsoTime(std::string_view text);

}  // namespace fwu::tool
