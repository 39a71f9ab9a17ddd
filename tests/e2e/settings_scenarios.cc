// The settings files as a run reads them: a file in which [CIS_Setting] is not found,
// UTF-8 saved without a byte-order mark, --check on files with typos and on good ones,
// and a production log that is one of the run's own files.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/scenario.h"
#include "e2e/update_support.h"

namespace fwu::e2e {
namespace {

const std::string kPrompt = "<key prompt>";
const std::string kNoDeviceRun = std::string(kBanner) + kNoDevice + kPrompt;
const std::string kQueried = "QueryDevices -> 1\n";
const std::string kNoDeviceSummary = "fwupdater: no device found: nothing was written\n";

const std::string kMode3 = "[CIS_Setting]\nCIS_Mark=VD3CIS\nUSB_MaxLUN=0\nReadINIFile=0x3\n";
const std::string kMode1 = "[CIS_Setting]\nCIS_Mark=VD3CIS\nUSB_MaxLUN=0\nReadINIFile=0x1\n";
const std::string kNamed =
    "[CIS_Setting]\nUSB_VID=0x1111\nUSB_PID=0x2222\nManufactureStr=Maker\nProductStr=Disk\n";

// "[CIS_Setting]\r\nUSB_VID=0x1111\r\n" in UTF-16 LE, saved without its byte-order mark.
std::string Utf16WithoutBom() {
  std::string out;
  for (char c : std::string("[CIS_Setting]\r\nUSB_VID=0x1111\r\n")) {
    out += c;
    out += '\0';
  }
  return out;
}

// The checksum an image stores in its last four bytes, big-endian, as --check shows it.
std::string StoredCrcText(const std::string& image) {
  uint32_t crc = 0;
  for (size_t i = image.size() - 4; i < image.size(); ++i) {
    crc = (crc << 8) | static_cast<uint8_t>(image[i]);
  }
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(crc));
  return text;
}

// An identity file in which the section is not found ends the run before any device is
// opened, with one line and a record at the stage "settings"; DefaultCIS.ini without it
// keeps every default, with a warning unless it is empty.
std::vector<Scenario> SectionScenarios() {
  struct Row {
    std::string name;
    std::string default_cis;
    std::string file_name;  // the identity file
    std::string contents;
    std::vector<std::string> args;
    std::string cause;
  };
  const std::vector<std::string> named = {"named.ini", "QB342.bin"};
  const std::vector<Row> rows = {
      {"Settings_NamedFileEmpty", kMode3, "named.ini", "", named, "the file is empty"},
      {"Settings_NamedFileUtf16WithoutBom", kMode3, "named.ini", Utf16WithoutBom(), named,
       "it looks like UTF-16 saved without a byte-order mark (save it as Unicode, UTF-8 with "
       "BOM or ANSI)"},
      {"Settings_NamedFileOtherSection", kMode3, "named.ini", "[Settings]\nUSB_VID=0x1111\n", named,
       "it may be the wrong file, or the section's name is misspelled"},
      {"Settings_OverlayEmpty", kMode1, "KALMORECIS.ini", "", {}, "the file is empty"},
  };
  std::vector<Scenario> v;
  for (const Row& row : rows) {
    Scenario s;
    s.name = row.name;
    s.files = {{"DefaultCIS.ini", row.default_cis}, {row.file_name, row.contents}};
    s.devices = {DeviceFolder{}};
    s.args = {"--log", "production.jsonl"};
    s.args.insert(s.args.end(), row.args.begin(), row.args.end());
    s.out = kPrompt;
    s.status = 1;
    s.calls = kQueried;
    s.err = "fwupdater: " + row.file_name +
            " has no [CIS_Setting] section, so it gives no device identity: " + row.cause +
            "; nothing was done to any device\n";
    s.check = [](const Outcome& o) {
      const nlohmann::json r = nlohmann::json::parse(o.production_log);
      EXPECT_EQ(r["stage"], "settings");
      EXPECT_EQ(r["result"], "failure");
      EXPECT_TRUE(r["device"].is_null());
    };
    v.push_back(s);
  }
  for (const bool empty : {true, false}) {
    Scenario s;
    s.name = empty ? "Settings_DefaultCisEmpty" : "Settings_DefaultCisOtherSection";
    s.files = {{"DefaultCIS.ini", empty ? "" : "[Settings]\nReadINIFile=0x1\n"},
               {"named.ini", kNamed}};
    s.args = {"named.ini", "QB342.bin"};  // run mode 3 all the same
    s.out = kNoDeviceRun;
    s.calls = kQueried;
    s.err = (empty ? ""
                   : "fwupdater: warning: DefaultCIS.ini has no [CIS_Setting] section, so "
                     "every setting takes its default (run mode 3): it may be the wrong "
                     "file, or the section's name is misspelled\n") +
            std::string(kMissingImageWarning) + kNoDeviceSummary;
    v.push_back(s);
  }
  return v;
}

// UTF-8 without a byte-order mark is read as Windows-1252, as always, with a warning that
// shows what is stored; the password is named without its value.
std::vector<Scenario> Utf8Scenarios() {
  std::vector<Scenario> v;
  Scenario s;
  s.name = "Settings_Utf8WithoutBomIsWarnedOf";
  s.files = {{"DefaultCIS.ini", kMode3 + "PassWordStr=p\xC3\xA4ssw\xC3\xB6rd\n"},
             {"named.ini",
              "[CIS_Setting]\nUSB_VID=0x1111\nUSB_PID=0x2222\n"
              "ManufactureStr=M\xC3\xBCller\nProductStr=Disk\n"}};
  s.args = {"named.ini", "QB342.bin"};
  s.out = kNoDeviceRun;
  s.calls = kQueried;
  s.err =
      "fwupdater: warning: DefaultCIS.ini is UTF-8 without a byte-order mark and is read as "
      "Windows-1252: PassWordStr is stored other than written (its value is not shown)\n"
      "fwupdater: warning: named.ini is UTF-8 without a byte-order mark and is read as "
      "Windows-1252: ManufactureStr=M\xC3\xBCller is stored as M\xC3\x83\xC2\xBCller\n" +
      std::string(kMissingImageWarning) + kNoDeviceSummary;
  v.push_back(s);
  return v;
}

// --check on files with typos and misread numbers: a warning each, exit 1; on good files:
// the block's fields and exit 0. No device is touched, no component made.
std::vector<Scenario> CheckScenarios() {
  const std::string image = MakeImage(0x3000, 1);
  // What follows the image's folder, whose separator is the platform's.
  const std::string fields =
      "QB342.bin\n"
      "image_size: 12288\n"
      "family: 3\n"
      "stored_crc: " +
      StoredCrcText(image) + "\ncomputed_crc: " + StoredCrcText(image) +
      "\ncrc_ok: yes\n"
      "CIS_Mark: VD3CIS\n"
      "USB_VID: 0x1111\n"
      "USB_PID: 0x2222\n"
      "USB_SerialNumber: (a new serial from the clock)\n"
      "USB_Manufacturer: Maker\n"
      "USB_Product: Disk\n"
      "Inquiry_VID: (device's own)\n"
      "Inquiry_PID: (device's own)\n"
      "USB_MaxLUN: 0\n";
  std::vector<Scenario> v;
  {
    Scenario s;
    s.name = "Check_GoodFiles";
    s.files = {{"DefaultCIS.ini", kMode3 + "LED_CTL0=0x01\nSysCapacity=0x00010000\n"},
               {"named.ini", kNamed},
               {"QB342.bin", image}};
    s.devices = {DeviceFolder{}};
    s.args = {"--check", "named.ini", "QB342.bin"};
    s.out = "image: <dir>/" + fields;
    s.out_wine = "image: <dir>\\" + fields;
    s.status = 0;
    s.err = "fwupdater: check passed: nothing is wrong\n";
    v.push_back(s);
  }
  {
    // Its output is the check's result: standard output on a full disk fails the check.
    Scenario s;
    s.name = "Check_OutputCannotBeWritten";
    s.files = {{"DefaultCIS.ini", kMode3}, {"named.ini", kNamed}, {"QB342.bin", image}};
    s.devices = {DeviceFolder{}};
    s.args = {"--check", "named.ini", "QB342.bin"};
    s.output = Output::kFull;
    s.status = 1;
    s.err = "fwupdater: check failed: its output could not be written to standard output\n";
    v.push_back(s);
  }
  {
    Scenario s;
    s.name = "Check_TyposAndMisreadNumbers";
    s.files = {
        {"DefaultCIS.ini", kMode3 + "LED_CTL0=12\nFlashTypeIndx=0x1\nPassWordStr=p\xC3\xA4ss\n"},
        {"named.ini", kNamed + "USB_PlD=0x3333\nProductStr=Other\n"},
        {"QB342.bin", image}};
    s.devices = {DeviceFolder{}};
    s.args = {"--check", "named.ini", "QB342.bin"};
    s.out = "image: <dir>/" + fields;
    s.out_wine = "image: <dir>\\" + fields;
    s.status = 1;
    s.err =
        "fwupdater: warning: DefaultCIS.ini is UTF-8 without a byte-order mark and is read as "
        "Windows-1252: PassWordStr is stored other than written (its value is not shown)\n"
        "fwupdater: warning: LED_CTL0=12 in DefaultCIS.ini has no 0x prefix: its first two "
        "characters are skipped, so it reads as 0x0 (write 0x12)\n"
        "fwupdater: warning: FlashTypeIndx in DefaultCIS.ini is not a key the program knows (a "
        "typo?): it is ignored\n"
        "fwupdater: warning: USB_PlD in named.ini is not a key the program knows (a typo?): it "
        "is ignored\n"
        "fwupdater: warning: ProductStr is given more than once in named.ini: only the first is "
        "read\n"
        "fwupdater: check failed: see the lines above\n";
    v.push_back(s);
  }
  return v;
}

// A log that is one of the run's own files is refused before anything is written to it:
// one line, exit 2, no record and no key prompt.
std::vector<Scenario> LogScenarios() {
  struct Row {
    std::string name;
    std::map<std::string, std::string> files;
    std::vector<std::string> args;
    std::string calls;  // the device list is read only when the refusal waits for the names
    std::string err;
  };
  // A settings file that starts with '{' as a log does: only its identity tells it apart.
  const std::string braced = "{\n" + kNamed;
  const std::vector<Row> rows = {
      {"Log_IsTheNamedSettingsFile",
       {{"DefaultCIS.ini", kMode3}, {"named.ini", kNamed}},
       {"--log", "named.ini", "named.ini", "QB342.bin"},
       "",
       "fwupdater: the production log named.ini does not start with '{' as a log does, so it is "
       "surely another file and is not written to; nothing was done to any device\n"},
      {"Log_IsTheSettingsFileByAnotherName",
       {{"DefaultCIS.ini", kMode3}, {"named.ini", braced}},
       {"--log", "./named.ini", "named.ini", "QB342.bin"},
       kQueried,
       "fwupdater: the production log ./named.ini is the settings file named.ini of this run, "
       "so it is not written to; nothing was done to any device\n"},
      {"Log_IsTheImage",
       {{"DefaultCIS.ini", kMode1}, {"KALMORECIS.ini", kNamed}, {"QB342.bin", ""}},
       {"--log", "QB342.bin"},
       kQueried,
       "fwupdater: the production log QB342.bin is the image QB342.bin of this run, so it is "
       "not written to; nothing was done to any device\n"},
      {"Log_IsDefaultCis",
       {{"DefaultCIS.ini", "{\n" + kMode1}, {"KALMORECIS.ini", kNamed}},
       {"--log", "DefaultCIS.ini"},
       kQueried,
       "fwupdater: the production log DefaultCIS.ini is the settings file DefaultCIS.ini of "
       "this run, so it is not written to; nothing was done to any device\n"},
  };

  std::vector<Scenario> v;
  for (const Row& row : rows) {
    Scenario s;
    s.name = row.name;
    s.files = row.files;
    s.devices = {DeviceFolder{}};
    s.args = row.args;
    s.out = "";
    s.status = 2;
    s.calls = row.calls;
    s.err = row.err;
    v.push_back(s);
  }
  return v;
}

}  // namespace

std::vector<Scenario> SettingsFileScenarios() {
  std::vector<Scenario> all;
  for (auto group : {SectionScenarios, Utf8Scenarios, CheckScenarios, LogScenarios}) {
    for (Scenario& s : group()) all.push_back(std::move(s));
  }
  return all;
}

}  // namespace fwu::e2e
