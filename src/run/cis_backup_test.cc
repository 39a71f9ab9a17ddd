#include "run/updater.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/ini_file.h"
#include "platform/byte_order.h"
#include "platform/fake_platform.h"
#include "sim/virtual_device.h"
#include "tests/support/cis_device.h"

namespace fwu {
namespace {

using testing::Bytes;
using testing::SoundBlock;

// One virtual device opened through the component, and the run's Backup_CIS over it.
class CisBackupTest : public testing::CisDeviceTest {
 protected:
  // The run's Backup_CIS over the settings as the test left them.
  bool Backup(CisBlock& out, uint8_t flash_type_code) {
    RunSettings settings;
    settings.config = config_;
    settings.texts = texts_;
    JobServices services{platform_, interrupts_, serials_};
    DeviceEvents events;
    CUpdater job(settings, services, context_, platform_, events);
    return job.Backup_CIS(flash_type_code, out, nullptr).ok;
  }

  ConfigState config_;
  TextSettings texts_;
  InterruptHold interrupts_{platform_};
  SerialAllocator serials_{platform_};
};

TEST_F(CisBackupTest, SoundBlockComesBackByteForByte) {
  CisBlock sound = SoundBlock();
  WriteCis(sound);
  config_.default_cis.fill(0x5A);  // must not leak into a sound block
  texts_.usb_vid_text = u"0x9999";
  Open();
  CisBlock out{};
  ASSERT_TRUE(Backup(out, 0x33));
  EXPECT_EQ(out, sound);
  EXPECT_EQ(platform_.TraceText(), "Backup_CIS\nBackup_CIS_Success\n");
  EXPECT_EQ(platform_.console, "");
}

// Each of these fails one test of the validity rule and is rebuilt.
TEST_F(CisBackupTest, UnsoundBlocksAreRebuilt) {
  struct Case {
    const char* name;
    void (*spoil)(CisBlock&);
  } cases[] = {
      {"blank", [](CisBlock& b) { b.fill(0xFF); }},
      {"head sum off", [](CisBlock& b) { b[0x30] ^= 1; }},
      {"vid 0", [](CisBlock& b) { StoreLe16(b.data() + cis::kUsbVid, 0), StoreHeadChecksum(b); }},
      {"pid 0", [](CisBlock& b) { StoreLe16(b.data() + cis::kUsbPid, 0), StoreHeadChecksum(b); }},
      {"other mark",
       [](CisBlock& b) { std::memcpy(b.data() + 2, "XX3CIS", 6), StoreHeadChecksum(b); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CisBlock block = SoundBlock();
    c.spoil(block);
    WriteCis(block);
    Open();
    texts_ = {};
    texts_.usb_vid_text = u"1234";
    texts_.usb_pid_text = u"x5678";
    CisBlock out{};
    ASSERT_TRUE(Backup(out, 0));
    EXPECT_EQ(LoadLe16(out.data() + cis::kUsbVid), 0x1234);
    EXPECT_EQ(LoadLe16(out.data() + cis::kUsbPid), 0x5678);
    EXPECT_EQ(CisHalfWordSum(out, 0), 0);
  }
}

TEST_F(CisBackupTest, RebuildFillsIdentityFromTheSettings) {
  WriteCis([] {
    CisBlock b;
    b.fill(0xFF);
    return b;
  }());
  config_.default_cis.fill(0);
  std::memcpy(config_.default_cis.data() + cis::kCisMark, "VD3CIS", 6);
  config_.default_cis[cis::kLedCtl0] = 0x42;
  config_.default_cis[0x150] = 0x77;  // tail half comes from the default block
  texts_.usb_vid_text = u"0x1234";
  texts_.usb_pid_text = u"0X1234";  // upper-case X: "0x" is put in front, parsing stops at X
  texts_.manufacturer_text = u"Maker\u0141";  // U+0141 keeps its low 8 bits, 0x41
  texts_.product_text = u"";
  texts_.inquiry_vendor_text = u"ABCDEFGHI";
  texts_.inquiry_product_text = u"default";
  platform_.uuids.push_back(
      Uuid{0x01020304, 0x0506, 0x4708, {0x89, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10}});
  Open();
  CisBlock out{};
  ASSERT_TRUE(Backup(out, 0));

  EXPECT_EQ(Bytes(out.data() + cis::kCisMark, 6), "VD3CIS");
  EXPECT_EQ(out[cis::kLedCtl0], 0x42);
  EXPECT_EQ(out[0x150], 0x77);
  EXPECT_EQ(LoadLe16(out.data() + cis::kUsbVid), 0x1234);
  EXPECT_EQ(LoadLe16(out.data() + cis::kUsbPid), 0);
  EXPECT_EQ(Bytes(out.data() + cis::kManufactureStr, 32),
            std::string("MakerA") + std::string(26, '\0'));
  EXPECT_EQ(Bytes(out.data() + cis::kProductStr, 32), std::string(32, '\0'));
  EXPECT_EQ(Bytes(out.data() + cis::kInquiryVid, 8), "ABCDEFGH");
  EXPECT_EQ(Bytes(out.data() + cis::kInquiryPid, 16), std::string(16, '\xFF'));
  const uint8_t uuid[16] = {1,    2,    3,    4,    5,    6,    0x47, 8,
                            0x89, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};
  EXPECT_EQ(Bytes(out.data() + cis::kDeviceUuid, 16), Bytes(uuid, 16));
  EXPECT_EQ(CisHalfWordSum(out, 0), 0);
  EXPECT_TRUE(IsCisBlockValid(out) == false);  // PID 0: the block will not pass next time
  EXPECT_EQ(platform_.TraceText(), "Backup_CIS\n");
}

TEST_F(CisBackupTest, SerialNumberIsKeptOrStampedFromTheClock) {
  struct Case {
    std::u16string configured;
    int milliseconds;
    std::string expected;
  } cases[] = {
      {u"", 7, "2026122009301500"},
      {u"", 123, "2026122009301512"},
      {u"", 999, "2026122009301599"},
      {u"SN-0001", 7, std::string("SN-0001") + std::string(9, '\0')},
      {u"0123456789ABCDEFXYZ", 7, "0123456789ABCDEF"},
  };
  for (const Case& c : cases) {
    CisBlock blank;
    blank.fill(0xFF);
    WriteCis(blank);
    Open();
    texts_ = {};
    texts_.serial_number_text = c.configured;
    platform_.time = ClockTime{2026, 12, 20, 9, 30, 15, c.milliseconds};
    CisBlock out{};
    ASSERT_TRUE(Backup(out, 0));
    EXPECT_EQ(Bytes(out.data() + cis::kUsbSerialNumber, 16), c.expected);
  }
}

TEST_F(CisBackupTest, TwoRebuildsNeverShareAUuid) {
  CisBlock blank;
  blank.fill(0xFF);
  WriteCis(blank);
  Open();
  CisBlock first{}, second{};
  ASSERT_TRUE(Backup(first, 0));
  ASSERT_TRUE(Backup(second, 0));
  EXPECT_NE(Bytes(first.data() + cis::kDeviceUuid, 16),
            Bytes(second.data() + cis::kDeviceUuid, 16));
}

// No stamp without the machine-wide lock: the rebuild ends with our line, nothing written.
TEST_F(CisBackupTest, ARebuildWithoutTheStampLockEndsWithItsReason) {
  CisBlock blank;
  blank.fill(0xFF);
  WriteCis(blank);
  Open();
  platform_.stamp_error = "/var/tmp/fwupdater-serial.stamp: Permission denied";
  CisBlock out;
  out.fill(0xEE);
  EXPECT_FALSE(Backup(out, 0));
  EXPECT_EQ(platform_.console, "");
  EXPECT_NE(platform_.errors.find("no serial number can be stamped for the rebuilt CIS block: "
                                  "/var/tmp/fwupdater-serial.stamp: Permission denied; nothing "
                                  "was written"),
            std::string::npos)
      << platform_.errors;
  CisBlock untouched;
  untouched.fill(0xEE);
  EXPECT_EQ(out, untouched);
  EXPECT_EQ(ReadDeviceCis(), blank);
}

TEST_F(CisBackupTest, UnreadableCisLeavesTheOutBlockUntouched) {
  WriteDeviceIni("[Faults]\nFail=TransferCis#1\n");
  Open();
  CisBlock out;
  out.fill(0xEE);
  EXPECT_FALSE(Backup(out, 0));
  EXPECT_EQ(platform_.console, "CIS backup fail\n");
  CisBlock untouched;
  untouched.fill(0xEE);
  EXPECT_EQ(out, untouched);
}

}  // namespace
}  // namespace fwu
