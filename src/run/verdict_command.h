// --on-verdict COMMAND: after each device's verdict and record, the line's own program (a
// label printer, a line controller, a MES client) is run with the verdict in its
// environment. No shell is in between and nothing from a device or a settings file reaches
// its command line: the values are only in the environment (FWUPDATER_RESULT, _STAGE,
// _SERIAL, _UUID, _PORT, _DEVICE_PATH, _STATION, _ATTEMPT and _RECORD, the whole record as
// one line of JSON). Each command runs on a thread of its own, so that no device waits for
// it; one that cannot be started, fails or runs longer than kVerdictCommandMs (it is then
// ended) gives one warning and the run goes on.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "run/device_events.h"
#include "run/run_settings.h"

namespace fwu {

inline constexpr uint32_t kVerdictCommandMs = 30000;

// The variables a verdict command gets for `outcome` of the device in `slot`.
std::vector<std::pair<std::u16string, std::u16string>> VerdictEnvironment(
    const RunSettings& settings, const DeviceSlot& slot, const DeviceOutcome& outcome);

class VerdictCommand : public DeviceEvents {
 public:
  // `warn` writes one line of ours, "fwupdater: ..." without its line end.
  VerdictCommand(Platform& system, const RunSettings& settings,
                 std::function<void(const std::string&)> warn);
  // Waits for the commands still running; each ends within kVerdictCommandMs.
  ~VerdictCommand() override;
  void Wait();
  VerdictCommand(const VerdictCommand&) = delete;
  VerdictCommand& operator=(const VerdictCommand&) = delete;

  // A device's verdict (not a busy one's: that is no verdict of this run's).
  void OnVerdict(const DeviceSlot& slot, const DeviceOutcome& outcome) override;

 private:
  struct Running {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  void Run(const DeviceSlot& slot, std::vector<std::pair<std::u16string, std::u16string>> env);

  Platform& system_;
  const RunSettings& settings_;
  std::function<void(const std::string&)> warn_;
  std::mutex mutex_;
  std::list<std::unique_ptr<Running>> running_;
};

}  // namespace fwu
