// A line of several computers drawing serial stamps from one record on a shared folder:
// Windows computers (Wine prefixes, each with a wineserver and Global\ names of its own)
// and Linux processes at once, and a record that another process keeps locked.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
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

const std::string kImage = MakeImage(0x3000, 4);

// The name of the second Windows computer's prefix in the Windows build folder.
const char kSecondComputer[] = "wineprefix-2";

// A host path as a Windows program sees it: on the drive Z:, which maps /.
std::string WindowsPath(const fs::path& path) {
  std::string windows = "Z:" + path.string();
  std::replace(windows.begin(), windows.end(), '/', '\\');
  return windows;
}

// `count` blank devices (all at once, `--all --parallel`, when more than one), each rebuilt
// with a clock stamp from the record `stamp_file`; records go to production.jsonl. `windows`:
// the run is a Windows one, which names the record by its Windows path.
Scenario BlankDevices(size_t count, const fs::path& stamp_file, bool windows) {
  Scenario s;
  s.name = "LineStamps";
  s.files = {{"DefaultCIS.ini", DefaultCisIni(0)}, {"QB342.bin", kImage}};
  s.args = {"--no-pause", "--log", "production.jsonl"};
  if (count > 1) s.args.insert(s.args.end(), {"--all", "--parallel"});
  for (const char* arg : {"1234", "xabcd", "", "Flash Disk", "Maker Inc"}) s.args.push_back(arg);
  for (size_t i = 0; i < count; ++i) s.devices.push_back(BlankDeviceFolder(i));
  s.env["FWUPDATER_STAMP_FILE"] = windows ? WindowsPath(stamp_file) : stamp_file.string();
  return s;
}

// The local time `offset` seconds from now as a stamp's first 14 digits.
std::string LocalStampIn(int offset) {
  const std::time_t at = std::time(nullptr) + offset;
  std::tm local{};
  localtime_r(&at, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
  return text;
}

// The serials of every device a run updated; a failure for a run that did not pass.
std::vector<std::string> SerialsOf(const Outcome& o) {
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  std::vector<std::string> serials;
  for (const DeviceFiles& d : o.devices) {
    if (!d.cis) {
      ADD_FAILURE() << "no CIS block";
      continue;
    }
    serials.push_back(SerialOf(*d.cis));
    EXPECT_EQ(serials.back().size(), 16u) << serials.back();
  }
  return serials;
}

// The first line of the record.
std::string RecordedStamp(const fs::path& record) {
  const std::string text = fwu::tool::ReadWholeFile(record).contents.value_or("");
  return text.substr(0, text.find_first_of("\r\n"));
}

// A record lock on a whole file, as another program (on this computer or another one that
// shares the folder) would hold it; an open file description's, so that nothing else this
// process opens or closes drops it.
class WholeFileLock {
 public:
  explicit WholeFileLock(const fs::path& path)
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    held_ = fd_ >= 0 && ::fcntl(fd_, F_OFD_SETLK, &lock) == 0;
  }
  ~WholeFileLock() { Release(); }
  WholeFileLock(const WholeFileLock&) = delete;
  WholeFileLock& operator=(const WholeFileLock&) = delete;

  bool held() const { return held_; }
  void Release() {
    if (fd_ >= 0) ::close(fd_);  // the last descriptor of the description: the lock goes
    fd_ = -1;
  }

 private:
  int fd_;
  bool held_ = false;
};

// Two Windows computers, each updating 12 blank devices at once, and 8 Linux processes,
// all started together on one record: 32 serials, all different; then one run of each
// computer after another, each later than every stamp before it. Whatever a computer's
// clock says: a record one hour ahead of the clock (a computer whose clock runs ahead made
// it) is counted on from by every one of them.
TEST(LineStamps, TwoWindowsComputersAndLinuxProcessesDrawFromOneRecord) {
  if (!OnWine()) GTEST_SKIP() << "Windows computers are Wine prefixes";
  if (!HasNativeBuild()) GTEST_SKIP() << "no native build beside the Windows one";
  constexpr size_t kDevicesEach = 12;
  constexpr size_t kLinuxRuns = 8;
  struct Case {
    const char* name;
    int record_ahead;  // seconds; 0: no record yet
  };
  for (const Case& c : {Case{"a new record", 0}, Case{"a record an hour ahead", 3600}}) {
    SCOPED_TRACE(c.name);
    RunFolder shared;
    const fs::path record = shared.path() / "line-serial.txt";
    const std::string ahead = c.record_ahead != 0 ? LocalStampIn(c.record_ahead) + "00" : "";
    if (!ahead.empty()) std::ofstream(record, std::ios::binary) << ahead << "\r\n";

    // Everyone at once.
    std::vector<Outcome> outcomes(2 + kLinuxRuns);
    {
      std::vector<std::unique_ptr<RunFolder>> folders;
      for (size_t i = 0; i < outcomes.size(); ++i) folders.push_back(std::make_unique<RunFolder>());
      std::vector<std::thread> threads;
      for (size_t i = 0; i < outcomes.size(); ++i) {
        threads.emplace_back([&, i] {
          const bool windows = i < 2;
          Scenario s = BlankDevices(windows ? kDevicesEach : 1, record, windows);
          if (i == 1) s.wine_prefix = kSecondComputer;
          outcomes[i] = windows
                            ? RunScenario(s, folders[i]->path(), std::chrono::seconds(120))
                            : RunNativeScenario(s, folders[i]->path(), std::chrono::seconds(120));
        });
      }
      for (std::thread& t : threads) t.join();
    }
    std::set<std::string> serials;
    size_t count = 0;
    for (size_t i = 0; i < outcomes.size(); ++i) {
      SCOPED_TRACE(i < 2 ? "Windows computer " + std::to_string(i + 1)
                         : "Linux process " + std::to_string(i - 1));
      const Outcome& o = outcomes[i];
      for (const std::string& serial : SerialsOf(o)) {
        ++count;
        EXPECT_TRUE(serials.insert(serial).second) << "serial " << serial << " repeats";
        if (serial.size() != 16) continue;
        if (ahead.empty()) {
          // The clock's own time: within 2 s of the run.
          EXPECT_GE(LocalSeconds(serial), LocalSeconds(o.started) - 2) << serial;
          EXPECT_LE(LocalSeconds(serial), LocalSeconds(o.ended) + 2) << serial;
        } else {
          // Counted on from the record by hundredths: 32 of them are less than a second.
          EXPECT_GT(serial, ahead);
          EXPECT_LE(LocalSeconds(serial), LocalSeconds(ahead) + 1) << serial;
        }
      }
    }
    EXPECT_EQ(count, 2 * kDevicesEach + kLinuxRuns);
    EXPECT_EQ(serials.size(), count);
    ASSERT_FALSE(serials.empty());
    EXPECT_EQ(RecordedStamp(record), *serials.rbegin()) << "the record keeps the latest";

    // One after another, across the computers: each stamp later than every one before.
    std::string latest = *serials.rbegin();
    for (int side = 0; side < 3; ++side) {
      SCOPED_TRACE("one after another, side " + std::to_string(side));
      RunFolder folder;
      Scenario s = BlankDevices(1, record, side < 2);
      if (side == 1) s.wine_prefix = kSecondComputer;
      const Outcome o = side < 2 ? RunScenario(s, folder.path(), std::chrono::seconds(120))
                                 : RunNativeScenario(s, folder.path(), std::chrono::seconds(120));
      for (const std::string& serial : SerialsOf(o)) {
        EXPECT_GT(serial, latest);
        latest = std::max(latest, serial);
      }
    }
    EXPECT_EQ(RecordedStamp(record), latest);
  }
}

// Another program holding a record lock on the whole record holds every stamp back: runs
// that ask meanwhile stamp once it lets go, later than that moment; a run kept waiting
// more than 10 s ends at cis_backup with one line naming the record, nothing written to
// its device and the record as it was. Both at once, on records of their own.
TEST(LineStamps, ARecordLockedByAnotherProgramHoldsEveryStampBack) {
  RunFolder shared;
  const fs::path released_record = shared.path() / "released.txt";
  const fs::path held_record = shared.path() / "held.txt";
  std::ofstream(held_record, std::ios::binary) << "20200101000000"
                                               << "00\n";
  WholeFileLock released_lock(released_record);
  WholeFileLock held_lock(held_record);
  ASSERT_TRUE(released_lock.held());
  ASSERT_TRUE(held_lock.held());

  const Scenario waiting = BlankDevices(3, released_record, OnWine());
  const Scenario refused = BlankDevices(1, held_record, OnWine());
  Outcome waited;
  Outcome failed;
  std::chrono::steady_clock::duration failed_after{};
  std::string let_go;  // the local time at which the lock was let go (14 digits)
  {
    RunFolder waiting_folder, refused_folder;
    std::thread first(
        [&] { waited = RunScenario(waiting, waiting_folder.path(), std::chrono::seconds(120)); });
    std::thread second([&] {
      const auto start = std::chrono::steady_clock::now();
      failed = RunScenario(refused, refused_folder.path(), std::chrono::seconds(120));
      failed_after = std::chrono::steady_clock::now() - start;
    });
    std::this_thread::sleep_for(std::chrono::seconds(3));
    let_go = LocalStampIn(0);
    released_lock.Release();
    first.join();
    second.join();
  }

  {
    SCOPED_TRACE("let go after 3 s");
    for (const std::string& serial : SerialsOf(waited)) {
      EXPECT_GE(serial.substr(0, 14), let_go) << "stamped before the lock was let go";
    }
  }
  {
    SCOPED_TRACE("held past 10 s");
    EXPECT_EQ(failed.status, 1) << failed.out << failed.err;
    EXPECT_GE(failed_after, std::chrono::seconds(10));
    EXPECT_EQ(failed.devices[0].flash, refused.devices[0].flash) << "the flash was written";
    EXPECT_EQ(failed.devices[0].cis, refused.devices[0].cis) << "the CIS block was written";
    std::vector<std::string> naming;
    const std::string name = OnWine() ? WindowsPath(held_record) : held_record.string();
    for (const std::string& line : Lines(failed.err)) {
      if (line.find(name) != std::string::npos) naming.push_back(line);
    }
    ASSERT_EQ(naming.size(), 1u) << failed.err;
    EXPECT_EQ(naming[0],
              "fwupdater: no serial number can be stamped for the rebuilt CIS block: the serial "
              "stamp lock cannot be had: " +
                  name + ": another process has held it for more than 10 s; nothing was written");
    const std::vector<std::string> records = Lines(failed.production_log);
    ASSERT_EQ(records.size(), 1u) << failed.production_log;
    const nlohmann::json r = nlohmann::json::parse(records[0]);
    EXPECT_EQ(r["stage"], "cis_backup");
    EXPECT_EQ(RecordedStamp(held_record), "2020010100000000") << "the record was touched";
  }
}

}  // namespace
}  // namespace fwu::e2e
