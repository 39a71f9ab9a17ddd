// What a command says: ordered `key: value` pairs, printed as lines or as one JSON object,
// and the error a command throws when it cannot report at all.
#pragma once

#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fwu::tool {

// Thrown by a command that cannot produce its report; `status()` is the exit status
// (kExitBadFile or kExitUsage) and `what()` the one line for standard error.
class ToolError : public std::runtime_error {
 public:
  ToolError(int status, const std::string& message)
      : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

class Report {
 public:
  void Add(std::string key, std::string value);
  // Marks the report as failing: it is still printed, then `message` goes to standard error
  // and the exit status is kExitBadFile.
  void Fail(std::string message);

  bool failed() const { return failed_; }
  const std::string& failure() const { return failure_; }

  // `key: value` lines (control characters in keys and values shown as \xHH, so that a
  // name holding a line break stays on its line), or one JSON object with the same keys in
  // the same order, every value a string holding the text exactly.
  void Write(std::ostream& out, bool json) const;

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
  bool failed_ = false;
  std::string failure_;
};

// `text` with each control character (0x00-0x1F, 0x7F) written as \xHH.
std::string EscapeControls(std::string_view text);

}  // namespace fwu::tool
