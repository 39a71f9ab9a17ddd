#include "run/updater.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/fake_platform.h"
#include "run/testing/fake_component.h"

namespace fwu {
namespace {

using testing::FillRecord;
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

TEST(CUpdaterTest, StartsZeroed) {
  FakePlatform platform;
  CUpdater updater(platform);
  ASSERT_EQ(updater.device_list.size(), size_t{kDeviceListLength * kDeviceRecordSize});
  for (uint8_t byte : updater.device_list) ASSERT_EQ(byte, 0);
  for (uint8_t byte : updater.config.default_cis) ASSERT_EQ(byte, 0);
  EXPECT_EQ(updater.chip_id, 0);
  EXPECT_TRUE(updater.fw_version_text.empty());
  EXPECT_EQ(updater.selected_device_index, 0);
  EXPECT_EQ(updater.context.handle, 0);
  EXPECT_EQ(updater.context.access, nullptr);
  EXPECT_EQ(updater.SelectedRecord(), updater.device_list.data());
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
  FakePlatform platform;
  CUpdater updater(platform);
  FillRecord(updater.SelectedRecord(), c.record);

  EXPECT_EQ(updater.ReportDevice(), c.present);

  if (c.present) {
    EXPECT_EQ(platform.console, kBanner + c.device_text + kWarningBox);
    EXPECT_TRUE(platform.sleeps.empty());
  } else {
    EXPECT_EQ(platform.console, kBanner + "<color 4>!!! No device found!\n<color 7>");
    EXPECT_EQ(platform.sleeps, std::vector<uint32_t>{1000});
  }
  EXPECT_EQ(updater.chip_id, c.chip_id);
  EXPECT_EQ(updater.fw_version_text, c.version_text);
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
  FakePlatform platform;
  CUpdater updater(platform);
  TestRecord r;
  r.version[0] = 0x00;
  r.version[1] = 0xAB;
  r.version[2] = 0x99;
  r.version[3] = 0x0F;
  FillRecord(updater.SelectedRecord(), r);
  ASSERT_TRUE(updater.ReportDevice());
  EXPECT_EQ(updater.fw_version_text, u" 0.ab.99.f\n");
  EXPECT_EQ(updater.chip_id, 0x30);
}

TEST(ReportDeviceVersionTest, UsesOnlyTheFirstRecord) {
  FakePlatform platform;
  CUpdater updater(platform);
  FillRecord(updater.device_list.data() + kDeviceRecordSize, TestRecord{});
  EXPECT_FALSE(updater.ReportDevice());
}

}  // namespace
}  // namespace fwu
