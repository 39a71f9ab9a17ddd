// Test support for the run control: one device job over the fake platform (the run's
// settings as the test sets them, its services, a listener that writes every event down),
// and the requests a scheduler would hand the job.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "device/device_access.h"
#include "platform/fake_platform.h"
#include "platform/text.h"
#include "run/device_events.h"
#include "run/interrupt_hold.h"
#include "run/options.h"
#include "run/progress.h"
#include "run/run_settings.h"
#include "run/serial_allocator.h"
#include "run/stages.h"
#include "run/testing/fake_component.h"
#include "run/updater.h"

namespace fwu::testing {

// The stage word of a verdict: the record's code, or "updated" and "checked".
inline std::string VerdictWord(UpdateStage stage) {
  if (stage == UpdateStage::kUpdated) return "updated";
  if (stage == UpdateStage::kChecked) return "checked";
  return StageCode(stage);
}

// Every event as one line, in the order heard (from any thread): "started 1",
// "stage 1 chip_check", "progress 1 programming 3/40", "verdict 1 updated". Progress is
// kept only for the first and the last chunk of a step, to keep the lines few.
class RecordingEvents : public DeviceEvents {
 public:
  void OnStarted(const DeviceSlot& slot) override { Add(Format("started %d", slot.number)); }
  void OnStage(const DeviceSlot& slot, UpdateStage stage) override {
    Add(Format("stage %d %s", slot.number, StageCode(stage)));
  }
  void OnProgress(const DeviceSlot& slot, DownloadStep step, uint32_t done,
                  uint32_t total) override {
    if (on_progress) on_progress(step, done);
    if (done != 0 && done != 1 && done != total) return;
    Add(Format("progress %d %s %u/%u", slot.number, StepName(step), done, total));
  }
  void OnVerdict(const DeviceSlot& slot, const DeviceOutcome& outcome) override {
    Add(Format("verdict %d %s", slot.number, VerdictWord(outcome.stage).c_str()));
    std::lock_guard<std::mutex> lock(mutex_);
    verdicts.push_back(outcome);
  }

  // The lines that start with `prefix` ("verdict", "stage 2").
  std::vector<std::string> With(const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const std::string& line : lines) {
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    }
    return out;
  }

  std::vector<std::string> lines;
  std::vector<DeviceOutcome> verdicts;
  // Called at every progress event, on the job's thread: lets a test act mid-step.
  std::function<void(DownloadStep step, uint32_t done)> on_progress;

 private:
  void Add(std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines.push_back(std::move(line));
  }
  mutable std::mutex mutex_;
};

// The request for device `number` with the record `fields`, as a run of one device makes it.
inline DeviceRequest Request(int number, const TestRecord& fields,
                             std::u16string count_line = u"1 device found:\n") {
  std::vector<uint8_t> record(kDeviceRecordSize, 0);
  FillRecord(record.data(), fields);
  return DeviceRequest{{number, fields.path != nullptr ? fields.path : ""},
                       std::move(record),
                       std::move(count_line)};
}

// A device job's surroundings on the fake platform (or a test's own kind of it), which is
// its console as well. The settings start as a run with no settings file would have them; a
// test sets what it needs, or reads them as a run would (Load), before it makes the job.
template <typename TestPlatform = FakePlatform>
struct BasicJobFixture {
  TestPlatform platform;
  RunSettings settings;
  InterruptHold interrupts{platform};
  SerialAllocator serials{platform};
  JobServices services{platform, interrupts, serials};
  RecordingEvents events;

  // A job on `context`'s component, telling `events`.
  CUpdater Job(DeviceContext context = {}) {
    return CUpdater(settings, services, context, platform, events);
  }

  // Reads the settings as the run does, for the run mode's arguments `run_args` (the
  // program name first) and the settings files the test put beside the executable.
  bool Load(std::vector<std::u16string> run_args, Options options = {}) {
    options.run_args = std::move(run_args);
    LoadedSettings loaded = LoadRunSettings(platform, platform, options);
    settings = std::move(loaded.settings);
    return loaded.ready;
  }
};
using JobFixture = BasicJobFixture<>;

}  // namespace fwu::testing
