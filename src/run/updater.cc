// One device's update: the report of its record, then the update itself (open and lock
// the device, prepare the chip, check the image, back up the CIS block, download the
// firmware and the CIS block, print the verdict, release the device on every way out).
#include "run/updater.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/cis_rebuild.h"
#include "device/cis_transfer.h"
#include "device/flash_opcodes.h"
#include "device/register_map.h"
#include "device/registers.h"
#include "firmware/firmware.h"
#include "fwu_version.h"
#include "platform/byte_order.h"
#include "platform/text.h"
#include "run/console_palette.h"
#include "run/stages.h"
#include "run/warnings.h"

namespace fwu {
namespace {

// The art reads FIRMWARE over UPDATER; every backslash below is a literal one.
constexpr const char* kBannerLines[] = {
    "  ______ _____ _____  __  ____          __     _____  ______ \n",
    " |  ____|_   _|  __ \\|  \\/  \\ \\        / /\\   |  __ \\|  ____|\n",
    " | |__    | | | |__) | \\  / |\\ \\  /\\  / /  \\  | |__) | |__   \n",
    " |  __|   | | |  _  /| |\\/| | \\ \\/  \\/ / /\\ \\ |  _  /|  __|  \n",
    " | |     _| |_| | \\ \\| |  | |  \\  /\\  / ____ \\| | \\ \\| |____ \n",
    " |_|   _|_____|_|__\\_\\_|  |_|___\\/_ \\/_/__ _\\_\\_|  \\_\\______|\n",
    " | |  | |  __ \\|  __ \\   /\\|__   __|  ____|  __ \\ \n",
    " | |  | | |__) | |  | | /  \\  | |  | |__  | |__) |\n",
    " | |  | |  ___/| |  | |/ /\\ \\ | |  |  __| |  _  / \n",
    " | |__| | |    | |__| / ____ \\| |  | |____| | \\ \\ \n",
    "  \\____/|_|    |_____/_/    \\_\\_|  |______|_|  \\_\\  v" FWU_VERSION_TEXT "\n",
    "==========================================================================\n",
    // Fixed status texts, printed as they stand whatever happened before.
    "Initializing Information...\n",
    "Initializing Success\n\n",
    "Starting Update...\n",
    "Searching for devices...\n",
};

// Hands the chip back to the host and gives up the device, in this order; every step runs
// whatever the one before it returned, and also on a device that stopped answering, so
// that the component lets go of its handle. The answers count: a device pulled during a
// step that ended at its first failed call fails these too.
void ReleaseDevice(DeviceContext& context, int32_t& lock_token) {
  uint8_t released = reg::kHostControlReleased;
  NoteAnswer(context, context.registers->AccessRegister(&context.handle, 0, kDirectionWrite,
                                                        reg::kHostControl, 1, &released));
  NoteAnswer(context, context.access->UnlockDisk(&context.handle, 0, lock_token));
  lock_token = -1;
  if (context.handle != -1) {
    NoteAnswer(context, context.access->CloseDevice(&context.handle, 0));
    context.handle = -1;
  }
}

// Hears the download's steps, remembering the last one begun: a new step is entered through
// `enter`, and its progress reaches the listeners.
class StepTracker : public DownloadProgress {
 public:
  StepTracker(DeviceEvents& events, const DeviceSlot& slot, std::function<void(UpdateStage)> enter)
      : events_(events), slot_(slot), entered_(std::move(enter)) {}
  void OnProgress(DownloadStep step, uint32_t done, uint32_t total) override {
    if (!last_step_ || *last_step_ != step) entered_(StageOfStep(step));
    last_step_ = step;
    events_.OnProgress(slot_, step, done, total);
  }
  std::optional<DownloadStep> last_step() const { return last_step_; }

 private:
  DeviceEvents& events_;
  const DeviceSlot& slot_;
  std::function<void(UpdateStage)> entered_;
  std::optional<DownloadStep> last_step_;
};

// Where a download that did not complete stopped. A failed transfer is told apart by the
// pass it was part of: a blank-check read leaves the flash erased, a programming write
// leaves it partly programmed.
UpdateStage DownloadFailureStage(DownloadResult result, std::optional<DownloadStep> last_step) {
  switch (result) {
    case kDownloadNoImage:
      return UpdateStage::kImageLoad;
    case kDownloadEraseFailed:
      return UpdateStage::kErase;
    case kDownloadNotBlank:
      return UpdateStage::kBlankCheck;
    case kDownloadWriteFailed:
      return last_step == DownloadStep::kBlankChecking ? UpdateStage::kBlankCheck
                                                       : UpdateStage::kProgram;
    default:
      return UpdateStage::kVerify;
  }
}

}  // namespace

void PrintBanner(Console& console) {
  for (const char* line : kBannerLines) console.WriteNarrow(line);
}

CUpdater::CUpdater(const RunSettings& settings, JobServices& services, DeviceContext context,
                   Console& console, DeviceEvents& events)
    : settings_(settings),
      services_(services),
      platform_(services.system),
      stop_(services.system),
      context_(context),
      console_(console),
      events_(events) {
  context_.stop = &stop_;
}

DeviceOutcome CUpdater::Run(const DeviceRequest& request) {
  slot_ = request.slot;
  outcome_ = DeviceOutcome{};
  outcome_.time = platform_.UtcNow();
  outcome_.dry_run = settings_.options.dry_run;
  if (!request.slot.port.empty()) outcome_.port = request.slot.port;
  const uint64_t start_ms = platform_.MonotonicMs();
  events_.OnStarted(slot_);
  if (ReportRecord(request)) {
    if (platform_.Interrupted()) {
      outcome_.stage = UpdateStage::kInterrupted;
      if (platform_.Closing()) {
        outcome_.console_closed = true;
        outcome_.failure_line = "the console was closed before the update began";
      }
    } else {
      DoUpdateFW();
    }
  } else if (outcome_.stage == UpdateStage::kNoDevice && !settings_.image.found) {
    // Without a device the update never looks at the image: a missing one is named all the
    // same, so that both are mended at once.
    outcome_.warnings.push_back("the image file " + Utf8FromUtf16(settings_.image_path) +
                                " was not found (settings and image names are looked for "
                                "inside the executable's folder)");
  }
  device_lock_.reset();  // an interrupted job took it in the report and never updated
  outcome_.duration_ms = platform_.MonotonicMs() - start_ms;
  // Taken last where no started record took it first, so that the UUIDs a run draws keep
  // their order: the rebuilt block's comes before.
  if (outcome_.attempt.empty()) outcome_.attempt = UuidText(platform_.NewUuid());
  events_.OnVerdict(slot_, outcome_);
  return outcome_;
}

bool CUpdater::ReportRecord(const DeviceRequest& request) {
  slot_ = request.slot;  // also when the report is asked for on its own
  stop_.removed = request.removed;
  const uint8_t* record = request.record.data();
  if (request.record.size() < kDeviceRecordSize || !RecordPresent(record)) {
    console_.SetConsoleColor(palette::kDarkRed);
    console_.WriteNarrow("!!! No device found!\n");
    console_.SetConsoleColor(palette::kNormal);
    platform_.SleepMs(1000);  // so that the operator can read it
    outcome_.stage = UpdateStage::kNoDevice;
    outcome_.failure_line = "!!! No device found!";
    return false;
  }

  // Without the signature the version text stays empty and the chip ID 0, which the chip
  // check later rejects.
  const char* path = RecordDevicePath(record);
  device_path_ = path != nullptr ? path : "";
  outcome_.device = slot_.number;
  outcome_.device_path = device_path_;
  outcome_.usb_vid = RecordUsbVid(record);
  outcome_.usb_pid = RecordUsbPid(record);
  if (RecordSignatureValid(record)) {
    const uint8_t* version = record + record::kFwVersion;
    fw_version_text_ =
        Widen(Format(" %x.%x.%x.%x\n", version[0], version[1], version[2], version[3]));
    outcome_.fw_version_before =
        Format("%x.%x.%x.%x", version[0], version[1], version[2], version[3]);
    chip_id_ = record[record::kChipId];
  }
  outcome_.chip_id = chip_id_;

  // With an empty version text the line has no newline, so "DoUpdateFW()" follows on it.
  std::u16string line(request.count_line);
  line += Widen(Format("(%d)Depth = 0, V/PID= %04X/", slot_.number,
                       static_cast<unsigned>(RecordUsbVid(record))));
  line += Widen(Format("%04X", static_cast<unsigned>(RecordUsbPid(record))));
  line += u" FW Version = ";
  line += fw_version_text_;
  console_.WriteWide(line);

  // The device lock is taken before the box that tells the operator the device is being
  // written: a device another updater holds is refused without it.
  if (!TakeDeviceLock()) {
    if (fw_version_text_.empty()) console_.WriteNarrow("\n");
    outcome_.device = slot_.number;
    FailWith(UpdateStage::kBusy,
             "The device is being updated by another process, nothing was written.");
    return false;
  }

  console_.WriteNarrow("DoUpdateFW()\n");
  console_.WriteNarrow("Please wait while FW is update...\n");

  console_.SetConsoleColor(palette::kWarningBox);
  console_.WriteNarrow("--------------------------------\n");
  console_.WriteNarrow("| DO NOT DISCONNECT THE DEVICE |\n");
  console_.WriteNarrow("--------------------------------\n");
  console_.SetConsoleColor(palette::kBrightWhite);
  return true;
}

bool CUpdater::TakeDeviceLock() {
  if (!lock_tried_) {
    lock_tried_ = true;
    device_lock_ = platform_.LockDevice(device_path_, &lock_problem_);
  }
  return device_lock_ != nullptr || !lock_problem_.empty();
}

void CUpdater::DoUpdateFW() {
  outcome_.device = slot_.number;
  Enter(UpdateStage::kOpen);

  // One updater per device: the lock is ours, named after the device's path, and held
  // until the device is released (the report took it, unless it was not asked for).
  // LockDisk below keeps its own rule.
  struct LockRelease {
    std::unique_ptr<DeviceLock>& lock;
    ~LockRelease() { lock.reset(); }
  } release_lock{device_lock_};
  if (!TakeDeviceLock()) {
    FailWith(UpdateStage::kBusy,
             "The device is being updated by another process, nothing was written.");
    return;
  }
  if (device_lock_ == nullptr) {
    outcome_.lock_problem = lock_problem_;
    EndAt(UpdateStage::kOpen, {});
    return;
  }

  context_.access->OpenDevice(&context_.handle, 0, device_path_.c_str());
  // The component leaves the handle 0 when nothing was opened (a device pulled after the
  // list was read). The steps still run as they always have, but the update is recorded
  // as one that could not open the device.
  const bool opened = context_.handle != 0;
  int32_t lock_token = -1;
  if (NoteAnswer(context_, context_.access->LockDisk(&context_.handle, 0, &lock_token)) == 0) {
    platform_.Trace(u"Disk_Lock Fail");
  }
  if (WriteRegister(context_, reg::kHostControl, reg::kHostControlUpdating) == 0) {
    platform_.Trace(u"Write 0x3CF Fail");
  }
  uint8_t spi_control = 0x00;
  ReadRegister(context_, reg::kSpiModuleCtrl, &spi_control);
  if (spi_control & reg::kSpiModuleCtrlRaw) {
    platform_.Trace(u"No Need To Enable SPI Control");
  } else {
    WriteRegister(context_, reg::kSpiModuleCtrl, spi_control | reg::kSpiModuleCtrlRaw);
    platform_.Trace(u"Enable SPI Control");
  }
  if (context_.handle == 0) console_.WriteNarrow("Not find device\n");

  const StepResult result = RunUpdateSteps();
  ReleaseDevice(context_, lock_token);
  if (!opened) {
    EndAt(UpdateStage::kOpen, "the device could not be opened");
  } else if (!result.ok) {
    NoteCallsEnd(CallsEnded(context_));
  }
  // Interruptions held while the device was written are noted; the verdict stands.
  if (holding_interruptions_) {
    services_.interrupts.Release();
    holding_interruptions_ = false;
  }
}

void CUpdater::Enter(UpdateStage stage) {
  outcome_.stage = stage;
  step_ = stage;
  events_.OnStage(slot_, stage);
}

void CUpdater::NoteCallsEnd(CallsEnd end) {
  const std::string step = StageCode(step_);
  switch (end) {
    case CallsEnd::kNone:
      return;
    case CallsEnd::kStoppedAnswering:
      outcome_.stopped_answering = true;
      outcome_.failure_line = "the device stopped answering during " + step + " (was it removed?)";
      return;
    case CallsEnd::kEnding:
      // Before the erase nothing was written: an interruption like any other.
      if (!WritesTheFlash(outcome_.stage)) outcome_.stage = UpdateStage::kInterrupted;
      outcome_.console_closed = true;
      outcome_.failure_line = "the console was closed during " + step;
      return;
  }
}

bool CUpdater::StopIfInterrupted() {
  if (!platform_.Interrupted()) return false;
  outcome_.stage = UpdateStage::kInterrupted;
  return true;
}

StepResult CUpdater::EndAt(UpdateStage stage, std::string failure_line) {
  outcome_.stage = stage;
  if (!failure_line.empty()) outcome_.failure_line = failure_line;
  return StepResult::Failed(std::move(failure_line));
}

StepResult CUpdater::FailWith(UpdateStage stage, std::string line) {
  console_.WriteNarrow(line + "\n");
  return EndAt(stage, std::move(line));
}

void CUpdater::NoteImage() {
  const FirmwareImage& image = settings_.image;
  if (image.opened) {
    outcome_.image_size = image.size;
    for (std::string& w : ImageSizeWarnings(settings_.image_name, image.size)) {
      outcome_.warnings.push_back(std::move(w));
    }
  }
  if (image.read_whole && image.size >= 4) outcome_.image_crc = image.stored_crc;
  const std::string path = Utf8FromUtf16(settings_.image_path);
  if (!image.found) {
    outcome_.warnings.push_back("the image file " + path +
                                " was not found (settings and image names are looked for "
                                "inside the executable's folder)");
  } else if (!image.opened) {
    outcome_.warnings.push_back("the image file " + path + " cannot be opened");
  }
}

// The steps between preparing and releasing the device; the first failure ends them.
StepResult CUpdater::RunUpdateSteps() {
  if (StopIfInterrupted()) return StepResult::Failed();
  NoteImage();
  const FirmwareImage& image = settings_.image;

  Enter(UpdateStage::kChipCheck);
  ChipFamilies families;
  const int chip_ok = CheckChipAndFWNew(platform_, console_, image, context_, chip_id_, &families);
  outcome_.image_family = families.image;
  if (families.image < 0) {
    outcome_.no_family_reason = !image.found    ? "was not found"
                                : !image.opened ? "cannot be opened"
                                                : "is too short to name a chip family";
  }
  outcome_.needed_family = families.required;
  outcome_.variant_unread = families.register_unread;
  if (chip_ok == 0) return EndAt(UpdateStage::kChipCheck, families.failure_line);
  Enter(UpdateStage::kImageCheck);
  if (CheckFWCRC32(platform_, console_, image) == 0) {
    return FailWith(UpdateStage::kImageCheck, "Check FW CRC Fail.");
  }
  const flash::FlashType* flash_type = flash::FindFlashType(settings_.config.flash_type_index);
  if (flash_type == nullptr) {
    // No flash type is defined for it: nothing may be erased with a guessed opcode.
    return FailWith(UpdateStage::kFlashType,
                    Format("Unknown FlashTypeIndex 0x%X in DefaultCIS.ini, nothing was written.",
                           settings_.config.flash_type_index));
  }
  if (StopIfInterrupted()) return StepResult::Failed();

  Enter(UpdateStage::kCisBackup);
  CisBlock cis_block{};
  bool rebuilt = false;
  const StepResult backup = Backup_CIS(flash_type->code, cis_block, &rebuilt);
  if (!backup.ok) {
    // A stamp that could not be had printed its own line; an unread block prints one here.
    outcome_.stamp_failed = !backup.failure_line.empty();
    if (outcome_.stamp_failed) return EndAt(UpdateStage::kCisBackup, backup.failure_line);
    return FailWith(UpdateStage::kCisBackup, "Read CIS Fail, Please Check The Device.");
  }
  outcome_.cis = rebuilt ? "rebuilt" : "kept";
  outcome_.block_serial = CisSerialText(cis_block);
  outcome_.block_uuid = CisUuidText(cis_block);
  // A valid block is the device's identity from here on, whatever happens to the update: a
  // rebuilt one becomes it only once it is written.
  if (!rebuilt) {
    outcome_.serial = outcome_.block_serial;
    outcome_.uuid = outcome_.block_uuid;
  }
  NoteCisWarnings(cis_block, rebuilt, settings_.texts);

  if (settings_.options.dry_run) {
    PrintDryRunPlan(cis_block, rebuilt);
    outcome_.stage = UpdateStage::kChecked;
    return StepResult::Ok();
  }

  // From the erase to the release the update finishes whatever comes: an interruption now
  // would leave the flash erased or half-programmed.
  services_.interrupts.Hold();
  holding_interruptions_ = true;
  if (StopIfInterrupted()) return StepResult::Failed();
  // The started record: a process killed from here on (a power loss) leaves it without a
  // verdict's record, which marks the unit as an unfinished update.
  outcome_.attempt = UuidText(platform_.NewUuid());
  events_.OnWriting(slot_, outcome_);

  StepTracker tracker(events_, slot_, [this](UpdateStage stage) { Enter(stage); });
  uint32_t fw_crc32 = 0;
  DownloadReport report;
  const DownloadResult downloaded =
      DownloadFW(platform_, console_, image, context_, *flash_type, &fw_crc32, &tracker, &report);
  if (downloaded != kDownloadWritten) {
    platform_.Trace(u"DL_FW Fail");
    outcome_.erase_not_sent = downloaded == kDownloadEraseFailed && !report.erase_sent;
    return EndAt(DownloadFailureStage(downloaded, tracker.last_step()), report.failure_line);
  }
  platform_.Trace(u"DL_FW OK");
  outcome_.fw_crc32 = fw_crc32;

  Enter(UpdateStage::kCisWrite);
  std::string failure_line;
  if (DownloadCIS(platform_, console_, context_, fw_crc32, cis_block, flash_type->code,
                  &failure_line) == 1) {
    console_.WriteNarrow(Format("Device(%d):\n", slot_.number));
    console_.WriteNarrow("          Update FW => SUCCESS\n");
    console_.WriteNarrow("Firmware Update Complete.\n");
    console_.SetConsoleColor(palette::kSuccess);
    console_.WriteNarrow("Update Success, Please Remove The Device!\n");
    console_.SetConsoleColor(palette::kNormal);
    outcome_.stage = UpdateStage::kUpdated;
    outcome_.serial = outcome_.block_serial;
    outcome_.uuid = outcome_.block_uuid;
    return StepResult::Ok();
  }
  // The block the update wrote, or tried to: what the device holds if the write went
  // through whatever its verification said.
  outcome_.serial = outcome_.block_serial;
  outcome_.uuid = outcome_.block_uuid;
  const StepResult failed = EndAt(UpdateStage::kCisWrite, failure_line);
  console_.SetConsoleColor(palette::kFailure);
  console_.WriteNarrow("Update Fail, Please Check The Device.\n");
  console_.SetConsoleColor(palette::kNormal);
  return failed;
}

StepResult CUpdater::Backup_CIS(uint8_t flash_type_code, CisBlock& out, bool* was_rebuilt) {
  platform_.Trace(u"Backup_CIS");
  CisBlock block{};
  if (ReadCisBlock(context_, flash_type_code, block) == 0) {
    console_.WriteNarrow("CIS backup fail\n");
    return StepResult::Failed();
  }
  const bool valid = IsCisBlockValid(block);
  if (was_rebuilt != nullptr) *was_rebuilt = !valid;
  if (valid) {
    out = block;
    platform_.Trace(u"Backup_CIS_Success");
    return StepResult::Ok();
  }
  // A configured serial number is kept; only a device without one takes a stamp, and
  // only when it is rebuilt, so that no stamp is spent on a device that keeps its own.
  // A dry run writes nothing, so it spends no stamp: its block says "a new serial".
  const bool stamped = settings_.texts.serial_number_text.empty() && !settings_.options.dry_run;
  std::u16string stamp;
  std::string problem;
  if (stamped && !services_.serials.NextStamp(&stamp, &problem)) {
    // Never an unguarded stamp: it could repeat another process's.
    const std::string line =
        "no serial number can be stamped for the rebuilt CIS block: " + problem +
        "; nothing was written";
    console_.WriteError("fwupdater: " + line + "\n", palette::kSummaryFailure);
    return StepResult::Failed(line);
  }
  out = RebuildCisBlock(settings_.config.default_cis, settings_.texts, stamp, platform_.NewUuid())
            .block;
  return StepResult::Ok();
}

void CUpdater::NoteCisWarnings(const CisBlock& block, bool rebuilt, const TextSettings& given) {
  if (!rebuilt) {
    // Run mode 3 has no serial number of its own; the others may give one.
    const uint8_t mode = settings_.config.read_ini_file;
    if (mode != 3 && !given.serial_number_text.empty() &&
        Utf8FromUtf16(given.serial_number_text) != outcome_.block_serial) {
      outcome_.warnings.push_back(
          SerialNotWrittenWarning(given.serial_number_text, outcome_.block_serial, mode));
    }
    return;
  }
  for (std::vector<std::string> list :
       {CisTextWarnings(given), WrittenBlockWarnings(block, given)}) {
    for (std::string& w : list) outcome_.warnings.push_back(std::move(w));
  }
}

void CUpdater::PrintDryRunPlan(const CisBlock& block, bool rebuilt) {
  console_.WriteNarrow("Dry run: nothing was erased or written.\n");
  // A rebuilt block's serial is stamped only by the real update.
  const std::u16string serial = outcome_.block_serial.empty()
                                    ? std::u16string(u"a new serial")
                                    : u"serial " + Utf16FromUtf8(outcome_.block_serial);
  console_.WriteWide(
      Widen(Format("The update would %s the CIS block: ", rebuilt ? "rebuild" : "keep")) + serial +
      Widen(Format(", VID/PID %04X/%04X.\n",
                   static_cast<unsigned>(LoadLe16(block.data() + cis::kUsbVid)),
                   static_cast<unsigned>(LoadLe16(block.data() + cis::kUsbPid)))));
}

}  // namespace fwu
