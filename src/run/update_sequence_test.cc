// The device job's update against the virtual device in process: what the operator sees (the
// verdict lines and their colours, which the end-to-end runs cannot see, as colour is
// written only to a terminal), the result, where the update ended with the failing step's
// own line, and the device released on every way out. The order of the component calls is
// pinned by the end-to-end call logs.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "firmware/firmware.h"
#include "platform/fake_platform.h"
#include "run/run_settings.h"
#include "run/stages.h"
#include "run/summary.h"
#include "run/testing/family_three_image.h"
#include "run/testing/job_fixture.h"
#include "run/updater.h"
#include "tests/support/sleeping_platform.h"
#include "tests/support/virtual_devices.h"

namespace fwu {
namespace {

using testing::FamilyThreeImage;
using testing::ProgrammedFlash;
using testing::VirtualDevices;

constexpr char kSuccess[] =
    "Device(1):\n          Update FW => SUCCESS\nFirmware Update Complete.\n"
    "<color 32>Update Success, Please Remove The Device!\n<color 7>";
constexpr char kFailure[] = "<color 64>Update Fail, Please Check The Device.\n<color 7>";

// The fake platform that counts the opens of files, and once a file listed in `replace`
// has been opened, puts other contents on "disk" in its place: an image replaced while the
// update runs.
class ReplacingPlatform : public FakePlatform {
 public:
  std::unique_ptr<ReadableFile> OpenForRead(std::u16string_view path) override {
    ++opens[std::u16string(path)];
    std::unique_ptr<ReadableFile> file = FakePlatform::OpenForRead(path);
    auto it = replace.find(std::u16string(path));
    if (file && it != replace.end()) files[it->first] = it->second;
    return file;
  }

  std::map<std::u16string, std::string> replace;
  std::map<std::u16string, int> opens;
};

// One virtual device and a job that reports it and updates it, with the settings a run of
// mode 0 reads.
class UpdateRun {
 public:
  // The report, then DoUpdateFW alone: the console holds only what the update printed.
  int Update(const std::string& fault_keys, bool with_image, int flash_type_index,
             Options options = {}, const std::string& device_keys = "") {
    devices_.Configure(0, device_keys, fault_keys);
    f.platform.AddExeFile(u"DefaultCIS.ini", "[CIS_Setting]\nReadINIFile=0x0\nFlashTypeIndex=0x" +
                                                 std::to_string(flash_type_index) + "\n");
    if (with_image) f.platform.AddExeFile(u"QB342.bin", FamilyThreeImage());
    EXPECT_TRUE(f.Load({u"fwupdater", u"0x1234", u"0x5678", u"", u"", u""}, options));

    const DeviceComponent component = devices_.Factory()(f.platform, f.platform);
    std::vector<uint8_t> list(size_t{kDeviceListLength} * kDeviceRecordSize, 0);
    component.access->QueryDevices(list.data());
    const std::vector<uint8_t> record(list.begin(), list.begin() + kDeviceRecordSize);
    job_ = std::make_unique<CUpdater>(f.settings, f.services,
                                      DeviceContext{component.access, component.registers, 0},
                                      f.platform, f.events);
    DeviceRequest request;
    request.slot = DeviceSlot{1, devices_.path(0)};
    request.record = record;
    request.count_line = u"1 device found:\n";
    EXPECT_TRUE(job_->ReportRecord(request));
    f.platform.console.clear();
    job_->DoUpdateFW();
    return Succeeded(job_->outcome().stage) ? 1 : 0;
  }

  std::vector<uint8_t> Flash() const { return devices_.Flash(0); }
  // The device pulled out, as an operator would: every later call on it fails.
  void Pull() { devices_.SetPresent(0, false); }
  // The component calls after the device was opened.
  std::vector<std::string> CallsFromOpen() const {
    std::vector<std::string> calls = devices_.Calls();
    size_t open = 0;
    while (open < calls.size() && calls[open].rfind("OpenDevice", 0) != 0) ++open;
    return std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(open), calls.end());
  }
  const DeviceOutcome& outcome() const { return job_->outcome(); }

  testing::BasicJobFixture<ReplacingPlatform> f;

 private:
  VirtualDevices devices_{1};
  std::unique_ptr<CUpdater> job_;
};

// Only the CIS download's verdict is coloured: green for success, red for failure, each
// followed by the ordinary colour; every earlier failure leaves the colour as the report
// set it. The outcome names the stage the update ended at and carries the line the failing
// step printed. Every way out releases the device: the last calls give back the lock and
// close the device.
TEST(UpdateSequenceTest, VerdictColoursResultAndRelease) {
  struct Case {
    const char* name;
    std::string faults;  // the [Faults] section
    bool with_image;
    int flash_type_index;
    int result;
    std::string console;
    UpdateStage stage;
    std::optional<std::string> failure_line;
  };
  const Case cases[] = {
      {"success", "", true, 0, 1, kSuccess, UpdateStage::kUpdated, std::nullopt},
      {"success, flash type 1", "", true, 1, 1, kSuccess, UpdateStage::kUpdated, std::nullopt},
      {"CIS verify fails", "CorruptCisRead=0x20\n", true, 0, 0,
       std::string("CIS Verify Fail\n") + kFailure, UpdateStage::kCisWrite, "CIS Verify Fail"},
      // Call 1 is QueryDevices; TransferCis 2 is the CIS write.
      {"CIS write fails", "Fail=TransferCis#2\n", true, 0, 0,
       std::string("CIS write fail\n") + kFailure, UpdateStage::kCisWrite, "CIS write fail"},
      {"no image", "", false, 0, 0, "FW File is Not Found !\n", UpdateStage::kChipCheck,
       "FW File is Not Found !"},
      {"CIS unreadable", "Fail=TransferCis#1\n", true, 0, 0,
       "CIS backup fail\nRead CIS Fail, Please Check The Device.\n", UpdateStage::kCisBackup,
       "Read CIS Fail, Please Check The Device."},
      {"flash compare fails", "CorruptFlashRead=0x10\n", true, 0, 0, "FW Compare Fail!\n",
       UpdateStage::kVerify, "FW Compare Fail!"},
      {"flash type index 4", "", true, 4, 0,
       "Unknown FlashTypeIndex 0x4 in DefaultCIS.ini, nothing was written.\n",
       UpdateStage::kFlashType,
       "Unknown FlashTypeIndex 0x4 in DefaultCIS.ini, nothing was written."},
      // The steps print what they always have, but the update is one that could not open
      // the device.
      {"handle left 0", "OpenLeavesHandleZero=1\n", true, 0, 0,
       "Not find device\nCIS backup fail\nRead CIS Fail, Please Check The Device.\n",
       UpdateStage::kOpen, "the device could not be opened"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateRun run;
    EXPECT_EQ(run.Update(c.faults, c.with_image, c.flash_type_index), c.result);
    EXPECT_EQ(run.f.platform.console, c.console);
    EXPECT_EQ(run.outcome().stage, c.stage);
    EXPECT_EQ(run.outcome().failure_line, c.failure_line);
    const std::vector<std::string> calls = run.CallsFromOpen();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[calls.size() - 2].rfind("UnlockDisk ", 0), 0u) << calls[calls.size() - 2];
    EXPECT_EQ(calls.back().rfind("CloseDevice ", 0), 0u) << calls.back();
    EXPECT_TRUE(run.f.platform.locked_devices.empty()) << "the device lock is given back";
    EXPECT_EQ(run.f.platform.key_prompts, 0) << "the prompt belongs to the entry point";
  }
}

// A device that stops answering ends its update at once where it was, and says why; so does
// a console being closed, which leaves the process seconds. Before the erase a closed console
// is an interruption like any other.
TEST(UpdateSequenceTest, ADeviceGoneOrAConsoleClosingEndsTheUpdateWhereItWas) {
  enum Event { kPull, kClose };
  struct Case {
    const char* name;
    std::string faults;
    std::string device_keys;
    Event event;
    int at_sleep;  // the event comes at this pause of the update (0: before the update)
    UpdateStage stage;
    std::string failure_line;
  };
  const Case cases[] = {
      {"pulled during the erase", "", "EraseMs=3000\n", kPull, 5, UpdateStage::kErase,
       "the device stopped answering during erase (was it removed?)"},
      // Its first failed call ends the step; the release's calls fail as well.
      {"pulled while programming", "", "", kPull, -1, UpdateStage::kProgram,
       "the device stopped answering during program (was it removed?)"},
      // One failed call is a failure of its own, not a device gone.
      {"one programming write fails", "Fail=TransferFlash#43\n", "", kPull, -2,
       UpdateStage::kProgram, "FW Download Fail!"},
      {"console closed during the erase", "", "EraseMs=3000\n", kClose, 5, UpdateStage::kErase,
       "the console was closed during erase"},
      {"console closed before the update", "", "", kClose, 0, UpdateStage::kInterrupted,
       "the console was closed during open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateRun run;
    int sleeps = 0;
    const auto event = [&] {
      if (c.event == kPull) run.Pull();
      if (c.event == kClose) run.f.platform.closing = run.f.platform.interrupted = true;
    };
    if (c.at_sleep == 0) event();
    run.f.platform.on_sleep = [&] {
      if (++sleeps == c.at_sleep) event();
    };
    if (c.at_sleep == -1) {
      run.f.events.on_progress = [&](DownloadStep step, uint32_t done) {
        if (step == DownloadStep::kProgramming && done == 2) event();
      };
    }
    EXPECT_EQ(run.Update(c.faults, true, 0, {}, c.device_keys), 0);
    EXPECT_EQ(run.outcome().stage, c.stage);
    EXPECT_EQ(run.outcome().failure_line, c.failure_line);
    EXPECT_EQ(run.outcome().stopped_answering, c.event == kPull && c.at_sleep != -2);
    if (c.at_sleep > 0) {
      EXPECT_LE(sleeps, c.at_sleep + 1) << "no wait after the event";
    }
    const std::vector<std::string> calls = run.CallsFromOpen();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.back().rfind("CloseDevice ", 0), 0u) << "released, gone or not";
  }
}

// The listeners hear each stage as the update enters it, and each download step's chunks;
// a dry run ends after the CIS backup.
// A write-protected flash keeps its block-protect bits, so the chip erase is never sent:
// the erase stage, but the summary says truly that nothing was written.
TEST(UpdateSequenceTest, AWriteProtectedFlashIsLeftAsItWas) {
  UpdateRun run;
  EXPECT_EQ(run.Update("", true, 0, {}, "FlashStatus=0x0C\nWriteProtect=1\n"), 0);
  EXPECT_EQ(run.outcome().stage, UpdateStage::kErase);
  EXPECT_TRUE(run.outcome().erase_not_sent);
  EXPECT_TRUE(run.Flash().empty()) << "flash.bin never written";
  const std::string summary = SummaryText(run.outcome(), "QB342.bin");
  EXPECT_EQ(summary.rfind("update failed before the erase: ", 0), 0u) << summary;
  EXPECT_NE(summary.find("nothing was written"), std::string::npos);
  // Without the pin the status register is cleared and the same flash is erased.
  UpdateRun unprotected;
  EXPECT_EQ(unprotected.Update("", true, 0, {}, "FlashStatus=0x0C\n"), 1);
}

// A rebuild that cannot stamp a serial number ends at cis_backup before anything is
// written, its line giving the reason (naming the stamp file where the record is refused),
// and the summary tells it apart from a block that could not be read.
TEST(UpdateSequenceTest, ARebuildWithoutAStampEndsBeforeAnythingIsWritten) {
  const struct {
    const char* name;
    std::string last_stamp;
    std::string stamp_error;
    std::string reason;
  } cases[] = {
      {"the lock cannot be had", "2026122009301512",
       "the serial stamp lock cannot be had: /stamps/last-serial.txt: Permission denied",
       "the serial stamp lock cannot be had: /stamps/last-serial.txt: Permission denied"},
      {"the record is far ahead of the clock", "9999123123595999", "",
       "the last serial stamp in /stamps/last-serial.txt is refused: 9999123123595999 is more "
       "than a day ahead of the clock"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateRun run;
    run.f.platform.environment[u"FWUPDATER_STAMP_FILE"] = u"/stamps/last-serial.txt";
    run.f.platform.last_stamp = c.last_stamp;
    run.f.platform.stamp_error = c.stamp_error;
    EXPECT_EQ(run.Update("", true, 0), 0);
    EXPECT_EQ(run.outcome().stage, UpdateStage::kCisBackup);
    const std::string line =
        "no serial number can be stamped for the rebuilt CIS block: " + c.reason +
        "; nothing was written";
    EXPECT_EQ(run.outcome().failure_line, line);
    EXPECT_EQ(run.f.platform.errors, "<error color 12>fwupdater: " + line + "\n");
    EXPECT_EQ(SummaryText(run.outcome(), "QB342.bin"),
              "nothing was written: no serial number could be stamped for the rebuilt CIS "
              "block (the reason is given above)");
    EXPECT_EQ(run.f.platform.console, "");
    EXPECT_TRUE(run.Flash().empty()) << "flash.bin never written";
    EXPECT_EQ(run.f.platform.last_stamp, c.last_stamp) << "the record is left as it was";
  }
  // A block that cannot be read is no stamp's fault.
  UpdateRun unreadable;
  EXPECT_EQ(unreadable.Update("Fail=TransferCis#1\n", true, 0), 0);
  EXPECT_EQ(SummaryText(unreadable.outcome(), "QB342.bin"),
            "nothing was written: the device's CIS block could not be read");
}

TEST(UpdateSequenceTest, StagesAndProgressReachTheListeners) {
  {
    UpdateRun run;
    ASSERT_EQ(run.Update("", true, 0), 1);
    EXPECT_EQ(
        run.f.events.With("stage"),
        (std::vector<std::string>{"stage 1 open", "stage 1 chip_check", "stage 1 image_check",
                                  "stage 1 cis_backup", "stage 1 erase", "stage 1 blank_check",
                                  "stage 1 program", "stage 1 verify", "stage 1 cis_write"}));
    const std::vector<std::string> progress = run.f.events.With("progress");
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front().rfind("progress 1 erasing", 0), 0u) << progress.front();
    EXPECT_EQ(progress.back(), "progress 1 verifying 40/40");
  }
  {
    UpdateRun run;
    Options dry;
    dry.dry_run = true;
    ASSERT_EQ(run.Update("", true, 0, dry), 1);
    EXPECT_EQ(run.outcome().stage, UpdateStage::kChecked);
    EXPECT_EQ(run.f.events.With("stage"),
              (std::vector<std::string>{"stage 1 open", "stage 1 chip_check", "stage 1 image_check",
                                        "stage 1 cis_backup"}));
    EXPECT_TRUE(run.f.events.With("progress").empty());
    EXPECT_TRUE(run.Flash().empty()) << "nothing was written";
    // The blank device's block would be rebuilt; a dry run spends no stamp on it and says
    // "a new serial", not a stamp the real update would never use.
    EXPECT_NE(run.f.platform.console.find(
                  "The update would rebuild the CIS block: a new serial, VID/PID 1234/5678.\n"),
              std::string::npos)
        << run.f.platform.console;
    EXPECT_EQ(run.f.platform.last_stamp, "") << "no stamp taken";
    EXPECT_EQ(SummaryText(run.outcome(), "QB342.bin"),
              "dry run: device 1 passed every check, nothing was written; the update would "
              "rebuild the CIS block (a new serial)");
  }
}

// The image is read once: a file replaced on disk after that reading, by one that passes
// every check (or one that fails them), changes nothing. The checked bytes are programmed.
TEST(UpdateSequenceTest, ImageIsReadOnceAndTheCheckedBytesAreProgrammed) {
  std::string other = FamilyThreeImage();
  for (size_t i = 0; i < other.size(); ++i) other[i] = static_cast<char>(other[i] ^ 0x5A);
  other[0x1003] = 0x23;  // still family 3, with a wrong checksum now
  const std::string resealed = testing::Resealed(other);
  for (const std::string& replacement : {other, resealed}) {
    UpdateRun run;
    run.f.platform.replace[u"/exe/QB342.bin"] = replacement;
    EXPECT_EQ(run.Update("", true, 0), 1);
    EXPECT_EQ(run.f.platform.console, kSuccess);
    EXPECT_EQ(run.f.platform.opens[u"/exe/QB342.bin"], 1);
    EXPECT_EQ(run.Flash(), ProgrammedFlash(FamilyThreeImage()));
  }
}

TEST(UpdateSequenceTest, ImagePathByRunMode) {
  struct Case {
    uint8_t mode;
    std::u16string name;
    std::u16string path;
  } cases[] = {
      {0, u"other.bin", u"C:\\tools\\QB342.bin"},
      {1, u"other.bin", u"C:\\tools\\QB342.bin"},
      {2, u"other.bin", u"C:\\tools\\other.bin"},
      {3, u"other.bin", u"C:\\tools\\other.bin"},
      {4, u"other.bin", u"C:\\tools\\QB342.bin"},
      // The command-line name is appended unchanged, even an absolute one.
      {2, u"D:\\fw\\new.bin", u"C:\\tools\\D:\\fw\\new.bin"},
      {3, u"", u"C:\\tools\\"},
  };
  FakePlatform platform;
  platform.location = {u"C:", u"\\tools\\"};
  ConfigState config;
  TextSettings texts;
  for (const Case& c : cases) {
    config.read_ini_file = c.mode;
    config.exe_drive = u"stale";
    config.exe_dir = u"stale";
    texts.firmware_file_name = c.name;
    SplitExecutablePath(platform, config);
    EXPECT_EQ(config.exe_drive, u"C:");
    EXPECT_EQ(config.exe_dir, u"\\tools\\");
    EXPECT_EQ(BuildFirmwarePath(config, texts), c.path);
    EXPECT_EQ(config.exe_drive + config.exe_dir + ImageFileName(config, texts), c.path);
  }
}

}  // namespace
}  // namespace fwu
