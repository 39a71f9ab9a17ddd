#include "config/cis_rebuild.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/byte_order.h"

namespace fwu {
namespace {

std::string Field(const CisBlock& block, size_t offset, size_t width) {
  return std::string(reinterpret_cast<const char*>(block.data() + offset), width);
}

const ClockTime kNow{2026, 12, 20, 9, 30, 15, 123};
const Uuid kUuid{0x01020304, 0x0506, 0x4708, {0x89, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10}};

// Which INQUIRY texts leave the field to the device (0xFF) and which are written.
TEST(CisRebuildTest, InquiryDefault) {
  struct Case {
    std::u16string text;
    std::string field;  // the 8-byte vendor field
  } cases[] = {
      {u"", std::string(8, '\xFF')},
      {u"Default", std::string(8, '\xFF')},
      {u"default", std::string(8, '\xFF')},
      {u"DEFAULT", "DEFAULT" + std::string(1, '\0')},
      {u"Defaults", "Defaults"},
      {u"ACME", "ACME" + std::string(4, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    TextSettings texts;
    texts.inquiry_vendor_text = c.text;
    RebuiltCis rebuilt = RebuildCisBlock(CisBlock{}, texts, ClockSerialNumber(kNow), kUuid);
    EXPECT_EQ(Field(rebuilt.block, cis::kInquiryVid, cis::kInquiryVidSize), c.field);
  }
}

// IDs get their "0x" prefix before they are parsed; the texts come back prefixed.
TEST(CisRebuildTest, IdPrefix) {
  struct Case {
    std::u16string text;
    std::u16string prefixed;
    uint16_t id;
  } cases[] = {
      {u"1234", u"0x1234", 0x1234}, {u"x1234", u"0x1234", 0x1234}, {u"0x1234", u"0x1234", 0x1234},
      {u"0X12", u"0x0X12", 0x0000}, {u"", u"0x", 0x0000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    TextSettings texts;
    texts.usb_vid_text = c.text;
    texts.usb_pid_text = c.text;
    RebuiltCis rebuilt = RebuildCisBlock(CisBlock{}, texts, ClockSerialNumber(kNow), kUuid);
    EXPECT_EQ(rebuilt.usb_vid_text, c.prefixed);
    EXPECT_EQ(rebuilt.usb_pid_text, c.prefixed);
    EXPECT_EQ(LoadLe16(rebuilt.block.data() + cis::kUsbVid), c.id);
    EXPECT_EQ(LoadLe16(rebuilt.block.data() + cis::kUsbPid), c.id);
  }
}

// A configured serial number is kept; without one the clock gives it. The block comes out
// with a sound head checksum and the UUID in its field, big-endian words first.
TEST(CisRebuildTest, SerialNumberUuidAndChecksum) {
  TextSettings texts;
  RebuiltCis stamped = RebuildCisBlock(CisBlock{}, texts, ClockSerialNumber(kNow), kUuid);
  EXPECT_EQ(stamped.serial_number, u"2026122009301512");
  EXPECT_EQ(Field(stamped.block, cis::kUsbSerialNumber, 16), "2026122009301512");
  EXPECT_EQ(CisHalfWordSum(stamped.block, 0), 0);
  const uint8_t uuid[16] = {1,    2,    3,    4,    5,    6,    0x47, 8,
                            0x89, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};
  EXPECT_EQ(Field(stamped.block, cis::kDeviceUuid, 16),
            std::string(reinterpret_cast<const char*>(uuid), 16));

  texts.serial_number_text = u"SN-0001";
  RebuiltCis kept = RebuildCisBlock(CisBlock{}, texts, ClockSerialNumber(kNow), kUuid);
  EXPECT_EQ(kept.serial_number, u"SN-0001");
  EXPECT_EQ(Field(kept.block, cis::kUsbSerialNumber, 16), "SN-0001" + std::string(9, '\0'));
}

}  // namespace
}  // namespace fwu
