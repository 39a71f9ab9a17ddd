// The run's settings read once: the production log refused where it is one of the run's
// own files or surely no log, and the readers' warnings handed to the run.
#include "run/run_settings.h"
#include "run/exit_status.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/fake_platform.h"
#include "run/production_log.h"
#include "tests/support/scratch_folder.h"

namespace fwu {
namespace {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The 0x prefix matters: a plain ReadINIFile=3 reads as run mode 0, which wants five arguments
// instead of two.
const char kMode3[] = "[CIS_Setting]\r\nReadINIFile=0x3\r\n";
const char kMode1[] = "[CIS_Setting]\r\nReadINIFile=0x1\r\n";
// Serves as named.ini and as KALMORECIS.ini. The section header must be there, since a settings
// file without it is refused and the run would end for another reason than the log.
const char kNamed[] = "[CIS_Setting]\r\nUSB_VID=0x1111\r\nUSB_PID=0x2222\r\n";

Options RunOptions(std::u16string log, std::vector<std::u16string> args) {
  Options options;
  options.log_file = std::move(log);
  // The program name goes first because CopyRunModeArguments counts it: mode 3 with two arguments
  // needs a list of three.
  options.run_args = {u"fwupdater"};
  options.run_args.insert(options.run_args.end(), args.begin(), args.end());
  return options;
}

// The log named by another spelling of one of the run's files: refused with exit 2 before
// the identity file is read, and nothing is written to it.
TEST(RunSettingsLog, ALogThatIsAFileOfTheRunIsRefused) {
  const struct {
    const char* name;
    const char* default_cis;
    std::vector<std::u16string> args;
    std::u16string same_as;  // the run's file the log is
    std::string line;
  } cases[] = {
      {"DefaultCIS.ini",
       kMode3,
       {u"named.ini", u"fw.bin"},
       u"/exe/DefaultCIS.ini",
       "fwupdater: the production log log.jsonl is the settings file DefaultCIS.ini of this "
       "run, so it is not written to; nothing was done to any device\n"},
      {"the named settings file",
       kMode3,
       {u"named.ini", u"fw.bin"},
       u"/exe/named.ini",
       "fwupdater: the production log log.jsonl is the settings file named.ini of this run, so "
       "it is not written to; nothing was done to any device\n"},
      {"the named image",
       kMode3,
       {u"named.ini", u"fw.bin"},
       u"/exe/fw.bin",
       "fwupdater: the production log log.jsonl is the image fw.bin of this run, so it is not "
       "written to; nothing was done to any device\n"},
      {"KALMORECIS.ini",
       kMode1,
       {},
       u"/exe/KALMORECIS.ini",
       "fwupdater: the production log log.jsonl is the settings file KALMORECIS.ini of this "
       "run, so it is not written to; nothing was done to any device\n"},
      {"the image of mode 1",
       kMode1,
       {},
       u"/exe/QB342.bin",
       "fwupdater: the production log log.jsonl is the image QB342.bin of this run, so it is "
       "not written to; nothing was done to any device\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform platform;
    platform.AddExeFile(u"DefaultCIS.ini", c.default_cis);
    platform.AddExeFile(u"named.ini", kNamed);
    platform.AddExeFile(u"KALMORECIS.ini", kNamed);
    platform.AddExeFile(u"fw.bin", "");
    platform.AddExeFile(u"QB342.bin", "");
    platform.files[u"log.jsonl"] = "{\"result\":\"success\"}\n";
    platform.identities[u"log.jsonl"] = "same";
    platform.identities[c.same_as] = "same";
    const Options options = RunOptions(u"log.jsonl", c.args);
    ProductionLog log;
    ASSERT_TRUE(log.Open(platform, platform, options.log_file));

    const LoadedSettings loaded =
        LoadRunSettings(platform, platform, options, RefuseLogAsInput(platform, platform, log));
    EXPECT_FALSE(loaded.ready);
    EXPECT_EQ(loaded.status, kExitUsage);
    EXPECT_FALSE(loaded.prompt);
    EXPECT_EQ(platform.errors, c.line);
    EXPECT_EQ(platform.console, "");
    EXPECT_FALSE(log.is_open());
    EXPECT_EQ(platform.appended[u"log.jsonl"], "");
    EXPECT_TRUE(platform.removed.empty());  // it was there before: it stays
  }
}

TEST(RunSettingsLog, ALogOfItsOwnIsKept) {
  FakePlatform platform;
  platform.AddExeFile(u"DefaultCIS.ini", kMode3);
  platform.AddExeFile(u"named.ini", kNamed);
  const Options options = RunOptions(u"log.jsonl", {u"named.ini", u"fw.bin"});
  ProductionLog log;
  ASSERT_TRUE(log.Open(platform, platform, options.log_file));
  const LoadedSettings loaded =
      LoadRunSettings(platform, platform, options, RefuseLogAsInput(platform, platform, log));
  EXPECT_TRUE(loaded.ready);
  EXPECT_TRUE(log.is_open());
  EXPECT_EQ(platform.errors, "");
}

// A log the open created where a file of the run was missing is deleted again, so that the
// refused run leaves no empty image or settings file behind.
TEST(RunSettingsLog, ALogTheOpenCreatedIsDeletedWhenRefused) {
  FakePlatform platform;
  platform.AddExeFile(u"DefaultCIS.ini", kMode1);
  platform.AddExeFile(u"KALMORECIS.ini", kNamed);
  const Options options = RunOptions(u"/exe/QB342.bin", {});
  ProductionLog log;
  ASSERT_TRUE(log.Open(platform, platform, options.log_file));
  ASSERT_EQ(platform.appended.count(u"/exe/QB342.bin"), 1u);  // the open made it

  const LoadedSettings loaded =
      LoadRunSettings(platform, platform, options, RefuseLogAsInput(platform, platform, log));
  EXPECT_EQ(loaded.status, kExitUsage);
  EXPECT_EQ(platform.removed, std::vector<std::u16string>{u"/exe/QB342.bin"});
  EXPECT_EQ(platform.appended.count(u"/exe/QB342.bin"), 0u);
}

TEST(RunSettingsLog, AnExistingFileThatIsNoLogIsRefusedAtTheOpen) {
  // The first byte decides, so a brace after a byte-order mark does not count. The image case
  // gives its length because a plain literal would end at the first zero byte and repeat the empty
  // case, which opens.
  const struct {
    const char* name;
    std::optional<std::string> contents;  // nullopt: no file yet
    bool opens;
  } cases[] = {
      {"missing", std::nullopt, true},
      {"empty", "", true},
      {"a log", "{\"result\":\"success\"}\n", true},
      {"a settings file", "[CIS_Setting]\r\n", false},
      {"an image", std::string("\0\0\0\0", 4), false},
      {"UTF-8 BOM before the brace", "\xEF\xBB\xBF{}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform platform;
    // No entry is made for nullopt, which keeps a missing file apart from an empty one.
    if (c.contents) platform.files[u"log.jsonl"] = *c.contents;
    ProductionLog log;
    EXPECT_EQ(log.Open(platform, platform, std::u16string(u"log.jsonl")), c.opens);
    EXPECT_EQ(log.is_open(), c.opens);
    EXPECT_EQ(platform.errors,
              c.opens ? ""
                      : "<error color 12>fwupdater: the production log log.jsonl does not start "
                        "with '{' as a log does, so it is surely another file and is not "
                        "written to; nothing was done to any device\n");
    if (!c.opens) {
      EXPECT_EQ(log.failure_status(), kExitUsage);
    }
    // A successful open leaves an entry even with nothing written; a refused one must leave none.
    EXPECT_EQ(platform.appended.count(u"log.jsonl"), c.opens ? 1u : 0u);
  }
}

TEST(RunSettingsLog, ALogThatCannotBeOpenedIsARunFailure) {
  FakePlatform platform;
  platform.unappendable.insert(u"log.jsonl");
  ProductionLog log;
  EXPECT_FALSE(log.Open(platform, platform, std::u16string(u"log.jsonl")));
  // A log that cannot be opened gives the failure status, whereas an existing file that is no log
  // gives the usage status.
  EXPECT_EQ(log.failure_status(), kExitFailure);
}

ProductionRecord Record(const std::string& station) {
  ProductionRecord record;
  record.station = station;
  record.image = "fw.bin";
  return record;
}

// A log moved away (rotated), deleted or replaced between two records: the second lands in
// the file the log's name names now, created where nothing is there; a log left alone keeps
// its open file.
TEST(RunSettingsLog, ALogMovedAwayGoesOnInTheFileOfItsName) {
  const std::string first = ProductionRecordLine(Record("first"));
  const std::string second = ProductionRecordLine(Record("second"));
  const struct {
    const char* name;
    std::function<void(FakePlatform&)> meanwhile;
    std::string named;  // what log.jsonl holds afterwards
    std::string moved;  // what log.jsonl.1 holds afterwards
  } cases[] = {
      {"left alone", [](FakePlatform&) {}, first + second, ""},
      {"moved away", [](FakePlatform& p) { p.RenameFile(u"log.jsonl", u"log.jsonl.1"); }, second,
       first},
      {"deleted", [](FakePlatform& p) { p.RemoveFile(u"log.jsonl"); }, second, ""},
      {"replaced",
       [](FakePlatform& p) {
         p.RenameFile(u"log.jsonl", u"log.jsonl.1");
         p.files[u"log.jsonl"] = "";
       },
       second, first},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform platform;
    ProductionLog log;
    ASSERT_TRUE(log.Open(platform, platform, std::u16string(u"log.jsonl")));
    ASSERT_TRUE(log.Append(platform, Record("first")));
    c.meanwhile(platform);
    EXPECT_TRUE(log.Append(platform, Record("second")));
    EXPECT_EQ(platform.appended[u"log.jsonl"], c.named);
    EXPECT_EQ(platform.appended[u"log.jsonl.1"], c.moved);
    EXPECT_EQ(platform.errors, "");
    EXPECT_FALSE(log.failed());
  }
}

// A log that was moved away and whose name cannot be opened again: the record is not
// written anywhere else, and the run says so and fails.
TEST(RunSettingsLog, ALogMovedAwayThatCannotBeOpenedAnewIsARunFailure) {
  FakePlatform platform;
  ProductionLog log;
  ASSERT_TRUE(log.Open(platform, platform, std::u16string(u"log.jsonl")));
  platform.RenameFile(u"log.jsonl", u"log.jsonl.1");
  platform.unappendable.insert(u"log.jsonl");
  EXPECT_FALSE(log.Append(platform, Record("second")));
  EXPECT_TRUE(log.failed());
  EXPECT_EQ(platform.appended[u"log.jsonl.1"], "");
  EXPECT_EQ(platform.errors,
            "<error color 12>fwupdater: the production log log.jsonl was moved or deleted and "
            "cannot be opened anew: Permission denied; the production record was not written\n");
}

// The same on real files, natively and under Wine: renamed between two records, the log's
// first record stays in the moved file and the second is in a new file of the old name.
TEST(RunSettingsLog, ARealLogRenamedBetweenTwoRecordsGoesOnInANewFile) {
  const testing::ScratchFolder folder("fwu-log-rotation");
  const std::filesystem::path path = folder.path() / "production.jsonl";
  const std::filesystem::path moved = folder.path() / "production.jsonl.1";
  FakePlatform console;
  ProductionLog log;
  ASSERT_TRUE(log.Open(SystemPlatform(), console, path.u16string()));
  ASSERT_TRUE(log.Append(console, Record("first")));
  std::filesystem::rename(path, moved);
  ASSERT_TRUE(log.Append(console, Record("second")));
  EXPECT_EQ(console.errors, "");
  EXPECT_EQ(ReadFile(moved), ProductionRecordLine(Record("first")));
  EXPECT_EQ(ReadFile(path), ProductionRecordLine(Record("second")));
}

// The readers' warnings about the files come first among the run's, and reach the run even
// when the identity file is refused.
TEST(RunSettingsWarnings, FileWarningsComeFirst) {
  FakePlatform platform;
  platform.AddExeFile(u"DefaultCIS.ini",
                      "[CIS_Setting]\r\nReadINIFile=3\r\nCIS_Mark=VD3CIS\r\n"
                      "PassWordStr=p\xC3\xA4ss\r\n");
  // This file has non-ASCII text too, but mode 0 does not read it, so it must add no third
  // warning.
  platform.AddExeFile(u"KALMORECIS.ini", "[CIS_Setting]\r\nProductStr=Gr\xC3\xBC\xC3\x9F\r\n");
  platform.AddExeFile(u"named.ini", "");
  // ReadINIFile=3 reads as run mode 0: five arguments.
  LoadedSettings loaded = LoadRunSettings(
      platform, platform, RunOptions(u"", {u"0x1", u"0x2", u"SN", u"Disk", u"Maker"}));
  ASSERT_TRUE(loaded.ready);
  ASSERT_EQ(loaded.settings.warnings.size(), 2u);
  EXPECT_EQ(loaded.settings.warnings[0],
            "DefaultCIS.ini is UTF-8 without a byte-order mark and is read as Windows-1252: "
            "PassWordStr is stored other than written (its value is not shown)");
  // A zero result from rfind with start 0 means the warning begins with this text; the rest of its
  // wording is left open.
  EXPECT_EQ(loaded.settings.warnings[1].rfind("ReadINIFile=3 in DefaultCIS.ini has no 0x", 0), 0u);

  // Replaces the file on the same platform, now with run mode 3. Since `errors` is not cleared,
  // the last check also shows that the first load wrote nothing there.
  platform.files[u"/exe/DefaultCIS.ini"] = "[CIS_Setting]\r\nReadINIFile=0x3\r\n";
  loaded = LoadRunSettings(platform, platform, RunOptions(u"", {u"named.ini", u"fw.bin"}));
  EXPECT_FALSE(loaded.ready);
  EXPECT_EQ(loaded.status, kExitFailure);
  // Unlike a refused log, a refused identity file keeps the key prompt and the default failure
  // status.
  EXPECT_TRUE(loaded.prompt);
  EXPECT_EQ(platform.errors,
            "fwupdater: named.ini has no [CIS_Setting] section, so it gives no device identity: "
            "the file is empty; nothing was done to any device\n");
}

}  // namespace
}  // namespace fwu
