// A FIFO, with no process at its other end, in each place where a run takes a file: the
// image, the three settings files, the trace file, the call log and the device access
// module. No run waits for a process that never comes (each has a time limit): a file to
// read is one that cannot be read, with the console lines such a file gives; the trace
// file and the call log are skipped with one line on standard error; the module is
// refused with the component-unavailable line. Under Wine the FIFO is made on the host's
// side as well; Wine shows it to a Windows program as nothing at all (the files to read
// are then missing ones) or as a pipe. Windows device names (NUL, CON) in the places of
// the files to read are the Windows build's own case of "no regular file".
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/runner.h"
#include "e2e/scenario.h"
#include "e2e/update_support.h"

namespace fwu::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kImage = MakeImage(0x3000, 5);
const std::string kOldFlash = FlashAfterUpdate(MakeImage(0x2000, 9));

// Long enough for a Wine start on a slow machine, far shorter than for ever.
std::chrono::seconds RunLimit() {
  return std::chrono::seconds(OnWine() ? 90 : 30);
}

std::string Separator() {
  return OnWine() ? "\\" : "/";
}

// An update in run mode `mode` of kImage on a device with an older image: mode 0 with the
// five arguments, mode 1 with KALMORECIS.ini, mode 3 with identity.ini and fw.bin.
Scenario Update(int mode) {
  Scenario s = FaultedUpdate(kImage, 0);
  s.files["DefaultCIS.ini"] = DefaultCisIni(mode);
  if (mode == 1) {
    s.args = {};
    s.files["KALMORECIS.ini"] =
        "[CIS_Setting]\nUSB_VID=0x3333\nUSB_PID=0x4444\nUSB_SerialNumber=KAL-1\n"
        "ManufactureStr=Kalmore Customer\nProductStr=Secure Drive\n";
  } else if (mode == 3) {
    s.args = {"identity.ini", "fw.bin"};
    s.files.erase("QB342.bin");
    s.files["fw.bin"] = kImage;
    s.files["identity.ini"] =
        "[CIS_Setting]\nUSB_VID=0x1111\nUSB_PID=0x2222\nManufactureStr=Named Maker\n"
        "ProductStr=Named Disk\n";
  }
  return s;
}

struct FifoCase {
  const char* name;
  int mode;
  // The FIFO's name in the run's folder; "<module>" for the device access module's.
  std::string fifo;
  // A text standard output holds, natively and under Wine (placeholders allowed).
  std::string out_holds;
  std::string out_holds_wine;
  // A line standard error holds, natively and under Wine; empty: none is looked for.
  std::string err_line;
  std::string err_line_wine;
  // True: the update goes through; false: it fails with the device untouched.
  bool succeeds;
};

std::vector<FifoCase> FifoCases() {
  const std::string prompt = "<key prompt>";
  return {
      {"DefaultCisIni", 0, "DefaultCIS.ini",
       "Cannot read <dir><sep>"
       "DefaultCIS.ini: it is not a regular file\n"
       "Can Not Read DefaultCIS.ini\n",
       "DefaultCIS is not Exists\nCan Not Read DefaultCIS.ini\n", "", "", false},
      {"KalmoreCisIni", 1, "KALMORECIS.ini",
       "Cannot read <dir><sep>KALMORECIS.ini: it is not a regular file\n" + prompt,
       "Kalmore CIS is not Exists\n" + prompt, "", "", false},
      {"IdentityFile", 3, "identity.ini",
       "Cannot read <dir><sep>identity.ini: it is not a regular file\n" + prompt,
       "Config File is not Exists.\n" + prompt, "", "", false},
      {"Image", 0, "QB342.bin", "Can't open firmware bin file !\n" + prompt, kNoImageOut, "", "",
       false},
      {"TraceFile", 0, "trace.txt", "", "",
       "fwupdater: trace file <dir><sep>trace.txt skipped: no process is reading it\n", "", true},
      {"CallLog", 0, "calls.txt", "", "",
       "fwsim: FWSIM_LOG: cannot open <dir><sep>calls.txt: no process is reading it\n", "", true},
      {"Module", 0, "<module>",
       "Device access component not available: cannot load <dir><sep>"
       "<module>: it is not a regular file\n",
       "Device access component not available: cannot load <dir><sep>"
       "<module>: it is not a regular file\n",
       "", "", false},
  };
}

void PrintTo(const FifoCase& c, std::ostream* out) {
  *out << c.name;
}

class FifoTest : public ::testing::TestWithParam<FifoCase> {};

TEST_P(FifoTest, NoRunWaitsOnAFifoWithoutAProcessAtItsOtherEnd) {
  const FifoCase& c = GetParam();
  const std::string module = OnWine() ? "fwsim.dll" : "libfwsim.so";
  auto expand = [&](const std::string& text, const fs::path& dir) {
    std::string out = text;
    for (size_t at = out.find("<module>"); at != std::string::npos; at = out.find("<module>")) {
      out.replace(at, 8, module);
    }
    for (size_t at = out.find("<sep>"); at != std::string::npos; at = out.find("<sep>")) {
      out.replace(at, 5, Separator());
    }
    return ExpandPlaceholders(out, dir);
  };
  RunFolder run;
  Scenario s = Update(c.mode);
  const std::string fifo = c.fifo == "<module>" ? module : c.fifo;
  s.files.erase(fifo);
  if (c.fifo == "<module>") s.component = Component::kMissing;
  ASSERT_EQ(::mkfifo((run.path() / fifo).c_str(), 0600), 0);

  const Outcome o = RunScenario(s, run.path(), RunLimit());
  struct KeepOnFailure {
    RunFolder& folder;
    ~KeepOnFailure() {
      if (::testing::Test::HasFailure()) folder.Keep();
    }
  } keep_on_failure{run};
  ASSERT_FALSE(o.timed_out) << "waited on the FIFO; output so far:\n" << o.out;

  EXPECT_EQ(o.status, c.succeeds ? 0 : 1) << o.out << o.err;
  if (c.succeeds) {
    bool succeeded = false;
    EXPECT_EQ(
        VerdictProblems(o, kImage, ExpandPlaceholders("<key prompt>", run.path()), &succeeded), "")
        << o.out << o.err;
    EXPECT_TRUE(succeeded) << o.out << o.err;
  }
  const std::string out_holds = expand(OnWine() ? c.out_holds_wine : c.out_holds, run.path());
  EXPECT_NE(o.out.find(out_holds), std::string::npos) << "output:\n"
                                                      << o.out << "\nexpected to hold:\n"
                                                      << out_holds;
  const std::string err_line = expand(OnWine() ? c.err_line_wine : c.err_line, run.path());
  if (!err_line.empty()) {
    EXPECT_NE(o.err.find(err_line), std::string::npos) << "standard error:\n" << o.err;
  }
  if (!c.succeeds) {
    EXPECT_TRUE(o.devices[0].flash == kOldFlash) << "the flash was changed";
    EXPECT_TRUE(o.devices[0].cis == s.devices[0].cis) << "the CIS block was changed";
  }
  // The image is opened with the device already prepared, which is released again.
  if (c.fifo == "QB342.bin") {
    EXPECT_EQ(o.calls, "QueryDevices -> 1\n" + NoImageCalls());
  }
}

INSTANTIATE_TEST_SUITE_P(Fifos, FifoTest, ::testing::ValuesIn(FifoCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Windows device names where the image or a settings file belongs: what is there is no
// file on a disk, so it reads as a file that is missing or cannot be read, and the update
// fails with the device untouched.
TEST(WindowsDeviceNames, ADeviceNameIsNeverReadAsAFile) {
  if (!OnWine()) GTEST_SKIP() << "device names are a Windows matter";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> lines;  // one of them ends standard output's text before the prompt
  };
  const Case cases[] = {
      {{"identity.ini", "NUL"}, {"Can't open firmware bin file !\n", "FW File is Not Found !\n"}},
      {{"identity.ini", "CON"}, {"Can't open firmware bin file !\n", "FW File is Not Found !\n"}},
      {{"NUL", "fw.bin"}, {"Config File is not Exists.\n", "Cannot read <dir>\\NUL: "}},
      {{"CON", "fw.bin"}, {"Config File is not Exists.\n", "Cannot read <dir>\\CON: "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    RunFolder run;
    Scenario s = Update(3);
    s.args = c.args;
    const Outcome o = RunScenario(s, run.path(), RunLimit());
    ASSERT_FALSE(o.timed_out) << "no end within the time limit; output so far:\n" << o.out;
    bool succeeded = true;
    EXPECT_EQ(
        VerdictProblems(o, kImage, ExpandPlaceholders("<key prompt>", run.path()), &succeeded), "");
    EXPECT_FALSE(succeeded);
    bool found = false;
    for (const std::string& line : c.lines) {
      found = found || o.out.find(ExpandPlaceholders(line, run.path())) != std::string::npos;
    }
    EXPECT_TRUE(found) << o.out;
    EXPECT_TRUE(o.devices[0].flash == kOldFlash) << "the flash was changed";
    if (::testing::Test::HasFailure()) run.Keep();
  }
}

}  // namespace
}  // namespace fwu::e2e
