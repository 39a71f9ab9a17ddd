// Several devices in one run: one chosen among three, all in turn, all at once, a fault on
// one of them, a serial number that several devices cannot share, and the station of a
// production line fed one device after another.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "e2e/runner.h"
#include "e2e/scenario.h"
#include "e2e/update_support.h"
#include "tools/whole_file.h"

namespace fwu::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kImage = MakeImage(0x3000, 1);
const uint32_t kImageAreaCrc = ImageCrc(ProgrammedArea(kImage), kProgrammedArea);

// Three (or `count`) blank devices with an old image, mode 0 without a serial number: each
// rebuilt block takes a clock stamp.
Scenario BlankDevices(std::string name, size_t count, std::vector<std::string> options) {
  Scenario s;
  s.name = std::move(name);
  s.files = {{"DefaultCIS.ini", DefaultCisIni(0)}, {"QB342.bin", kImage}};
  s.args = std::move(options);
  for (const char* arg : {"1234", "xabcd", "", "Flash Disk", "Maker Inc"}) s.args.push_back(arg);
  for (size_t i = 0; i < count; ++i) {
    DeviceFolder d = BlankDeviceFolder(i);
    d.flash_after = FlashAfterUpdate(kImage);
    d.cis_after_by_check = true;
    s.devices.push_back(d);
  }
  s.by_check = true;
  s.status = 0;
  return s;
}

// Every device of `o` whose number is in `updated` holds a valid block completed for the
// image, and their serial numbers are all different.
void ExpectUpdatedWithOwnSerials(const Outcome& o, const std::set<size_t>& updated) {
  std::set<std::string> serials;
  for (size_t i : updated) {
    SCOPED_TRACE("device " + std::to_string(i + 1));
    EXPECT_EQ(CompletedCisProblems(o.devices[i].cis, kImageAreaCrc), "");
    if (o.devices[i].cis) serials.insert(SerialOf(*o.devices[i].cis));
  }
  EXPECT_EQ(serials.size(), updated.size()) << "serial numbers repeat";
}

// Standard error with its line ends as LF (the Windows build writes CR LF).
std::string ErrorText(const Outcome& o) {
  std::string text;
  for (const std::string& line : Lines(o.err)) text += line + "\n";
  return text;
}

}  // namespace

std::vector<Scenario> SeveralDeviceScenarios() {
  std::vector<Scenario> v;
  {
    // A ports file names one of two devices: that one is served and recorded by its label,
    // the other named once and left alone.
    Scenario s = BlankDevices(
        "Ports_OneOfTwo", 2,
        {"--station", "--count", "1", "--ports", "ports.ini", "--log", "production.jsonl"});
    s.files["ports.ini"] = "[Ports]\n; the fixture's one port\nP7=devices/dev0\n";
    s.devices[1].flash_after.reset();
    s.devices[1].cis_after_by_check = false;
    s.check = [](const Outcome& o) {
      EXPECT_EQ(o.calls.find("path=devices/dev1"), std::string::npos) << o.calls;
      const std::vector<std::string> records = Lines(o.production_log);
      ASSERT_EQ(records.size(), 1u) << o.production_log;
      EXPECT_EQ(nlohmann::json::parse(records[0])["port"], "P7");
      EXPECT_NE(ErrorText(o).find("fwupdater: [P7] PASS "), std::string::npos) << o.err;
      EXPECT_NE(ErrorText(o).find("fwupdater: devices/dev1 is on no port of ports.ini: it is "
                                  "left alone\n"),
                std::string::npos)
          << o.err;
    };
    v.push_back(s);
  }
  {
    // A ports file that names a port twice is refused before any device is touched.
    Scenario s = BlankDevices("Ports_LabelTwiceRefused", 1,
                              {"--station", "--ports", "ports.ini", "--log", "production.jsonl"});
    s.files["ports.ini"] = "[Ports]\nP1=devices/dev0\nP1=devices/dev1\n";
    s.status = 2;
    s.out = "";
    s.devices[0].flash_after.reset();
    s.devices[0].cis_after_by_check = false;
    s.check = [](const Outcome& o) {
      EXPECT_EQ(o.calls.find("OpenDevice"), std::string::npos) << o.calls;
      EXPECT_EQ(o.production_log, "");
      EXPECT_NE(ErrorText(o).find("fwupdater: ports.ini line 3: the label P1 is given twice "
                                  "(line 2); no device was touched\n"),
                std::string::npos)
          << o.err;
    };
    v.push_back(s);
  }
  {
    // --list: a line per attached device on standard output, how a technician learns a
    // port's path; one look at the list, no device opened, no settings read.
    Scenario s = BlankDevices("List_TwoDevices", 2, {});
    s.args = {"--list"};
    s.files.clear();
    for (DeviceFolder& d : s.devices) {
      d.flash_after.reset();
      d.cis_after_by_check = false;
    }
    s.out =
        "1 devices/dev0 1000:5678 chip 0x30 fw 23.1.0.7 free\n"
        "2 devices/dev1 1001:5678 chip 0x30 fw 23.1.0.7 free\n";
    s.calls = "QueryDevices -> 1\n";
    v.push_back(s);
  }
  {
    // The second of three: the others' files stay byte for byte as they were.
    Scenario s = BlankDevices("Several_DeviceTwoOfThree", 3, {"--device", "2", "--no-pause"});
    s.args[s.args.size() - 3] = "SN-0002";  // one device may have a configured serial
    s.devices[0].flash_after.reset();
    s.devices[2].flash_after.reset();
    s.devices[0].cis_after_by_check = false;
    s.devices[2].cis_after_by_check = false;
    s.check = [](const Outcome& o) {
      EXPECT_NE(o.out.find("(2)Depth = 0, V/PID= 1001/5678"), std::string::npos) << o.out;
      EXPECT_NE(o.out.find("Device(2):\n"), std::string::npos);
      EXPECT_EQ(o.calls.find("devices/dev0"), std::string::npos);
      EXPECT_EQ(o.calls.find("devices/dev2"), std::string::npos);
      ASSERT_TRUE(o.devices[1].cis);
      EXPECT_EQ(SerialOf(*o.devices[1].cis), "SN-0002");
    };
    v.push_back(s);
  }
  {
    // All in turn: each its report, verdict and summary, serial numbers in increasing order.
    Scenario s = BlankDevices("Several_AllThreeInTurn", 3, {"--all", "--no-pause"});
    s.check = [](const Outcome& o) {
      ExpectUpdatedWithOwnSerials(o, {0, 1, 2});
      size_t at = o.out.find("3 devices found:\n(1)Depth = 0, V/PID= 1000/5678");
      EXPECT_NE(at, std::string::npos) << o.out;
      for (const char* verdict : {"Device(1):\n", "Device(2):\n", "Device(3):\n"}) {
        at = o.out.find(verdict, at);
        EXPECT_NE(at, std::string::npos) << verdict << " in order";
      }
      std::vector<std::string> serials;
      for (const DeviceFiles& d : o.devices) serials.push_back(d.cis ? SerialOf(*d.cis) : "");
      EXPECT_LT(serials[0], serials[1]);
      EXPECT_LT(serials[1], serials[2]);
      const std::vector<std::string> err = Lines(o.err);
      ASSERT_FALSE(err.empty());
      EXPECT_EQ(err.back(), "fwupdater: 3 of 3 devices updated");
    };
    v.push_back(s);
  }
  {
    // A fault on the second device (its first blank-check read: the component counts the
    // first device's 120 transfers too) stops only that device.
    Scenario s = BlankDevices("Several_AllWithAFaultOnTheSecond", 3, {"--all", "--no-pause"});
    *s.devices[1].ini += "[Faults]\nFail=TransferFlash#121\n";
    s.devices[1].flash_after = std::string(kFlashSize, '\xFF');
    s.devices[1].cis_after_by_check = false;
    s.status = 1;
    s.check = [](const Outcome& o) {
      ExpectUpdatedWithOwnSerials(o, {0, 2});
      const std::vector<std::string> err = Lines(o.err);
      ASSERT_FALSE(err.empty());
      EXPECT_EQ(err.back(),
                "fwupdater: 2 of 3 devices updated; device 2 failed: update failed at the blank "
                "check after erasing: the flash is erased and holds no firmware; run the update "
                "again");
      // Each device's block closes with its verdict line, as a station's board shows it.
      EXPECT_NE(ErrorText(o).find("fwupdater: [2] FAIL blank_check\n"), std::string::npos) << o.err;
      for (size_t k : {0, 2}) {
        ASSERT_TRUE(o.devices[k].cis);
        const std::string pass =
            "fwupdater: [" + std::to_string(k + 1) + "] PASS " + SerialOf(*o.devices[k].cis) + " ";
        EXPECT_NE(o.err.find(pass), std::string::npos) << pass << " in:\n" << o.err;
      }
    };
    v.push_back(s);
  }
  {
    // A configured serial number would go to every device: refused, nothing opened.
    Scenario s = BlankDevices("Several_ConfiguredSerialRefused", 2, {"--all"});
    s.args[s.args.size() - 3] = "SN-0001";
    s.status = 2;
    for (DeviceFolder& d : s.devices) {
      d.flash_after.reset();
      d.cis_after_by_check = false;
    }
    s.check = [](const Outcome& o) {
      EXPECT_EQ(o.calls, "QueryDevices -> 1\n");
      EXPECT_EQ(o.out.find("Press any key"), std::string::npos);
      EXPECT_EQ(Lines(o.err),
                std::vector<std::string>{
                    "fwupdater: the serial number on the command line (SN-0001) would give every "
                    "device the same serial number; leave it empty with --all or --station"});
    };
    v.push_back(s);
  }
  {
    // All at once: each device its own block of text and its own record.
    Scenario s = BlankDevices("Several_FourAtOnce", 4,
                              {"--all", "--parallel", "--no-pause", "--log", "production.jsonl"});
    s.check = [](const Outcome& o) {
      ExpectUpdatedWithOwnSerials(o, {0, 1, 2, 3});
      // Each device's text is one block: its report line is followed by its own verdict.
      for (int n = 1; n <= 4; ++n) {
        const size_t line = o.out.find("(" + std::to_string(n) + ")Depth = 0");
        ASSERT_NE(line, std::string::npos) << o.out;
        const size_t verdict = o.out.find("Device(", line);
        ASSERT_NE(verdict, std::string::npos);
        EXPECT_EQ(o.out.substr(verdict, 10), "Device(" + std::to_string(n) + "):");
      }
      const std::vector<std::string> records = Lines(o.production_log);
      ASSERT_EQ(records.size(), 4u);
      std::set<int> numbers;
      for (const std::string& line : records) {
        const nlohmann::json r = nlohmann::json::parse(line);
        const int n = r["device"].get<int>();
        numbers.insert(n);
        EXPECT_EQ(r["result"], "success");
        ASSERT_TRUE(o.devices[n - 1].cis);
        EXPECT_EQ(r["serial"], SerialOf(*o.devices[n - 1].cis));
        EXPECT_EQ(r["uuid"], UuidOf(*o.devices[n - 1].cis));
      }
      EXPECT_EQ(numbers, (std::set<int>{1, 2, 3, 4}));
    };
    v.push_back(s);
  }
  // A station or --all with an image that cannot serve any unit: one line, exit 1, before
  // any device is opened (at most the device list was asked for).
  struct BadImage {
    const char* name;
    std::map<std::string, std::string> files;  // beside DefaultCIS.ini
    const char* problem;
  };
  const BadImage bad_images[] = {
      {"Missing", {}, "was not found"},
      {"AFolder",
       {{"QB342.bin/inside.txt", "a folder where the image should be"}},
       "cannot be opened (it must be a regular file that can be read)"},
      {"TooShort", {{"QB342.bin", std::string(0x1000, '\0')}}, "is too short to be an image"},
      {"BadChecksum", {{"QB342.bin", MakeImage(0x3000, 1, /*seal=*/false)}}, "fails its checksum"},
  };
  for (const char* mode : {"Station", "All"}) {
    for (const BadImage& bad : bad_images) {
      Scenario s = BlankDevices(std::string("Preflight_") + mode + "_" + bad.name, 2,
                                {std::string("--") + (mode[0] == 'S' ? "station" : "all"),
                                 "--no-pause", "--log", "production.jsonl"});
      s.files = {{"DefaultCIS.ini", DefaultCisIni(0)}};
      s.files.insert(bad.files.begin(), bad.files.end());
      s.status = 1;
      for (DeviceFolder& d : s.devices) {
        d.flash_after.reset();
        d.cis_after_by_check = false;
      }
      const std::string problem = bad.problem;
      s.check = [problem](const Outcome& o) {
        EXPECT_TRUE(o.calls.empty() || o.calls == "QueryDevices -> 1\n") << o.calls;
        EXPECT_EQ(o.out, "");
        std::vector<std::string> own;
        for (const std::string& line : Lines(o.err)) {
          if (line.rfind("fwupdater: ", 0) == 0) own.push_back(line);
        }
        ASSERT_EQ(own.size(), 1u) << o.err;
        EXPECT_EQ(own[0].rfind("fwupdater: the image ", 0), 0u) << own[0];
        EXPECT_NE(own[0].find("QB342.bin " + problem + "; no device was opened"), std::string::npos)
            << own[0];
      };
      v.push_back(s);
    }
  }
  {
    // An image for another chip family is no pre-flight matter: whether it fits is the
    // chip's to say, so the station opens the device and fails it at the chip check.
    Scenario s = BlankDevices("Preflight_Station_WrongFamilyFailsAtTheDevice", 1,
                              {"--station", "--count", "1", "--log", "production.jsonl"});
    s.files["QB342.bin"] = MakeImage(0x3000, 1, true, /*fw_ver0=*/0x24);
    s.status = 1;
    s.devices[0].flash_after.reset();
    s.devices[0].cis_after_by_check = false;
    s.check = [](const Outcome& o) {
      EXPECT_NE(o.calls.find("OpenDevice path=devices/dev0 "), std::string::npos) << o.calls;
      EXPECT_NE(ErrorText(o).find("fwupdater: [1] FAIL chip_check\n"), std::string::npos) << o.err;
      const std::vector<std::string> records = Lines(o.production_log);
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(nlohmann::json::parse(records[0])["stage"], "chip_check");
    };
    v.push_back(s);
  }
  {
    // Standard error a file: one plain line per change of the slot, in order, no colour, no
    // line rewritten in place, then the tally.
    Scenario s = BlankDevices("Station_PlainLinesWhenStandardErrorIsAFile", 1,
                              {"--station", "--count", "1", "--station-name", "line-1"});
    s.error_file = true;
    s.check = [](const Outcome& o) {
      EXPECT_EQ(o.err.find('\x1b'), std::string::npos) << o.err;
      EXPECT_EQ(ErrorText(o).find('\r'), std::string::npos) << "a line rewritten in place";
      ASSERT_TRUE(o.devices[0].cis);
      std::vector<std::string> slot;
      std::string last;
      for (const std::string& line : Lines(o.err)) {
        if (line.rfind("fwupdater: [1] ", 0) == 0) slot.push_back(line.substr(15));
        if (line.rfind("fwupdater: ", 0) == 0) last = line;
      }
      EXPECT_EQ(slot, (std::vector<std::string>{
                          "updating starting", "updating opening", "updating checking",
                          "updating reading-cis", "updating erasing", "updating blank-checking",
                          "updating programming", "updating verifying", "updating writing-cis",
                          "PASS " + SerialOf(*o.devices[0].cis)}))
          << o.err;
      EXPECT_EQ(last, "fwupdater: station line-1: 1 passed, 0 failed");
    };
    v.push_back(s);
  }
  return v;
}

namespace {

void SetPresent(const fs::path& device, bool present) {
  std::string ini = fwu::tool::ReadWholeFile(device / "device.ini").contents.value_or("");
  const size_t at = ini.find("Present=");
  if (at != std::string::npos) ini.erase(at, ini.find('\n', at) + 1 - at);
  ini.insert(ini.find('\n') + 1, present ? "Present=1\n" : "Present=0\n");
  const fs::path temporary = device / "device.ini.new";
  std::ofstream(temporary, std::ios::binary) << ini;
  fs::rename(temporary, device / "device.ini");
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string FileText(const fs::path& file) {
  return fwu::tool::ReadWholeFile(file).contents.value_or("");
}

// How often `what` is in the call log of the run in `dir` so far.
size_t CallCount(const fs::path& dir, const std::string& what) {
  return Count(FileText(dir / "calls.txt"), what);
}

// Waits until `ready` holds; false when `stop` was set first (the run has ended).
bool WaitUntil(const std::atomic<bool>& stop, const std::function<bool()>& ready) {
  while (!stop) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Runs `s` in `dir` while `drive` (the operator at the line) attaches and removes devices;
// `drive` is to return soon once its argument is set, which happens when the run has ended.
Outcome RunWithOperator(const Scenario& s, const fs::path& dir,
                        const std::function<void(const std::atomic<bool>&)>& drive) {
  std::atomic<bool> ended{false};
  std::thread operator_at_the_line([&] { drive(ended); });
  const Outcome o = RunScenario(s, dir, std::chrono::seconds(60));
  ended = true;
  operator_at_the_line.join();
  return o;
}

// The records of a production log, parsed.
std::vector<nlohmann::json> Records(const Outcome& o) {
  std::vector<nlohmann::json> records;
  for (const std::string& line : Lines(o.production_log)) {
    records.push_back(nlohmann::json::parse(line));
  }
  return records;
}

// The last line that the program itself wrote on standard error.
std::string LastOwnLine(const std::string& err) {
  std::string last;
  for (const std::string& line : Lines(err)) {
    if (line.rfind("fwupdater: ", 0) == 0) last = line;
  }
  return last;
}

// The station: three devices attached and removed in turn by the test, --count 3 ends it.
TEST(Station, ThreeDevicesInTurnThenTheCountEndsIt) {
  Scenario s =
      BlankDevices("Station", 3, {"--station", "--count", "3", "--station-name", "line-1"});
  for (DeviceFolder& d : s.devices) *d.ini += "Present=0\n";
  RunFolder folder;
  const fs::path dir = folder.path();
  std::atomic<bool> done{false};
  std::thread operator_at_the_line([&] {
    // Attach device k once the station has finished with device k - 1, remove it after.
    for (int k = 0; k < 3 && !done; ++k) {
      const fs::path device = dir / ("devices/dev" + std::to_string(k));
      while (!done && !fs::exists(device / "device.ini")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      // The first device comes once the station has asked for one and found none.
      while (!done && k == 0 &&
             Count(fwu::tool::ReadWholeFile(dir / "calls.txt").contents.value_or(""),
                   "QueryDevices ") < 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      SetPresent(device, true);
      while (!done && Count(fwu::tool::ReadWholeFile(dir / "calls.txt").contents.value_or(""),
                            "CloseDevice ") < static_cast<size_t>(k + 1)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      SetPresent(device, false);
    }
  });
  const Outcome o = RunScenario(s, dir, std::chrono::seconds(120));
  done = true;
  operator_at_the_line.join();
  ASSERT_FALSE(o.timed_out) << o.out << o.err;
  EXPECT_EQ(o.status, 0) << o.err;
  ExpectUpdatedWithOwnSerials(o, {0, 1, 2});
  EXPECT_EQ(Count(o.out, "Update Success, Please Remove The Device!\n"), 3u) << o.out;
  EXPECT_EQ(o.out.find("Press any key"), std::string::npos);
  // Standard error is no terminal: one line per change of a slot, then the tally.
  EXPECT_EQ(Count(o.err, "] PASS "), 3u) << o.err;
  const std::vector<std::string> err = Lines(o.err);
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.back(), "fwupdater: station line-1: 3 passed, 0 failed");
}

// Four ports of a hub, units plugged in 100 ms apart: each is updated once, while the
// others are, and gets a serial number of its own.
TEST(Station, FourPortsAttachedOneAfterAnotherAreServedAtOnce) {
  Scenario s = BlankDevices(
      "Station", 4,
      {"--station", "--count", "4", "--station-name", "line-1", "--log", "production.jsonl"});
  // Each update lasts well over the 300 ms of arrivals.
  for (DeviceFolder& d : s.devices) *d.ini += "Present=0\nCallLatencyUs=1000\nEraseMs=500\n";
  RunFolder folder;
  const fs::path dir = folder.path();
  const Outcome o = RunWithOperator(s, dir, [&](const std::atomic<bool>& ended) {
    // Once the station watches the list (its first look found nothing).
    if (!WaitUntil(ended, [&] { return CallCount(dir, "QueryDevices ") >= 2; })) return;
    for (int k = 0; k < 4 && !ended; ++k) {
      SetPresent(dir / ("devices/dev" + std::to_string(k)), true);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  ASSERT_FALSE(o.timed_out) << o.err;
  EXPECT_EQ(o.status, 0) << o.err;
  ExpectUpdatedWithOwnSerials(o, {0, 1, 2, 3});
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(Count(o.calls, "OpenDevice path=devices/dev" + std::to_string(k) + " "), 1u)
        << "device " << k + 1;
  }
  // The last unit was opened before the first one was done.
  EXPECT_LT(o.calls.rfind("OpenDevice "), o.calls.find("CloseDevice "));
  std::set<std::string> paths;
  for (const nlohmann::json& r : Records(o)) {
    EXPECT_EQ(r["result"], "success");
    paths.insert(r["device_path"].get<std::string>());
  }
  EXPECT_EQ(paths, (std::set<std::string>{"devices/dev0", "devices/dev1", "devices/dev2",
                                          "devices/dev3"}));
  EXPECT_EQ(Count(o.err, "] PASS "), 4u) << o.err;
  EXPECT_EQ(LastOwnLine(o.err), "fwupdater: station line-1: 4 passed, 0 failed");
}

// A unit left in its port after its verdict is not updated again however often the station
// looks; pulled and plugged in again, it is.
TEST(Station, ADeviceLeftAttachedIsLeftAloneOneAttachedAgainIsUpdatedAgain) {
  Scenario s = BlankDevices(
      "Station", 1,
      {"--station", "--count", "2", "--station-name", "line-1", "--log", "production.jsonl"});
  RunFolder folder;
  const fs::path dir = folder.path();
  const fs::path device = dir / "devices/dev0";
  size_t opened_while_attached = 0;
  const Outcome o = RunWithOperator(s, dir, [&](const std::atomic<bool>& ended) {
    if (!WaitUntil(ended, [&] { return CallCount(dir, "CloseDevice ") >= 1; })) return;
    // Five more looks at the list with the unit still there.
    const size_t looks = CallCount(dir, "QueryDevices ");
    if (!WaitUntil(ended, [&] { return CallCount(dir, "QueryDevices ") >= looks + 5; })) return;
    opened_while_attached = CallCount(dir, "OpenDevice ");
    SetPresent(device, false);
    // Seen gone, then back.
    const size_t gone = CallCount(dir, "QueryDevices ");
    if (!WaitUntil(ended, [&] { return CallCount(dir, "QueryDevices ") >= gone + 3; })) return;
    SetPresent(device, true);
  });
  ASSERT_FALSE(o.timed_out) << o.err;
  EXPECT_EQ(opened_while_attached, 1u) << "updated again while it stayed attached";
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(Count(o.calls, "OpenDevice path=devices/dev0 "), 2u);
  const std::vector<nlohmann::json> records = Records(o);
  ASSERT_EQ(records.size(), 2u);
  for (const nlohmann::json& r : records) {
    EXPECT_EQ(r["result"], "success");
    EXPECT_EQ(r["device_path"], "devices/dev0");
  }
  // The second time its block, rebuilt the first time, is kept.
  EXPECT_EQ(records[0]["cis"], "rebuilt");
  EXPECT_EQ(records[1]["cis"], "kept");
  EXPECT_EQ(records[1]["serial"], records[0]["serial"]);
  EXPECT_EQ(LastOwnLine(o.err), "fwupdater: station line-1: 2 passed, 0 failed");
}

// A unit pulled out during its update is a true failure, and a quick one: the update ends
// where it was as soon as the device stops answering, its FAIL line says that it was
// removed, its record why, and the slot is free. Its calls take 3 ms each, as a slow
// device's do; pulled during the erase, the ready wait no longer spends its whole budget.
TEST(Station, ADeviceRemovedDuringItsUpdateFailsAtOnce) {
  struct Case {
    const char* stage;
    const char* traced;  // the trace after which the unit is pulled
  } cases[] = {{"program", "Write_FW"}, {"erase", "CALL RAW SPI Chip Erase"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stage);
    Scenario s = BlankDevices(
        "Station", 1,
        {"--station", "--count", "1", "--station-name", "line-1", "--log", "production.jsonl"});
    *s.devices[0].ini += "CallLatencyUs=3000\nEraseMs=4000\n";
    RunFolder folder;
    const fs::path dir = folder.path();
    std::chrono::steady_clock::time_point pulled;
    const Outcome o = RunWithOperator(s, dir, [&](const std::atomic<bool>& ended) {
      if (WaitUntil(ended, [&] {
            return FileText(dir / "trace.txt").find(c.traced) != std::string::npos;
          })) {
        SetPresent(dir / "devices/dev0", false);
        pulled = std::chrono::steady_clock::now();
      }
    });
    const auto after_pull = std::chrono::steady_clock::now() - pulled;
    ASSERT_FALSE(o.timed_out) << o.err;
    EXPECT_EQ(o.status, 1);
    const std::vector<nlohmann::json> records = Records(o);
    ASSERT_EQ(records.size(), 1u) << o.production_log;
    EXPECT_EQ(records[0]["result"], "failure");
    EXPECT_EQ(records[0]["stage"], c.stage);
    EXPECT_EQ(records[0]["failure"],
              std::string("the device stopped answering during ") + c.stage + " (was it removed?)");
    EXPECT_EQ(records[0]["device_path"], "devices/dev0");
    EXPECT_NE(ErrorText(o).find(std::string("fwupdater: [1] FAIL ") + c.stage + " removed\n"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(o.out.find("Update Success"), std::string::npos) << o.out;
    EXPECT_EQ(LastOwnLine(o.err), "fwupdater: station line-1: 0 passed, 1 failed");
    // The verdict comes within about a second of the pull, not after the erase's 10 s;
    // the bound leaves room for a loaded machine and Wine's start and end.
    EXPECT_LT(after_pull, std::chrono::seconds(OnWine() ? 8 : 4));
  }
}

// Ctrl+C with a unit whose flash never gets ready: the station says what it waits for, and
// ends once the flash's ready wait has given up (10 s), not minutes later, with the unit's
// verdict and record.
TEST(Station, CtrlCWithAStuckUnitEndsWithinTheReadyWait) {
  Scenario s = BlankDevices("Station", 1,
                            {"--station", "--station-name", "line-1", "--log", "production.jsonl"});
  *s.devices[0].ini += "CallLatencyUs=3000\n[Faults]\nFlashNeverReady=1\n";
  s.signal = SIGINT;
  s.signal_when_traced = "CALL RAW SPI Write Status";
  RunFolder folder;
  const auto start = std::chrono::steady_clock::now();
  const Outcome o = RunScenario(s, folder.path(), std::chrono::seconds(OnWine() ? 120 : 60));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(o.timed_out) << o.err;
  EXPECT_NE(ErrorText(o).find("fwupdater: stopping: 1 update to finish\n"), std::string::npos)
      << o.err;
  EXPECT_NE(ErrorText(o).find("fwupdater: [1] FAIL erase\n"), std::string::npos) << o.err;
  const std::vector<nlohmann::json> records = Records(o);
  ASSERT_EQ(records.size(), 1u) << o.production_log;
  EXPECT_EQ(records[0]["stage"], "erase");
  EXPECT_LT(took, std::chrono::seconds(OnWine() ? 25 : 16));
}

// The verdict command of the examples (a label printer's stand-in) after each verdict: it
// prints the serial from the environment, its output on standard error; one that fails is a
// warning and the station's verdict stands.
TEST(Station, TheExampleVerdictCommandPrintsTheSerial) {
  const std::string script = OnWine() ? "print-label.bat" : "print-label.sh";
  const std::string command = OnWine() ? "cmd /c print-label.bat" : "sh print-label.sh";
  for (const bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "a command that fails" : "the example");
    const std::string fails = OnWine() ? "cmd /c exit 4" : "sh -c 'exit 4'";
    Scenario s = BlankDevices("Station", 1,
                              {"--station", "--count", "1", "--station-name", "line-1",
                               "--on-verdict", failing ? fails : command});
    s.files[script] = FileText(fs::path(FWU_EXAMPLES_DIR) / script);
    RunFolder folder;
    const Outcome o = RunScenario(s, folder.path(), std::chrono::seconds(OnWine() ? 120 : 60));
    ASSERT_FALSE(o.timed_out) << o.err;
    EXPECT_EQ(o.status, 0) << o.err;
    ASSERT_TRUE(o.devices[0].cis);
    const std::string serial = SerialOf(*o.devices[0].cis);
    if (failing) {
      EXPECT_NE(ErrorText(o).find("fwupdater: [1] verdict command exited with status 4\n"),
                std::string::npos)
          << o.err;
    } else {
      EXPECT_NE(ErrorText(o).find("label: devices/dev0 PASS serial " + serial + "\n"),
                std::string::npos)
          << o.err;
      EXPECT_EQ(ErrorText(o).find("verdict command"), std::string::npos) << o.err;
    }
    EXPECT_EQ(o.out.find("label:"), std::string::npos) << "nothing on standard output";
    EXPECT_EQ(LastOwnLine(o.err), "fwupdater: station line-1: 1 passed, 0 failed");
  }
}

// A unit that another updater is writing shows as busy: no failure, no record from this
// station, not counted; the next unit is.
TEST(Station, ADeviceHeldByAnotherUpdaterIsBusyNotFailed) {
  RunFolder shared;
  const fs::path held = shared.path() / "dev";
  const Scenario base = BlankDevices("Station", 1, {});
  fs::create_directories(held);
  // A long erase keeps the other updater holding the device while the station looks at it.
  std::ofstream(held / "device.ini", std::ios::binary) << *base.devices[0].ini << "EraseMs=5000\n";
  std::ofstream(held / "flash.bin", std::ios::binary) << *base.devices[0].flash;
  std::ofstream(held / "cis.bin", std::ios::binary) << *base.devices[0].cis;
  const std::string held_path = ExpandPlaceholders("<dir>/dev", shared.path());

  Scenario other = BlankDevices("Station", 0, {"--no-pause"});
  other.env["FWSIM_DEVICES"] = held_path;
  Scenario s = BlankDevices(
      "Station", 1,
      {"--station", "--count", "1", "--station-name", "line-1", "--log", "production.jsonl"});
  s.env["FWSIM_DEVICES"] = held_path + (OnWine() ? ";" : ":") + "devices/dev0";

  RunFolder other_folder, folder;
  Outcome other_outcome;
  std::atomic<bool> other_ended{false};
  std::thread other_updater([&] {
    other_outcome = RunScenario(other, other_folder.path(), std::chrono::seconds(60));
    other_ended = true;
  });
  const bool erasing = WaitUntil(other_ended, [&] {
    return FileText(other_folder.path() / "trace.txt").find("Get CRC32 of 40KB FW") !=
           std::string::npos;
  });
  Outcome o;
  if (erasing) o = RunScenario(s, folder.path(), std::chrono::seconds(60));
  other_updater.join();
  ASSERT_TRUE(erasing) << other_outcome.out << other_outcome.err;
  ASSERT_FALSE(o.timed_out) << o.err;
  EXPECT_EQ(other_outcome.status, 0) << other_outcome.err;

  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(ErrorText(o).find("fwupdater: [1] busy\n"), std::string::npos) << o.err;
  EXPECT_EQ(o.err.find("FAIL"), std::string::npos) << o.err;
  EXPECT_EQ(Count(o.calls, "OpenDevice "), 1u) << "the held device is not opened: " << o.calls;
  EXPECT_NE(o.calls.find("OpenDevice path=devices/dev0 "), std::string::npos) << o.calls;
  const std::vector<nlohmann::json> records = Records(o);
  ASSERT_EQ(records.size(), 1u) << o.production_log;
  EXPECT_EQ(records[0]["device_path"], "devices/dev0");
  EXPECT_EQ(records[0]["result"], "success");
  EXPECT_EQ(LastOwnLine(o.err), "fwupdater: station line-1: 1 passed, 0 failed");
}

// What a terminal of `columns` x `rows` shows of `stream`: `rows_shown`, every row of the
// screen each time the cursor is shown again (Wine's console draws each change with the
// cursor hidden), and `text`, the rows scrolled away and those left at the end, in order;
// right blanks trimmed. Knows what Wine's console sends: text, CR, LF, erase to the end of
// the row (K) or the screen (J), cursor forward (C) and to a place (H); it skips colours
// and the cursor's showing and hiding. A character written in the last column moves the
// next one to the following row, as on a terminal.
struct TerminalView {
  std::set<std::string> rows_shown;
  std::string text;
};
TerminalView Render(const std::string& stream, size_t columns = 80, size_t rows = 24) {
  std::vector<std::string> screen(rows, std::string(columns, ' '));
  TerminalView view;
  const auto trimmed = [](const std::string& row) {
    return row.substr(0, row.find_last_not_of(' ') + 1);
  };
  size_t row = 0, column = 0;
  bool wrap = false;  // the last column was written: the next character starts a row
  const auto next_row = [&] {
    if (row + 1 < rows) {
      ++row;
    } else {
      view.text += trimmed(screen.front()) + "\n";
      screen.erase(screen.begin());
      screen.emplace_back(columns, ' ');
    }
  };
  const auto take_rows = [&] {
    for (const std::string& line : screen) view.rows_shown.insert(trimmed(line));
  };
  for (size_t i = 0; i < stream.size(); ++i) {
    const char c = stream[i];
    if (c == '\x1b' && i + 1 < stream.size() && stream[i + 1] == '[') {
      size_t end = i + 2;
      while (end < stream.size() && !(stream[end] >= 0x40 && stream[end] <= 0x7E)) ++end;
      if (end == stream.size()) break;
      const std::string parameters = stream.substr(i + 2, end - i - 2);
      std::vector<size_t> numbers;
      for (size_t at = 0; at <= parameters.size();) {
        size_t stop = parameters.find(';', at);
        if (stop == std::string::npos) stop = parameters.size();
        const std::string digits = parameters.substr(at, stop - at);
        numbers.push_back(digits.empty() || digits[0] == '?' ? 0 : std::stoul(digits));
        at = stop + 1;
      }
      const auto number = [&](size_t k) {
        return k < numbers.size() && numbers[k] > 0 ? numbers[k] : 1;
      };
      switch (stream[end]) {
        case 'K':
          screen[row].replace(column, columns - column, columns - column, ' ');
          break;
        case 'J':
          screen[row].replace(column, columns - column, columns - column, ' ');
          for (size_t r = row + 1; r < rows; ++r) screen[r].assign(columns, ' ');
          break;
        case 'C':
          column = std::min(columns - 1, column + number(0));
          break;
        case 'H':
          row = std::min(rows, number(0)) - 1;
          column = std::min(columns, number(1)) - 1;
          break;
        case 'h':
          take_rows();
          break;
        default:
          break;
      }
      if (stream[end] != 'h' && stream[end] != 'l' && stream[end] != 'm') wrap = false;
      i = end;
    } else if (c == '\r') {
      column = 0;
      wrap = false;
    } else if (c == '\n') {
      next_row();
      wrap = false;
    } else if (static_cast<unsigned char>(c) >= 0x20) {
      if (wrap) {
        column = 0;
        next_row();
        wrap = false;
      }
      screen[row][column] = c;
      if (column + 1 == columns) {
        wrap = true;
      } else {
        ++column;
      }
    }
  }
  take_rows();
  for (const std::string& line : screen) view.text += trimmed(line) + "\n";
  return view;
}

// Ctrl+C during an update lets it finish with its own verdict; before its --count the
// station then exits 1, without --count 0. The test sends SIGINT, which Wine hands to the
// program as the console's Ctrl+C.
TEST(Station, CtrlCEndsItAfterTheRunningUpdate) {
  for (const bool with_count : {true, false}) {
    SCOPED_TRACE(with_count ? "--count 3" : "no --count");
    std::vector<std::string> options = {"--station", "--station-name", "line-1"};
    if (with_count) options.insert(options.end(), {"--count", "3"});
    Scenario s = BlankDevices("Station", 1, options);
    *s.devices[0].ini += "EraseMs=500\n";
    s.signal = SIGINT;
    s.signal_when_traced = "Get CRC32 of 40KB FW";  // just before the erase
    RunFolder folder;
    const Outcome o = RunScenario(s, folder.path(), std::chrono::seconds(OnWine() ? 120 : 60));
    ASSERT_FALSE(o.timed_out) << o.err;
    EXPECT_EQ(o.status, with_count ? 1 : 0) << o.err;
    EXPECT_NE(o.out.find("Update Success, Please Remove The Device!\n"), std::string::npos);
    ExpectUpdatedWithOwnSerials(o, {0});
    EXPECT_EQ(LastOwnLine(o.err), "fwupdater: station line-1: 1 passed, 0 failed");
  }
}

// An 80-column terminal for `s`: natively its standard error; under Wine all three streams,
// which is what gives the program a console, drawn on the terminal.
void OnEightyColumnTerminal(Scenario& s) {
  if (OnWine()) {
    s.whole_terminal = true;
    s.args.insert(s.args.begin(), "--no-pause");  // standard input is the console
  } else {
    s.error_terminal = true;
  }
  s.terminal_columns = 80;
}

// What was written to a terminal, the escape sequences out, cut at every CR and LF: each
// line as written and each rewrite of a line.
std::vector<std::string> PiecesWritten(const std::string& stream) {
  std::vector<std::string> pieces(1);
  for (size_t i = 0; i < stream.size(); ++i) {
    if (stream[i] == '\x1b' && i + 1 < stream.size() && stream[i + 1] == '[') {
      i += 2;
      while (i < stream.size() && !(stream[i] >= 0x40 && stream[i] <= 0x7E)) ++i;
    } else if (stream[i] == '\r' || stream[i] == '\n') {
      pieces.emplace_back();
    } else {
      pieces.back() += stream[i];
    }
  }
  return pieces;
}

// `lines`, one after another, each with its LF: for a failure's message.
template <typename Lines>
std::string Joined(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The board on an 80-column terminal: a long station name and long device paths are cut
// to fit, so no line it draws is wider, whatever it shows. Natively standard error is the
// terminal; under Wine the console drawn on it, which it fills to the width, so there a
// line too wide would go on in the next row: each slot's path end and verdict must stand
// in one row.
TEST(Station, TheBoardFitsAnEightyColumnTerminal) {
  Scenario s = BlankDevices(
      "Station", 0,
      {"--station", "--count", "4", "--station-name", "assembly-line-3-hall-b-second-floor-east"});
  OnEightyColumnTerminal(s);
  RunFolder folder;
  const fs::path dir = folder.path();
  const Scenario one = BlankDevices("Station", 1, {});
  std::string list;
  for (int k = 1; k <= 4; ++k) {
    const std::string name =
        "fixture/usb-hub-of-the-fixture-with-sixteen-ports-on-two-rows/port-" + std::to_string(k);
    fs::create_directories(dir / name);
    std::ofstream(dir / name / "device.ini", std::ios::binary)
        << *one.devices[0].ini << "CallLatencyUs=500\n";
    std::ofstream(dir / name / "flash.bin", std::ios::binary) << *one.devices[0].flash;
    list += (k > 1 ? (OnWine() ? ";" : ":") : "") + name;
  }
  s.env["FWSIM_DEVICES"] = list;
  const Outcome o = RunScenario(s, dir, std::chrono::seconds(OnWine() ? 120 : 60));
  ASSERT_FALSE(o.timed_out) << (OnWine() ? "" : o.err);
  EXPECT_EQ(o.status, 0) << (OnWine() ? "" : o.err);
  if (OnWine()) {
    const std::set<std::string> rows = Render(o.err).rows_shown;
    const std::string all = Joined(rows);
    // A whole line in one row: from its start to its end (a slot's ends with its time).
    const auto shown = [&rows](const std::string& pattern) {
      const std::regex line(pattern);
      return std::any_of(rows.begin(), rows.end(),
                         [&](const std::string& row) { return std::regex_match(row, line); });
    };
    EXPECT_TRUE(shown(R"(station assembly-line-3.*: 4 passed, 0 failed, .*)")) << all;
    for (int k = 1; k <= 4; ++k) {
      EXPECT_TRUE(
          shown(R"(\[\d\] .*/port-)" + std::to_string(k) + R"( PASS \d+ \d+\.\d s( remove)?)"))
          << k << ":\n"
          << all;
    }
    return;
  }
  EXPECT_NE(o.err.find("\x1b[J"), std::string::npos) << "the board is redrawn in place";
  // What the terminal shows. The board's lines are those of the header and the slots; the
  // program's other lines on standard error (the closing summaries, the tally) wrap as any
  // text does.
  const std::vector<std::string> pieces = PiecesWritten(o.err);
  const std::string shown = Joined(pieces);
  std::string widest;
  for (const std::string& piece : pieces) {
    const bool board = piece.starts_with("station ") || piece.starts_with("[");
    if (board && piece.size() > widest.size()) widest = piece;
  }
  EXPECT_LE(widest.size(), 80u) << widest;
  EXPECT_NE(shown.find(" PASS "), std::string::npos) << shown;
  EXPECT_NE(shown.find("station assembly-line-3"), std::string::npos) << shown;
  EXPECT_NE(shown.find("/port-4 "), std::string::npos) << "a path keeps its end: " << shown;
}

// Four devices updated at once make a progress line of some 150 characters; on an
// 80-column terminal it is cut to fit, or each rewrite would leave a wrapped row behind.
// Natively standard error is the terminal; under Wine the console drawn on it, where a line
// too wide would go on in the next row.
TEST(AllAtOnce, TheProgressLineFitsAnEightyColumnTerminal) {
  Scenario s = BlankDevices("Progress", 4, {"--all", "--parallel"});
  // Long enough that the four updates overlap even where their workers start slowly.
  for (DeviceFolder& d : s.devices) *d.ini += "CallLatencyUs=1000\n";
  OnEightyColumnTerminal(s);
  RunFolder folder;
  const Outcome o = RunScenario(s, folder.path(), std::chrono::seconds(OnWine() ? 120 : 60));
  ASSERT_FALSE(o.timed_out);
  EXPECT_EQ(o.status, 0) << (OnWine() ? "" : o.err);
  // Natively each rewrite of the line; under Wine the console's rows.
  std::vector<std::string> rows;
  if (OnWine()) {
    const std::set<std::string> shown = Render(o.err).rows_shown;
    rows.assign(shown.begin(), shown.end());
  } else {
    rows = PiecesWritten(o.err);
  }
  const std::string all = Joined(rows);
  bool cut = false;
  for (const std::string& row : rows) {
    if (row.find(" of 40") == std::string::npos) continue;
    // A row of the progress line is the line's start: none is the rest of a wrapped one.
    EXPECT_EQ(row.rfind("fwupdater: ", 0), 0u) << row << "\nin:\n" << all;
    EXPECT_LE(row.size(), 79u) << row;
    cut = cut || (row.size() == 79 && row.ends_with("..."));
  }
  EXPECT_TRUE(cut) << "four devices' line is cut to the width:\n" << all;
}

}  // namespace
}  // namespace fwu::e2e
