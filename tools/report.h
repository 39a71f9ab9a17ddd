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

  // `key: value` lines, or one JSON object with the same keys in the same order.
  void Write(std::ostream& out, bool json) const;

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
  bool failed_ = false;
  std::string failure_;
};

// `text` (UTF-8) as a quoted JSON string: '"' and '\' escaped, control characters as \u00XX.
std::string JsonString(std::string_view text);

}  // namespace fwu::tool
