// The operations of the component and the [Faults] Fail list that makes chosen calls fail.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fwsim {

enum class Operation {
  kQueryDevices,
  kOpenDevice,
  kLockDisk,
  kUnlockDisk,
  kCloseDevice,
  kTransferCis,
  kTransferFlash,
  kAccessRegister,
};
inline constexpr int kOperationCount = 8;

const char* OperationName(Operation operation);

// One entry of Fail: `Operation#K`, `Operation#K+`, `Call#N` or `Call#N+`.
struct FailRule {
  bool any_call = false;  // Call#N: counts calls of every operation
  Operation operation = Operation::kQueryDevices;
  uint64_t count = 1;  // K or N, from 1
  bool and_later = false;
};

// How many calls the component has seen, this one included.
struct CallCounts {
  uint64_t calls = 0;
  std::array<uint64_t, kOperationCount> per_operation = {};
};

// Parses a comma-separated Fail value; an empty value is an empty list. On error returns
// false with the reason in *error.
bool ParseFailList(std::string_view text, std::vector<FailRule>* rules, std::string* error);

// True when one of the rules picks this call.
bool FailsNow(const std::vector<FailRule>& rules, Operation operation, const CallCounts& counts);

}  // namespace fwsim
