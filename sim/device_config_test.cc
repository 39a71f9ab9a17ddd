/*
 * Drives ParseDeviceIni with texts written in the code and compares the config fields or the
 * complete error message, then drives ParseFailList and FailsNow with rule lists and made-up call
 * counts. The plain tests cover the defaults, values in different spellings and the accepted
 * encodings. Refusals and fail rules are tables of cases, each table run by one TEST_P body. Each
 * parse gets a fresh DeviceConfig or rule list, because it writes into what it is given.
 */
#include "sim/device_config.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace fwsim {
namespace {

// With no lines to read, the parser goes straight to the checks across keys, so this also shows
// that the defaults pass them.
TEST(DeviceConfigTest, EmptyTextKeepsEveryDefault) {
  DeviceConfig config;
  std::string error;
  ASSERT_TRUE(ParseDeviceIni("", &config, &error));
  EXPECT_EQ(config.usb_vid, 0x1234);
  EXPECT_EQ(config.usb_pid, 0x5678);
  EXPECT_EQ(config.chip_id, 0x30);
  EXPECT_EQ(config.fw_signature, (std::array<uint8_t, 4>{'V', 'U', '3', 'A'}));
  EXPECT_FALSE(config.fw_version.has_value());
  EXPECT_TRUE(config.present);
  EXPECT_EQ(config.flash_size, 0x10000u);
  EXPECT_EQ(config.flash_status, 0);
  EXPECT_EQ(config.erase_ms, 0u);
  EXPECT_EQ(config.call_latency_us, 0u);
  EXPECT_TRUE(config.fail.empty());
  EXPECT_FALSE(config.dirty_after_erase || config.corrupt_flash_read || config.corrupt_cis_read);
  EXPECT_EQ(config.spi_busy_reads, 0u);
  EXPECT_FALSE(config.flash_never_ready || config.open_leaves_handle_zero);
}

// The values differ from the defaults, so a key that is accepted but not stored shows up. The text
// also mixes line ends, spaces round the equals sign, 0x and 0X, and upper and lower case hex
// digits.
TEST(DeviceConfigTest, ReadsEveryKeyInHexOrDecimal) {
  // Two offsets sit on the last allowed place. 0x1FFFF is the last byte of the 0x20000 flash and
  // lies past the default size, so the check has to use the FlashSize of this text; 511 is the
  // last CIS offset.
  const char* text =
      "\xEF\xBB\xBF; a device with everything set\r\n"
      "[Device]\r\n"
      "UsbVid = 0xABCD\r\n"
      "UsbPid=4660\n"
      "ChipId=0x3a\n"
      "FwSignature=XU3A\n"
      "FwVersion=0x05, 0x00,1,0x99\n"
      "Present=0\n"
      "Reg00EB=0x02\n"
      "Reg00F7=0x80\n"
      "FlashSize=0x20000\n"
      "FlashStatus=0x0C\n"
      "EraseMs=250\n"
      "CallLatencyUs=0X64\n"
      "\n"
      "# faults\n"
      "[Faults]\n"
      "Fail=TransferFlash#3, Call#10+\n"
      "OpenLeavesHandleZero=1\n"
      "DirtyAfterErase=0x1FFFF\n"
      "CorruptFlashRead=0x400\n"
      "CorruptCisRead=511\n"
      "SpiBusyReads=99\n"
      "FlashNeverReady=1\n";
  DeviceConfig config;
  std::string error;
  ASSERT_TRUE(ParseDeviceIni(text, &config, &error)) << error;
  EXPECT_EQ(config.usb_vid, 0xABCD);
  EXPECT_EQ(config.usb_pid, 0x1234);
  EXPECT_EQ(config.chip_id, 0x3A);
  EXPECT_EQ(config.fw_signature, (std::array<uint8_t, 4>{'X', 'U', '3', 'A'}));
  EXPECT_EQ(config.fw_version, (std::array<uint8_t, 4>{0x05, 0x00, 0x01, 0x99}));
  EXPECT_FALSE(config.present);
  EXPECT_EQ(config.reg_00eb, 0x02);
  EXPECT_EQ(config.reg_00f7, 0x80);
  EXPECT_EQ(config.flash_size, 0x20000u);
  EXPECT_EQ(config.flash_status, 0x0C);
  EXPECT_EQ(config.erase_ms, 250u);
  EXPECT_EQ(config.call_latency_us, 100u);
  // Stops the test on a wrong count, since the next lines index both rules.
  ASSERT_EQ(config.fail.size(), 2u);
  EXPECT_EQ(config.fail[0].operation, Operation::kTransferFlash);
  EXPECT_EQ(config.fail[0].count, 3u);
  EXPECT_FALSE(config.fail[0].and_later);
  EXPECT_TRUE(config.fail[1].any_call);
  EXPECT_EQ(config.fail[1].count, 10u);
  EXPECT_TRUE(config.fail[1].and_later);
  EXPECT_TRUE(config.open_leaves_handle_zero);
  EXPECT_EQ(config.dirty_after_erase, 0x1FFFFu);
  EXPECT_EQ(config.corrupt_flash_read, 0x400u);
  EXPECT_EQ(config.corrupt_cis_read, 511u);
  EXPECT_EQ(config.spi_busy_reads, 99u);
  EXPECT_TRUE(config.flash_never_ready);
}

struct BadIni {
  const char* text;
  const char* error;
};

// Works for ASCII only, where one byte of each unit is 0: A becomes 41 00 in little-endian order
// and 00 41 in big-endian.
std::string Utf16(const std::string& ascii, bool big_endian) {
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : ascii) {
    // The braces build a string of two characters, so the zero byte is kept; a C string would end
    // at it.
    out += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
  }
  return out;
}

// Every encoding the settings files accept and every line ending read alike; line numbers
// count lines however they end.
TEST(DeviceConfigTest, ReadsEveryEncodingAndLineEnding) {
  const std::string text = "; comment\n[Device]\nUsbVid=0x0ABC\nChipId=0x40\n";
  auto with_ends = [&](const std::string& end) {
    std::string out;
    for (char c : text) out += c == '\n' ? end : std::string(1, c);
    return out;
  };
  const std::pair<const char*, std::string> cases[] = {
      {"LF", with_ends("\n")},
      {"CR LF", with_ends("\r\n")},
      {"CR", with_ends("\r")},
      {"no end on the last line", "[Device]\rUsbVid=0x0ABC\r\nChipId=0x40"},
      {"UTF-8 with BOM", "\xEF\xBB\xBF" + with_ends("\r\n")},
      {"UTF-16 LE", Utf16(with_ends("\r\n"), false)},
      {"UTF-16 BE", Utf16(with_ends("\r"), true)},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    DeviceConfig config;
    std::string error;
    ASSERT_TRUE(ParseDeviceIni(bytes, &config, &error)) << error;
    EXPECT_EQ(config.usb_vid, 0x0ABC);
    EXPECT_EQ(config.chip_id, 0x40);
  }
  for (const std::string& bytes :
       {with_ends("\r") + "Bad=1\r", Utf16(with_ends("\r\n") + "Bad=1\r\n", false)}) {
    DeviceConfig config;
    std::string error;
    EXPECT_FALSE(ParseDeviceIni(bytes, &config, &error));
    EXPECT_EQ(error, "device.ini line 5: unknown key Bad in [Device]");
  }
}

class DeviceConfigErrorTest : public ::testing::TestWithParam<BadIni> {};

// The whole text is compared, so a change of wording in the parser, or in ParseFailList behind it,
// needs the same change in the table.
TEST_P(DeviceConfigErrorTest, IsRejectedWithItsReason) {
  DeviceConfig config;
  std::string error;
  EXPECT_FALSE(ParseDeviceIni(GetParam().text, &config, &error));
  EXPECT_EQ(error, GetParam().error);
}

// Many cases sit one step past a limit: 0x10000 for a 16-bit field, 256 for a byte, 0x4000001 for
// kMaxFlashSize, 512 for the CIS. A message with a line number quotes a refused value as written.
// One without comes from the checks after the last line and prints offsets in decimal, so 0x10000
// becomes 65536. FlashSize=0 is of this second kind, as its own parser accepts 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceConfigErrorTest,
    ::testing::Values(
        BadIni{"[Device]\nUsbVendor=1\n", "device.ini line 2: unknown key UsbVendor in [Device]"},
        BadIni{"[Faults]\nUsbVid=1\n", "device.ini line 2: unknown key UsbVid in [Faults]"},
        BadIni{"[Settings]\n", "device.ini line 1: unknown section [Settings]"},
        BadIni{"[Device\n", "device.ini line 1: malformed section header"},
        BadIni{"UsbVid=1\n", "device.ini line 1: UsbVid is outside a section"},
        BadIni{"[Device]\nUsbVid\n", "device.ini line 2: not key=value"},
        BadIni{"[Device]\nUsbVid=1\nUsbVid=2\n", "device.ini line 3: UsbVid given twice"},
        BadIni{"[Device]\nUsbVid=0x\n",
               "device.ini line 2: UsbVid: '0x' is not a number from 0 to 65535"},
        BadIni{"[Device]\nUsbVid=12a\n",
               "device.ini line 2: UsbVid: '12a' is not a number from 0 to 65535"},
        BadIni{"[Device]\nUsbVid=-1\n",
               "device.ini line 2: UsbVid: '-1' is not a number from 0 to 65535"},
        BadIni{"[Device]\nUsbPid=0x10000\n",
               "device.ini line 2: UsbPid: '0x10000' is not a number from 0 to 65535"},
        BadIni{"[Device]\nChipId=256\n",
               "device.ini line 2: ChipId: '256' is not a number from 0 to 255"},
        BadIni{"[Device]\nEraseMs=\n",
               "device.ini line 2: EraseMs: '' is not a number from 0 to 4294967295"},
        BadIni{"[Device]\nFlashSize=0x4000001\n",
               "device.ini line 2: FlashSize: '0x4000001' is not a number from 0 to 67108864"},
        BadIni{"[Device]\nFlashSize=0\n", "device.ini: FlashSize is 0"},
        BadIni{"[Device]\nPresent=2\n", "device.ini line 2: Present: '2' is not 0 or 1"},
        BadIni{"[Device]\nFwSignature=VU3\n",
               "device.ini line 2: FwSignature: 'VU3' is not four characters"},
        BadIni{"[Device]\nFwVersion=1,2,3\n",
               "device.ini line 2: FwVersion: '1,2,3' is not four comma-separated bytes"},
        BadIni{"[Device]\nFwVersion=1,2,3,4,5\n",
               "device.ini line 2: FwVersion: '1,2,3,4,5' is not four comma-separated bytes"},
        BadIni{"[Device]\nFwVersion=1,2,3,0x100\n",
               "device.ini line 2: FwVersion: '1,2,3,0x100' is not four comma-separated bytes"},
        BadIni{"[Faults]\nFail=Erase#1\n",
               "device.ini line 2: Fail: Fail entry 'Erase#1' names no operation"},
        BadIni{"[Faults]\nFail=OpenDevice\n",
               "device.ini line 2: Fail: Fail entry 'OpenDevice' is not Operation#K"},
        BadIni{"[Faults]\nFail=OpenDevice#0\n",
               "device.ini line 2: Fail: Fail entry 'OpenDevice#0' needs a count from 1"},
        BadIni{"[Faults]\nFail=OpenDevice#1,\n",
               "device.ini line 2: Fail: Fail entry '' is not Operation#K"},
        BadIni{"[Faults]\nFail=Call#x+\n",
               "device.ini line 2: Fail: Fail entry 'Call#x+' needs a count from 1"},
        BadIni{"[Faults]\nDirtyAfterErase=0x10000\n",
               "device.ini: DirtyAfterErase 65536 is not below FlashSize 65536"},
        BadIni{"[Faults]\nCorruptFlashRead=70000\n",
               "device.ini: CorruptFlashRead 70000 is not below FlashSize 65536"},
        BadIni{"[Faults]\nCorruptCisRead=512\n", "device.ini: CorruptCisRead 512 is not below 512"},
        BadIni{"[Faults]\nFlashNeverReady=yes\n",
               "device.ini line 2: FlashNeverReady: 'yes' is not 0 or 1"}));

struct FailCase {
  const char* fail;
  Operation operation;
  // How often this operation has been called, the call in question included: TransferFlash#2 fails
  // at 2.
  uint64_t operation_count;
  // The same count over all operations, which Call#K rules go by.
  uint64_t call_count;
  bool fails;
};

class FailListTest : public ::testing::TestWithParam<FailCase> {};

TEST_P(FailListTest, PicksTheCountedCalls) {
  std::vector<FailRule> rules;
  std::string error;
  ASSERT_TRUE(ParseFailList(GetParam().fail, &rules, &error)) << error;
  CallCounts counts;
  counts.calls = GetParam().call_count;
  counts.per_operation[static_cast<int>(GetParam().operation)] = GetParam().operation_count;
  EXPECT_EQ(FailsNow(rules, GetParam().operation, counts), GetParam().fails);
}

// Without the plus sign a rule fits one count: TransferFlash#2 fails at 2 and not at 1 or 3, while
// TransferFlash#2+ also fails at 40. Another operation with the same count is left alone. Call#9
// goes by the total, so LockDisk fails on its first call when that is the ninth overall. In a list
// one matching rule is enough, here the second. An empty list parses and fails nothing, unlike the
// empty entry after a trailing comma, which the table above refuses.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailListTest,
    ::testing::Values(FailCase{"TransferFlash#2", Operation::kTransferFlash, 1, 9, false},
                      FailCase{"TransferFlash#2", Operation::kTransferFlash, 2, 9, true},
                      FailCase{"TransferFlash#2", Operation::kTransferFlash, 3, 9, false},
                      FailCase{"TransferFlash#2", Operation::kTransferCis, 2, 9, false},
                      FailCase{"TransferFlash#2+", Operation::kTransferFlash, 1, 9, false},
                      FailCase{"TransferFlash#2+", Operation::kTransferFlash, 2, 9, true},
                      FailCase{"TransferFlash#2+", Operation::kTransferFlash, 40, 99, true},
                      FailCase{"Call#9", Operation::kLockDisk, 1, 9, true},
                      FailCase{"Call#9", Operation::kLockDisk, 1, 10, false},
                      FailCase{"Call#9+", Operation::kQueryDevices, 1, 10, true},
                      FailCase{"Call#9+", Operation::kQueryDevices, 1, 8, false},
                      FailCase{"LockDisk#1, UnlockDisk#1", Operation::kUnlockDisk, 1, 5, true},
                      FailCase{"", Operation::kOpenDevice, 1, 1, false}));

}  // namespace
}  // namespace fwsim
