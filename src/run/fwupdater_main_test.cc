/*
 * Runs the whole program in memory and checks what an operator would see: exit status, console
 * text, error lines, key prompts, and how often the component was asked. One FakePlatform serves
 * as both platform and console, so output, colour changes and key prompts land in a single string
 * in the order they happened. The FwUpdaterMainTest cases go through FwUpdaterMain with a
 * component factory that hands out a FakeComponent or an empty component. The DispatchTest cases
 * go one level lower: they call ReadDefaultCis and then ReadRunModeSettings on the same
 * ConfigState and compare the resulting texts one by one.
 */
#include "run/fwupdater_main.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake_platform.h"
#include "run/options.h"
#include "run/run_settings.h"
#include "run/testing/fake_component.h"
#include "run/testing/family_three_image.h"
#include "run/updater.h"

namespace fwu {
namespace {

using testing::FakeComponent;
using testing::TestRecord;

// The report's start and the two ways it ends; the banner's own text is checked in
// updater_test.cc.
constexpr char kBannerStart[] = "  ______ _____ _____";
// The last line of the banner; AfterBanner cuts the console right behind it, so a change of this
// text makes the tests that use AfterBanner report "(no banner)".
constexpr char kBannerEnd[] = "Searching for devices...\n";
// The fake console records colour changes as "<color N>" in the text, so these strings check the
// place of each change as well as the words.
constexpr char kNoDevice[] = "<color 4>!!! No device found!\n<color 7>";
constexpr char kDeviceTail[] =
    "1 device found:\n(1)Depth = 0, V/PID= 1234/5678 FW Version =  1.2.10.5\n"
    "DoUpdateFW()\nPlease wait while FW is update...\n"
    "<color 224>--------------------------------\n"
    "| DO NOT DISCONNECT THE DEVICE |\n"
    "--------------------------------\n<color 15>";

// Puts the program name in front, since args[0] is the name and not an argument. The vector is
// taken by value, so a shared list such as kFive is not changed by the insertion.
std::vector<std::u16string> Args(std::vector<std::u16string> after_name) {
  after_name.insert(after_name.begin(), u"fwupdater");
  return after_name;
}

// GoogleTest builds a new fixture object for each TEST_F, so the fakes and the counter start fresh
// in each test, but not between two runs inside one test.
class FwUpdaterMainTest : public ::testing::Test {
 protected:
  // DefaultCIS.ini with the given lines of its CIS_Setting section.
  void DefaultCis(const std::string& lines) {
    // An empty `lines` gives a file that exists but has no ReadINIFile, which selects mode 3.
    platform_.AddExeFile(u"DefaultCIS.ini", "[CIS_Setting]\n" + lines);
  }

  // Both runs of a test that calls this twice see the same fakes, so console text and counts add
  // up unless the test resets them. With component_available_ false the factory returns an empty
  // component, and the device watcher then lists nothing.
  int Run(const std::vector<std::u16string>& after_name) {
    return FwUpdaterMain(platform_, platform_, Args(after_name), [this](Platform&, Console&) {
      ++factory_calls_;
      return component_available_ ? component_.Get() : DeviceComponent{};
    });
  }

  // The console after the banner, or "(no banner)" and the whole console.
  std::string AfterBanner() {
    const std::string& c = platform_.console;
    size_t end = c.find(kBannerEnd);
    // rfind with position 0 can match only at the very start, so this is a prefix test: anything
    // printed ahead of the banner counts as a failure too. The marked return value makes the
    // failed comparison show the whole console.
    if (c.rfind(kBannerStart, 0) != 0 || end == std::string::npos) return "(no banner)" + c;
    // sizeof counts the terminating zero of the array, hence the minus one.
    return c.substr(end + sizeof kBannerEnd - 1);
  }

  FakePlatform platform_;
  FakeComponent component_;
  bool component_available_ = true;
  int factory_calls_ = 0;
};

// Help and version are answered before the parse error, the log and the settings are looked at, so
// no DefaultCIS.ini is needed here.
TEST_F(FwUpdaterMainTest, FlagsAloneAnswerAtOnce) {
  struct Case {
    std::u16string flag;
    std::string output;
  };
  for (const Case& c : {Case{u"--help", UsageText()}, Case{u"-h", UsageText()},
                        Case{u"/?", UsageText()}, Case{u"--version", "fwupdater 5.0.0.0\n"}}) {
    // A fresh platform for each flag, because the console is compared as a whole.
    FakePlatform platform;
    int factory_calls = 0;
    int status = FwUpdaterMain(platform, platform, Args({c.flag}), [&](Platform&, Console&) {
      ++factory_calls;
      return DeviceComponent{};
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(platform.console, c.output);
    EXPECT_EQ(factory_calls, 0) << "the component is not touched";
    EXPECT_EQ(platform.key_prompts, 0);
  }
}

TEST_F(FwUpdaterMainTest, UsageNamesTheModesFilesAndVariables) {
  const std::string usage = UsageText();
  for (const char* word :
       {"--version", "ReadINIFile", "SETTINGS FIRMWARE SERIAL",
        "VID PID SERIAL PRODUCT MANUFACTURER", "DefaultCIS.ini", "KALMORECIS.ini", "QB342.bin",
        "FWUPDATER_TRACE", "FWUPDATER_COMPONENT", "FWSIM_DEVICES", "FWSIM_LOG", "NO_COLOR"}) {
    EXPECT_NE(usage.find(word), std::string::npos) << word;
  }
}

// Behind "--" the two remaining words fit mode 3: "--version" is the settings file and "fw.bin"
// the firmware. No such settings file exists, so the run fails with its prompt. The factory count
// of 1 shows that the run got past the flags, since the component is made before the settings are
// read.
TEST_F(FwUpdaterMainTest, AFlagAfterALoneDashDashIsARunModeArgument) {
  DefaultCis("");  // mode 3: the flag is taken as the settings file's name
  EXPECT_EQ(Run({u"--", u"--version", u"fw.bin"}), 1);
  EXPECT_EQ(platform_.console, "Config File is not Exists.\n<key prompt>");
  EXPECT_EQ(factory_calls_, 1);
}

// RunWithLog returns directly when InitializeApplication fails, ahead of the settings and of both
// prompt paths. That is why s.ini need not exist and no banner appears.
TEST_F(FwUpdaterMainTest, FailedInitialisationEndsWithoutPrompt) {
  platform_.initialize_result = false;
  DefaultCis("");
  component_.devices.devices = {TestRecord{}};
  EXPECT_EQ(Run({u"s.ini", u"fw.bin"}), 1);
  EXPECT_EQ(platform_.console, "Fatal Error: MFC initialization failed\n");
  EXPECT_EQ(platform_.key_prompts, 0);
  // The device list was taken before.
  EXPECT_EQ(component_.devices.query_calls, 1);
}

TEST_F(FwUpdaterMainTest, MissingDefaultCisEndsWithoutPrompt) {
  EXPECT_EQ(Run({u"s.ini", u"fw.bin"}), 1);
  EXPECT_EQ(platform_.console, "DefaultCIS is not Exists\nCan Not Read DefaultCIS.ini\n");
  // A missing DefaultCIS.ini is the settings failure that leaves loaded.prompt false; the run then
  // ends through KeepWindowOpen, which waits only in a window of its own.
  EXPECT_EQ(platform_.key_prompts, 0);
  // One line more on standard error: the folder looked in and the example to copy.
  EXPECT_NE(platform_.errors.find("fwupdater: no DefaultCIS.ini in "), std::string::npos)
      << platform_.errors;
  EXPECT_NE(platform_.errors.find("DefaultCIS-mode3.ini DefaultCIS.ini)\n"), std::string::npos)
      << platform_.errors;
}

// Started from Explorer (a console window of its own, which closes as the program ends),
// the ways out without a key prompt of their own keep the window open until a key.
TEST_F(FwUpdaterMainTest, AWindowOfItsOwnStaysOpenOnEveryWayOut) {
  struct Case {
    const char* name;
    std::vector<std::u16string> args;
    bool default_cis;
    int status;
  };
  // The first two cases end in FwUpdaterMain itself, before RunWithLog; the third goes through
  // RunWithLog and finds no key prompt of its own. All three leave by KeepWindowOpen.
  const Case cases[] = {
      {"a bad option", {u"--bogus"}, true, 2},
      {"a log that cannot be opened", {u"--log", u"/no/such/folder/log.jsonl"}, true, 1},
      {"no DefaultCIS.ini", {u"s.ini", u"fw.bin"}, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The platform is shared by the cases, so the DefaultCIS.ini of an earlier case has to go, or
    // the last case would find it.
    platform_.files.clear();
    platform_.key_prompts = 0;
    platform_.owns_console_window = true;
    platform_.unappendable.insert(u"/no/such/folder/log.jsonl");
    if (c.default_cis) DefaultCis("");
    EXPECT_EQ(Run(c.args), c.status);
    EXPECT_EQ(platform_.key_prompts, 1);
    // Not in a shared console (a prompt, a batch file): no key prompt there.
    platform_.owns_console_window = false;
    // The first run has already counted one prompt; without the reset the second check would see
    // that one.
    platform_.key_prompts = 0;
    EXPECT_EQ(Run(c.args), c.status);
    EXPECT_EQ(platform_.key_prompts, 0);
  }
}

// Mode 1 with a customer file whose section is empty: enough to get past the settings, so that the
// empty device list decides the outcome.
TEST_F(FwUpdaterMainTest, NoDeviceReportsAndPrompts) {
  DefaultCis("ReadINIFile=0x1\n");
  platform_.AddExeFile(u"KALMORECIS.ini", "[CIS_Setting]\n");
  EXPECT_EQ(Run({}), 1);
  EXPECT_EQ(AfterBanner(), std::string(kNoDevice) + "<key prompt>");
  EXPECT_EQ(platform_.sleeps, std::vector<uint32_t>{1000});
  // One query means the list of start-up was used; a plain run does not look again when it finds
  // nothing.
  EXPECT_EQ(component_.devices.query_calls, 1);
}

// A record that cannot be written is said on standard error, where the run ends without
// its key prompt. (That it fails an update that succeeded: schedulers_test.)
TEST_F(FwUpdaterMainTest, ARecordThatCannotBeWrittenIsSaid) {
  DefaultCis("ReadINIFile=0x1\n");
  platform_.AddExeFile(u"KALMORECIS.ini", "[CIS_Setting]\n");
  // The log still opens, so the run goes on and fails only when it appends its record. Status 1 is
  // due already to no device being found, so the line on standard error is what shows the failed
  // write.
  platform_.append_fails = true;
  EXPECT_EQ(Run({u"--no-pause", u"--log", u"/logs/production.jsonl"}), 1);
  EXPECT_NE(platform_.errors.find("fwupdater: the production record could not be written to "
                                  "/logs/production.jsonl: "),
            std::string::npos)
      << platform_.errors;
  EXPECT_EQ(platform_.key_prompts, 0);
}

// A found device goes on to the update; here the component refuses everything, so the
// update fails at its first check, releases the device and the run exits 1.
TEST_F(FwUpdaterMainTest, FoundDeviceRunsTheUpdateAndFailsWithoutTheImage) {
  DefaultCis("ReadINIFile=0x1\n");
  platform_.AddExeFile(u"KALMORECIS.ini", "[CIS_Setting]\n");
  component_.devices.devices = {TestRecord{}};
  EXPECT_EQ(Run({}), 1);
  EXPECT_EQ(AfterBanner(),
            std::string(kDeviceTail) + "Not find device\nFW File is Not Found !\n<key prompt>");
  // The sleep of 1000 belongs to the way out without a device; a found device goes on without it.
  EXPECT_TRUE(platform_.sleeps.empty());
  EXPECT_EQ(component_.devices.query_calls, 1);
  EXPECT_EQ(component_.devices.other_calls, 4);    // open, lock, unlock, close
  EXPECT_EQ(component_.registers.other_calls, 4);  // 0x3CF, 0xF7 read and write, 0x3CF
}

// Uses mode 0, where the five identity texts come from the command line and no second settings
// file is read. No component must look to the operator just like an empty device list.
TEST_F(FwUpdaterMainTest, WithoutComponentTheRunSeesNoDevice) {
  component_available_ = false;
  DefaultCis("ReadINIFile=0x0\n");
  EXPECT_EQ(Run({u"1234", u"5678", u"SN", u"Product", u"Maker"}), 1);
  EXPECT_EQ(AfterBanner(), std::string(kNoDevice) + "<key prompt>");
}

// ---- The run-mode dispatch ----

struct DispatchCase {
  // Becomes the last part of the test's name, so GoogleTest needs it unique and made of letters
  // and digits.
  const char* name;
  std::string default_cis;  // lines of DefaultCIS.ini's section
  std::vector<std::u16string> args;
  // The expected return value of ReadRunModeSettings.
  bool goes_on;         // to the device report
  std::string console;  // what the dispatch prints
  // A case that gives {} here expects all the compared texts to stay empty.
  TextSettings texts;   // the text settings afterwards
};

// Settings files beside the executable, each with identity texts of its own.
constexpr char kNamedSettings[] =
    "[CIS_Setting]\nUSB_VID=0x1111\nUSB_PID=0x2222\nManufactureStr=NamedMaker\n"
    "ProductStr=NamedProduct\nInquiry_VID=NV\nInquiry_PID=NP\nUSB_SerialNumber=Ignored\n";
// Each value differs from the one in kNamedSettings, so a mode that reads the wrong file shows up
// in the texts. The serial number is taken from this file, whereas the "Ignored" one of the named
// file must never arrive.
constexpr char kCustomerSettings[] =
    "[CIS_Setting]\nUSB_VID=3333\nUSB_PID=4444\nUSB_SerialNumber=CustSN\n"
    "ManufactureStr=CustMaker\nProductStr=CustProduct\nInquiry_VID=CV\nInquiry_PID=CP\n";

// The result of modes 2 and 3. The serial comes from the command line in mode 2 and stays empty in
// mode 3. IDs are kept as written, so "0x1111" keeps its prefix.
TextSettings Named(std::u16string settings, std::u16string firmware, std::u16string serial = u"") {
  TextSettings t;
  t.usb_vid_text = u"0x1111";
  t.usb_pid_text = u"0x2222";
  t.manufacturer_text = u"NamedMaker";
  t.product_text = u"NamedProduct";
  t.inquiry_vendor_text = u"NV";
  t.inquiry_product_text = u"NP";
  t.settings_file_name = std::move(settings);
  t.firmware_file_name = std::move(firmware);
  t.serial_number_text = std::move(serial);
  return t;
}

// The result of mode 1: the file supplies the serial as well, and both file names stay empty.
TextSettings Customer() {
  TextSettings t;
  t.usb_vid_text = u"3333";
  t.usb_pid_text = u"4444";
  t.serial_number_text = u"CustSN";
  t.manufacturer_text = u"CustMaker";
  t.product_text = u"CustProduct";
  t.inquiry_vendor_text = u"CV";
  t.inquiry_product_text = u"CP";
  return t;
}

// The texts that kFive must give. On the command line the product comes before the manufacturer;
// swapping the two would show here.
TextSettings CommandLine() {
  TextSettings t;
  t.usb_vid_text = u"1234";
  t.usb_pid_text = u"ABCD";
  t.serial_number_text = u"SN01";
  t.product_text = u"Prod";
  t.manufacturer_text = u"Maker";
  return t;
}

// The result when the named settings file does not exist: the words of the command line are stored
// before the file is looked for, so they remain while the identity texts stay empty.
TextSettings Unnamed(std::u16string settings, std::u16string firmware,
                     std::u16string serial = u"") {
  TextSettings t;
  t.settings_file_name = std::move(settings);
  t.firmware_file_name = std::move(firmware);
  t.serial_number_text = std::move(serial);
  return t;
}

const std::vector<std::u16string> kFive = {u"1234", u"ABCD", u"SN01", u"Prod", u"Maker"};

class DispatchTest : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(DispatchTest, TakesTheTextsFromWhereTheModeSays) {
  const DispatchCase& c = GetParam();
  FakePlatform platform;
  platform.AddExeFile(u"DefaultCIS.ini", "[CIS_Setting]\n" + c.default_cis);
  // Both settings files exist in each case, so a mode that picks the wrong one fails by its texts.
  // The cases for a missing file use names not added here.
  platform.AddExeFile(u"named.ini", kNamedSettings);
  platform.AddExeFile(u"KALMORECIS.ini", kCustomerSettings);
  ConfigState config;
  // Must come first: it fills `config`, from which the dispatch takes the mode. The test stops
  // here on failure, as the checks below would mean nothing.
  ASSERT_TRUE(ReadDefaultCis(platform, platform, config));
  TextSettings t;

  EXPECT_EQ(ReadRunModeSettings(platform, platform, config, t, Args(c.args)), c.goes_on);
  // ReadDefaultCis prints to this same console, so an empty expectation also shows that it is
  // silent when it finds its file.
  EXPECT_EQ(platform.console, c.console);
  EXPECT_EQ(t.usb_vid_text, c.texts.usb_vid_text);
  EXPECT_EQ(t.usb_pid_text, c.texts.usb_pid_text);
  EXPECT_EQ(t.serial_number_text, c.texts.serial_number_text);
  EXPECT_EQ(t.product_text, c.texts.product_text);
  EXPECT_EQ(t.manufacturer_text, c.texts.manufacturer_text);
  EXPECT_EQ(t.settings_file_name, c.texts.settings_file_name);
  EXPECT_EQ(t.firmware_file_name, c.texts.firmware_file_name);
  EXPECT_EQ(t.inquiry_vendor_text, c.texts.inquiry_vendor_text);
  EXPECT_EQ(t.inquiry_product_text, c.texts.inquiry_product_text);
}

// A wrong number of arguments is silent in modes 2 and 3 but prints "Input Parameter Error." in
// mode 0 and the values treated like it. Mode4TwoArguments passes words that would suit mode 3, to
// show that an unknown value does not fall back to it.
INSTANTIATE_TEST_SUITE_P(
    Modes, DispatchTest,
    ::testing::Values(
        // Mode 3, also when ReadINIFile is missing: SETTINGS FIRMWARE.
        DispatchCase{"Mode3Missing",
                     "",
                     {u"named.ini", u"fw.bin"},
                     true,
                     "",
                     Named(u"named.ini", u"fw.bin")},
        DispatchCase{"Mode3",
                     "ReadINIFile=0x3\n",
                     {u"named.ini", u"fw.bin"},
                     true,
                     "",
                     Named(u"named.ini", u"fw.bin")},
        DispatchCase{"Mode3SettingsMissing",
                     "",
                     {u"other.ini", u"fw.bin"},
                     false,
                     "Config File is not Exists.\n",
                     Unnamed(u"other.ini", u"fw.bin")},
        DispatchCase{"Mode3NoArguments", "", {}, false, "", {}},
        DispatchCase{"Mode3OneArgument", "", {u"named.ini"}, false, "", {}},
        DispatchCase{"Mode3ThreeArguments", "", {u"named.ini", u"fw.bin", u"SN"}, false, "", {}},
        // Mode 2: SETTINGS FIRMWARE SERIAL.
        DispatchCase{"Mode2",
                     "ReadINIFile=0x2\n",
                     {u"named.ini", u"fw.bin", u"SN9"},
                     true,
                     "",
                     Named(u"named.ini", u"fw.bin", u"SN9")},
        DispatchCase{"Mode2SettingsMissing",
                     "ReadINIFile=0x2\n",
                     {u"x.ini", u"fw.bin", u"SN9"},
                     false,
                     "Config File is not Exists.\n",
                     Unnamed(u"x.ini", u"fw.bin", u"SN9")},
        DispatchCase{
            "Mode2TwoArguments", "ReadINIFile=0x2\n", {u"named.ini", u"fw.bin"}, false, "", {}},
        DispatchCase{"Mode2FourArguments",
                     "ReadINIFile=0x2\n",
                     {u"named.ini", u"fw.bin", u"SN9", u"x"},
                     false,
                     "",
                     {}},
        // Mode 1: the customer file; arguments make no difference.
        DispatchCase{"Mode1", "ReadINIFile=0x1\n", {}, true, "", Customer()},
        DispatchCase{"Mode1ExtraArguments", "ReadINIFile=0x1\n", kFive, true, "", Customer()},
        // Mode 0 and every other value: the five texts on the command line.
        DispatchCase{"Mode0", "ReadINIFile=0x0\n", kFive, true, "", CommandLine()},
        DispatchCase{"Mode4", "ReadINIFile=0x4\n", kFive, true, "", CommandLine()},
        DispatchCase{"ModeFF", "ReadINIFile=0xFF\n", kFive, true, "", CommandLine()},
        DispatchCase{"Mode0FourArguments",
                     "ReadINIFile=0x0\n",
                     {u"1234", u"ABCD", u"SN01", u"Prod"},
                     false,
                     "Input Parameter Error.\n",
                     {}},
        DispatchCase{"Mode4TwoArguments",
                     "ReadINIFile=0x4\n",
                     {u"named.ini", u"fw.bin"},
                     false,
                     "Input Parameter Error.\n",
                     {}},
        DispatchCase{"Mode0SixArguments",
                     "ReadINIFile=0x0\n",
                     {u"1", u"2", u"3", u"4", u"5", u"6"},
                     false,
                     "Input Parameter Error.\n",
                     {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A dispatch that does not reach the report shows no banner, only the key prompt after
// what the dispatch printed.
TEST_F(FwUpdaterMainTest, FailedDispatchPromptsWithoutBanner) {
  struct Case {
    std::string default_cis;
    std::vector<std::u16string> args;
    std::string console;
  };
  // In order: mode 3 with one argument, mode 2 with two, mode 0 with one, mode 1 without
  // KALMORECIS.ini, and mode 3 naming a settings file that does not exist.
  for (const Case& c :
       {Case{"", {u"a"}, "<key prompt>"}, Case{"ReadINIFile=0x2\n", {u"a", u"b"}, "<key prompt>"},
        Case{"ReadINIFile=0x0\n", {u"a"}, "Input Parameter Error.\n<key prompt>"},
        Case{"ReadINIFile=0x1\n", {}, "Kalmore CIS is not Exists\n<key prompt>"},
        Case{"", {u"a", u"b"}, "Config File is not Exists.\n<key prompt>"}}) {
    FakePlatform platform;
    platform.AddExeFile(u"DefaultCIS.ini", "[CIS_Setting]\n" + c.default_cis);
    FakeComponent component;
    // A device is attached, so a run that wrongly went on would report it and start the update.
    component.devices.devices = {TestRecord{}};
    EXPECT_EQ(FwUpdaterMain(platform, platform, Args(c.args),
                            [&](Platform&, Console&) { return component.Get(); }),
              1);
    EXPECT_EQ(platform.console, c.console);
    EXPECT_EQ(platform.key_prompts, 1);
    EXPECT_TRUE(platform.sleeps.empty());
  }
}

// --check's result is its output: where standard output cannot be written (a full disk),
// the check fails with one line on standard error instead of passing.
TEST_F(FwUpdaterMainTest, ACheckWhoseOutputCannotBeWrittenFails) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "output fails" : "output written");
    // Drops the files, errors and console text of the pass before, which is why the files are
    // added again for each pass.
    platform_ = FakePlatform();
    DefaultCis("ReadINIFile=0x3\n");
    platform_.AddExeFile(u"named.ini",
                         "[CIS_Setting]\nUSB_VID=0x1111\nUSB_PID=0x2222\nManufactureStr=Maker\n"
                         "ProductStr=Disk\n");
    // The check reads the firmware too, so it needs a whole image to pass when the output can be
    // written.
    platform_.AddExeFile(u"fw.bin", testing::FamilyThreeImage());
    platform_.output_fails = fails;
    EXPECT_EQ(Run({u"--check", u"named.ini", u"fw.bin"}), fails ? 1 : 0);
    // Both verdicts go to standard error, which still works when standard output does not.
    EXPECT_EQ(platform_.errors, fails ? "fwupdater: check failed: its output could not be "
                                        "written to standard output\n"
                                      : "fwupdater: check passed: nothing is wrong\n");
    // Text is expected exactly when the output works. In the failing pass the empty console also
    // rules out a key prompt, which would have left its mark there.
    EXPECT_EQ(platform_.console.empty(), fails);
  }
}

}  // namespace
}  // namespace fwu
