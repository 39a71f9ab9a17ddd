// The operator's words at the end of a run: the summary of each kind of outcome and the
// warnings about settings that are read other than meant.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/cis_block.h"
#include "platform/byte_order.h"
#include "run/device_outcome.h"
#include "run/summary.h"
#include "run/warnings.h"

namespace fwu {
namespace {

// The image's file name as the run names it.
const std::string kImage = "firmware.bin";

// Fills in each value the summaries may quote, so that the stage alone decides which of them
// appear. The chip families and the image problem keep their defaults; the chip check test sets
// them itself.
DeviceOutcome Outcome(UpdateStage stage) {
  DeviceOutcome o;
  o.stage = stage;
  o.device = 2;
  o.chip_id = 0x40;
  o.cis = "kept";
  o.block_serial = "SN000123";
  o.block_uuid = "01020304-0506-4708-890a-0b0c0d0e0f10";
  return o;
}

// Pins the whole sentence for each stage, because the operator acts on it: the early stops say
// that nothing was written, while the failures after erasing say what is left in the flash and
// what to do next. The chip check has its own test, as its words also depend on the families.
TEST(SummaryTest, EveryOutcomeSaysWhatTheDeviceHolds) {
  struct Case {
    UpdateStage stage;
    std::string expected;
  };
  const Case cases[] = {
      {UpdateStage::kUpdated,
       "device 2 updated and verified (image firmware.bin, CIS block kept, serial SN000123)"},
      {UpdateStage::kNoDevice, "no device found: nothing was written"},
      {UpdateStage::kInterrupted, "interrupted, nothing was written"},
      {UpdateStage::kBusy, "nothing was written: device 2 is being updated by another process"},
      {UpdateStage::kImageCheck,
       "nothing was written: the image firmware.bin could not be read whole or its checksum "
       "is wrong"},
      {UpdateStage::kCisBackup, "nothing was written: the device's CIS block could not be read"},
      {UpdateStage::kBlankCheck,
       "update failed at the blank check after erasing: the flash is erased and holds no "
       "firmware; run the update again"},
      {UpdateStage::kProgram,
       "update failed while programming: the flash is partly programmed and holds no usable "
       "firmware; run the update again"},
      {UpdateStage::kCisWrite,
       "update failed at the CIS block write: the firmware is written and verified, the CIS "
       "block (serial SN000123, UUID 01020304-0506-4708-890a-0b0c0d0e0f10) could not be "
       "verified; run the update again: if the device holds the block, it is kept, and if not, "
       "configure serial SN000123 to keep the device's serial number"},
      {UpdateStage::kChecked,
       "dry run: device 2 passed every check, nothing was written; the update would keep the "
       "CIS block (serial SN000123)"},
  };
  // Each stage gets the same values, so a serial or UUID missing from a sentence is the summary's
  // choice and not a gap in the data.
  for (const Case& c : cases) {
    EXPECT_EQ(SummaryText(Outcome(c.stage), kImage), c.expected);
  }
}

TEST(SummaryTest, ChipCheckNamesTheFamilies) {
  DeviceOutcome o = Outcome(UpdateStage::kChipCheck);
  o.image_family = 3;
  o.needed_family = 5;
  EXPECT_EQ(SummaryText(o, kImage),
            "nothing was written: the image firmware.bin is for chip family 3, the device's chip "
            "0x40 needs 5");
  o.needed_family = -1;
  EXPECT_EQ(SummaryText(o, kImage), "nothing was written: the device's chip 0x40 is not supported");
  o.image_family = -1;
  o.no_family_reason = "was not found";
  // The warning before names the path looked for; the summary does not spell it again.
  EXPECT_EQ(SummaryText(o, kImage), "nothing was written: the image file was not found");
}

// A setting is warned about when its text and the value used differ: 1 lacks the prefix and is
// read as 0, and 0x101 keeps only its low byte, 0x01. An empty text gives no warning, and 0X is
// accepted as well as 0x.
TEST(WarningsTest, RunSettingsReadOtherThanMeant) {
  struct Case {
    std::u16string read_ini_file;
    std::u16string flash_type_index;
    uint8_t mode;  // as the byte rule read it
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {u"0x1", u"0x2", 1, {}},
      {u"", u"", 3, {}},
      {u"0X2", u"", 2, {}},
      {u"1",
       u"",
       0,
       {"ReadINIFile=1 in DefaultCIS.ini has no 0x prefix and is read as run mode 0 (write "
        "0x1)"}},
      {u"0x101",
       u"",
       1,
       {"ReadINIFile=0x101 in DefaultCIS.ini does not fit in a byte and is "
        "taken as 0x01"}},
      {u"0x1",
       u"0x100",
       1,
       {"FlashTypeIndex=0x100 in DefaultCIS.ini does not fit in a byte and "
        "is taken as 0x00"}},
  };
  // The texts and the parsed mode are set by hand, with no settings file read, so the mode in each
  // case has to agree with its text. Comparing whole vectors also catches an extra warning.
  for (const Case& c : cases) {
    ConfigState config;
    config.read_ini_file_text = c.read_ini_file;
    config.flash_type_index_text = c.flash_type_index;
    config.read_ini_file = c.mode;
    EXPECT_EQ(RunSettingWarnings(config), c.expected);
  }
}

TEST(WarningsTest, TextOutsideLatin1IsNamed) {
  TextSettings texts;
  texts.manufacturer_text = u"Caf\u00e9";  // Latin-1: stored as it is
  EXPECT_TRUE(CisTextWarnings(texts).empty());
  // The pair is D83D DE00, whose low bytes are 3D and 00. The manufacturer set above stays in
  // place, so the single warning expected below also shows that Latin-1 text is still accepted.
  texts.serial_number_text = u"SN\U0001F600";  // a surrogate pair: two low bytes, one 0x00
  const std::vector<std::string> warnings = CisTextWarnings(texts);
  ASSERT_EQ(warnings.size(), 1u);
  // rfind with position 0 matches only at the start, which makes this a prefix test; the rest of
  // the message is left open.
  EXPECT_EQ(warnings[0].rfind("USB_SerialNumber=SN\xF0\x9F\x98\x80 holds characters outside "
                              "Latin-1",
                              0),
            0u);
}

// Starts from a block that raises no warning, then spoils two fields, so both warnings can come
// only from those changes.
TEST(WarningsTest, BlockTheNextUpdateWouldRebuild) {
  CisBlock block{};
  // The count of 6 copies the mark without its terminating zero; the block was zeroed beforehand.
  std::memcpy(block.data() + cis::kCisMark, "VD3CIS", 6);
  StoreLe16(block.data() + cis::kUsbVid, 0x1234);
  StoreLe16(block.data() + cis::kUsbPid, 0x5678);
  TextSettings given;
  given.usb_vid_text = u"0X1234";
  EXPECT_TRUE(WrittenBlockWarnings(block, given).empty());

  // The settings still ask for 0X1234, so a stored 0 now contradicts them. The product ID stays
  // valid and must add no third warning.
  StoreLe16(block.data() + cis::kUsbVid, 0);
  std::memcpy(block.data() + cis::kCisMark, "XX3CIS", 6);
  const std::vector<std::string> warnings = WrittenBlockWarnings(block, given);
  // Stops the test here on a wrong count, since the lines below index both entries. The vendor ID
  // warning is expected before the one for the mark.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].rfind("USB_VID=0X1234 is written as 0", 0), 0u);
  EXPECT_EQ(warnings[1].rfind("CIS_Mark=XX3CIS is not the device's mark VD3CIS", 0), 0u);
}

TEST(WarningsTest, ImageLongerThanTheProgrammedArea) {
  // 40960 programmed bytes and 4 of checksum make 40964, the longest size without a warning; one
  // byte more brings it.
  EXPECT_TRUE(ImageSizeWarnings("a.bin", 40964).empty());  // the area and its checksum
  EXPECT_EQ(ImageSizeWarnings("a.bin", 40965),
            std::vector<std::string>{
                "the image a.bin is 40965 bytes: only its first 40960 bytes are programmed"});
}

TEST(WarningsTest, BlockIdentityAsText) {
  CisBlock block{};
  // The length is given because the text holds a zero byte: all 8 bytes are stored, and the junk
  // after the zero must not show up in the serial.
  std::memcpy(block.data() + cis::kUsbSerialNumber, "SN\xE9\0junk", 8);
  const uint8_t uuid[16] = {1,    2,    3,    4,    5,    6,    0x47, 8,
                            0x89, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};
  std::memcpy(block.data() + cis::kDeviceUuid, uuid, 16);
  EXPECT_EQ(CisSerialText(block), "SN\xC3\xA9");  // Windows-1252 0xE9 in UTF-8, up to the 0x00
  // The bytes print in stored order: 1, 2, 3, 4 gives 01020304, where a little-endian first field
  // would give 04030201.
  EXPECT_EQ(CisUuidText(block), "01020304-0506-4708-890a-0b0c0d0e0f10");
}

}  // namespace
}  // namespace fwu
