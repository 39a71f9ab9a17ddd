// The operator's options and the closing summary: the update scenarios run again with an
// option or with their standard error compared, and the production log of each kind of
// run read back field by field against the device's files.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "e2e/scenario.h"
#include "e2e/update_support.h"

namespace fwu::e2e {
namespace {

// The text that ends the expected standard output of a run that waits for a key. It has to stay
// the last thing in `out`, because WithoutPrompt removes it by its length alone.
const std::string kPrompt = "<key prompt>";

// A copy of the table's scenario `name`, renamed.
Scenario From(const std::vector<Scenario>& table, const std::string& name, std::string new_name) {
  // The match is returned as a copy, so a caller can change arguments and expectations without
  // touching the table, and several scenarios can start from the same entry.
  for (const Scenario& s : table) {
    if (s.name == name) {
      Scenario copy = s;
      copy.name = std::move(new_name);
      return copy;
    }
  }
  // A misspelt or renamed base ends the building of the tables with its name in the message;
  // otherwise the scenario would drop out of the run unnoticed.
  throw std::logic_error("no scenario " + name);
}

// Puts the options in front of the scenario's arguments, the one place where the program accepts
// them. Applied twice, the later options come first: adding --station-name to a list that starts
// with --log gives --station-name, its value, --log, its value, then the arguments.
std::vector<std::string> WithOptions(std::vector<std::string> options,
                                     const std::vector<std::string>& args) {
  options.insert(options.end(), args.begin(), args.end());
  return options;
}

// Cuts the last 12 characters, the length of kPrompt, without looking at them. The caller must
// pass an output that ends with the prompt: a longer one would lose 12 characters of its report.
std::string WithoutPrompt(const std::string& out) {
  return out.substr(0, out.size() - kPrompt.size());
}

// A whole line with its newline, so it can stand before any verdict. It is a character array,
// which is why the uses wrap it in std::string before joining it to another literal. Both serials
// are written out here: they must match the scenarios' command line and the block SoundCis()
// makes.
const char kKeptSerialWarning[] =
    "fwupdater: warning: the serial number SN0001 given on the command line was not written: "
    "the device's CIS block is valid and was kept, with serial KEPT000000000042\n";

// Each kind of outcome with the summary the operator reads, and the warnings before it.
std::vector<Scenario> SummaryScenarios() {
  const std::vector<Scenario> updates = UpdateScenarios();
  const std::vector<Scenario> modes = RunModeScenarios();
  std::vector<Scenario> v;
  auto add = [&](const std::vector<Scenario>& table, const std::string& name,
                 const std::string& err) {
    // Only the name and the standard error change. Output, exit status, calls and the device's
    // files are still expected as in the base scenario, so a summary that altered one of them
    // would fail here too. The prefix keeps the name apart from the Log_ and Stage_ copies of the
    // same base.
    Scenario s = From(table, name, "Summary_" + name);
    s.err = err;
    v.push_back(s);
  };
  add(updates, "Update_BlankDevice",
      "fwupdater: device 1 updated and verified (image QB342.bin, CIS block rebuilt, serial "
      "SN-0001)\n");
  // The expected text also fixes the order: the image's size, then the serial that was not
  // written, then the verdict. With 49152 bytes in the image and 40960 programmed, the last 8192
  // bytes are what the first warning is about.
  add(updates, "Update_SoundCisKept",
      "fwupdater: warning: the image QB342.bin is 49152 bytes: only its first 40960 bytes are "
      "programmed\n" +
          std::string(kKeptSerialWarning) +
          "fwupdater: device 1 updated and verified (image QB342.bin, CIS block kept, serial "
          "KEPT000000000042)\n");
  add(updates, "Update_FirstOfTwoDevices",
      "fwupdater: warning: 2 devices are attached; only device 1 is updated (choose one with "
      "--device N)\n" +
          std::string(kKeptSerialWarning) +
          "fwupdater: device 1 updated and verified (image QB342.bin, CIS block kept, serial "
          "KEPT000000000042)\n");
  add(updates, "Update_ChipDoesNotFitImage",
      "fwupdater: nothing was written: the image QB342.bin is for chip family 4, the device's "
      "chip 0x30 needs 3\n");
  add(updates, "Update_ImageChecksumWrong",
      "fwupdater: nothing was written: the image QB342.bin could not be read whole or its "
      "checksum is wrong\n");
  // From here on the failures come after the CIS block was read and found valid, so the warning
  // about the serial stands before the verdict. The two refusals above end without it. Each
  // verdict also tells the state in which the flash was left, which differs from stage to stage.
  add(updates, "Update_BlankCheckReadFails",
      std::string(kKeptSerialWarning) +
          "fwupdater: update failed at the blank check after erasing: the flash is erased and "
          "holds no firmware; run the update again\n");
  add(updates, "Update_ProgramWriteFails",
      std::string(kKeptSerialWarning) +
          "fwupdater: update failed while programming: the flash is partly programmed and holds "
          "no usable firmware; run the update again\n");
  add(updates, "Update_FlashCompareFails",
      std::string(kKeptSerialWarning) +
          "fwupdater: update failed at the verification: the flash holds firmware that did not "
          "verify; run the update again\n");
  // The UUID is worked out from the block itself and follows it when SoundCis() changes; the
  // serial is a literal and has to be changed by hand.
  add(updates, "Update_CisWriteFails",
      std::string(kKeptSerialWarning) +
          "fwupdater: update failed at the CIS block write: the firmware is written and "
          "verified, the CIS block (serial KEPT000000000042, UUID " +
          UuidOf(SoundCis()) +
          ") could not be verified; run the update again: if the device holds the block, it is "
          "kept, and if not, configure serial KEPT000000000042 to keep the device's serial "
          "number\n");
  add(modes, "Mode1_NoArguments",
      std::string(kMissingImageWarning) + "fwupdater: no device found: nothing was written\n");
  // A wrong argument count: what the run mode takes, standard output unchanged.
  add(modes, "Mode3_OneArgument",
      "fwupdater: run mode 3 (ReadINIFile in DefaultCIS.ini) takes 2 arguments, SETTINGS "
      "FIRMWARE; 1 was given (see --help)\n");
  // The counterpart of the case above for the wording: one argument "was given", four "were
  // given".
  add(modes, "Mode2_FourArguments",
      "fwupdater: run mode 2 (ReadINIFile in DefaultCIS.ini) takes 3 arguments, SETTINGS "
      "FIRMWARE SERIAL; 4 were given (see --help)\n");
  // The run stops at the settings: a warning, no summary.
  add(modes, "Mode1WithoutPrefix_IsMode0",
      "fwupdater: run mode 0 (ReadINIFile in DefaultCIS.ini) takes 5 arguments, VID PID SERIAL "
      "PRODUCT MANUFACTURER; 0 were given (see --help)\n"
      "fwupdater: warning: ReadINIFile=1 in DefaultCIS.ini has no 0x prefix and is read as run "
      "mode 0 (write 0x1)\n");
  {
    // The whole path that was looked for: the executable's folder and the name as given.
    Scenario s = From(modes, "Mode3_SettingsAsFullPath", "Summary_Mode3_SettingsAsFullPath");
    s.platforms = Platforms::kNativeOnly;  // a Windows path is joined with '\'
    // It ended the run: an error, not a warning.
    s.err =
        "fwupdater: the settings file <dir>/<dir>/named.ini was not found (names are looked "
        "for inside the executable's folder); nothing was done to any device\n";
    v.push_back(s);
  }
  {
    // An ID written with an upper-case 0X is read as 0: the block is written as the
    // settings say, and the operator hears that the next update will rebuild it.
    Scenario s = From(updates, "Update_BlankDevice", "Summary_RebuiltBlockTheNextRunRejects");
    // In run mode 0 the first argument is the VID. The base scenario has no options before it, so
    // index 0 is the right one.
    s.args[0] = "0X1234";
    // The rebuilt block now differs from the base scenario's in its VID, so its comparison is left
    // to the check below.
    s.devices[0].cis_after_by_check = true;
    s.check = [](const Outcome& o) {
      ASSERT_TRUE(o.devices[0].cis);
      // Both bytes of the VID must be zero. The string is built with a count because a literal
      // "\0" would be taken as an empty string.
      EXPECT_EQ(o.devices[0].cis->substr(cis_at::kVid, 2), std::string(2, '\0'));
    };
    s.err =
        "fwupdater: warning: USB_VID=0X1234 is written as 0 (only digits after a lower-case 0x "
        "count): the next update will find the CIS block invalid and rebuild it with a new "
        "serial number\n"
        "fwupdater: device 1 updated and verified (image QB342.bin, CIS block rebuilt, serial "
        "SN-0001)\n";
    v.push_back(s);
  }
  return v;
}

// Each block takes a scenario of the update table, changes its command line and then adjusts just
// those expectations that the option alters. What is not touched is still compared as for the
// plain update.
std::vector<Scenario> OptionRuns() {
  const std::vector<Scenario> updates = UpdateScenarios();
  std::vector<Scenario> v;
  {
    Scenario s = From(updates, "Update_SoundCisKept", "Options_NoPause");
    s.args = WithOptions({"--no-pause"}, s.args);
    s.out = WithoutPrompt(s.out);
    v.push_back(s);
  }
  {
    // A bad command line: one line, exit 2, the component never created, no prompt.
    // An option word after the arguments, in any case and spelling, likewise: in run mode 1,
    // which takes no arguments, and after a settings file and an image, where it would
    // otherwise be the serial number.
    struct Row {
      std::string name;
      std::vector<std::string> args;
      std::string err;
      std::string base = "Update_SoundCisKept";
      bool after = false;      // the words go after the scenario's arguments
      bool as_serial = false;  // with `after`: in place of its last (the serial number)
    };
    // Starts with the closing quote: a row supplies the program's prefix, the opening quote and
    // the word as it was typed. "fwupdater: '/DRY-RUN" and this text make the whole line, which
    // shows that the word is repeated in the operator's own spelling.
    const std::string refused =
        "' is taken for the option --dry-run, which is written so and comes before the "
        "arguments (see --help)\n";
    const Row rows[] = {
        {"UnknownOption", {"--bogus"}, "fwupdater: unknown option '--bogus' (see --help)\n"},
        {"MissingValue", {"--log", "--no-pause"}, ""},
        {"BadNumber", {"--device", "x"}, ""},
        {"DeviceWithAll", {"--device", "1", "--all"}, ""},
        {"NoPauseTakesNoValue", {"--no-pause=1"}, ""},
        {"Mode1_SlashUpperCase",
         {"/DRY-RUN"},
         "fwupdater: '/DRY-RUN" + refused,
         "Update_Mode1_CustomerIdentity"},
        {"Mode1_SlashMixedCase", {"/Dry-Run"}, "", "Update_Mode1_CustomerIdentity"},
        {"Mode1_DashUpperCase", {"-DRY-RUN"}, "", "Update_Mode1_CustomerIdentity"},
        {"AfterArguments_SlashUpperCase", {"/DRY-RUN"}, "", "Update_SoundCisKept", true},
        {"Mode2_SlashUpperCaseAsSerial",
         {"/DRY-RUN"},
         "",
         "Update_Mode2_SerialOnCommandLine",
         true,
         true},
        {"Mode2_DashesUpperCaseAsSerial",
         {"--DRY-RUN"},
         "",
         "Update_Mode2_SerialOnCommandLine",
         true,
         true},
        {"AfterArguments_DashesUpperCase",
         {"--DRY-RUN"},
         "fwupdater: '--DRY-RUN" + refused,
         "Update_SoundCisKept",
         true},
        {"AfterArguments_All", {"--ALL"}, "", "Update_SoundCisKept", true},
        {"AfterArguments_FullwidthDashes",
         {"\uFF0D\uFF0Ddry-run"},
         "fwupdater: '\uFF0D\uFF0Ddry-run" + refused,
         "Update_SoundCisKept",
         true},
    };
    for (const Row& row : rows) {
      Scenario s = From(updates, row.base, "Options_UsageError_" + row.name);
      // The serial has to go before the option word is appended, or the word itself would be
      // removed. In run mode 2, SETTINGS FIRMWARE SERIAL becomes SETTINGS FIRMWARE /DRY-RUN: still
      // three arguments, so a wrong count cannot be what gets the line refused.
      if (row.as_serial) s.args.pop_back();
      if (row.after) {
        s.args.insert(s.args.end(), row.args.begin(), row.args.end());
      } else {
        s.args = WithOptions(row.args, s.args);
      }
      s.out = "";
      s.status = 2;
      s.traces = "";
      s.calls = "";
      // Without these two values the device's files are expected to stay as they were before the
      // run.
      s.devices[0].flash_after.reset();
      s.devices[0].cis_after.reset();
      s.devices[0].cis_after_by_check = false;  // nothing written: compared as before
      // A row without a text leaves the base scenario's `err` alone; the check below still asks
      // for a single line that starts with the program's name.
      if (!row.err.empty()) s.err = row.err;
      // Replaces the base scenario's own check, which was made for a run that updates the device.
      // The rfind from position 0 is a test for the prefix: it gives 0 if the text starts with it
      // and npos if not.
      s.check = [](const Outcome& o) {
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        EXPECT_EQ(o.err.rfind("fwupdater: ", 0), 0u) << o.err;
      };
      v.push_back(s);
    }
  }
  {
    // The second device of two: its own number in the report and the verdict.
    Scenario s = From(updates, "Update_FirstOfTwoDevices", "Options_DeviceTwo");
    s.args = WithOptions({"--device", "2"}, s.args);
    // The expectations change places: the first device must stay untouched, and the second one
    // receives the firmware and a CIS block.
    s.devices[0].flash_after.reset();
    s.devices[0].cis_after.reset();
    s.devices[1].flash_after = FlashAfterUpdate(MakeImage(0x3000, 1));
    s.devices[1].cis_after_by_check = true;
    const std::string first_line = DeviceLine("1234/5678", " 23.1.0.7\n");
    std::string out = s.out;
    // The expected report is made from the first device's by replacing the places that name it.
    // Should the base report lose one of these texts, find gives npos and replace throws
    // std::out_of_range, so the mismatch shows at once. The lengths 3 and 10 cover "(1)" and
    // "Device(1):"; the word Depth only serves to find the right "(1)".
    out.replace(out.find(first_line), first_line.size(), DeviceLine("4321/5678", " 23.1.0.7\n"));
    out.replace(out.find("(1)Depth"), 3, "(2)");
    out.replace(out.find("Device(1):"), 10, "Device(2):");
    s.out = out;
    std::string calls = s.calls;
    // Searching again from the same position is enough: the text there now reads dev1 and no
    // longer matches, so the loop moves on and ends.
    for (size_t at = calls.find("dev0"); at != std::string::npos; at = calls.find("dev0", at)) {
      calls.replace(at, 4, "dev1");
    }
    s.calls = calls;
    s.traces = UpdateTraces(MakeImage(0x3000, 1), 0x00, false);
    s.check = [](const Outcome& o) {
      ASSERT_TRUE(o.devices[1].cis);
      // The command line's serial is written here, whereas the first device would have kept its
      // own block and serial.
      EXPECT_EQ(SerialOf(*o.devices[1].cis), "SN0001");
    };
    v.push_back(s);
  }
  {
    Scenario s = From(updates, "Update_SoundCisKept", "Options_DeviceMissing");
    // Device 3 of 1 can only be recognised by asking for the devices, so this is a failed run with
    // status 1 and one query in the calls, not a usage error with status 2. No device is opened,
    // and so none is released.
    s.args = WithOptions({"--device", "3"}, s.args);
    s.out = "Device 3 not found: 1 device attached.\n" + kPrompt;
    s.status = 1;
    s.traces = "";
    s.calls = "QueryDevices -> 1\n";
    s.devices[0].flash_after.reset();
    s.devices[0].cis_after.reset();
    v.push_back(s);
  }
  {
    // A dry run: the checks and the CIS read, then the release; nothing erased or written.
    Scenario s = From(updates, "Update_SoundCisKept", "Options_DryRun");
    s.args = WithOptions({"--dry-run", "--log", "production.jsonl"}, s.args);
    const std::string report_end = "--------------------------------\n";
    // The report is kept up to and including its last separator line, hence rfind; the update's
    // own ending after it gives way to the dry run's two lines.
    s.out = s.out.substr(0, s.out.rfind(report_end) + report_end.size()) +
            "Dry run: nothing was erased or written.\n"
            "The update would keep the CIS block: serial KEPT000000000042, VID/PID 0951/1666.\n" +
            kPrompt;
    s.status = 0;
    s.devices[0].flash_after.reset();
    s.devices[0].cis_after.reset();
    // Keeps the traces up to the end of the CIS read. 19 is the length of "Backup_CIS_Success"
    // with its newline and has to change together with that text.
    s.traces = s.traces.substr(0, s.traces.find("Backup_CIS_Success\n") + 19);
    // The chain goes from the CIS read straight to the release: a dry run must let go of the
    // device even though it has changed nothing.
    s.calls = ExpectedCalls(0x33).Query().Prepare().ChipCheck().Cis(1).Release().Text();
    s.err =
        "fwupdater: warning: the image QB342.bin is 49152 bytes: only its first 40960 bytes are "
        "programmed\n" +
        std::string(kKeptSerialWarning) +
        "fwupdater: dry run: device 1 passed every check, nothing was written; the update "
        "would keep the CIS block (serial KEPT000000000042)\n";
    s.check = [](const Outcome& o) {
      // Parsing the whole log as one value also proves that it holds a single record, since a
      // second one after it would make parse throw.
      const nlohmann::json r = nlohmann::json::parse(o.production_log);
      EXPECT_EQ(r["dry_run"], true);
      EXPECT_EQ(r["result"], "success");
      EXPECT_EQ(r["cis"], "kept");
      EXPECT_EQ(r["serial"], "KEPT000000000042");
      EXPECT_EQ(r["uuid"], UuidOf(SoundCis()));
      // Nothing was programmed, so there is no firmware checksum to report, although the result is
      // a success.
      EXPECT_TRUE(r["fw_crc32"].is_null());
    };
    v.push_back(s);
  }
  return v;
}

// The production record of a run, against what the run left on the device.
void ExpectRecord(const Outcome& o, const std::string& image, bool success) {
  // The order matters: back() may not be called on an empty string. A newline at the end and
  // exactly one in all mean one complete line. A failed ASSERT leaves only this function, so the
  // caller goes on after it.
  ASSERT_FALSE(o.production_log.empty());
  ASSERT_EQ(o.production_log.back(), '\n');
  ASSERT_EQ(std::count(o.production_log.begin(), o.production_log.end(), '\n'), 1);
  // Keeps the fields in the order of the file. A plain nlohmann::json sorts its keys by name, and
  // the comparison with `keys` could not see the written order.
  const nlohmann::ordered_json r = nlohmann::ordered_json::parse(o.production_log);
  // The names and their order are both compared, for the final record and for the started one. A
  // new field in the record needs its place in this list.
  const std::vector<std::string> keys = {"time",
                                         "station",
                                         "program",
                                         "run_mode",
                                         "dry_run",
                                         "device",
                                         "device_path",
                                         "usb_vid",
                                         "usb_pid",
                                         "chip_id",
                                         "fw_version_before",
                                         "image",
                                         "image_size",
                                         "image_crc",
                                         "fw_crc32",
                                         "cis",
                                         "serial",
                                         "uuid",
                                         "result",
                                         "stage",
                                         "failure",
                                         "duration_ms",
                                         "tags",
                                         "port",
                                         "attempt"};
  std::vector<std::string> got;
  for (const auto& item : r.items()) got.push_back(item.key());
  EXPECT_EQ(got, keys);
  EXPECT_TRUE(r["port"].is_null());
  ASSERT_TRUE(r["attempt"].is_string());
  // The form of a random (version 4) UUID: the third group starts with 4, the fourth with 8, 9, a
  // or b.
  EXPECT_TRUE(std::regex_match(r["attempt"].get<std::string>(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                          "[0-9a-f]{12}")))
      << r["attempt"];
  // An update that got as far as the erase began with its started record: the same fields
  // and attempt, nothing of the verdict yet, and the serial of a block the device holds.
  const bool began = success || (r["stage"] != "chip_check" && r["stage"] != "image_check" &&
                                 r["stage"] != "cis_backup" && r["stage"] != "flash_type");
  // A failure at `erase`, for example, must have left one started record; a failure at
  // `cis_backup` must have left none, because the run ended before the erase.
  if (began) {
    ASSERT_EQ(std::count(o.started_records.begin(), o.started_records.end(), '\n'), 1)
        << o.started_records;
    const nlohmann::ordered_json started = nlohmann::ordered_json::parse(o.started_records);
    std::vector<std::string> started_keys;
    for (const auto& item : started.items()) started_keys.push_back(item.key());
    EXPECT_EQ(started_keys, keys);
    EXPECT_EQ(started["result"], "started");
    // The shared attempt is what ties the two records together, so that a started record with no
    // verdict can be told from one whose run was finished.
    EXPECT_EQ(started["attempt"], r["attempt"]);
    for (const char* empty : {"stage", "failure", "fw_crc32", "duration_ms"}) {
      EXPECT_TRUE(started[empty].is_null()) << empty;
    }
    EXPECT_EQ(started["cis"], r["cis"]);
    if (r["cis"] == "kept") {
      EXPECT_EQ(started["serial"], r["serial"]);
    } else {
      // A block still to be rebuilt is not on the device yet, so its serial appears in the final
      // record at the earliest.
      EXPECT_TRUE(started["serial"].is_null());
    }
  } else {
    EXPECT_EQ(o.started_records, "");
  }
  EXPECT_TRUE(std::regex_match(r["time"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
      << r["time"];
  EXPECT_FALSE(r["station"].get<std::string>().empty());
  EXPECT_EQ(r["program"], "fwupdater 5.0.0.0");
  // The values from here to the image name are fixed. This function therefore suits only scenarios
  // in run mode 0 that update the first device, with these IDs and this version, from QB342.bin.
  EXPECT_EQ(r["run_mode"], 0);
  EXPECT_EQ(r["dry_run"], false);
  EXPECT_EQ(r["device"], 1);
  EXPECT_EQ(r["usb_vid"], "0x1234");
  EXPECT_EQ(r["usb_pid"], "0x5678");
  EXPECT_EQ(r["chip_id"], "0x30");
  EXPECT_EQ(r["fw_version_before"], "23.1.0.7");
  EXPECT_EQ(r["image"], "QB342.bin");
  EXPECT_EQ(r["image_size"], image.size());
  // The image's last four bytes, highest first: 12 34 56 78 gives 0x12345678. The cast to uint8_t
  // comes before the widening because char may be signed, and a byte of 0x80 would otherwise fill
  // the upper bits with ones. The image must have at least four bytes.
  const uint32_t stored = (uint32_t{static_cast<uint8_t>(image[image.size() - 4])} << 24) |
                          (uint32_t{static_cast<uint8_t>(image[image.size() - 3])} << 16) |
                          (uint32_t{static_cast<uint8_t>(image[image.size() - 2])} << 8) |
                          uint32_t{static_cast<uint8_t>(image[image.size() - 1])};
  EXPECT_EQ(r["image_crc"], Printf("0x%08X", stored));
  EXPECT_EQ(r["result"], success ? "success" : "failure");
  EXPECT_TRUE(r["duration_ms"].is_number_unsigned());
  EXPECT_EQ(o.production_log.find("PassWord"), std::string::npos);
  if (success) {
    ASSERT_TRUE(o.devices[0].cis);
    const std::string& cis = *o.devices[0].cis;
    // Not the same figure as image_crc: that one is read from the end of the image, this one is
    // calculated over the programmed area alone.
    EXPECT_EQ(r["fw_crc32"], Printf("0x%08X", ImageCrc(ProgrammedArea(image), kProgrammedArea)));
    EXPECT_EQ(r["serial"], SerialOf(cis));
    EXPECT_EQ(r["uuid"], UuidOf(cis));
    EXPECT_TRUE(r["failure"].is_null());
  } else {
    ASSERT_TRUE(r["stage"].is_string());
    // A kept block is the device's whatever failed after it was read; a failed CIS write
    // names the block it wrote or tried to; otherwise the device holds no valid block.
    if (r["cis"] == "kept") {
      ASSERT_TRUE(o.devices[0].cis);
      EXPECT_EQ(r["serial"], SerialOf(*o.devices[0].cis));
      EXPECT_EQ(r["uuid"], UuidOf(*o.devices[0].cis));
    } else if (r["stage"] != "cis_write") {
      EXPECT_TRUE(r["serial"].is_null());
      EXPECT_TRUE(r["uuid"].is_null());
    }
    EXPECT_TRUE(r["failure"].is_string());
  }
}

// The scenarios of the update table with a log added. The checks run long after this function has
// returned, so what they need is captured by value.
std::vector<Scenario> ProductionLogScenarios() {
  const std::vector<Scenario> updates = UpdateScenarios();
  std::vector<Scenario> v;
  auto logged = [&](const std::string& name, bool success,
                    std::function<void(const nlohmann::json&)> more,
                    const std::string& image = MakeImage(0x3000, 1)) {
    Scenario s = From(updates, name, "Log_" + name);
    s.args = WithOptions({"--log", "production.jsonl"}, s.args);
    // Taken before `check` is replaced, so that the base scenario's own check still runs first. It
    // may be empty, and calling an empty std::function throws, hence the test before the call.
    const auto earlier = s.check;
    s.check = [=](const Outcome& o) {
      if (earlier) earlier(o);
      ExpectRecord(o, image, success);
      // ExpectRecord may have stopped at an empty log, and parsing an empty text would throw.
      if (more && !o.production_log.empty()) more(nlohmann::json::parse(o.production_log));
    };
    v.push_back(s);
  };
  logged("Update_BlankDevice", true,
         [](const nlohmann::json& r) { EXPECT_EQ(r["cis"], "rebuilt"); });
  logged(
      "Update_ChipDoesNotFitImage", false,
      [](const nlohmann::json& r) {
        // The same sentence as the summary on standard error, without the program's name and the
        // newline. A change of wording has to be made in both places.
        EXPECT_EQ(
            r["failure"],
            "nothing was written: the image QB342.bin is for chip family 4, the device's chip "
            "0x30 needs 3");
        EXPECT_TRUE(r["fw_crc32"].is_null());
      },
      MakeImage(0x3000, 1, true, 0x24));
  logged("Update_BlankCheckReadFails", false, [](const nlohmann::json& r) {
    EXPECT_EQ(r["cis"], "kept");
    EXPECT_NE(r["failure"].get<std::string>().find("blank check"), std::string::npos);
  });
  // This record carries a short failure text, not the sentence of the summary that
  // Summary_Update_ProgramWriteFails expects.
  logged("Update_ProgramWriteFails", false,
         [](const nlohmann::json& r) { EXPECT_EQ(r["failure"], "FW Download Fail!"); });
  logged("Update_CisWriteFails", false, [](const nlohmann::json& r) {
    EXPECT_EQ(r["failure"], "CIS write fail");
    EXPECT_EQ(r["stage"], "cis_write");
    // The firmware was verified before the CIS block was written, so its checksum is in the record
    // although the run failed.
    EXPECT_TRUE(r["fw_crc32"].is_string());
    EXPECT_EQ(r["serial"], "KEPT000000000042");
    EXPECT_EQ(r["uuid"], UuidOf(SoundCis()));
  });
  {
    // Every way a run ends has its stage in the record, and the station and tags as given.
    const std::vector<Scenario> modes = RunModeScenarios();
    // The rows refer to the tables instead of copying them, so both tables have to outlive the
    // loop below.
    const struct {
      const std::vector<Scenario>& table;
      const char* name;
      const char* stage;
    } stages[] = {
        {modes, "Mode2_SettingsMissing", "settings"},
        {modes, "Mode0_FiveArguments", "no_device"},
        {updates, "Update_ChipDoesNotFitImage", "chip_check"},
        {updates, "Update_ImageChecksumWrong", "image_check"},
        {updates, "Update_CisUnreadable", "cis_backup"},
        {updates, "Update_StampRecordFarAhead", "cis_backup"},
        {updates, "Update_FlashTypeIndexUnknown", "flash_type"},
        {updates, "Update_EraseFails", "erase"},
        {updates, "Update_FlashNotBlank", "blank_check"},
        {updates, "Update_BlankCheckReadFails", "blank_check"},
        {updates, "Update_ProgramWriteFails", "program"},
        {updates, "Update_ReadBackFails", "verify"},
        {updates, "Update_FlashCompareFails", "verify"},
        {updates, "Update_CisWriteFails", "cis_write"},
        {updates, "Update_CisReadBackFails", "cis_write"},
        {updates, "Update_CisVerifyFails", "cis_write"},
    };
    for (const auto& c : stages) {
      Scenario s = From(c.table, c.name, std::string("Stage_") + c.name);
      s.args = WithOptions({"--log", "production.jsonl", "--station-name", "line-3", "--tag",
                            "order=WO-4711", "--tag", "operator=Ann"},
                           s.args);
      // A copy of its own for the check. Capturing `c` would take along its reference to a table
      // that no longer exists when the check runs.
      const std::string stage = c.stage;
      const auto earlier = s.check;
      s.check = [=](const Outcome& o) {
        if (earlier) earlier(o);
        ASSERT_EQ(Lines(o.production_log).size(), 1u) << o.production_log;
        const nlohmann::ordered_json r = nlohmann::ordered_json::parse(o.production_log);
        EXPECT_EQ(r["result"], "failure");
        EXPECT_EQ(r["stage"], stage);
        EXPECT_EQ(r["station"], "line-3");
        // "order=WO-4711" becomes the member `order` with the value WO-4711. Two ordered objects
        // are equal only if their members come in the same order, so the tags must be recorded as
        // they were given.
        EXPECT_EQ(r["tags"], (nlohmann::ordered_json{{"order", "WO-4711"}, {"operator", "Ann"}}));
        // A run that ends at the settings or without a device has none to name, so its path must
        // be null.
        if (stage != "settings" && stage != "no_device") {
          EXPECT_EQ(r["device_path"], "devices/dev0");
        } else {
          EXPECT_TRUE(r["device_path"].is_null());
        }
      };
      v.push_back(s);
    }
  }
  {
    // The station's name from the environment; the option wins over it.
    Scenario s = From(updates, "Update_SoundCisKept", "Log_StationFromEnvironment");
    s.args = WithOptions({"--log", "production.jsonl"}, s.args);
    s.env["FWUPDATER_STATION"] = "line-9";
    s.check = [](const Outcome& o) {
      EXPECT_EQ(nlohmann::json::parse(o.production_log)["station"], "line-9");
    };
    v.push_back(s);
    // The scenario above was copied into the list and is not affected by these changes. The
    // environment still says line-9, which is what makes line-2 a proof that the option wins.
    s.name = "Log_StationOptionOverEnvironment";
    s.args = WithOptions({"--station-name", "line-2"}, s.args);
    s.check = [](const Outcome& o) {
      EXPECT_EQ(nlohmann::json::parse(o.production_log)["station"], "line-2");
    };
    v.push_back(s);
  }
  {
    // The log cannot be opened: nothing is done to any device.
    Scenario s = From(updates, "Update_SoundCisKept", "Log_Unwritable");
    s.args = WithOptions({"--log", "no-such-folder/production.jsonl"}, s.args);
    s.out = "";
    // A log that cannot be opened is a failed run, not a bad command line, which would give 2. The
    // empty calls show that it is found out before the device is even asked for.
    s.status = 1;
    s.traces = "";
    s.calls = "";
    s.devices[0].flash_after.reset();
    s.devices[0].cis_after.reset();
    // The log is named by its whole path (the run's folder, where it was looked for).
    s.check = [](const Outcome& o) {
      // A whole path begins with / or a drive letter, and both separators are allowed, so the
      // pattern holds natively and under Wine. It ends at the colon: the system's reason after it
      // is not compared.
      EXPECT_TRUE(std::regex_search(
          o.err, std::regex("^fwupdater: cannot open the production log (/|[A-Z]:\\\\).+"
                            "[/\\\\]no-such-folder[/\\\\]production\\.jsonl: ")))
          << o.err;
    };
    v.push_back(s);
  }
  {
    // The environment names the log when the option does not; a run that found no device
    // has its record too.
    Scenario s = From(RunModeScenarios(), "Mode1_NoArguments", "Log_NoDeviceThroughEnvironment");
    // The arguments have no --log, so a record can only come from this variable.
    s.env["FWUPDATER_LOG"] = "production.jsonl";
    s.check = [](const Outcome& o) {
      const nlohmann::json r = nlohmann::json::parse(o.production_log);
      EXPECT_TRUE(r["device"].is_null());
      EXPECT_EQ(r["run_mode"], 1);
      EXPECT_EQ(r["result"], "failure");
      EXPECT_EQ(r["failure"], "!!! No device found!");
    };
    v.push_back(s);
  }
  return v;
}

}  // namespace

// Joins the three groups in a fixed order. The group functions are called here, so a base name
// that From cannot find throws out of this call. The scenarios can be moved because each group
// returns a list that nobody else holds.
std::vector<Scenario> OptionScenarios() {
  std::vector<Scenario> all;
  for (auto group : {SummaryScenarios, OptionRuns, ProductionLogScenarios}) {
    for (Scenario& s : group()) all.push_back(std::move(s));
  }
  return all;
}

}  // namespace fwu::e2e
