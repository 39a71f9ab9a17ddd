// Helpers shared by the fuzz targets: the input as text, cut into words, and the check that
// ends the run with a finding when a documented property does not hold.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fwu::fuzz {

inline std::string_view AsText(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// The input cut at every NUL byte: "a\0b" gives "a" and "b", the empty input nothing.
inline std::vector<std::string_view> SplitAtNul(std::string_view text) {
  std::vector<std::string_view> words;
  if (text.empty()) return words;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\0', start);
    words.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return words;
    start = end + 1;
  }
}

// A property the code promises; breaking it is a finding like a crash.
inline void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz: property broken: %s\n", what);
  std::abort();
}

}  // namespace fwu::fuzz
