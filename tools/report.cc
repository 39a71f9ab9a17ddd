#include "report.h"

#include "platform/text.h"

namespace fwu::tool {

void Report::Add(std::string key, std::string value) {
  entries_.emplace_back(std::move(key), std::move(value));
}

void Report::Fail(std::string message) {
  failed_ = true;
  failure_ = std::move(message);
}

void Report::Write(std::ostream& out, bool json) const {
  if (!json) {
    for (const auto& [key, value] : entries_) out << key << ": " << value << '\n';
    return;
  }
  out << '{';
  for (size_t i = 0; i < entries_.size(); ++i) {
    out << (i == 0 ? "\n  " : ",\n  ") << JsonString(entries_[i].first) << ": "
        << JsonString(entries_[i].second);
  }
  out << "\n}\n";
}

std::string JsonString(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      quoted += Format("\\u%04x", byte);
    } else {
      quoted += c;  // printable ASCII, or a byte of a UTF-8 sequence
    }
  }
  return quoted + '"';
}

}  // namespace fwu::tool
