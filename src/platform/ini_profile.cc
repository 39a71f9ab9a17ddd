// Placeholder until the INI rules land: finds nothing.
#include "platform/ini_profile.h"

#include <algorithm>

namespace fwu {

std::optional<std::u16string> FindProfileValue(std::string_view, std::u16string_view,
                                               std::u16string_view) {
  return std::nullopt;
}

size_t CopyProfileResult(const std::optional<std::u16string>& value,
                         std::u16string_view default_text, char16_t* buffer, size_t capacity) {
  std::u16string_view text = value ? std::u16string_view(*value) : default_text;
  if (capacity == 0) return 0;
  size_t n = std::min(text.size(), capacity - 1);
  std::copy_n(text.data(), n, buffer);
  buffer[n] = 0;
  return n;
}

}  // namespace fwu
