// Whole updates onto a virtual device whose folder lies on a full file system: a small
// tmpfs the test mounts (natively and under Wine; skipped where mounting is not permitted,
// the device's own tests then stand in with a file size limit). The update that cannot
// write fails without a success line and leaves no short flash.bin behind; once there is
// room the next run updates the device.
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "e2e/runner.h"
#include "e2e/scenario.h"
#include "e2e/update_support.h"

namespace fwu::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kImage = MakeImage(0x3000, 11);

std::optional<std::string> Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A tmpfs at `point` while the object lives.
class Tmpfs {
 public:
  Tmpfs(const fs::path& point, const char* size) : point_(point) {
    fs::create_directories(point);
    const std::string options = std::string("size=") + size;
    mounted_ = ::mount("fwu-e2e", point.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!mounted_) reason_ = std::strerror(errno);
  }
  ~Tmpfs() {
    if (mounted_) ::umount2(point_.c_str(), MNT_DETACH);
  }
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& reason() const { return reason_; }

  // Takes every free byte.
  void FillUp() {
    std::ofstream filler(point_ / "filler", std::ios::binary);
    const std::string chunk(4096, 'x');
    while (filler.write(chunk.data(), static_cast<std::streamsize>(chunk.size()))) {
    }
    filler.close();
    std::ofstream tail(point_ / "tail", std::ios::binary);
    while (tail.put('x') && tail.flush()) {
    }
  }
  void Free() {
    fs::remove(point_ / "filler");
    fs::remove(point_ / "tail");
  }

 private:
  fs::path point_;
  bool mounted_ = false;
  std::string reason_;
};

TEST(FullDiskRuns, AnUpdateOntoAFullDiskFailsAndLeavesNoShortFlash) {
  RunFolder store;  // holds the mount point; each run has a folder of its own
  Tmpfs tmpfs(store.path() / "disk", "256k");
  if (!tmpfs.mounted()) {
    GTEST_SKIP() << "cannot mount a tmpfs here (" << tmpfs.reason()
                 << "); the virtual device's tests cover a full disk with a file size limit";
  }
  const fs::path device = store.path() / "disk" / "dev0";
  fs::create_directories(device);
  std::ofstream(device / "device.ini", std::ios::binary) << "[Device]\n";
  const std::string program_device =
      ExpandPlaceholders("<dir>", store.path()) + (OnWine() ? "\\disk\\dev0" : "/disk/dev0");

  Scenario s = FaultedUpdate(kImage, 0);
  s.devices.clear();  // the device is the one on the tmpfs
  s.env = {{"FWSIM_DEVICES", program_device}};

  tmpfs.FillUp();
  {
    RunFolder run;
    const Outcome o = RunScenario(s, run.path(), std::chrono::seconds(OnWine() ? 120 : 60));
    ASSERT_FALSE(o.timed_out) << o.out;
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_EQ(o.out.find("Update Success"), std::string::npos) << o.out;
    EXPECT_NE(o.err.find("fwsim: " + program_device + ": cannot "), std::string::npos) << o.err;
    // The release is attempted after the failure.
    EXPECT_NE(o.calls.find("CloseDevice handle=1 -> 1\n"), std::string::npos) << o.calls;
    const std::optional<std::string> flash = Read(device / "flash.bin");
    EXPECT_TRUE(!flash || flash->size() == kFlashSize)
        << "flash.bin is " << flash->size() << " bytes";
    if (::testing::Test::HasFailure()) run.Keep();
  }

  tmpfs.Free();
  {
    RunFolder run;
    const Outcome o = RunScenario(s, run.path(), std::chrono::seconds(OnWine() ? 120 : 60));
    ASSERT_FALSE(o.timed_out) << o.out;
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_NE(o.out.find("Update Success"), std::string::npos) << o.out;
    EXPECT_TRUE(Read(device / "flash.bin") == FlashAfterUpdate(kImage)) << "flash.bin";
    EXPECT_EQ(CompletedCisProblems(Read(device / "cis.bin"),
                                   ImageCrc(ProgrammedArea(kImage), kProgrammedArea)),
              "");
    if (::testing::Test::HasFailure()) run.Keep();
  }
}

}  // namespace
}  // namespace fwu::e2e
