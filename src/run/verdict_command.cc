/*
 * Turns a device's outcome into environment variables and runs the configured program with them on
 * a thread of its own. OnVerdict builds the environment before the thread starts, so the thread
 * works on its own copies of the slot and values. The list of threads is shared by OnVerdict and
 * Wait under one mutex. The destructor waits because the threads still use this object's members.
 */
#include "run/verdict_command.h"

#include "platform/text.h"
#include "run/production_record.h"

namespace fwu {
namespace {

// "[3]" or, at a port of the ports file, "[P03]".
std::string SlotName(const DeviceSlot& slot) {
  return slot.port.empty() ? Format("[%d]", slot.number) : Format("[%s]", slot.port.c_str());
}

}  // namespace

std::vector<std::pair<std::u16string, std::u16string>> VerdictEnvironment(
    const RunSettings& settings, const DeviceSlot& slot, const DeviceOutcome& outcome) {
  // The separate variables and the JSON line come from this one record, so they cannot disagree.
  const ProductionRecord record = MakeProductionRecord(settings, outcome);
  std::string line = ProductionRecordLine(record);
  if (!line.empty() && line.back() == '\n') line.pop_back();
  // An absent value becomes an empty variable; its name is still passed.
  const auto text = [](const std::optional<std::string>& value) {
    return Utf16FromUtf8(value.value_or(""));
  };
  return {
      {u"FWUPDATER_RESULT", Utf16FromUtf8(record.result)},
      {u"FWUPDATER_STAGE", text(record.stage)},
      {u"FWUPDATER_SERIAL", text(record.serial)},
      {u"FWUPDATER_UUID", text(record.uuid)},
      {u"FWUPDATER_PORT", Utf16FromUtf8(slot.port)},
      {u"FWUPDATER_DEVICE_PATH", text(record.device_path)},
      {u"FWUPDATER_STATION", Utf16FromUtf8(record.station)},
      {u"FWUPDATER_ATTEMPT", text(record.attempt)},
      {u"FWUPDATER_RECORD", Utf16FromUtf8(line)},
  };
}

VerdictCommand::VerdictCommand(Platform& system, const RunSettings& settings,
                               std::function<void(const std::string&)> warn)
    : system_(system), settings_(settings), warn_(std::move(warn)) {}

VerdictCommand::~VerdictCommand() {
  Wait();
}

void VerdictCommand::Wait() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Joining under the mutex cannot deadlock, since Run never takes it, but an OnVerdict call
  // blocks meanwhile.
  for (const std::unique_ptr<Running>& running : running_) running->thread.join();
  running_.clear();
}

void VerdictCommand::OnVerdict(const DeviceSlot& slot, const DeviceOutcome& outcome) {
  if (outcome.stage == UpdateStage::kBusy || !settings_.options.on_verdict) return;
  std::vector<std::pair<std::u16string, std::u16string>> env =
      VerdictEnvironment(settings_, slot, outcome);
  std::lock_guard<std::mutex> lock(mutex_);
  // Threads of commands that ended are joined as new ones come, so a shift keeps few.
  for (auto it = running_.begin(); it != running_.end();) {
    // Setting done is the thread's last step, so this join hardly waits.
    if ((*it)->done) {
      (*it)->thread.join();
      it = running_.erase(it);
    } else {
      ++it;
    }
  }
  auto running = std::make_unique<Running>();
  // The pointer stays good after the move into the list, which moves only the unique_ptr; the
  // object is freed after its thread is joined.
  Running* r = running.get();
  r->thread = std::thread([this, slot, env = std::move(env), r]() mutable {
    Run(slot, std::move(env));
    r->done = true;
  });
  running_.push_back(std::move(running));
}

void VerdictCommand::Run(const DeviceSlot& slot,
                         std::vector<std::pair<std::u16string, std::u16string>> env) {
  const CommandOutcome ran =
      system_.RunCommand(*settings_.options.on_verdict, env, kVerdictCommandMs);
  // Warnings come from the command's thread, so warn_ can be called by several at once.
  const std::string front = Format("fwupdater: %s verdict command ", SlotName(slot).c_str());
  if (!ran.started) {
    warn_(front + "could not be started: " + ran.error);
  } else if (ran.timed_out) {
    warn_(front + Format("ran longer than %u s and was ended", kVerdictCommandMs / 1000));
  } else if (ran.exit_code != 0) {
    warn_(front + Format("exited with status %d", ran.exit_code));
  }
}

}  // namespace fwu
