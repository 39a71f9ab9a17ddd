// The device's files on a file system that refuses writes: full, or read-only. The first
// tests run on a small tmpfs of their own, so they need the right to mount (root); where
// mounting is not permitted they skip. The last ones run anywhere: a file size limit
// (RLIMIT_FSIZE) refuses every byte past it as a full disk refuses what needs room.
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "sim/sim_test_fixture.h"

namespace fwsim::testing {
namespace {

namespace fs = std::filesystem;

class FileSystemTest : public SimTest {
 protected:
  void SetUp() override {
    mount_point_ = scratch.Make("tmpfs").string();
    if (::mount("fwsim-test", mount_point_.c_str(), "tmpfs", 0, "size=256k") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    mounted_ = true;
    folder = Join(mount_point_, "dev0");
    fs::create_directories(folder);
    WriteText(Join(folder, "device.ini"), "[Device]\n");
  }
  void TearDown() override {
    component.reset();
    if (mounted_) ::umount2(mount_point_.c_str(), MNT_DETACH);
  }

  // Takes every free byte of the file system.
  void FillUp() {
    std::ofstream filler(Join(mount_point_, "filler"), std::ios::binary);
    const std::vector<char> chunk(4096, 'x');
    while (filler.write(chunk.data(), static_cast<std::streamsize>(chunk.size()))) {
    }
    filler.close();
    // The last partial page, byte by byte.
    std::ofstream tail(Join(mount_point_, "tail"), std::ios::binary);
    while (tail.put('x') && tail.flush()) {
    }
  }

  void Open() {
    Start({folder});
    ASSERT_TRUE(Query());
    ASSERT_EQ(access()->OpenDevice(&handle, 0, folder.c_str()), 1);
  }

  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string mount_point_;
  bool mounted_ = false;
};

// With no room for flash.bin the first write fails and leaves no file at all, not a short
// one that every later run would reject; the erase that needs it does not happen.
TEST_F(FileSystemTest, AFullDiskLeavesAMissingFlashMissing) {
  Open();
  FillUp();
  EXPECT_EQ(WriteFlash(0x400, Pattern(1024)), 0);
  EXPECT_NE(errors.str().find("fwsim: " + folder + ": cannot write "), std::string::npos)
      << errors.str();
  spi().EnableRawSpi();
  spi().Command({0x06});
  spi().Command({0xC7});
  EXPECT_EQ(spi().ReadStatus(), 0x02);  // refused: the latch stays, no erase runs
  EXPECT_EQ(Entries(), (std::vector<std::string>{"device.ini"}));
  std::vector<uint8_t> block = Pattern(512);
  EXPECT_EQ(Cis(fwu::kDirectionWrite, &block), 0);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"device.ini"}));
  // Still a good device for the next run once there is room again.
  fs::remove(Join(mount_point_, "filler"));
  errors.str("");
  Start({folder});
  EXPECT_EQ(errors.str(), "");
  ASSERT_TRUE(Query());
  EXPECT_EQ(access()->OpenDevice(&handle, 0, folder.c_str()), 1);
  EXPECT_EQ(WriteFlash(0x400, Pattern(1024)), 1);
  EXPECT_EQ(ReadFile(FlashFile()).size(), 0x10000u);
}

// A full disk does not stop writes into a flash.bin that is already whole.
TEST_F(FileSystemTest, AFullDiskStillTakesWritesIntoAWholeFile) {
  WriteFile(FlashFile(), std::vector<uint8_t>(0x10000, 0xFF));
  Open();
  FillUp();
  ASSERT_EQ(WriteFlash(0x400, Pattern(1024)), 1);
  EXPECT_EQ(FlashAt(0x400, 1024), Pattern(1024));
  EXPECT_EQ(ReadFile(FlashFile()).size(), 0x10000u);
}

// A read-only file system: every write fails and the files stay as they were.
TEST_F(FileSystemTest, AReadOnlyFileSystemFailsEveryWriteAndChangesNothing) {
  const std::vector<uint8_t> flash(0x10000, 0xA5);
  const std::vector<uint8_t> cis = Pattern(512, 0x30);
  WriteFile(FlashFile(), flash);
  WriteFile(CisFile(), cis);
  ASSERT_EQ(::mount(nullptr, mount_point_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
      << std::strerror(errno);
  Open();
  EXPECT_EQ(WriteFlash(0, Pattern(16)), 0);
  std::vector<uint8_t> block = Pattern(512);
  EXPECT_EQ(Cis(fwu::kDirectionWrite, &block), 0);
  EXPECT_EQ(ReadFile(FlashFile()), flash);
  EXPECT_EQ(ReadFile(CisFile()), cis);
  EXPECT_EQ(FlashAt(0, 16), std::vector<uint8_t>(16, 0xA5));
  EXPECT_NE(errors.str().find("Read-only file system"), std::string::npos) << errors.str();
}

// Writes past `limit` bytes of any file fail (EFBIG) while the object lives; SIGXFSZ is
// ignored meanwhile, so that such a write is an error and not the end of the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lowered = saved_;
    lowered.rlim_cur = limit;
    set_ = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool set() const { return set_; }

 private:
  struct rlimit saved_ = {};
  void (*previous_)(int) = SIG_DFL;
  bool set_ = false;
};

class FileSizeLimitTest : public SimTest {
 protected:
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

// The first write makes flash.bin whole: where only 57344 of its 65536 bytes fit, no
// flash.bin is left at all (not a short one every later run would reject), and once there
// is room the device takes the write.
TEST_F(FileSizeLimitTest, AFlashThatCannotBeMadeWholeIsNotMadeAtAll) {
  OpenOne("[Device]\n");
  {
    FileSizeLimit limit(57344);
    ASSERT_TRUE(limit.set());
    EXPECT_EQ(WriteFlash(0x400, Pattern(1024)), 0);
  }
  EXPECT_NE(errors.str().find("fwsim: " + folder + ": cannot write "), std::string::npos)
      << errors.str();
  EXPECT_EQ(Entries(), (std::vector<std::string>{"device.ini"}));
  errors.str("");
  Start({folder});
  EXPECT_EQ(errors.str(), "");
  ASSERT_TRUE(Query());
  ASSERT_EQ(access()->OpenDevice(&handle, 0, folder.c_str()), 1);
  EXPECT_EQ(WriteFlash(0x400, Pattern(1024)), 1);
  EXPECT_EQ(ReadFile(FlashFile()).size(), 0x10000u);
}

// A write of which the system takes the first part and refuses the rest fails, and the
// part taken is put back: the file holds what it held before the call.
TEST_F(FileSizeLimitTest, APartlyRefusedWriteLeavesTheFileAsItWas) {
  struct Case {
    const char* name;
    rlim_t limit;
  };
  for (const Case& c : {Case{"flash.bin", 0x8000}, Case{"cis.bin", 0x100}}) {
    SCOPED_TRACE(c.name);
    component.reset();
    errors.str("");
    folder = Folder("[Device]\n", std::string("dev_") + c.name);
    const std::vector<uint8_t> flash(0x10000, 0xFF);
    const std::vector<uint8_t> cis = Pattern(512, 0x30);
    WriteFile(FlashFile(), flash);
    WriteFile(CisFile(), cis);
    Start({folder});
    ASSERT_TRUE(Query());
    ASSERT_EQ(access()->OpenDevice(&handle, 0, folder.c_str()), 1);
    {
      FileSizeLimit limit(c.limit);
      ASSERT_TRUE(limit.set());
      if (std::string(c.name) == "flash.bin") {
        EXPECT_EQ(WriteFlash(0x7E00, Pattern(0x400)), 0);  // 0x200 bytes below the limit
      } else {
        std::vector<uint8_t> block = Pattern(512, 0x70);
        EXPECT_EQ(Cis(fwu::kDirectionWrite, &block), 0);
      }
    }
    EXPECT_NE(errors.str().find("cannot write "), std::string::npos) << errors.str();
    EXPECT_EQ(ReadFile(FlashFile()), flash);
    EXPECT_EQ(ReadFile(CisFile()), cis);
  }
}

}  // namespace
}  // namespace fwsim::testing
