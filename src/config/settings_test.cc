// The three settings files: DefaultCIS.ini into the default CIS block byte for byte, and
// the two identity files into the text settings.
#include "config/settings.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/fake_platform.h"

namespace fwu {
namespace {

using namespace std::string_literals;

// A FakePlatform that records the keys asked for, in order, and the files they were
// asked of.
class RecordingPlatform : public FakePlatform {
 public:
  // One entry is added per lookup, not per key: a value too long for the first buffer is asked for
  // again and puts its key here twice. The checks that work on the file's bytes, such as
  // HasProfileSection and FindProfileValue, do not pass through here, so they leave no entry.
  std::vector<std::u16string> keys;
  std::vector<std::u16string> files_read;  // each file once, in the order first asked
  size_t GetProfileString(std::u16string_view path, std::u16string_view section,
                          std::u16string_view key, std::u16string_view default_text,
                          char16_t* buffer, size_t capacity) override {
    // The views belong to the caller and may not outlive the call, so owned copies are kept.
    keys.emplace_back(key);
    // Only the last entry is compared, so a run of lookups in one file collapses to one entry.
    // Going back to an earlier file would add it again; the readers finish one file before the
    // next begins.
    if (files_read.empty() || files_read.back() != path) files_read.emplace_back(path);
    return FakePlatform::GetProfileString(path, section, key, default_text, buffer, capacity);
  }
};

// Bytes placed at an offset of the expected block.
struct Patch {
  // Counted from the start of the block, so 0x00B is the USB_MaxLUN byte.
  size_t offset;
  std::vector<uint8_t> bytes;
};

using Paths = std::vector<std::u16string>;

// Takes exactly `width` bytes, zeros included, so a comparison also covers the padding after a
// short text. The range must lie inside the block; nothing here checks it.
std::string Field(const CisBlock& block, size_t offset, size_t width) {
  return std::string(block.begin() + offset, block.begin() + offset + width);
}

// All zero but "VD3CIS" at 0x002: what an empty DefaultCIS.ini gives.
CisBlock DefaultBlock(const std::vector<Patch>& patches = {}) {
  // The braces zero the block. Without them the bytes between the patches would be indeterminate
  // and a comparison of whole blocks would mean nothing.
  CisBlock block{};
  const std::vector<uint8_t> mark = {'V', 'D', '3', 'C', 'I', 'S'};
  // The offset is written as a number rather than as cis::kCisMark, so a moved constant shows up
  // as a mismatch instead of moving the expectation with it.
  std::copy(mark.begin(), mark.end(), block.begin() + 2);
  // Patches go on after the mark and in order, so one at 0x002 replaces "VD3CIS". It replaces only
  // as many bytes as it has: a mark of "AB" needs four zeros after it, or "3CIS" would remain.
  for (const Patch& patch : patches) {
    std::copy(patch.bytes.begin(), patch.bytes.end(), block.begin() + patch.offset);
  }
  return block;
}

// GoogleTest builds a new fixture for each TEST_F, so settings do not leak from one test to
// another. Inside a test that loops over cases, usually only platform_ is replaced; state_ and
// texts_ keep what the previous case left, which also shows whether a reader overwrites old
// values.
class SettingsTest : public ::testing::Test {
 protected:
  // Supplies the section header, so `body` is just the key lines, each with its own line end. A
  // test about a missing section or an empty file has to call AddExeFile itself.
  void WriteDefaultCis(const std::string& body) {
    platform_.AddExeFile(u"DefaultCIS.ini", "[CIS_Setting]\r\n" + body);
  }
  // Passed to the readers twice, as the platform and as the console, so the lookups and the
  // printed lines end up in one object.
  RecordingPlatform platform_;
  ConfigState state_;
  TextSettings texts_;
};

TEST_F(SettingsTest, EmptyDefaultCisGivesTheDefaults) {
  platform_.AddExeFile(u"DefaultCIS.ini", "");
  state_.default_cis.fill(0xAA);  // whatever was there before is cleared
  EXPECT_TRUE(ReadDefaultCis(platform_, platform_, state_));
  EXPECT_EQ(platform_.console, "");
  EXPECT_EQ(state_.default_cis, DefaultBlock());
  EXPECT_EQ(state_.flash_type_index, 0);
  // ConfigState starts this field at 0, so a 3 can only come from the reader, through the default
  // ByteFromText returns for an empty text. The flash type's default equals its starting value and
  // proves less.
  EXPECT_EQ(state_.read_ini_file, 3);
  EXPECT_EQ(Field(state_.default_cis, cis::kCisMark, 6), "VD3CIS");
  EXPECT_EQ(Field(state_.default_cis, cis::kPassWordStr, cis::kPassWordStrSize),
            std::string(cis::kPassWordStrSize, '\0'));
  EXPECT_EQ(state_.exe_drive, u"");
  EXPECT_EQ(state_.exe_dir, u"/exe/");
  EXPECT_EQ(platform_.files_read, Paths{u"/exe/DefaultCIS.ini"});
}

// The bytes of the LUN and system values all differ, so two swapped keys, a wrong LUN index or a
// wrong byte order would each change the block. For example LunStartLBA[0]=0x01020304 must land as
// 04 03 02 01 at 0x010, low byte first.
TEST_F(SettingsTest, EveryDefaultCisKeyLandsAtItsOffset) {
  WriteDefaultCis(
      "CIS_Mark=MYMARK\r\nLED_CTL0=0x11\r\nLED_CTL1=0x22\r\nUSB_MaxLUN=3\r\n"
      "LunStartLBA[0]=0x01020304\r\nLunStartLBA[1]=0x11121314\r\n"
      "LunStartLBA[2]=0x21222324\r\nLunStartLBA[3]=0x31323334\r\n"
      "LunCapacity[0]=0x41424344\r\nLunCapacity[1]=0x51525354\r\n"
      "LunCapacity[2]=0x61626364\r\nLunCapacity[3]=0x71727374\r\n"
      "LunAttribute[0]=0x81\r\nLunAttribute[1]=0x82\r\nLunAttribute[2]=0x83\r\n"
      "LunAttribute[3]=0x84\r\nLunType[0]=0x91\r\nLunType[1]=0x92\r\nLunType[2]=0x93\r\n"
      "LunType[3]=0x94\r\nSysStartLBA=0xA1A2A3A4\r\nSysCapacity=0xB1B2B3B4\r\n"
      "PassWordStr=secret\r\nFlashTypeIndex=0x2\r\nReadINIFile=0x1\r\n");
  // Starts from zeros and not from DefaultBlock(), because CIS_Mark is given here. Bytes that no
  // patch covers, such as 0x00A between LED_CTL1 and USB_MaxLUN, must stay zero.
  CisBlock expected{};
  const std::vector<Patch> patches = {
      {0x002, {'M', 'Y', 'M', 'A', 'R', 'K'}},
      {0x008, {0x11, 0x22, 0x00, 0x03}},
      {0x010, {0x04, 0x03, 0x02, 0x01, 0x14, 0x13, 0x12, 0x11}},
      {0x018, {0x24, 0x23, 0x22, 0x21, 0x34, 0x33, 0x32, 0x31}},
      {0x020, {0x44, 0x43, 0x42, 0x41, 0x54, 0x53, 0x52, 0x51}},
      {0x028, {0x64, 0x63, 0x62, 0x61, 0x74, 0x73, 0x72, 0x71}},
      {0x030, {0x81, 0x82, 0x83, 0x84, 0x91, 0x92, 0x93, 0x94}},
      {0x038, {0xA4, 0xA3, 0xA2, 0xA1, 0xB4, 0xB3, 0xB2, 0xB1}},
      {0x090, {'s', 'e', 'c', 'r', 'e', 't'}},
  };
  for (const Patch& patch : patches) {
    std::copy(patch.bytes.begin(), patch.bytes.end(), expected.begin() + patch.offset);
  }
  EXPECT_TRUE(ReadDefaultCis(platform_, platform_, state_));
  EXPECT_EQ(state_.default_cis, expected);
  EXPECT_EQ(state_.flash_type_index, 2);
  EXPECT_EQ(state_.read_ini_file, 1);
  // The patches above use plain numbers; these two lines tie the named offsets to the same places.
  EXPECT_EQ(Field(state_.default_cis, cis::kCisMark, 6), "MYMARK");
  EXPECT_EQ(Field(state_.default_cis, cis::kPassWordStr, 6), "secret");
}

TEST_F(SettingsTest, DefaultCisEdgeCases) {
  struct Case {
    const char* body;
    std::vector<Patch> patches;  // over DefaultBlock()
    uint8_t flash_type_index;
    uint8_t read_ini_file;
  };
  // Hexadecimal keys lose their first two characters whatever they are: LunStartLBA[0]=123 skips
  // "12" and stores 3, and LED_CTL0=11 stores 0. USB_MaxLUN is decimal and keeps its low byte: 300
  // is 0x12C, stored as 0x2C, and -5 becomes 0xFB. An empty number takes its default, but an empty
  // CIS_Mark is a text of no characters and clears the mark, since "VD3CIS" stands in only for a
  // missing key. Longer texts are cut to the field: 20 password letters keep the first 16.
  const Case cases[] = {
      {"ReadINIFile=1\r\n", {}, 0, 0},  // one character: taken as the prefix
      {"ReadINIFile=0x1\r\n", {}, 0, 1},
      {"ReadINIFile=\r\n", {}, 0, 3},  // empty: the default
      {"FlashTypeIndex=2\r\n", {}, 0, 3},
      {"FlashTypeIndex=0x2\r\n", {}, 2, 3},
      {"USB_MaxLUN=3\r\n", {{0x00B, {3}}}, 0, 3},
      {"USB_MaxLUN=0x3\r\n", {}, 0, 3},  // decimal reading stops at the x
      {"USB_MaxLUN=-5\r\n", {{0x00B, {0xFB}}}, 0, 3},
      {"USB_MaxLUN=300\r\n", {{0x00B, {0x2C}}}, 0, 3},
      {"LunCapacity[1]=0x123\r\n", {{0x024, {0x23, 0x01, 0x00, 0x00}}}, 0, 3},
      {"LunStartLBA[0]=123\r\n", {{0x010, {0x03, 0x00, 0x00, 0x00}}}, 0, 3},
      {"lunstartlba[2]=0x7\r\n", {{0x018, {0x07}}}, 0, 3},
      {"LED_CTL0=11\r\nLED_CTL1=0x1FF\r\n", {{0x009, {0xFF}}}, 0, 3},
      {"CIS_Mark=AB\r\n", {{0x002, {'A', 'B', 0, 0, 0, 0}}}, 0, 3},
      {"CIS_Mark=ABCDEFGH\r\n", {{0x002, {'A', 'B', 'C', 'D', 'E', 'F'}}}, 0, 3},
      {"CIS_Mark=\r\n", {{0x002, {0, 0, 0, 0, 0, 0}}}, 0, 3},
      {"CIS_Mark=\xE9t\xE9\r\n", {{0x002, {0xE9, 't', 0xE9, 0, 0, 0}}}, 0, 3},
      {"PassWordStr=ABCDEFGHIJKLMNOPQRST\r\n",
       {{0x090, {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P'}}},
       0,
       3},
      {"PassWordStr=abc\r\n",
       {{0x090, {'a', 'b', 'c', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}},
       0,
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Drops the previous case's file and recorded keys. state_ is deliberately not renewed with
    // it: the comparison of the whole block then also depends on ReadDefaultCis clearing
    // default_cis before it fills it.
    platform_ = RecordingPlatform();
    WriteDefaultCis(c.body);
    EXPECT_TRUE(ReadDefaultCis(platform_, platform_, state_));
    EXPECT_EQ(state_.default_cis, DefaultBlock(c.patches));
    EXPECT_EQ(state_.flash_type_index, c.flash_type_index);
    EXPECT_EQ(state_.read_ini_file, c.read_ini_file);
  }
}

// With no keys in the section, each value is short enough for a single lookup, so the list is the
// reader's exact sequence. A key left out, moved or looked up twice would break the equality.
TEST_F(SettingsTest, DefaultCisKeysAreReadInOrder) {
  WriteDefaultCis("");
  ReadDefaultCis(platform_, platform_, state_);
  const std::vector<std::u16string> expected = {
      u"CIS_Mark",        u"LED_CTL0",        u"LED_CTL1",        u"USB_MaxLUN",
      u"LunStartLBA[0]",  u"LunStartLBA[1]",  u"LunStartLBA[2]",  u"LunStartLBA[3]",
      u"LunCapacity[0]",  u"LunCapacity[1]",  u"LunCapacity[2]",  u"LunCapacity[3]",
      u"LunAttribute[0]", u"LunAttribute[1]", u"LunAttribute[2]", u"LunAttribute[3]",
      u"LunType[0]",      u"LunType[1]",      u"LunType[2]",      u"LunType[3]",
      u"SysStartLBA",     u"SysCapacity",     u"PassWordStr",     u"FlashTypeIndex",
      u"ReadINIFile"};
  EXPECT_EQ(platform_.keys, expected);
}

// The reader does not stop at a missing file. It returns false, yet the mark, the zeros and run
// mode 3 are in place and the path was still asked for its keys, so the caller must act on the
// return value and not on the state.
TEST_F(SettingsTest, MissingDefaultCisIsReported) {
  EXPECT_FALSE(ReadDefaultCis(platform_, platform_, state_));
  EXPECT_EQ(platform_.console, "DefaultCIS is not Exists\n");
  EXPECT_EQ(state_.default_cis, DefaultBlock());
  EXPECT_EQ(state_.read_ini_file, 3);
  EXPECT_EQ(platform_.files_read, Paths{u"/exe/DefaultCIS.ini"});
}

// A folder of that name, or a file that cannot be read, is there but yields nothing: it is
// refused with its line, so that nothing goes on with the defaults.
TEST_F(SettingsTest, DefaultCisFolderOrUnreadableFileIsRefusedWithItsLine) {
  for (bool folder : {true, false}) {
    SCOPED_TRACE(folder);
    platform_ = RecordingPlatform();
    if (folder) {
      platform_.folders.insert(u"/exe/DefaultCIS.ini");
    } else {
      // The content asks for run mode 1. The 3 expected below therefore shows that nothing from
      // the unreadable file got through.
      platform_.AddExeFile(u"DefaultCIS.ini", "[CIS_Setting]\r\nReadINIFile=0x1\r\n");
      platform_.unreadable.insert(u"/exe/DefaultCIS.ini");
    }
    EXPECT_FALSE(ReadDefaultCis(platform_, platform_, state_));
    // The line names the whole path and the reason from ReadProblem, and differs from the "not
    // Exists" line because PathExists is true in both cases.
    EXPECT_EQ(platform_.console, "Cannot read /exe/DefaultCIS.ini: it cannot be opened\n");
    EXPECT_EQ(state_.default_cis, DefaultBlock());
    EXPECT_EQ(state_.read_ini_file, 3);
  }
}

TEST_F(SettingsTest, PathsUseTheDriveAndFolder) {
  // The path is drive, directory and file name joined with nothing in between, so the directory
  // has to end in its separator.
  platform_.location = {u"C:", u"\\tools\\fw\\"};
  // `files` is keyed by the complete path, which lets the file sit at the location set above.
  platform_.files[u"C:\\tools\\fw\\DefaultCIS.ini"] = "[CIS_Setting]\r\nReadINIFile=0x2\r\n";
  EXPECT_TRUE(ReadDefaultCis(platform_, platform_, state_));
  EXPECT_EQ(state_.exe_drive, u"C:");
  EXPECT_EQ(state_.exe_dir, u"\\tools\\fw\\");
  EXPECT_EQ(platform_.files_read, Paths{u"C:\\tools\\fw\\DefaultCIS.ini"});
  EXPECT_EQ(state_.read_ini_file, 2);
}

TEST_F(SettingsTest, BadDefaultCisStillReadsByTheRules) {
  // A fixed seed makes the bytes the same on every run, so a failure can be repeated.
  std::mt19937 random(99);
  // A leading letter keeps the random bytes from forming a byte-order mark at the start of the
  // file, which would change how all of it is decoded.
  std::string garbage = "G";
  for (int i = 0; i < 20000; ++i) garbage += static_cast<char>(random() & 0xFF);
  struct Case {
    const char* name;
    std::string bytes;
    CisBlock expected;
  };
  // In the NUL case the literal is split after \0 because "\05" would be read as one octal escape,
  // and the s suffix keeps the length beyond the NUL. LED_CTL0 comes out as 0 there while the line
  // after it is still read. The long line and the long mark check that size alone disturbs neither
  // the following key nor the cut to six characters.
  const Case cases[] = {
      {"garbage, then the section", garbage + "\r\n[CIS_Setting]\r\nLED_CTL0=0x5\r\n",
       DefaultBlock({{0x008, {5}}})},
      {"garbage only", garbage, DefaultBlock()},
      {"NUL bytes",
       "[CIS_Setting]\r\nLED_CTL0=0x\0"
       "5\r\nLED_CTL1=0x6\r\n"s,
       DefaultBlock({{0x009, {6}}})},
      {"a 100,000-unit line",
       "[CIS_Setting]\r\n" + std::string(100000, 'k') + "\r\nLED_CTL0=0x7\r\n",
       DefaultBlock({{0x008, {7}}})},
      {"a 10 MB mark", "[CIS_Setting]\r\nCIS_Mark=" + std::string(10'000'000, 'M') + "\r\n",
       DefaultBlock({{0x002, {'M', 'M', 'M', 'M', 'M', 'M'}}})},
  };
  for (const Case& c : cases) {
    // Traces the short name, since the bytes can run to 10 MB.
    SCOPED_TRACE(c.name);
    platform_ = RecordingPlatform();
    platform_.AddExeFile(u"DefaultCIS.ini", c.bytes);
    // True even for pure garbage: for DefaultCIS.ini a missing section is a warning, not a
    // refusal. The identity readers return false in that situation.
    EXPECT_TRUE(ReadDefaultCis(platform_, platform_, state_));
    EXPECT_EQ(state_.default_cis, c.expected);
    EXPECT_EQ(state_.read_ini_file, 3);
    // 25 keys, and one more lookup for a long value.
    EXPECT_LE(platform_.keys.size(), 26u);
  }
}

TEST_F(SettingsTest, CustomerOverlayFillsTheSevenTexts) {
  platform_.AddExeFile(u"KALMORECIS.ini",
                       "[CIS_Setting]\r\nUSB_VID=0x1234\r\nUSB_PID=5678\r\n"
                       "USB_SerialNumber=SN0001\r\nManufactureStr=Maker\r\nProductStr=Stick\r\n"
                       "Inquiry_VID=Default\r\nInquiry_PID=Disk 16\r\n");
  // Set beforehand to show that the overlay reader leaves the texts it does not own alone.
  texts_.settings_file_name = u"keep.ini";
  EXPECT_TRUE(ReadCustomerOverlay(platform_, platform_, state_, texts_));
  EXPECT_EQ(platform_.console, "");
  EXPECT_EQ(texts_.usb_vid_text, u"0x1234");
  // The text is kept as written, without a prefix added. Turning it into a number is left to the
  // CIS rebuild.
  EXPECT_EQ(texts_.usb_pid_text, u"5678");
  EXPECT_EQ(texts_.serial_number_text, u"SN0001");  // kept for the CIS rebuild
  EXPECT_EQ(texts_.manufacturer_text, u"Maker");
  EXPECT_EQ(texts_.product_text, u"Stick");
  EXPECT_EQ(texts_.inquiry_vendor_text, u"Default");
  EXPECT_EQ(texts_.inquiry_product_text, u"Disk 16");
  EXPECT_EQ(texts_.settings_file_name, u"keep.ini");
  EXPECT_EQ(platform_.files_read, Paths{u"/exe/KALMORECIS.ini"});
  const std::vector<std::u16string> order = {u"USB_VID",        u"USB_PID",    u"USB_SerialNumber",
                                             u"ManufactureStr", u"ProductStr", u"Inquiry_VID",
                                             u"Inquiry_PID"};
  EXPECT_EQ(platform_.keys, order);
}

TEST_F(SettingsTest, CustomerOverlayIsReadAfterDefaultCis) {
  platform_.AddExeFile(u"DefaultCIS.ini", "");
  // The header alone is needed: a file without the section would be refused and stop at the ASSERT
  // below.
  platform_.AddExeFile(u"KALMORECIS.ini", "[CIS_Setting]\r\n");
  ASSERT_TRUE(ReadDefaultCis(platform_, platform_, state_));
  ASSERT_TRUE(ReadCustomerOverlay(platform_, platform_, state_, texts_));
  EXPECT_EQ(platform_.files_read, (Paths{u"/exe/DefaultCIS.ini", u"/exe/KALMORECIS.ini"}));
}

TEST_F(SettingsTest, CustomerOverlayWithoutKeysOrFile) {
  for (bool file_present : {true, false}) {
    SCOPED_TRACE(file_present);
    platform_ = RecordingPlatform();
    // A section that holds none of the wanted keys still counts as found, so the reader returns
    // true with seven empty texts. The unknown key is not mentioned here; that is the work of
    // CheckSettingsFiles.
    if (file_present) platform_.AddExeFile(u"KALMORECIS.ini", "[CIS_Setting]\r\nOther=1\r\n");
    // Old values are planted so that the loop at the end can tell "overwritten with empty" from
    // "never touched". The texts must be cleared even when the file is missing.
    texts_.usb_vid_text = texts_.usb_pid_text = texts_.serial_number_text = u"old";
    texts_.manufacturer_text = texts_.product_text = u"old";
    texts_.inquiry_vendor_text = texts_.inquiry_product_text = u"old";
    EXPECT_EQ(ReadCustomerOverlay(platform_, platform_, state_, texts_), file_present);
    EXPECT_EQ(platform_.console, file_present ? "" : "Kalmore CIS is not Exists\n");
    for (const std::u16string* text :
         {&texts_.usb_vid_text, &texts_.usb_pid_text, &texts_.serial_number_text,
          &texts_.manufacturer_text, &texts_.product_text, &texts_.inquiry_vendor_text,
          &texts_.inquiry_product_text}) {
      EXPECT_EQ(*text, u"");
    }
  }
}

TEST_F(SettingsTest, CommandLineSettingsFillTheSixTexts) {
  platform_.AddExeFile(u"cfg.ini",
                       "[CIS_Setting]\r\nUSB_VID=x1234\r\nUSB_PID=0x5678\r\n"
                       "USB_SerialNumber=IGNORED\r\nManufactureStr=Maker\r\nProductStr=Stick\r\n"
                       "Inquiry_VID=VEND\r\nInquiry_PID=PROD\r\n");
  // Stands for a serial number given on the command line. The file below has one too, and the
  // order list at the end shows that the reader never asks for it, rather than reading and
  // discarding it.
  texts_.serial_number_text = u"FROM-ARGS";
  EXPECT_TRUE(ReadCommandLineSettings(platform_, platform_, state_, texts_, u"cfg.ini"));
  EXPECT_EQ(platform_.console, "");
  EXPECT_EQ(texts_.usb_vid_text, u"x1234");
  EXPECT_EQ(texts_.usb_pid_text, u"0x5678");
  EXPECT_EQ(texts_.serial_number_text, u"FROM-ARGS");  // this file's serial number is ignored
  EXPECT_EQ(texts_.manufacturer_text, u"Maker");
  EXPECT_EQ(texts_.product_text, u"Stick");
  EXPECT_EQ(texts_.inquiry_vendor_text, u"VEND");
  EXPECT_EQ(texts_.inquiry_product_text, u"PROD");
  EXPECT_EQ(platform_.files_read, Paths{u"/exe/cfg.ini"});
  const std::vector<std::u16string> order = {u"USB_VID",    u"USB_PID",     u"ManufactureStr",
                                             u"ProductStr", u"Inquiry_VID", u"Inquiry_PID"};
  EXPECT_EQ(platform_.keys, order);
}

TEST_F(SettingsTest, CommandLineNameIsAppendedAsGiven) {
  struct Case {
    ExecutableLocation location;
    std::u16string name;
    std::u16string file;  // where the file really is
    std::u16string path_read;
    bool found;
  };
  // The two full paths point at files that exist, yet they are not found: joined to the folder,
  // "/abs/cfg.ini" becomes "/exe//abs/cfg.ini" and the C: name gets a second drive in the middle.
  // path_read shows the joined path that was really looked up.
  const Case cases[] = {
      {{u"", u"/exe/"}, u"sub/cfg.ini", u"/exe/sub/cfg.ini", u"/exe/sub/cfg.ini", true},
      {{u"C:", u"\\fw\\"}, u"sub\\cfg.ini", u"C:\\fw\\sub\\cfg.ini", u"C:\\fw\\sub\\cfg.ini", true},
      {{u"", u"/exe/"}, u"/abs/cfg.ini", u"/abs/cfg.ini", u"/exe//abs/cfg.ini", false},
      {{u"C:", u"\\fw\\"}, u"C:\\cfg\\x.ini", u"C:\\cfg\\x.ini", u"C:\\fw\\C:\\cfg\\x.ini", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
    platform_ = RecordingPlatform();
    platform_.location = c.location;
    platform_.files[c.file] = "[CIS_Setting]\r\nProductStr=Found\r\n";
    EXPECT_EQ(ReadCommandLineSettings(platform_, platform_, state_, texts_, c.name), c.found);
    EXPECT_EQ(platform_.files_read, Paths{c.path_read});
    EXPECT_EQ(platform_.console, c.found ? "" : "Config File is not Exists.\n");
    // texts_ lasts through the loop, so "Found" from the second case is still there when the third
    // begins. A failed read has to replace it with an empty text.
    EXPECT_EQ(texts_.product_text, c.found ? u"Found" : u"");
  }
}

TEST_F(SettingsTest, CommandLineSettingsWithoutKeys) {
  platform_.AddExeFile(u"empty.ini", "[CIS_Setting]\r\n");
  texts_.usb_vid_text = texts_.product_text = texts_.inquiry_product_text = u"old";
  EXPECT_TRUE(ReadCommandLineSettings(platform_, platform_, state_, texts_, u"empty.ini"));
  for (const std::u16string* text :
       {&texts_.usb_vid_text, &texts_.usb_pid_text, &texts_.manufacturer_text, &texts_.product_text,
        &texts_.inquiry_vendor_text, &texts_.inquiry_product_text}) {
    EXPECT_EQ(*text, u"");
  }
}

// An identity file in which the section is not found gives IDs of 0 and empty texts: it is
// refused with one line naming it and the likely cause. Every key is still asked for.
TEST_F(SettingsTest, IdentityFileWithoutTheSectionIsRefused) {
  // These are the UTF-16 bytes of the header, low byte first. The s suffix matters: built from a
  // plain literal, the string would end at the first NUL and hold just "[".
  const std::string utf16_without_bom("[\0C\0I\0S\0_\0S\0e\0t\0t\0i\0n\0g\0]\0\r\0\n\0"s);
  const struct {
    const char* name;
    std::string bytes;
    std::string cause;
  } cases[] = {
      {"empty", "", "the file is empty"},
      {"UTF-16 without BOM", utf16_without_bom,
       "it looks like UTF-16 saved without a byte-order mark (save it as Unicode, UTF-8 with "
       "BOM or ANSI)"},
      {"another section", "[Settings]\r\nUSB_VID=0x1234\r\n",
       "it may be the wrong file, or the section's name is misspelled"},
  };
  for (const auto& c : cases) {
    for (const bool overlay : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (overlay ? " overlay" : " named"));
      platform_ = RecordingPlatform();
      platform_.AddExeFile(overlay ? u"KALMORECIS.ini" : u"named.ini", c.bytes);
      const bool read =
          overlay ? ReadCustomerOverlay(platform_, platform_, state_, texts_)
                  : ReadCommandLineSettings(platform_, platform_, state_, texts_, u"named.ini");
      EXPECT_FALSE(read);
      // The refusal goes to the error stream and the console stays empty, because the file exists
      // and can be read; the "not Exists" lines are for a file that is absent.
      EXPECT_EQ(platform_.console, "");
      EXPECT_EQ(platform_.errors,
                "fwupdater: " + std::string(overlay ? "KALMORECIS.ini" : "named.ini") +
                    " has no [CIS_Setting] section, so it gives no device "
                    "identity: " +
                    c.cause + "; nothing was done to any device\n");
      // The lookups follow the refusal and are not skipped by it: seven keys for the overlay, six
      // for the named file, which has no serial number.
      EXPECT_EQ(platform_.keys.size(), overlay ? 7u : 6u);
    }
  }
}

// DefaultCIS.ini without the section keeps every default; only an empty file says nothing.
TEST_F(SettingsTest, DefaultCisWithoutTheSectionIsWarnedOfUnlessEmpty) {
  // A bare header is enough to avoid the warning, even with no keys under it. In the [Settings]
  // case ReadINIFile=0x1 sits in the wrong section, so it is not seen and the run mode stays 3.
  const struct {
    std::string bytes;
    std::vector<std::string> warnings;
  } cases[] = {
      {"", {}},
      {"[CIS_Setting]\r\n", {}},
      {"[Settings]\r\nReadINIFile=0x1\r\n",
       {"DefaultCIS.ini has no [CIS_Setting] section, so every setting takes its default (run "
        "mode 3): it may be the wrong file, or the section's name is misspelled"}},
      {"[\0C\0I\0S\0_\0S\0e\0t\0t\0i\0n\0g\0]\0"s,
       {"DefaultCIS.ini has no [CIS_Setting] section, so every setting takes its default (run "
        "mode 3): it looks like UTF-16 saved without a byte-order mark (save it as Unicode, "
        "UTF-8 with BOM or ANSI)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    platform_ = RecordingPlatform();
    // A leftover warning that must be gone afterwards: ReadDefaultCis empties the list before it
    // adds its own.
    state_.file_warnings = {"from an earlier reading"};
    platform_.AddExeFile(u"DefaultCIS.ini", c.bytes);
    EXPECT_TRUE(ReadDefaultCis(platform_, platform_, state_));
    EXPECT_EQ(state_.file_warnings, c.warnings);
    EXPECT_EQ(state_.read_ini_file, 3);
    // The reader collects warnings in state_ and prints none of them, so both streams stay empty.
    EXPECT_EQ(platform_.console + platform_.errors, "");
  }
}

// UTF-8 without a byte-order mark is read as Windows-1252, as before, with a warning per
// text value it changes; the password is named without its value.
TEST_F(SettingsTest, Utf8WithoutBomIsWarnedOfWithWhatIsStored) {
  // The bytes C3 BC are one letter in UTF-8 but two characters in Windows-1252, U+00C3 and U+00BC,
  // and showing those as UTF-8 takes C3 83 C2 BC. The byte FC alone is not valid UTF-8, so the
  // real Windows-1252 file gives no warning, and ProductStr=Disk gives none because ASCII reads
  // the same either way.
  const struct {
    const char* name;
    std::string overlay;
    std::vector<std::string> warnings;
    std::u16string manufacturer;  // as read
  } cases[] = {
      {"UTF-8 without BOM",
       "[CIS_Setting]\r\nManufactureStr=M\xC3\xBCller\r\nProductStr=Disk\r\n",
       {"KALMORECIS.ini is UTF-8 without a byte-order mark and is read as Windows-1252: "
        "ManufactureStr=M\xC3\xBCller is stored as M\xC3\x83\xC2\xBCller"},
       u"M\u00C3\u00BCller"},
      {"UTF-8 with BOM",
       "\xEF\xBB\xBF[CIS_Setting]\r\nManufactureStr=M\xC3\xBCller\r\n",
       {},
       u"M\u00FCller"},
      {"Windows-1252", "[CIS_Setting]\r\nManufactureStr=M\xFCller\r\n", {}, u"M\u00FCller"},
      {"ASCII", "[CIS_Setting]\r\nManufactureStr=Maker\r\n", {}, u"Maker"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform_ = RecordingPlatform();
    // The same UTF-8 password is used for every case, so its warning comes first each time,
    // whatever the overlay holds.
    platform_.AddExeFile(u"DefaultCIS.ini",
                         "[CIS_Setting]\r\nPassWordStr=p\xC3\xA4ssw\xC3\xB6rd\r\n");
    platform_.AddExeFile(u"KALMORECIS.ini", c.overlay);
    // The order of the two calls matters: ReadDefaultCis starts file_warnings afresh and the
    // overlay reader appends. The other way round, the overlay's warnings would be lost.
    ASSERT_TRUE(ReadDefaultCis(platform_, platform_, state_));
    ASSERT_TRUE(ReadCustomerOverlay(platform_, platform_, state_, texts_));
    std::vector<std::string> expected = {
        "DefaultCIS.ini is UTF-8 without a byte-order mark and is read as Windows-1252: "
        "PassWordStr is stored other than written (its value is not shown)"};
    expected.insert(expected.end(), c.warnings.begin(), c.warnings.end());
    EXPECT_EQ(state_.file_warnings, expected);
    EXPECT_EQ(texts_.manufacturer_text, c.manufacturer);
    EXPECT_EQ(platform_.console + platform_.errors, "");
  }
}

// --check knows exactly the keys the readers read.
TEST_F(SettingsTest, KnownKeysAreTheKeysTheReadersRead) {
  // The results of the readers are ignored here, because they look up all their keys whether or
  // not they accept the file. The values are absent, so no key is asked for twice.
  platform_.AddExeFile(u"DefaultCIS.ini", "");
  platform_.AddExeFile(u"KALMORECIS.ini", "[CIS_Setting]\r\n");
  platform_.AddExeFile(u"named.ini", "[CIS_Setting]\r\n");
  ReadDefaultCis(platform_, platform_, state_);
  EXPECT_EQ(platform_.keys, KnownSettingsKeys(SettingsFile::kDefaultCis));
  // The recorder adds up over all readers, so it is emptied before the next one runs.
  platform_.keys.clear();
  ReadCustomerOverlay(platform_, platform_, state_, texts_);
  EXPECT_EQ(platform_.keys, KnownSettingsKeys(SettingsFile::kCustomerOverlay));
  platform_.keys.clear();
  ReadCommandLineSettings(platform_, platform_, state_, texts_, u"named.ini");
  EXPECT_EQ(platform_.keys, KnownSettingsKeys(SettingsFile::kCommandLine));
}

// Findings come in file order, DefaultCIS.ini before the named file. Nothing is said of
// LunType[0]=00, a zero written as such, nor of usb_pid=2222, since names ignore case and a USB ID
// gets its prefix added. A line starting with ";" is skipped, but "#" starts an ordinary key and
// is reported. USB_SerialNumber is known to the overlay, hence its different wording. The
// 24-character password is over the 16 places and is reported without its text.
TEST_F(SettingsTest, CheckReportsUnknownKeysAndMisreadValues) {
  const struct {
    const char* name;
    std::string default_cis;  // the section's lines
    std::string named;
    std::vector<std::string> findings;
  } cases[] = {
      {"good files",
       "CIS_Mark=VD3CIS\r\nLED_CTL0=0x00\r\nUSB_MaxLUN=0\r\nSysCapacity=0x0\r\n"
       "LunType[0]=00\r\nFlashTypeIndex=0x1\r\nReadINIFile=0x3\r\nPassWordStr=\r\n",
       "USB_VID=0x1111\r\nusb_pid=2222\r\nManufactureStr=Maker\r\n",
       {}},
      {"typos",
       "ReadINIFile=0x3\r\nLED_CTLO=0x01\r\n; a comment\r\n;USB_VID=0x1\r\n# USB_PID=0x1\r\n",
       "USB_VID=0x1111\r\nUSB_PlD=0x2222\r\nUSB_SerialNumber=SN1\r\nUSB_VID=0x3333\r\n",
       {"LED_CTLO in DefaultCIS.ini is not a key the program knows (a typo?): it is ignored",
        "# USB_PID in DefaultCIS.ini is not a key the program knows (a typo?): it is ignored",
        "USB_PlD in named.ini is not a key the program knows (a typo?): it is ignored",
        "USB_SerialNumber in named.ini is not read from this file: it is ignored",
        "USB_VID is given more than once in named.ini: only the first is read"}},
      {"numbers read as 0, otherwise or cut",
       "LED_CTL0=12\r\nLED_CTL1=0x\r\nLunCapacity[0]=0xG1\r\nSysStartLBA=0x123456789\r\n"
       "LunAttribute[1]=0x1FF\r\nUSB_MaxLUN=two\r\nLunType[2]=0x01\r\nFlashTypeIndex=1\r\n"
       "LunStartLBA[3]=1234\r\nPassWordStr=secret-password-too-long\r\n",
       "USB_VID=0x12345\r\nUSB_PID=0\r\n",
       {"LED_CTL0=12 in DefaultCIS.ini has no 0x prefix: its first two characters are skipped, "
        "so it reads as 0x0 (write 0x12)",
        "LED_CTL1=0x in DefaultCIS.ini is not a hexadecimal number and reads as 0",
        "LunCapacity[0]=0xG1 in DefaultCIS.ini is not a hexadecimal number and reads as 0",
        "SysStartLBA=0x123456789 in DefaultCIS.ini does not fit in 32 bits and is taken as "
        "0x23456789",
        "LunAttribute[1]=0x1FF in DefaultCIS.ini does not fit in a byte and is taken as 0xFF",
        "USB_MaxLUN=two in DefaultCIS.ini is not a decimal number and reads as 0",
        "FlashTypeIndex=1 in DefaultCIS.ini has no 0x prefix: its first two characters are "
        "skipped, so it reads as 0x0 (write 0x1)",
        "LunStartLBA[3]=1234 in DefaultCIS.ini has no 0x prefix: its first two characters are "
        "skipped, so it reads as 0x34 (write 0x1234)",
        "PassWordStr in DefaultCIS.ini is longer than the CIS block's 16 places and is cut (its "
        "value is not shown)",
        "USB_VID=0x12345 in named.ini does not fit in 16 bits and is written as 0x2345"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform_ = RecordingPlatform();
    platform_.AddExeFile(u"DefaultCIS.ini", "[CIS_Setting]\r\n" + c.default_cis);
    platform_.AddExeFile(u"named.ini", "[CIS_Setting]\r\n" + c.named);
    // Needed before the check for more than the settings: it fills exe_drive and exe_dir, from
    // which CheckSettingsFiles builds its paths.
    ASSERT_TRUE(ReadDefaultCis(platform_, platform_, state_));
    // Modes 2 and 3 select the file named in texts_, while 1 would select KALMORECIS.ini. Setting
    // it here keeps the choice independent of what the case's own ReadINIFile line says.
    state_.read_ini_file = 3;
    texts_.settings_file_name = u"named.ini";
    EXPECT_EQ(CheckSettingsFiles(platform_, state_, texts_), c.findings);
  }
}

// The section's header given again: the lookup reads the first section of the name only,
// so a key after the second header is warned of, as a key given twice within the section
// is, or as ignored where the first section lacks it.
TEST_F(SettingsTest, CheckReportsKeysOfARepeatedSection) {
  const struct {
    const char* name;
    std::string named;  // the whole file
    std::vector<std::string> findings;
  } cases[] = {
      {"a key once in each",
       "[CIS_Setting]\r\nUSB_VID=0x1111\r\nUSB_PID=0x2222\r\n[CIS_Setting]\r\nUSB_VID=0x3333\r\n",
       {"USB_VID is given more than once in named.ini (its section [CIS_Setting] is given "
        "again): only the first is read"}},
      {"the header and the key spelled in another case",
       "[CIS_Setting]\r\nUSB_VID=0x1111\r\n[ cis_setting ]\r\nusb_vid=0x3333\r\n",
       {"usb_vid is given more than once in named.ini (its section [CIS_Setting] is given "
        "again): only the first is read"}},
      {"a key only in the second",
       "[CIS_Setting]\r\nUSB_VID=0x1111\r\n[CIS_Setting]\r\nUSB_PID=0x2222\r\n",
       {"USB_PID in named.ini is in a second [CIS_Setting] section, which is never read: it is "
        "ignored"}},
      {"a third header, the key in the second and the third",
       "[CIS_Setting]\r\nUSB_VID=0x1111\r\n[CIS_Setting]\r\nUSB_VID=0x2222\r\n"
       "[CIS_Setting]\r\nUSB_VID=0x3333\r\n",
       {"USB_VID is given more than once in named.ini (its section [CIS_Setting] is given "
        "again): only the first is read"}},
      {"another section between",
       "[CIS_Setting]\r\nUSB_VID=0x1111\r\n[Other]\r\nUSB_VID=0x3333\r\n",
       {}},
      {"a second header with only a comment",
       "[CIS_Setting]\r\nUSB_VID=0x1111\r\n[CIS_Setting]\r\n; USB_VID=0x3333\r\n",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform_ = RecordingPlatform();
    platform_.AddExeFile(u"DefaultCIS.ini", "[CIS_Setting]\r\nReadINIFile=0x3\r\n");
    platform_.AddExeFile(u"named.ini", c.named);
    ASSERT_TRUE(ReadDefaultCis(platform_, platform_, state_));
    texts_.settings_file_name = u"named.ini";
    EXPECT_EQ(CheckSettingsFiles(platform_, state_, texts_), c.findings);
  }
}

}  // namespace
}  // namespace fwu
