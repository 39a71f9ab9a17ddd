// What the system's change reports must and must not count for device.ini: every change
// that could alter what a stat or a read of the path gives is reported, under whatever
// name or link it is made; writes and new files beside it are not, so that a look at an
// unchanged device costs no stat while another device's files are written.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>

#include "sim/host.h"
#include "sim/test_support.h"

namespace fwsim::testing {
namespace {

namespace fs = std::filesystem;

// root/current -> root/a (a link on the path), root/a/dev0/device.ini with flash.bin
// beside it, and root/other for files elsewhere.
struct Layout {
  fs::path root;
  fs::path folder() const { return root / "a" / "dev0"; }
  std::string ini() const { return (root / "a" / "dev0" / "device.ini").string(); }
  std::string watched() const { return (root / "current" / "dev0" / "device.ini").string(); }
};

struct Change {
  const char* name;
  std::function<void(const Layout&)> make;
  bool reported;
};

void PrintTo(const Change& change, std::ostream* out) {
  *out << change.name;
}

void MakeDeviceAt(const fs::path& folder, const std::string& ini) {
  fs::create_directories(folder);
  WriteText((folder / "device.ini").string(), ini);
  WriteText((folder / "flash.bin").string(), "flash");
}

const Change kChanges[] = {
    {"WrittenInPlace", [](const Layout& at) { WriteText(at.ini(), "[Device]\nPresent=0\n"); },
     true},
    {"Appended", [](const Layout& at) { std::ofstream(at.ini(), std::ios::app) << "Present=0\n"; },
     true},
    {"Truncated", [](const Layout& at) { fs::resize_file(at.ini(), 3); }, true},
    {"ReplacedByRename",
     [](const Layout& at) {
       WriteText((at.folder() / "device.ini.new").string(), "[Device]\n");
       fs::rename(at.folder() / "device.ini.new", at.ini());
     },
     true},
    {"Removed", [](const Layout& at) { fs::remove(at.ini()); }, true},
    {"PermissionsChanged",
     [](const Layout& at) {
       fs::permissions(at.ini(), fs::perms::owner_write, fs::perm_options::remove);
     },
     true},
    {"WriteTimeSet", [](const Layout& at) { Age(at.ini()); }, true},
    {"WrittenThroughAHardLink",
     [](const Layout& at) {
       const fs::path link = at.root / "other" / "linked.ini";
       fs::create_hard_link(at.ini(), link);
       std::ofstream(link, std::ios::app) << "Present=0\n";
     },
     true},
    {"FolderRenamedAway",
     [](const Layout& at) { fs::rename(at.folder(), at.root / "a" / "dev0.old"); }, true},
    {"FolderReplaced",
     [](const Layout& at) {
       fs::rename(at.folder(), at.root / "a" / "dev0.old");
       MakeDeviceAt(at.folder(), "[Device]\n");
     },
     true},
    {"FolderAboveReplaced",
     [](const Layout& at) {
       fs::rename(at.root / "a", at.root / "a.old");
       MakeDeviceAt(at.folder(), "[Device]\n");
     },
     true},
    {"LinkOnThePathRetargeted",
     [](const Layout& at) {
       MakeDeviceAt(at.root / "b" / "dev0", "[Device]\n");
       fs::create_directory_symlink("b", at.root / "next");
       fs::rename(at.root / "next", at.root / "current");
     },
     true},
    {"FlashBesideWritten",
     [](const Layout& at) { std::ofstream(at.folder() / "flash.bin", std::ios::app) << "more"; },
     false},
    {"FileCreatedBeside",
     [](const Layout& at) { WriteText((at.folder() / "cis.bin").string(), "c"); }, false},
    {"FileElsewhereWritten",
     [](const Layout& at) { WriteText((at.root / "other" / "x.ini").string(), "x"); }, false},
};

class ChangeWatchTest : public ::testing::TestWithParam<Change> {};

TEST_P(ChangeWatchTest, IsReportedExactlyWhenItCanChangeTheFile) {
  ScratchFolder scratch("fwsim-watch");
  const Layout at{scratch.path()};
  MakeDeviceAt(at.folder(), "[Device]\nPresent=1\n");
  fs::create_directories(at.root / "other");
  fs::create_directory_symlink("a", at.root / "current");

  host::ChangeWatch watch(at.watched());
  EXPECT_FALSE(watch.Quiet()) << "a new watch has seen nothing yet";
  EXPECT_TRUE(watch.Quiet()) << "nothing changed";
  GetParam().make(at);
  EXPECT_EQ(watch.Quiet(), !GetParam().reported);
  // Reported once: watched anew, the path is quiet again until the next change.
  if (GetParam().reported && FileExists(at.watched())) {
    EXPECT_TRUE(watch.Quiet());
  }
}

INSTANTIATE_TEST_SUITE_P(Changes, ChangeWatchTest, ::testing::ValuesIn(kChanges),
                         [](const auto& info) { return std::string(info.param.name); });

// Two components watching one device: each is told of a change once, whichever asks first.
// A look over many files asks the system once, at its start, and sees what came before it.
TEST(ChangeWatchSharingTest, EveryWatchOfAPathIsToldAndALookCatchesUpFirst) {
  ScratchFolder scratch("fwsim-watch");
  const std::string ini = Join(scratch.path(), "device.ini");
  WriteText(ini, "[Device]\n");
  host::ChangeWatch first(ini);
  host::ChangeWatch second(ini);
  EXPECT_FALSE(first.Quiet());
  EXPECT_FALSE(second.Quiet());
  EXPECT_TRUE(first.Quiet());
  EXPECT_TRUE(second.Quiet());

  WriteText(ini, "[Device]\nPresent=0\n");
  EXPECT_FALSE(first.Quiet());
  EXPECT_TRUE(first.Quiet());
  {
    const host::ChangeWatch::Scope one_look;
    EXPECT_FALSE(second.Quiet());
  }
  WriteText(ini, "[Device]\nPresent=1\n");
  const host::ChangeWatch::Scope one_look;
  EXPECT_FALSE(first.Quiet());
  EXPECT_FALSE(second.Quiet());
}

}  // namespace
}  // namespace fwsim::testing
