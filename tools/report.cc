#include "report.h"

#include <nlohmann/json.hpp>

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
    for (const auto& [key, value] : entries_) {
      out << EscapeControls(key) << ": " << EscapeControls(value) << '\n';
    }
    return;
  }
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const auto& [key, value] : entries_) object[key] = value;
  // Bytes that are not UTF-8 (a POSIX file name may hold any) become U+FFFD.
  out << object.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
}

std::string EscapeControls(std::string_view text) {
  std::string shown;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      shown += Format("\\x%02X", byte);
    } else {
      shown += c;  // printable ASCII, or a byte of a UTF-8 sequence
    }
  }
  return shown;
}

}  // namespace fwu::tool
