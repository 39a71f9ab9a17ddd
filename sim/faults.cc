/*
 * Turns the text of a Fail value into rules and decides, call by call, whether one of them
 * applies. ParseFailList splits the text at commas and hands each entry to ParseRule; FailsNow
 * later compares the rules with counts that the caller keeps and must already have raised for the
 * current call. No state is held here between calls.
 */
#include "sim/faults.h"

#include "sim/number.h"

namespace fwsim {
namespace {

// Indexed by Operation in both directions, so the order must match the enum; a name left out would
// still compile and leave a null pointer.
constexpr const char* kOperationNames[kOperationCount] = {
    "QueryDevices", "OpenDevice",  "LockDisk",      "UnlockDisk",
    "CloseDevice",  "TransferCis", "TransferFlash", "AccessRegister",
};

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool ParseRule(std::string_view entry, FailRule* rule, std::string* error) {
  size_t hash = entry.find('#');
  if (hash == std::string_view::npos) {
    *error = std::string("Fail entry '").append(entry) + "' is not Operation#K";
    return false;
  }
  std::string_view name = entry.substr(0, hash);
  std::string_view count = entry.substr(hash + 1);
  // The plus is taken off before the number is parsed: "LockDisk#3+" gives count 3 with and_later
  // set.
  if (!count.empty() && count.back() == '+') {
    rule->and_later = true;
    count.remove_suffix(1);
  }
  if (name == "Call") {
    rule->any_call = true;
  } else {
    bool known = false;
    for (int i = 0; i < kOperationCount; ++i) {
      if (name == kOperationNames[i]) {
        rule->operation = static_cast<Operation>(i);
        known = true;
      }
    }
    if (!known) {
      *error = std::string("Fail entry '").append(entry) + "' names no operation";
      return false;
    }
  }
  uint64_t value = 0;
  if (!ParseNumber(count, UINT32_MAX, &value) || value == 0) {
    *error = std::string("Fail entry '").append(entry) + "' needs a count from 1";
    return false;
  }
  rule->count = value;
  return true;
}

}  // namespace

const char* OperationName(Operation operation) {
  return kOperationNames[static_cast<int>(operation)];
}

bool ParseFailList(std::string_view text, std::vector<FailRule>* rules, std::string* error) {
  rules->clear();
  text = Trim(text);
  if (text.empty()) return true;
  while (true) {
    size_t comma = text.find(',');
    FailRule rule;
    // After a trailing comma, as in "LockDisk#1,", the last entry is empty and fails for lack of a
    // '#'. Rules parsed before a bad entry stay in *rules.
    if (!ParseRule(Trim(text.substr(0, comma)), &rule, error)) return false;
    rules->push_back(rule);
    if (comma == std::string_view::npos) return true;
    text.remove_prefix(comma + 1);
  }
}

bool FailsNow(const std::vector<FailRule>& rules, Operation operation, const CallCounts& counts) {
  for (const FailRule& rule : rules) {
    if (!rule.any_call && rule.operation != operation) continue;
    uint64_t n = rule.any_call ? counts.calls : counts.per_operation[static_cast<int>(operation)];
    // With count 3, n = 3 matches either way and n = 4 only with and_later.
    if (n == rule.count || (rule.and_later && n > rule.count)) return true;
  }
  return false;
}

}  // namespace fwsim
