// Whole updates from install folders whose paths a narrow or MAX_PATH-bound program could
// not use: one of more than 300 characters and one named in scripts outside any ANSI code
// page, in every run mode. The device folder, the call log and the trace file lie inside
// the install folder and are named by full paths, so they have the same kind of path; the
// device.ini files are UTF-16 and end their lines with CR. Each update must succeed exactly
// as from a plain folder: the settings read whole, the device updated with the identity
// they name, the call log in UTF-8.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "e2e/runner.h"
#include "e2e/scenario.h"
#include "e2e/update_support.h"

namespace fwu::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kImage = MakeImage(0x3000, 3);
const uint32_t kImageAreaCrc = ImageCrc(ProgrammedArea(kImage), kProgrammedArea);

enum class FolderKind { kLong, kNonAnsi };

// The install folder below the run's folder. The long one reaches past 300 characters as
// the program sees it (under Wine "Z:\tmp\fwu-e2e-..."), in names of 100 characters.
fs::path InstallFolder(const fs::path& run_folder, FolderKind kind) {
  if (kind == FolderKind::kNonAnsi) {
    return run_folder / fs::path(u8"Fw Tool \u0444\u043e\u0442\u043e \u6d4b\u8bd5");
  }
  fs::path folder = run_folder;
  for (char c = 'a'; ExpandPlaceholders("<dir>", folder).size() <= 300; ++c) {
    folder /= std::string(1, c) + std::string(99, '-');
  }
  return folder;
}

// `text` (ASCII) as UTF-16 little-endian with its byte order mark.
std::string Utf16Le(const std::string& text) {
  std::string out = "\xFF\xFE";
  for (char c : text) out += std::string{c, '\0'};
  return out;
}

std::string WithLineEnds(const std::string& text, const std::string& end) {
  std::string out;
  for (char c : text) out += c == '\n' ? end : std::string(1, c);
  return out;
}

void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

std::optional<std::string> Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A device folder path as the program is given it: the install folder's, in the
// platform's own separators.
std::string ProgramDevicePath() {
  return OnWine() ? "<dir>\\devices\\dev0" : "<dir>/devices/dev0";
}

struct RunMode {
  int mode;
  std::vector<std::string> args;
  std::string image_name;
  Identity identity;
};

const RunMode kRunModes[] = {
    {1, {}, "QB342.bin", {0x3333, 0x4444, "Kalmore Customer", "Secure Drive", "KAL-1", {}, {}}},
    {2,
     {"identity.ini", "fw.bin", "SN-MODE2"},
     "fw.bin",
     {0x1111, 0x2222, "Named Maker", "Named Disk", "SN-MODE2", "ACME", {}}},
    {3,
     {"identity.ini", "fw.bin"},
     "fw.bin",
     {0x1111, 0x2222, "Named Maker", "Named Disk", "", "ACME", {}}},
    {0,
     {"0x0A0B", "0x0C0D", "FIVE-ARGS", "Five Product", "Five Maker"},
     "QB342.bin",
     {0x0A0B, 0x0C0D, "Five Maker", "Five Product", "FIVE-ARGS", {}, {}}},
};

struct PathCase {
  FolderKind kind;
  const RunMode* run_mode;
};

std::string CaseName(const ::testing::TestParamInfo<PathCase>& info) {
  return std::string(info.param.kind == FolderKind::kLong ? "LongFolder" : "NonAnsiFolder") +
         "_Mode" + std::to_string(info.param.run_mode->mode);
}

class InstallFolderTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(InstallFolderTest, UpdatesAsFromAPlainFolder) {
  const PathCase& c = GetParam();
  const RunMode& m = *c.run_mode;
  RunFolder run;
  const fs::path install = InstallFolder(run.path(), c.kind);
  fs::create_directories(install);
  struct KeepOnFailure {
    RunFolder& folder;
    ~KeepOnFailure() {
      if (::testing::Test::HasFailure()) folder.Keep();
    }
  } keep_on_failure{run};

  Scenario s;
  s.name = CaseName({c, 0});
  s.files = {{"DefaultCIS.ini", DefaultCisIni(m.mode)},
             {"identity.ini",
              "[CIS_Setting]\nUSB_VID=0x1111\nUSB_PID=0x2222\nManufactureStr=Named Maker\n"
              "ProductStr=Named Disk\nInquiry_VID=ACME\nInquiry_PID=default\n"},
             {"KALMORECIS.ini",
              "[CIS_Setting]\nUSB_VID=3333\nUSB_PID=x4444\nUSB_SerialNumber=KAL-1\n"
              "ManufactureStr=Kalmore Customer\nProductStr=Secure Drive\n"},
             {m.image_name, kImage}};
  s.args = m.args;
  s.env = {{"FWSIM_DEVICES", ProgramDevicePath()}};

  // The device: an old image, a CIS block of zeros (rebuilt), device.ini in UTF-16 with
  // CR LF or in UTF-8 with CR alone.
  const fs::path device = install / "devices" / "dev0";
  const std::string ini = "[Device]\nFwVersion=0x23,0x01,0x00,0x07\n";
  Write(device / "device.ini",
        c.kind == FolderKind::kLong ? Utf16Le(WithLineEnds(ini, "\r\n")) : WithLineEnds(ini, "\r"));
  Write(device / "flash.bin", FlashAfterUpdate(MakeImage(0x2000, 9)));
  Write(device / "cis.bin", std::string(512, '\0'));

  const Outcome o = RunScenario(s, install, std::chrono::seconds(120));
  ASSERT_FALSE(o.timed_out);
  EXPECT_EQ(o.out,
            ExpandPlaceholders(std::string(kBanner) + DeviceLine("1234/5678", " 23.1.0.7\n") +
                                   kWarningBox + kSuccessOut,
                               install))
      << "standard error:\n"
      << o.err;
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.traces, UpdateTraces(kImage, 0x00, false));
  // The device's path in the call log is the folder's own name, in UTF-8.
  EXPECT_EQ(o.calls, ReplaceAll(ExpectedCalls().Query().WholeUpdate().Text(), "path=devices/dev0",
                                "path=" + ExpandPlaceholders(ProgramDevicePath(), install)));
  EXPECT_TRUE(Read(device / "flash.bin") == FlashAfterUpdate(kImage));
  ExpectRebuiltCis(Read(device / "cis.bin"), m.identity, kImageAreaCrc, o);
}

std::vector<PathCase> AllCases() {
  std::vector<PathCase> cases;
  for (FolderKind kind : {FolderKind::kLong, FolderKind::kNonAnsi}) {
    for (const RunMode& m : kRunModes) cases.push_back({kind, &m});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Paths, InstallFolderTest, ::testing::ValuesIn(AllCases()), CaseName);

// One device folder listed twice in two spellings (a trailing separator; under Wine also
// another case and '/' for '\') is one device: the second is refused and the first updated.
TEST(DeviceFolderPaths, OneFolderSpelledTwoWaysIsOneDevice) {
  RunFolder run;
  const fs::path install = run.path();
  Scenario s;
  s.files = {{"DefaultCIS.ini", DefaultCisIni(0)}, {"QB342.bin", kImage}};
  s.args = {"0x1234", "0x5678", "SN0001", "Disk", "Maker"};
  const std::string second =
      OnWine() ? ReplaceAll(ReplaceAll(ProgramDevicePath(), "\\devices\\", "/DEVICES/"), "dev0",
                            "DEV0\\")
               : ProgramDevicePath() + "/";
  s.env = {{"FWSIM_DEVICES", ProgramDevicePath() + (OnWine() ? ";" : ":") + second}};
  const fs::path device = install / "devices" / "dev0";
  Write(device / "device.ini", "[Device]\nFwVersion=0x23,0x01,0x00,0x07\n");
  Write(device / "cis.bin", SoundCis());

  const Outcome o = RunScenario(s, install, std::chrono::seconds(120));
  ASSERT_FALSE(o.timed_out);
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_NE(o.err.find("fwsim: " + ExpandPlaceholders(second, install) + ": listed twice"),
            std::string::npos)
      << o.err;
  EXPECT_TRUE(Read(device / "flash.bin") == FlashAfterUpdate(kImage));
  if (::testing::Test::HasFailure()) run.Keep();
}

// A settings file that is there but cannot be read is never taken for one without keys:
// the run ends with a line naming it and why, and the device is not opened.
TEST(SettingsPaths, ASettingsFileThatCannotBeReadEndsTheRunBeforeTheDevice) {
  const std::string separator = OnWine() ? "\\" : "/";
  struct Case {
    const char* name;
    std::string folder;  // made a folder instead of a file
    std::string out;
  };
  const Case cases[] = {
      {"DefaultCIS.ini", "DefaultCIS.ini",
       "Cannot read <dir>" + separator +
           "DefaultCIS.ini: it is a folder\nCan Not Read DefaultCIS.ini\n"},
      {"identity file", "identity.ini",
       "Cannot read <dir>" + separator + "identity.ini: it is a folder\n<key prompt>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunFolder run;
    Scenario s;
    s.files = {{"DefaultCIS.ini", DefaultCisIni(3)}, {"fw.bin", kImage}};
    s.files.erase(c.folder);
    s.args = {"identity.ini", "fw.bin"};
    DeviceFolder d;
    d.ini = "[Device]\n";
    s.devices = {d};
    fs::create_directories(run.path() / c.folder);
    const Outcome o = RunScenario(s, run.path(), std::chrono::seconds(120));
    ASSERT_FALSE(o.timed_out);
    EXPECT_EQ(o.out, ExpandPlaceholders(c.out, run.path())) << o.err;
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.calls, "QueryDevices -> 1\n");
    EXPECT_FALSE(o.devices[0].flash.has_value());
    if (::testing::Test::HasFailure()) run.Keep();
  }
}

// What a terminal showed, its escape sequences (colours, cursor moves) left out.
std::string WithoutEscapes(const std::string& shown) {
  std::string text;
  for (size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] == '\x1b' && i + 1 < shown.size() && shown[i + 1] == '[') {
      i += 2;
      while (i < shown.size() && !(shown[i] >= 0x40 && shown[i] <= 0x7E)) ++i;
    } else {
      text += shown[i];
    }
  }
  return text;
}

// The virtual device's own lines name a folder in any script on a console too: a Windows
// console gets them as wide text, not as UTF-8 bytes read in its code page ("PrÃ¼fplatz").
// Under Wine the console is drawn on a terminal; natively standard error is one.
TEST(SimulatorPaths, AFolderLineReadsRightOnAConsole) {
  Scenario s;
  s.name = "FolderLineOnAConsole";
  s.files = {{"DefaultCIS.ini", DefaultCisIni(1)}, {"KALMORECIS.ini", "[CIS_Setting]\n"}};
  s.env = {{"FWSIM_DEVICES",
            "<dir>/Pr\xC3\xBC"
            "fplatz 2"}};
  if (OnWine()) {
    s.whole_terminal = true;
    s.args = {"--no-pause"};  // standard input is the console
  } else {
    s.error_terminal = true;
  }
  RunFolder folder;
  const Outcome o = RunScenario(s, folder.path(), std::chrono::seconds(120));
  ASSERT_FALSE(o.timed_out);
  const std::string shown = WithoutEscapes(o.err);
  EXPECT_NE(shown.find("fwsim: "), std::string::npos) << shown;
  EXPECT_NE(shown.find("Pr\xC3\xBC"
                       "fplatz"),
            std::string::npos)
      << shown;
  EXPECT_EQ(shown.find("Pr\xC3\x83"), std::string::npos) << shown;
  if (::testing::Test::HasFailure()) folder.Keep();
}

}  // namespace
}  // namespace fwu::e2e
