#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/firmware.h"
#include "firmware/testing/image_bytes.h"
#include "platform/text.h"
#include "tests/support/virtual_devices.h"

namespace fwu {
namespace {

using testing::TestDevice;

// An image of `size` bytes with FWVer[0] = `fw_ver0` (when the image is long enough).
std::string Image(uint8_t fw_ver0, size_t size = 8192) {
  std::vector<uint8_t> bytes = testing::RandomBytes(size, 9);
  if (size > kFwVersionOffset) bytes[kFwVersionOffset] = fw_ver0;
  return testing::Bytes(bytes);
}

class ChipCheckTest : public ::testing::Test {
 protected:
  // A device whose register 0x00EB holds `reg_eb`, with `faults` in its device.ini.
  void Open(uint8_t reg_eb, const std::string& faults = "") {
    dev_.WriteIni(Format("[Device]\nReg00EB=0x%02X\n[Faults]\n", reg_eb) + faults);
    dev_.Open();
  }
  int Check(uint8_t chip_id) {
    return CheckChipAndFWNew(platform_, platform_, testing::ReadExeImage(platform_, image_name_),
                             dev_.context, chip_id);
  }

  TestDevice dev_;
  FakePlatform platform_;
  std::u16string image_name_ = u"QB342.bin";  // the image beside the executable
};

TEST_F(ChipCheckTest, DecisionTable) {
  struct Case {
    uint8_t chip_id;
    uint8_t reg_eb;
    uint8_t fw_ver0;
    int result;
    const char* family;  // the family trace; null for none
  } cases[] = {
      {0x40, 0x20, 0x05, 1, "Chip is QB356 or 353"}, {0x4F, 0xFF, 0xF5, 1, "Chip is QB356 or 353"},
      {0x40, 0x20, 0x04, 0, "Chip is QB356 or 353"}, {0x40, 0x00, 0x04, 1, "Chip is QB348"},
      {0x4A, 0xDF, 0x14, 1, "Chip is QB348"},        {0x40, 0x00, 0x05, 0, "Chip is QB348"},
      {0x30, 0x00, 0x03, 1, "Chip is QB342"},        {0x30, 0x20, 0x13, 1, "Chip is QB342"},
      {0x3F, 0xFF, 0xF3, 1, "Chip is QB342"},        {0x30, 0x20, 0x05, 0, "Chip is QB342"},
      {0x30, 0x00, 0x04, 0, "Chip is QB342"},        {0x50, 0x20, 0x05, 0, "Chip is Unknown"},
      {0x00, 0x00, 0x03, 0, "Chip is Unknown"},      {0xFF, 0x20, 0x05, 0, "Chip is Unknown"},
      {0x20, 0x00, 0x03, 0, "Chip is Unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Format("chip 0x%02X reg 0x%02X fw 0x%02X", c.chip_id, c.reg_eb, c.fw_ver0));
    TestDevice dev;
    dev.WriteIni(Format("[Device]\nReg00EB=0x%02X\n", c.reg_eb));
    dev.Open();
    FakePlatform platform;
    platform.AddExeFile(u"QB342.bin", Image(c.fw_ver0));
    EXPECT_EQ(CheckChipAndFWNew(platform, platform, testing::ReadExeImage(platform), dev.context,
                                c.chip_id),
              c.result);
    std::string expected = "CheckChipAndFWNew Start\n" +
                           Format("@@ FWVer[0] = 0x%x\n@@ ChipID = 0x%x\n", c.fw_ver0, c.chip_id) +
                           Format("@@ Reg 0x00EB Value = 0x%x\n", c.reg_eb) + c.family + "\n";
    bool family_known = std::string(c.family) != "Chip is Unknown";
    if (family_known && c.result == 0) expected += "FWVer is Unknown\n";
    EXPECT_EQ(platform.TraceText(), expected);
    EXPECT_EQ(platform.console, "");
    // The register is read once, one byte, for every chip.
    EXPECT_EQ(dev.Calls(), std::vector<std::string>{Format("R EB %02X", c.reg_eb)});
  }
}

// A read that returns nothing leaves the preset 0x00: bit 5 counts as clear.
// A register read that fails names no family: a 0x4X chip, which needs the register's bit,
// is rejected (before anything is erased); a 0x3X chip, which does not, still passes.
TEST_F(ChipCheckTest, FailedRegisterReadRejectsOnlyTheChipsThatNeedIt) {
  struct Case {
    uint8_t chip_id;
    uint8_t image_family;
    int result;
    const char16_t* chip_trace;
  } cases[] = {
      {0x40, 0x04, 0, u"Reg 0x00EB Read Fail"},
      {0x40, 0x05, 0, u"Reg 0x00EB Read Fail"},
      {0x30, 0x03, 1, u"Chip is QB342"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip_id + c.image_family);
    TestDevice dev;
    dev.WriteIni("[Device]\nReg00EB=0x20\n[Faults]\nFail=AccessRegister#1\n");
    dev.Open();
    FakePlatform platform;
    platform.AddExeFile(u"QB342.bin", Image(c.image_family));
    ChipFamilies families;
    EXPECT_EQ(CheckChipAndFWNew(platform, platform, testing::ReadExeImage(platform, u"QB342.bin"),
                                dev.context, c.chip_id, &families),
              c.result);
    EXPECT_EQ(platform.traces[3], u"@@ Reg 0x00EB Value = 0x0");
    EXPECT_EQ(platform.traces[4], c.chip_trace);
    EXPECT_EQ(families.register_unread, c.result == 0);
    EXPECT_EQ(families.failure_line, "");  // no console line: the summary says why
    EXPECT_EQ(platform.console, "");
  }
}

TEST_F(ChipCheckTest, ImageFileProblemsStopBeforeTheDevice) {
  struct Case {
    const char* name;
    const char16_t* read_as;  // the name read beside the executable
    const char16_t* file;     // the image's name beside the executable, or a full path (D:\...)
    size_t size;
    bool unreadable;
    const char* console;
    const char* trace;
  } cases[] = {
      {"missing", u"QB342.bin", nullptr, 8192, false, "FW File is Not Found !\n",
       "CheckChipAndFWNew: FW File is Not Found!"},
      {"absolute name on the command line", u"D:\\new.bin", u"D:\\new.bin", 8192, false,
       "FW File is Not Found !\n", "CheckChipAndFWNew: FW File is Not Found!"},
      {"unreadable", u"QB342.bin", u"QB342.bin", 8192, true, "Can't open firmware bin file !\n",
       "CheckChipAndFWNew: Can't open firmware bin file"},
      {"ends before FWVer[0]", u"QB342.bin", u"QB342.bin", 4099, false, "FW File is Too Short !\n",
       "CheckChipAndFWNew: FW File is Too Short"},
      {"empty", u"QB342.bin", u"QB342.bin", 0, false, "FW File is Too Short !\n",
       "CheckChipAndFWNew: FW File is Too Short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDevice dev;
    dev.WriteIni("[Device]\nReg00EB=0x20\n");
    dev.Open();
    FakePlatform platform;
    if (c.file && c.file[0] == u'D') {
      platform.files[c.file] = Image(0x05, c.size);
    } else if (c.file) {
      platform.AddExeFile(c.file, Image(0x05, c.size));
      if (c.unreadable)
        platform.unreadable.insert(platform.location.drive + platform.location.directory + c.file);
    }
    EXPECT_EQ(CheckChipAndFWNew(platform, platform, testing::ReadExeImage(platform, c.read_as),
                                dev.context, 0x40),
              0);
    EXPECT_EQ(platform.console, c.console);
    EXPECT_EQ(platform.TraceText(), std::string("CheckChipAndFWNew Start\n") + c.trace + "\n");
    EXPECT_TRUE(dev.Calls().empty());
  }
}

// 4100 bytes end with FWVer[0]: enough. The named file is the one read.
TEST_F(ChipCheckTest, ShortestImageAndNamedImage) {
  Open(0x00);
  image_name_ = u"chip.bin";
  platform_.AddExeFile(u"chip.bin", Image(0x03, 4100));
  platform_.AddExeFile(u"QB342.bin", Image(0x04));
  EXPECT_EQ(Check(0x30), 1);
  EXPECT_EQ(platform_.traces[1], u"@@ FWVer[0] = 0x3");
}

}  // namespace
}  // namespace fwu
