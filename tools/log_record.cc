// What both production log readers share: the record's tags in one order.
#include "log_record.h"

#include <algorithm>

namespace fwu::tool {

std::optional<std::string_view> LogRecord::Tag(std::string_view key) const {
  const auto it =
      std::lower_bound(tags.begin(), tags.end(), key,
                       [](const auto& tag, std::string_view k) { return tag.first < k; });
  if (it == tags.end() || it->first != key) return std::nullopt;
  return it->second;
}

void LogRecord::Clear() {
  auto kept = std::move(tags);
  kept.clear();
  *this = LogRecord{};
  tags = std::move(kept);
}

void NormalizeTags(std::vector<std::pair<std::string_view, std::string_view>>* tags) {
  // Stable: of a key given twice the last value stays last, and is the one kept.
  std::stable_sort(tags->begin(), tags->end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  size_t kept = 0;
  for (size_t i = 0; i < tags->size(); ++i) {
    if (i + 1 < tags->size() && (*tags)[i + 1].first == (*tags)[i].first) continue;
    (*tags)[kept++] = (*tags)[i];
  }
  tags->resize(kept);
}

}  // namespace fwu::tool
