// The schedulers in process, over virtual devices: which device a plain run takes, --all in
// turn and at once (each worker with a component of its own), a fault on one device, and
// the station's devices arriving and leaving while it watches.
#include "run/schedulers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/text.h"
#include "run/device_list.h"
#include "run/testing/run_fixture.h"

namespace fwu {
namespace {

using testing::SchedulerFixture;

const std::u16string kLog = SchedulerFixture::kLog;

std::vector<nlohmann::json> Parse(const std::vector<std::string>& lines) {
  std::vector<nlohmann::json> records;
  for (const std::string& line : lines) records.push_back(nlohmann::json::parse(line));
  return records;
}

// How often `text` occurs in `in`.
size_t Count(const std::string& in, const std::string& text) {
  size_t n = 0;
  for (size_t at = in.find(text); at != std::string::npos; at = in.find(text, at + 1)) ++n;
  return n;
}

// The devices (by index) holding the image; each of the others must be untouched.
std::vector<int> UpdatedDevices(const SchedulerFixture& f) {
  std::vector<int> updated;
  for (int i = 0; i < f.devices.count(); ++i) {
    if (f.Updated(i)) {
      updated.push_back(i);
    } else {
      EXPECT_TRUE(f.Untouched(i)) << "device index " << i << " was written but not updated";
    }
  }
  return updated;
}

constexpr char kPassed[] = "Update Success, Please Remove The Device!";

// ---- The plain run: one of several ----

TEST(RunSingleDeviceTest, TakesTheFirstPresentOrTheNumberedOne) {
  struct Case {
    const char* name;
    std::vector<int> absent;  // device indexes removed before the run
    std::vector<std::u16string> options;
    int status;
    std::vector<int> updated;
    std::string report;   // the report's device line start, or the not-found line
    std::string warning;  // on standard error; empty: none about the device count
  };
  const Case cases[] = {
      {"plain run", {}, {}, 0, {0}, "(1)Depth", "3 devices are attached; only device 1 is updated"},
      {"--device 2", {}, {u"--device", u"2"}, 0, {1}, "(2)Depth", ""},
      {"--device 3", {}, {u"--device", u"3"}, 0, {2}, "(3)Depth", ""},
      // The list's first record is absent: the first present device is record 2.
      {"first absent", {0}, {}, 0, {1}, "(2)Depth", "2 devices are attached"},
      // --device counts the present devices.
      {"--device 2, first absent", {0}, {u"--device", u"2"}, 0, {2}, "(3)Depth", ""},
      {"--device 4",
       {},
       {u"--device", u"4"},
       1,
       {},
       "Device 4 not found: 3 devices attached.\n",
       ""},
      {"--device 3, first absent",
       {0},
       {u"--device", u"3"},
       1,
       {},
       "Device 3 not found: 2 devices attached.\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SchedulerFixture f(3);
    for (int index : c.absent) f.devices.SetPresent(index, false);
    std::vector<std::u16string> options = {u"--log", kLog};
    options.insert(options.end(), c.options.begin(), c.options.end());
    EXPECT_EQ(f.Run(RunSingleDevice, options), c.status);
    EXPECT_EQ(UpdatedDevices(f), c.updated);
    const std::string& console = f.platform.console;
    EXPECT_NE(console.find(c.report), std::string::npos) << console;
    EXPECT_EQ(Count(console, "Depth = 0"), c.updated.size());
    if (!c.warning.empty()) {
      EXPECT_NE(f.platform.errors.find("fwupdater: warning: " + c.warning), std::string::npos)
          << f.platform.errors;
    } else {
      EXPECT_EQ(f.platform.errors.find("devices are attached"), std::string::npos)
          << f.platform.errors;
    }
    const std::vector<nlohmann::json> records = Parse(f.Records());
    ASSERT_EQ(records.size(), 1u);
    if (c.updated.empty()) {
      EXPECT_TRUE(records[0]["device"].is_null());
      EXPECT_EQ(records[0]["result"], "failure");
    } else {
      EXPECT_EQ(records[0]["device"], std::stoi(c.report.substr(1)));
      EXPECT_EQ(records[0]["result"], "success");
    }
    EXPECT_EQ(f.devices.components_made(), 1) << "a plain run has no workers";
  }
}

// The production record is the run's account: an update that succeeded but whose record
// cannot be written fails the run.
TEST(RunSingleDeviceTest, ARecordThatCannotBeWrittenMakesTheExitStatus1) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the record fails" : "the record is written");
    SchedulerFixture f(1);
    f.platform.append_fails = fails;
    EXPECT_EQ(f.Run(RunSingleDevice, {u"--log", kLog}), fails ? 1 : 0);
    EXPECT_NE(f.platform.console.find("Update Success, Please Remove The Device!"),
              std::string::npos)
        << f.platform.console;
    EXPECT_EQ(
        f.platform.errors.find("the production record could not be written") != std::string::npos,
        fails)
        << f.platform.errors;
  }
}

// ---- --all, in turn and at once ----

class RunAllDevicesTest : public ::testing::TestWithParam<bool> {
 protected:
  std::vector<std::u16string> Options() const {
    std::vector<std::u16string> options = {u"--log", kLog, u"--all"};
    if (GetParam()) options.push_back(u"--parallel");
    return options;
  }
  // Each device's console text is one block: from its report to its verdict no other
  // device's report comes between.
  static void ExpectBlocks(const std::string& console, int devices) {
    for (int number = 1; number <= devices; ++number) {
      const std::string report = Format("(%d)Depth = ", number);
      const size_t start = console.find(report);
      ASSERT_NE(start, std::string::npos) << number;
      const size_t end = console.find("Please Remove The Device!", start);
      const size_t verdict = console.find("Fail", start);
      const size_t block_end = std::min(end, verdict);
      ASSERT_NE(block_end, std::string::npos) << number;
      EXPECT_EQ(
          console.substr(start + report.size(), block_end - start - report.size()).find("Depth = "),
          std::string::npos)
          << "device " << number << "'s text is broken up:\n"
          << console;
    }
  }
};

TEST_P(RunAllDevicesTest, UpdatesEveryDevice) {
  SchedulerFixture f(3);
  EXPECT_EQ(f.Run(RunAllDevices, Options()), 0);
  EXPECT_EQ(UpdatedDevices(f), (std::vector<int>{0, 1, 2}));
  const std::string& console = f.platform.console;
  EXPECT_EQ(Count(console, "3 devices found:\n"), 1u);
  EXPECT_EQ(Count(console, kPassed), 3u);
  ExpectBlocks(console, 3);
  if (!GetParam()) {
    EXPECT_LT(console.find("(1)Depth"), console.find("(2)Depth"));
    EXPECT_LT(console.find("(2)Depth"), console.find("(3)Depth"));
  }
  EXPECT_NE(f.platform.errors.find("fwupdater: 3 of 3 devices updated\n"), std::string::npos)
      << f.platform.errors;
  // In turn, the run's own component serves every device; at once, each worker has its own.
  EXPECT_EQ(f.devices.components_made(), GetParam() ? 4 : 1);

  // One record per device, each with a serial number of its own.
  std::set<int> numbers;
  std::set<std::string> serials;
  for (const nlohmann::json& r : Parse(f.Records())) {
    numbers.insert(r["device"].get<int>());
    serials.insert(r["serial"].get<std::string>());
    EXPECT_EQ(r["result"], "success");
    EXPECT_EQ(r["cis"], "rebuilt");
  }
  EXPECT_EQ(numbers, (std::set<int>{1, 2, 3}));
  EXPECT_EQ(serials.size(), 3u);
}

// A device that fails does not stop the others; the run fails and its closing line says
// which device failed and how.
TEST_P(RunAllDevicesTest, AFaultOnOneDeviceLeavesTheOthersUpdated) {
  SchedulerFixture f(3);
  f.devices.Configure(1, "", "CorruptFlashRead=0x10\n");
  EXPECT_EQ(f.Run(RunAllDevices, Options()), 1);
  EXPECT_TRUE(f.Updated(0));
  EXPECT_TRUE(f.devices.Cis(1).empty()) << "device 2 failed before its CIS block was written";
  EXPECT_TRUE(f.Updated(2));
  const std::string& console = f.platform.console;
  EXPECT_EQ(Count(console, kPassed), 2u);
  EXPECT_EQ(Count(console, "FW Compare Fail!\n"), 1u);
  ExpectBlocks(console, 3);
  EXPECT_NE(f.platform.errors.find(
                "fwupdater: 2 of 3 devices updated; device 2 failed: update failed at the "
                "verification: the flash holds firmware that did not verify; run the update "
                "again\n"),
            std::string::npos)
      << f.platform.errors;
  // Each record tells its own device's verdict; the failed one the failing step's line.
  std::vector<std::string> results(3);
  for (const nlohmann::json& r : Parse(f.Records())) {
    const int number = r["device"].get<int>();
    results[number - 1] = r["result"].get<std::string>();
    if (number == 2) {
      EXPECT_EQ(r["failure"], "FW Compare Fail!");
    } else {
      EXPECT_TRUE(r["failure"].is_null());
    }
  }
  EXPECT_EQ(results, (std::vector<std::string>{"success", "failure", "success"}));
}

TEST_P(RunAllDevicesTest, NoDeviceFails) {
  SchedulerFixture f(2);
  f.devices.SetPresent(0, false);
  f.devices.SetPresent(1, false);
  EXPECT_EQ(f.Run(RunAllDevices, Options()), 1);
  EXPECT_NE(f.platform.console.find("0 devices found:\n"), std::string::npos);
  EXPECT_EQ(f.devices.components_made(), 1);
  const std::vector<nlohmann::json> records = Parse(f.Records());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0]["device"].is_null());
}

INSTANTIATE_TEST_SUITE_P(Modes, RunAllDevicesTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "AtOnce" : "InTurn"; });

// ---- --list ----

// Each present device on a line of its own, in list order: its number, path, IDs, chip,
// firmware version (a blank flash reports none) and whether another updater holds it; no
// device is opened.
TEST(ListDevicesTest, OneLinePerPresentDevice) {
  SchedulerFixture f(3);
  f.devices.Configure(0, "FwVersion=0x13,0x05,0x00,0x01\nUsbPid=0xABCD\n");
  f.devices.SetPresent(1, false);
  f.devices.Configure(2, "FwSignature=XXXX\n");
  f.platform.locked_devices.insert(f.devices.path(2));
  EXPECT_EQ(ListDevices(f.platform, f.platform, f.devices.Factory()), 0);
  EXPECT_EQ(f.platform.console, "1 " + f.devices.path(0) +
                                    " 1234:ABCD chip 0x30 fw 13.5.0.1 free\n" + "3 " +
                                    f.devices.path(2) + " 1234:5678 chip 0x30 fw - held\n");
  EXPECT_EQ(f.devices.Calls().size(), 1u) << "one QueryDevices, nothing opened";
  EXPECT_TRUE(f.platform.locked_devices.count(f.devices.path(2))) << "its holder keeps it";

  SchedulerFixture none(1);
  none.devices.SetPresent(0, false);
  EXPECT_EQ(ListDevices(none.platform, none.platform, none.devices.Factory()), 0);
  EXPECT_EQ(none.platform.console, "");
  EXPECT_EQ(none.platform.errors, "fwupdater: no device is attached\n");

  FakePlatform no_component;
  EXPECT_EQ(ListDevices(no_component, no_component,
                        [](Platform&, Console&) { return DeviceComponent{}; }),
            1);
  EXPECT_EQ(no_component.errors, "<error color 12>fwupdater: the device list could not be read\n");
}

// ---- The station: devices arriving and leaving ----

// Changes to the attached devices, each made once the station has written `after_records`
// records and then `delay_ms` more of the clock have passed (the clock moves only while
// some thread sleeps, so a change waits for the verdicts it follows, however busy the
// machine is). The platform calls it under its lock, as it does the record appends.
struct Change {
  size_t after_records;
  uint64_t delay_ms;
  int device;  // index; -1: Ctrl+C; -2: the console window closed
  bool present = true;
};

void Script(SchedulerFixture& f, std::vector<Change> changes) {
  f.platform.on_sleep = [&f, changes = std::move(changes), next = size_t{0},
                         since = std::optional<uint64_t>()]() mutable {
    const uint64_t now = f.platform.monotonic_ms;
    while (next < changes.size() && f.Records().size() >= changes[next].after_records) {
      if (!since) since = now;
      if (now < *since + changes[next].delay_ms) break;
      const Change& c = changes[next++];
      since.reset();
      if (c.device < 0) {
        f.platform.interrupted = true;
        f.platform.closing = c.device == -2;
      } else {
        f.devices.SetPresent(c.device, c.present);
      }
    }
    if (now > 600000 && !f.platform.interrupted) {
      ADD_FAILURE() << "the station did not end";
      f.platform.interrupted = true;
    }
  };
}

TEST(RunStationTest, UpdatesEachDeviceOnceWhileAttached) {
  SchedulerFixture f(2);
  f.devices.SetPresent(0, false);
  f.devices.SetPresent(1, false);
  // Device 1 comes, stays attached for a while (looked at again and again), leaves; then
  // device 2 comes.
  Script(f, {{0, 500, 0, true}, {1, 2000, 0, false}, {1, 0, 1, true}});
  EXPECT_EQ(f.Run(RunStation, {u"--log", kLog, u"--station", u"--count", u"2"}), 0);
  EXPECT_TRUE(f.Updated(0));
  EXPECT_TRUE(f.Updated(1));
  const std::string& console = f.platform.console;
  EXPECT_EQ(Count(console, "(1)Depth"), 1u) << "kept attached, updated once";
  EXPECT_EQ(Count(console, kPassed), 2u);
  EXPECT_LT(console.find("(1)Depth"), console.find("(2)Depth"));
  // Standard error is no terminal: one line per change of a slot, then the tally.
  const std::string& errors = f.platform.errors;
  EXPECT_LT(errors.find("fwupdater: [1] updating starting\n"),
            errors.find("fwupdater: [1] updating erasing\n"));
  EXPECT_EQ(Count(errors, "fwupdater: [1] PASS "), 1u) << errors;
  EXPECT_EQ(Count(errors, "fwupdater: [2] PASS "), 1u);
  EXPECT_NE(errors.find("fwupdater: [1] waiting\n"), std::string::npos) << "its removal";
  EXPECT_NE(errors.find("fwupdater: station station-1: 2 passed, 0 failed\n"), std::string::npos);
  EXPECT_EQ(f.Records().size(), 2u);
  // It looked while device 1 stayed attached, and did not sleep for real.
  EXPECT_GT(f.platform.sleeps.size(), 10u);
  EXPECT_EQ(f.devices.components_made(), 3) << "the run's own, one per device updated";
}

// Devices attached together each get a worker of their own, with its own component: the
// second does not wait for the first to be removed. (How far they overlap in time is the
// station benchmark's matter: here the clock moves only when a thread sleeps.)
TEST(RunStationTest, ServesEveryAttachedDeviceAtOnce) {
  SchedulerFixture f(3);
  for (int i = 0; i < 3; ++i) f.devices.Configure(i, "EraseMs=2000\n");
  Script(f, {{3, 1000, -1}});
  EXPECT_EQ(f.Run(RunStation, {u"--log", kLog, u"--station", u"--count", u"3"}), 0);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(f.Updated(i)) << i;
  EXPECT_EQ(f.devices.components_made(), 4) << "the run's own and one per device";
  EXPECT_EQ(f.Records().size(), 3u);
  EXPECT_NE(f.platform.errors.find("fwupdater: station station-1: 3 passed, 0 failed\n"),
            std::string::npos);
}

// A device attached again after its removal is updated again; one that fails counts as a
// failure in the tally and the exit status.
TEST(RunStationTest, AReattachedDeviceIsUpdatedAgainAndFailuresCount) {
  SchedulerFixture f(1);
  f.devices.Configure(0, "", "CorruptFlashRead=0x10\n");
  Script(f, {{1, 500, 0, false}, {1, 1000, 0, true}});
  EXPECT_EQ(f.Run(RunStation, {u"--log", kLog, u"--station", u"--count", u"2"}), 1);
  EXPECT_EQ(Count(f.platform.console, "(1)Depth"), 2u);
  EXPECT_EQ(Count(f.platform.errors, "fwupdater: [1] FAIL verify\n"), 2u) << f.platform.errors;
  EXPECT_NE(f.platform.errors.find("fwupdater: station station-1: 0 passed, 2 failed\n"),
            std::string::npos);
  EXPECT_EQ(f.Records().size(), 2u);
}

// A device another updater holds is busy: no failure, no record of this station's, not
// counted; the station serves the others and the busy one when it comes again.
TEST(RunStationTest, ADeviceHeldElsewhereIsBusyNotAFailure) {
  SchedulerFixture f(2);
  f.platform.locked_devices.insert(f.devices.path(0));
  Script(f, {{1, 1000, -1}});
  EXPECT_EQ(f.Run(RunStation, {u"--log", kLog, u"--station", u"--count", u"1"}), 0);
  EXPECT_FALSE(f.Updated(0));
  EXPECT_TRUE(f.Updated(1));
  EXPECT_NE(f.platform.errors.find("fwupdater: [1] busy\n"), std::string::npos)
      << f.platform.errors;
  EXPECT_NE(f.platform.errors.find("fwupdater: station station-1: 1 passed, 0 failed\n"),
            std::string::npos);
  const std::vector<nlohmann::json> records = Parse(f.Records());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["device"], 2);
}

// Ctrl+C ends the station once the running updates are done: without --count that is its
// normal end; before the --count verdicts it is a failure.
TEST(RunStationTest, CtrlCEndsTheStation) {
  struct Case {
    const char* name;
    std::vector<std::u16string> options;
    int status;
  };
  const Case cases[] = {
      {"without --count", {u"--log", kLog, u"--station"}, 0},
      {"before --count 3", {u"--log", kLog, u"--station", u"--count", u"3"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SchedulerFixture f(1);
    Script(f, {{1, 500, -1}});  // device 1 stays attached: the station waits for its removal
    EXPECT_EQ(f.Run(RunStation, c.options), c.status);
    EXPECT_TRUE(f.Updated(0));
    EXPECT_NE(f.platform.errors.find("fwupdater: station station-1: 1 passed, 0 failed\n"),
              std::string::npos);
    EXPECT_EQ(Count(f.platform.console, "(1)Depth"), 1u);
  }
}

// A closing console leaves the process seconds: every running update ends at once where it
// is, each with its verdict and record, and the station ends.
TEST(RunStationTest, AClosingConsoleEndsEveryUpdateWithItsRecord) {
  SchedulerFixture f(2);
  for (int i = 0; i < 2; ++i) f.devices.Configure(i, "EraseMs=5000\n");
  // Once a flash is being erased; the other device is wherever its worker has got to.
  f.platform.on_sleep = [&f] {
    const std::vector<std::u16string>& traces = f.platform.traces;
    if (std::count(traces.begin(), traces.end(), u"CALL RAW SPI Chip Erase") >= 1) {
      f.platform.closing = f.platform.interrupted = true;
    }
  };
  EXPECT_EQ(f.Run(RunStation, {u"--log", kLog, u"--station"}), 1);
  const std::vector<nlohmann::json> records = Parse(f.Records());
  ASSERT_EQ(records.size(), 2u);
  int erasing = 0;
  for (const nlohmann::json& r : records) {
    EXPECT_EQ(r["result"], "failure");
    // No erase was waited out: each ended in it, or before it as an interruption.
    if (r["stage"] == "erase") {
      ++erasing;
      EXPECT_EQ(r["failure"], "the console was closed during erase");
    } else {
      EXPECT_EQ(r["stage"], "interrupted") << r;
      EXPECT_EQ(r["failure"].get<std::string>().rfind("the console was closed ", 0), 0u) << r;
    }
  }
  EXPECT_GE(erasing, 1);
  EXPECT_NE(f.platform.errors.find("fwupdater: station station-1: 0 passed, 2 failed\n"),
            std::string::npos)
      << f.platform.errors;
}

// A ports file: only the devices on its ports are served, each shown and recorded by its
// label; a device elsewhere is named once and left alone; the ports file's own spelling of
// a path need not be the list's.
TEST(RunStationTest, ServesOnlyThePortsOfItsPortsFile) {
  SchedulerFixture f(3);
  f.platform.files[u"/line/ports.ini"] =
      "[Ports]\nP2=" + f.devices.path(1) + "\nP1=other/spelling/of/dev0\n";
  f.platform.device_keys["other/spelling/of/dev0"] = f.devices.path(0);
  Script(f, {{2, 1000, -1}});
  EXPECT_EQ(f.Run(RunStation, {u"--log", kLog, u"--station", u"--ports", u"/line/ports.ini"}), 0);
  EXPECT_TRUE(f.Updated(0));
  EXPECT_TRUE(f.Updated(1));
  EXPECT_TRUE(f.Untouched(2));
  std::map<std::string, std::string> port_of;
  for (const nlohmann::json& r : Parse(f.Records())) {
    port_of[r["device_path"].get<std::string>()] = r["port"].get<std::string>();
  }
  EXPECT_EQ(port_of, (std::map<std::string, std::string>{{f.devices.path(0), "P1"},
                                                         {f.devices.path(1), "P2"}}));
  for (const nlohmann::json& r : Parse(f.StartedRecords())) EXPECT_TRUE(r["port"].is_string());
  const std::string& errors = f.platform.errors;
  EXPECT_EQ(Count(errors, f.devices.path(2) + " is on no port of /line/ports.ini"), 1u) << errors;
  EXPECT_NE(errors.find("fwupdater: [P1] PASS "), std::string::npos) << errors;
  EXPECT_NE(errors.find("fwupdater: [P2] PASS "), std::string::npos) << errors;
}

// --on-verdict: after each verdict and its record, the command runs with the verdict in its
// environment, the command line as given; a command that fails is one warning and the
// station goes on.
TEST(RunStationTest, RunsTheVerdictCommandAfterEachVerdict) {
  struct Case {
    const char* name;
    bool started;
    bool timed_out;
    int exit_code;
    const char* error;
    const char* warning;  // after "fwupdater: [N] verdict command "
  } cases[] = {
      {"succeeds", true, false, 0, "", ""},
      {"fails", true, false, 3, "", "exited with status 3"},
      {"cannot start", false, false, 0, "print-label: No such file or directory",
       "could not be started: print-label: No such file or directory"},
      {"runs too long", true, true, 0, "", "ran longer than 30 s and was ended"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SchedulerFixture f(2);
    f.platform.command_outcome.started = c.started;
    f.platform.command_outcome.timed_out = c.timed_out;
    f.platform.command_outcome.exit_code = c.exit_code;
    f.platform.command_outcome.error = c.error;
    Script(f, {{2, 1000, -1}});
    EXPECT_EQ(f.Run(RunStation, {u"--log", kLog, u"--station", u"--on-verdict",
                                 u"print-label --copies 2 \"$FWUPDATER_SERIAL\""}),
              0);
    ASSERT_EQ(f.platform.commands.size(), 2u);
    const std::vector<nlohmann::json> records = Parse(f.Records());
    for (const FakePlatform::RunCommandCall& call : f.platform.commands) {
      EXPECT_EQ(call.line, u"print-label --copies 2 \"$FWUPDATER_SERIAL\"");
      EXPECT_EQ(call.timeout_ms, 30000u);
      std::map<std::string, std::string> env;
      for (const auto& [name, value] : call.environment) {
        env[Utf8FromUtf16(name)] = Utf8FromUtf16(value);
      }
      EXPECT_EQ(env["FWUPDATER_RESULT"], "success");
      EXPECT_EQ(env["FWUPDATER_STAGE"], "");
      EXPECT_EQ(env["FWUPDATER_STATION"], "station-1");
      EXPECT_EQ(env["FWUPDATER_PORT"], "");
      const nlohmann::json record = nlohmann::json::parse(env["FWUPDATER_RECORD"]);
      EXPECT_EQ(record["serial"], env["FWUPDATER_SERIAL"]);
      EXPECT_EQ(record["uuid"], env["FWUPDATER_UUID"]);
      EXPECT_EQ(record["attempt"], env["FWUPDATER_ATTEMPT"]);
      EXPECT_EQ(record["device_path"], env["FWUPDATER_DEVICE_PATH"]);
      EXPECT_TRUE(std::any_of(records.begin(), records.end(), [&](const nlohmann::json& r) {
        return r == record;
      })) << "the record as it was written";
    }
    const std::string warning = c.warning;
    EXPECT_EQ(Count(f.platform.errors, "verdict command "), warning.empty() ? 0u : 2u)
        << f.platform.errors;
    if (!warning.empty()) {
      EXPECT_NE(f.platform.errors.find("fwupdater: [1] verdict command " + warning + "\n"),
                std::string::npos)
          << f.platform.errors;
    }
  }
}

// A dry run at the station checks each device; none is said to be updated.
TEST(RunStationTest, ADryRunChecksAndSaysSo) {
  SchedulerFixture f(1);
  Script(f, {{1, 500, -1}});
  EXPECT_EQ(f.Run(RunStation, {u"--log", kLog, u"--station", u"--dry-run", u"--count", u"1"}), 0);
  EXPECT_FALSE(f.Updated(0));
  EXPECT_NE(f.platform.errors.find("fwupdater: station station-1: 1 passed, 0 failed\n"),
            std::string::npos)
      << f.platform.errors;
  EXPECT_EQ(f.platform.errors.find("updated"), std::string::npos) << f.platform.errors;
  EXPECT_NE(f.platform.console.find("Dry run: nothing was erased or written."), std::string::npos);
}

// A bad image stops the station before it opens any device.
TEST(RunStationTest, ABadImageStopsItBeforeAnyDevice) {
  SchedulerFixture f(1);
  f.platform.files.erase(f.platform.location.directory + u"QB342.bin");
  EXPECT_EQ(f.Run(RunStation, {u"--log", kLog, u"--station"}), 1);
  EXPECT_FALSE(f.Updated(0));
  EXPECT_NE(f.platform.errors.find("was not found; no device was opened"), std::string::npos)
      << f.platform.errors;
  EXPECT_EQ(f.platform.console.find("Depth"), std::string::npos);
  const std::vector<nlohmann::json> records = Parse(f.Records());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["stage"], "image_check");
}

}  // namespace
}  // namespace fwu
