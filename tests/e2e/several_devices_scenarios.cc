// Several devices in one run: one chosen among three, all in turn, all at once, a fault on
// one of them, a serial number that several devices cannot share, and the station of a
// production line fed one device after another.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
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
    DeviceFolder d;
    d.ini = "[Device]\nFwVersion=0x23,0x01,0x00,0x07\nUsbVid=0x" + std::to_string(1000 + i) + "\n";
    d.flash = FlashAfterUpdate(MakeImage(0x2000, 9));
    d.cis = std::string(512, '\xFF');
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

}  // namespace

std::vector<Scenario> SeveralDeviceScenarios() {
  std::vector<Scenario> v;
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

// The station: three devices attached and removed in turn by the test, --count 3 ends it.
TEST(Station, ThreeDevicesInTurnThenTheCountEndsIt) {
  Scenario s =
      BlankDevices("Station", 3, {"--station", "--count", "3", "--station-name", "line-1"});
  for (DeviceFolder& d : s.devices) *d.ini += "Present=0\n";
  RunFolder folder;
  const fs::path dir = folder.path();
  bool done = false;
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

}  // namespace
}  // namespace fwu::e2e
