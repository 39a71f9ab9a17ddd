#include "run/updater.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/fake_platform.h"
#include "run/production_record.h"
#include "run/testing/fake_component.h"
#include "run/testing/job_fixture.h"

namespace fwu {
namespace {

using testing::FakeComponent;
using testing::FillRecord;
using testing::JobFixture;
using testing::Request;
using testing::TestRecord;

// The banner written out independently of the code, in a raw string so that every
// backslash is the literal one the operator sees. Each line ends with a '$' that is not
// part of the text, to keep the trailing blanks visible.
std::string BannerText() {
  std::string text = R"(  ______ _____ _____  __  ____          __     _____  ______ $
 |  ____|_   _|  __ \|  \/  \ \        / /\   |  __ \|  ____|$
 | |__    | | | |__) | \  / |\ \  /\  / /  \  | |__) | |__   $
 |  __|   | | |  _  /| |\/| | \ \/  \/ / /\ \ |  _  /|  __|  $
 | |     _| |_| | \ \| |  | |  \  /\  / ____ \| | \ \| |____ $
 |_|   _|_____|_|__\_\_|  |_|___\/_ \/_/__ _\_\_|  \_\______|$
 | |  | |  __ \|  __ \   /\|__   __|  ____|  __ \ $
 | |  | | |__) | |  | | /  \  | |  | |__  | |__) |$
 | |  | |  ___/| |  | |/ /\ \ | |  |  __| |  _  / $
 | |__| | |    | |__| / ____ \| |  | |____| | \ \ $
  \____/|_|    |_____/_/    \_\_|  |______|_|  \_\  v5.0.0.0$
==========================================================================$
Initializing Information...$
Initializing Success$
$
Starting Update...$
Searching for devices...$
)";
  std::string out;
  for (char c : text) {
    if (c != '$') out += c;
  }
  return out;
}
const std::string kBanner = BannerText();

const std::string kWarningBox =
    "<color 224>--------------------------------\n"
    "| DO NOT DISCONNECT THE DEVICE |\n"
    "--------------------------------\n<color 15>";

TEST(PrintBannerTest, PrintsTheSixteenTextsWithoutColour) {
  FakePlatform platform;
  PrintBanner(platform);
  EXPECT_EQ(platform.console, kBanner);
  EXPECT_TRUE(platform.traces.empty());
}

// A new job has read nothing of any device: no chip ID, no version, no device in its
// outcome, and it has made no component call.
TEST(CUpdaterTest, StartsWithNothingRead) {
  JobFixture f;
  FakeComponent component;
  CUpdater job = f.Job(component.Context());
  EXPECT_EQ(job.chip_id(), 0);
  EXPECT_TRUE(job.fw_version_text().empty());
  EXPECT_EQ(job.outcome().stage, UpdateStage::kNoDevice);
  EXPECT_FALSE(job.outcome().device);
  EXPECT_FALSE(job.outcome().failure_line);
  EXPECT_EQ(component.devices.query_calls + component.devices.other_calls, 0);
  EXPECT_EQ(f.platform.console, "");
}

// The whole job on a device that is not there: the report's red line is the outcome's
// failure, the listeners hear the start and the verdict, and no component call is made. The
// pause after the line counts in the duration.
TEST(CUpdaterTest, RunWithoutADeviceEndsAtNoDeviceWithItsOwnLine) {
  JobFixture f;
  FakeComponent component;
  CUpdater job = f.Job(component.Context());
  const DeviceOutcome outcome = job.Run(Request(1, testing::TestRecord{0, 0, 0, 0}));
  EXPECT_EQ(outcome.stage, UpdateStage::kNoDevice);
  EXPECT_EQ(outcome.failure_line, "!!! No device found!");
  EXPECT_FALSE(outcome.device);
  EXPECT_EQ(outcome.duration_ms, 1000u);
  EXPECT_EQ(IsoUtcTime(outcome.time), "2026-12-20T08:30:15.123Z");
  EXPECT_EQ(f.platform.console, "<color 4>!!! No device found!\n<color 7>");
  EXPECT_EQ(f.events.lines, (std::vector<std::string>{"started 1", "verdict 1 no_device"}));
  EXPECT_EQ(component.devices.other_calls + component.registers.other_calls, 0);
}

// A device whose component refuses every call, its open too: the job releases it and its
// outcome says that it could not be opened, whatever the steps after the open printed, with
// the device's facts.
TEST(CUpdaterTest, RunOnARefusingComponentIsAnUpdateThatCouldNotOpen) {
  JobFixture f;
  FakeComponent component;
  CUpdater job = f.Job(component.Context());
  TestRecord record;
  record.path = "devices/dev0";
  const DeviceOutcome outcome = job.Run(Request(2, record));
  EXPECT_EQ(outcome.stage, UpdateStage::kOpen);
  EXPECT_EQ(outcome.failure_line, "the device could not be opened");
  EXPECT_NE(f.platform.console.find("FW File is Not Found !\n"), std::string::npos);
  EXPECT_EQ(outcome.device, 2);
  EXPECT_EQ(outcome.device_path, "devices/dev0");
  EXPECT_EQ(outcome.usb_vid, 0x1234);
  EXPECT_EQ(outcome.usb_pid, 0x5678);
  EXPECT_EQ(outcome.chip_id, 0x30);
  EXPECT_EQ(outcome.fw_version_before, "1.2.10.5");
  EXPECT_EQ(f.events.lines, (std::vector<std::string>{"started 2", "stage 2 open",
                                                      "stage 2 chip_check", "verdict 2 open"}));
  EXPECT_EQ(component.devices.other_calls, 4);    // open, lock, unlock, close
  EXPECT_EQ(component.registers.other_calls, 4);  // 0x3CF, 0xF7 read and write, 0x3CF
  EXPECT_TRUE(f.platform.locked_devices.empty()) << "the device lock is given back";
}

// A device whose lock another updater holds: nothing is opened, and the outcome says busy
// with the job's own line.
TEST(CUpdaterTest, ADeviceHeldElsewhereIsBusyAndUntouched) {
  JobFixture f;
  FakeComponent component;
  f.platform.locked_devices.insert("devices/dev0");
  CUpdater job = f.Job(component.Context());
  TestRecord record;
  record.path = "devices/dev0";
  const DeviceOutcome outcome = job.Run(Request(1, record));
  EXPECT_EQ(outcome.stage, UpdateStage::kBusy);
  EXPECT_EQ(outcome.failure_line,
            "The device is being updated by another process, nothing was written.");
  EXPECT_EQ(component.devices.other_calls + component.registers.other_calls, 0);
  EXPECT_EQ(f.events.With("verdict"), std::vector<std::string>{"verdict 1 busy"});
  // Refused before the box that would tell the operator the device is being written.
  EXPECT_NE(f.platform.console.find("The device is being updated by another process"),
            std::string::npos);
  EXPECT_EQ(f.platform.console.find("DO NOT DISCONNECT"), std::string::npos) << f.platform.console;
  EXPECT_EQ(f.platform.console.find("Please wait while FW is update"), std::string::npos);
}

struct ReportCase {
  const char* name;
  TestRecord record;
  bool present;
  std::string device_text;  // what follows the banner (before the warning box when present)
  uint8_t chip_id;
  std::u16string version_text;
};

class ReportDeviceTest : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ReportDeviceTest, PrintsTheReport) {
  const ReportCase& c = GetParam();
  JobFixture f;
  CUpdater job = f.Job();

  EXPECT_EQ(job.ReportRecord(Request(1, c.record)), c.present);

  const FakePlatform& platform = f.platform;
  if (c.present) {
    EXPECT_EQ(platform.console, c.device_text + kWarningBox);
    EXPECT_TRUE(platform.sleeps.empty());
  } else {
    EXPECT_EQ(platform.console, "<color 4>!!! No device found!\n<color 7>");
    EXPECT_EQ(platform.sleeps, std::vector<uint32_t>{1000});
  }
  EXPECT_EQ(job.chip_id(), c.chip_id);
  EXPECT_EQ(job.fw_version_text(), c.version_text);
  EXPECT_EQ(platform.key_prompts, 0);
}

TestRecord Record(uint16_t vid, uint16_t pid, uint8_t p1, uint8_t p2, const char* signature,
                  uint8_t chip_id = 0x42) {
  TestRecord r;
  r.vid = vid;
  r.pid = pid;
  r.presence1 = p1;
  r.presence2 = p2;
  for (int i = 0; i < 4; ++i) r.signature[i] = signature[i];
  r.chip_id = chip_id;
  return r;
}

INSTANTIATE_TEST_SUITE_P(
    Records, ReportDeviceTest,
    ::testing::Values(
        ReportCase{"Absent", Record(0, 0, 0, 0, "\0\0\0\0", 0), false, "", 0, u""},
        // A record the component filled but whose second presence byte is 0, and the reverse.
        ReportCase{"OnlyFlag1", Record(0x1234, 0xABCD, 1, 0, "VU3A"), false, "", 0, u""},
        ReportCase{"OnlyFlag2", Record(0x1234, 0xABCD, 0, 7, "VU3A"), false, "", 0, u""},
        ReportCase{"Signed", Record(0x1234, 0xABCD, 1, 1, "VU3A"), true,
                   "1 device found:\n(1)Depth = 0, V/PID= 1234/ABCD FW Version =  1.2.10.5\n"
                   "DoUpdateFW()\nPlease wait while FW is update...\n",
                   0x42, u" 1.2.10.5\n"},
        ReportCase{"AnyNonzeroPresenceBytes", Record(0x0001, 0x00A0, 0xFF, 0x80, "VU3A"), true,
                   "1 device found:\n(1)Depth = 0, V/PID= 0001/00A0 FW Version =  1.2.10.5\n"
                   "DoUpdateFW()\nPlease wait while FW is update...\n",
                   0x42, u" 1.2.10.5\n"},
        // Without the signature the line has no version and no newline.
        ReportCase{"WrongSignature", Record(0xFFFF, 0x0000, 1, 1, "VU3B"), true,
                   "1 device found:\n(1)Depth = 0, V/PID= FFFF/0000 FW Version = "
                   "DoUpdateFW()\nPlease wait while FW is update...\n",
                   0, u""},
        ReportCase{"LowerCaseSignature", Record(0x1234, 0x5678, 1, 1, "vu3a"), true,
                   "1 device found:\n(1)Depth = 0, V/PID= 1234/5678 FW Version = "
                   "DoUpdateFW()\nPlease wait while FW is update...\n",
                   0, u""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReportDeviceVersionTest, PrintsEachVersionByteInLowerCaseHexWithoutLeadingZeros) {
  JobFixture f;
  CUpdater job = f.Job();
  TestRecord r;
  r.version[0] = 0x00;
  r.version[1] = 0xAB;
  r.version[2] = 0x99;
  r.version[3] = 0x0F;
  ASSERT_TRUE(job.ReportRecord(Request(1, r)));
  EXPECT_EQ(job.fw_version_text(), u" 0.ab.99.f\n");
  EXPECT_EQ(job.chip_id(), 0x30);
}

// The report shows the request's own record under its own number, after the count line the
// scheduler gave (none where the run printed a count of its own).
TEST(ReportDeviceVersionTest, ShowsTheRequestsNumberAndCountLine) {
  JobFixture f;
  CUpdater job = f.Job();
  ASSERT_TRUE(job.ReportRecord(Request(3, TestRecord{}, u"")));
  EXPECT_EQ(f.platform.console.rfind("(3)Depth = 0, V/PID= 1234/5678 FW Version =  1.2.10.5\n", 0),
            0u)
      << f.platform.console;
}

// Only the request's record counts: an all-zero one or one cut short is no device.
TEST(ReportDeviceVersionTest, UsesOnlyTheRequestsRecord) {
  for (size_t size : {size_t{0}, size_t{kDeviceRecordSize} - 1, size_t{kDeviceRecordSize}}) {
    SCOPED_TRACE(size);
    JobFixture f;
    CUpdater job = f.Job();
    DeviceRequest request = Request(1, TestRecord{});
    if (size < kDeviceRecordSize) {
      request.record.resize(size);
    } else {
      std::fill(request.record.begin(), request.record.end(), 0);
    }
    EXPECT_FALSE(job.ReportRecord(request));
  }
}

}  // namespace
}  // namespace fwu
