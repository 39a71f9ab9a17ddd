// device.ini looked at again at every call: read only when it changed, however little
// changed; a removed device refuses to open, and one pulled while open fails every later
// call.
#include <gtest/gtest.h>

#include <filesystem>

#include "sim/host.h"
#include "sim/sim_test_fixture.h"

namespace fwsim::testing {
namespace {

using DeviceWatchTest = SimTest;

// A station asks for the list every few milliseconds: with nothing changed, a query and
// the calls on an open device open no file. A change of [Faults] reaches the open device at
// its next call.
TEST_F(DeviceWatchTest, AnUnchangedFolderIsNotReadAgain) {
  folder = Folder("[Device]\nUsbVid=0x0001\n");
  WriteFile(FlashFile(), std::vector<uint8_t>(0x10000, 0xFF));
  Age(Join(folder, "device.ini"));
  Age(FlashFile());
  Start({folder});
  ASSERT_TRUE(Query());
  ASSERT_EQ(access()->OpenDevice(&handle, 0, folder.c_str()), 1);
  const uint64_t opened = host::FilesOpened();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(Query());
  EXPECT_EQ(spi().Write(0x03CF, 0x11), 1);
  EXPECT_EQ(spi().Read(0x03CF), 0x11);
  EXPECT_EQ(host::FilesOpened(), opened);
  EXPECT_EQ(fwu::RecordUsbVid(Record(0)), 0x0001);

  const std::string ini = Join(folder, "device.ini");
  WriteText(ini, "[Device]\nUsbVid=0x0001\n[Faults]\nFail=AccessRegister#3+\n");
  Age(ini);
  EXPECT_EQ(spi().Read(0x03CF), 0x00);  // the third register access fails
  EXPECT_EQ(host::FilesOpened(), opened + 1);
  ASSERT_TRUE(Query());
  EXPECT_EQ(host::FilesOpened(), opened + 1);

  // Another component's write to the flash shows in the record's firmware version.
  Options options;
  options.device_folders = {folder};
  options.clock = &clock;
  VirtualComponent other(options);
  int32_t other_handle = 0;
  ASSERT_EQ(other.device()->OpenDevice(&other_handle, 0, folder.c_str()), 1);
  std::vector<uint8_t> version = {0xFF, 0xFF, 0xFF, 0x07, 0x00, 0x01, 0x02};
  ASSERT_EQ(other.device()->TransferFlash(&other_handle, 30, fwu::kDirectionWrite, 0x33, 0x1000, 7,
                                          version.data()),
            1);
  ASSERT_TRUE(Query());
  EXPECT_EQ(std::vector<uint8_t>(Record(0) + 1887, Record(0) + 1891),
            (std::vector<uint8_t>{0x07, 0x00, 0x01, 0x02}));
}

// A component made after another of the process takes the folders from the process's
// readings without reading them again, yet its first query sees what changed since, and
// the version bytes another component wrote since.
TEST_F(DeviceWatchTest, ALaterComponentTakesTheProcesssReadingsAndSeesChangesSince) {
  folder = Folder("[Device]\nUsbVid=0x0001\n");
  const std::string ini = Join(folder, "device.ini");
  WriteFile(FlashFile(), std::vector<uint8_t>(0x10000, 0xFF));
  Age(ini);
  Age(FlashFile());
  Start({folder});
  ASSERT_TRUE(Query());
  ASSERT_EQ(access()->OpenDevice(&handle, 0, folder.c_str()), 1);
  ASSERT_EQ(WriteFlash(0x1003, {0x07, 0x00, 0x01, 0x02}), 1);

  Options options;
  options.device_folders = {folder};
  options.clock = &clock;
  const uint64_t opened = host::FilesOpened();
  VirtualComponent second(options);
  EXPECT_EQ(host::FilesOpened(), opened) << "made from the process's readings";
  std::vector<uint8_t> list(fwu::kDeviceListLength * fwu::kDeviceRecordSize);
  ASSERT_EQ(second.device()->QueryDevices(list.data()), 1);
  EXPECT_EQ(std::vector<uint8_t>(list.data() + 1887, list.data() + 1891),
            (std::vector<uint8_t>{0x07, 0x00, 0x01, 0x02}));

  WriteText(ini, "[Device]\nUsbVid=0x0002\n");
  Age(ini);
  VirtualComponent third(options);
  ASSERT_EQ(third.device()->QueryDevices(list.data()), 1);
  EXPECT_EQ(fwu::RecordUsbVid(list.data()), 0x0002);
  EXPECT_EQ(errors.str(), "");
}

// The transfers of an open device use flash.bin and cis.bin opened once (Windows keeps
// nothing open and opens them at every call). Files put back meanwhile are the ones read
// once device.ini is written again, or once the device is closed and opened again.
TEST_F(DeviceWatchTest, AnOpenDeviceKeepsItsStorageFilesOpenUntilClosedOrIniWritten) {
  const bool kept = host::PathListSeparator() != ';';
  OpenOne("[Device]\n");
  const std::string ini = Join(folder, "device.ini");
  Age(ini);
  ASSERT_EQ(WriteFlash(0, {0x12, 0x34}), 1);  // makes flash.bin
  std::vector<uint8_t> block(512, 0x5A);
  ASSERT_EQ(Cis(fwu::kDirectionWrite, &block), 1);
  const uint64_t opened = host::FilesOpened();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(WriteFlash(0x10, {static_cast<uint8_t>(0xF0 - i)}), 1);
    EXPECT_EQ(FlashAt(0, 2), (std::vector<uint8_t>{0x12, 0x34}));
    EXPECT_EQ(Cis(fwu::kDirectionRead, &block), 1);
  }
  if (kept) {
    EXPECT_EQ(host::FilesOpened(), opened + 2);
  }
  EXPECT_EQ(ReadFile(FlashFile())[0x10], 0xF0 & 0xEF & 0xEE);

  auto put_back = [&](uint8_t first) {
    std::vector<uint8_t> flash(0x10000, 0xFF);
    flash[0] = first;
    WriteFile(FlashFile() + ".new", flash);
    std::filesystem::rename(FlashFile() + ".new", FlashFile());
    WriteFile(CisFile() + ".new", std::vector<uint8_t>(512, first));
    std::filesystem::rename(CisFile() + ".new", CisFile());
  };
  put_back(0x01);
  WriteText(ini, "[Device]\n");
  Age(ini);
  EXPECT_EQ(FlashAt(0, 1), std::vector<uint8_t>{0x01});
  ASSERT_EQ(Cis(fwu::kDirectionRead, &block), 1);
  EXPECT_EQ(block[0], 0x01);

  ASSERT_EQ(access()->CloseDevice(&handle, 0), 1);
  put_back(0x02);
  ASSERT_EQ(access()->OpenDevice(&handle, 0, folder.c_str()), 1);
  EXPECT_EQ(FlashAt(0, 1), std::vector<uint8_t>{0x02});
  ASSERT_EQ(WriteFlash(1, {0x00}), 1);
  EXPECT_EQ(ReadFile(FlashFile())[1], 0x00);
  EXPECT_EQ(errors.str(), "");
}

// How a device.ini of the same size changes: each must be seen.
enum class ChangeKind {
  kWriteTimeWithinTheSecond,     // rewritten in place, its write time 1 microsecond on
  kReplacedWithTheSameTime,      // replaced by rename, write time and size as before
  kRewrittenInTheSameClockTick,  // rewritten at once in place, the write time as before
};

class ChangeTest : public SimTest, public ::testing::WithParamInterface<ChangeKind> {};

TEST_P(ChangeTest, IsSeenAtTheNextQuery) {
  folder = Folder("[Device]\nUsbVid=0x0001\n");
  const std::string ini = Join(folder, "device.ini");
  if (GetParam() != ChangeKind::kRewrittenInTheSameClockTick) Age(ini);
  if (GetParam() == ChangeKind::kReplacedWithTheSameTime && host::PathListSeparator() == ';') {
    // A replace by rename shows on Windows by the new file's write time (the stamp has no
    // file index, and NTFS gives the new file the old one's creation time); set back to the
    // old one's, nothing is left to tell.
    GTEST_SKIP() << "Windows stamps carry no file index";
  }
  const int64_t before = WriteTime(ini);
  Start({folder});
  ASSERT_TRUE(Query());
  ASSERT_EQ(fwu::RecordUsbVid(Record(0)), 0x0001);
  const std::string changed = "[Device]\nUsbVid=0x0002\n";
  switch (GetParam()) {
    case ChangeKind::kWriteTimeWithinTheSecond:
      WriteText(ini, changed);
      SetWriteTime(ini, before + 1000);
      break;
    case ChangeKind::kReplacedWithTheSameTime:
      WriteText(ini + ".new", changed);
      SetWriteTime(ini + ".new", before);
      std::filesystem::rename(ini + ".new", ini);
      break;
    case ChangeKind::kRewrittenInTheSameClockTick:
      // A file system whose clock has not moved on stamps the second write as the first:
      // the first reading was taken too soon after its write to trust the stamp.
      WriteText(ini, changed);
      SetWriteTime(ini, before);
      break;
  }
  ASSERT_TRUE(Query());
  EXPECT_EQ(fwu::RecordUsbVid(Record(0)), 0x0002);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ChangeTest,
                         ::testing::Values(ChangeKind::kWriteTimeWithinTheSecond,
                                           ChangeKind::kReplacedWithTheSameTime,
                                           ChangeKind::kRewrittenInTheSameClockTick));

// Every call on a handle of a device pulled meanwhile fails, whether Present went to 0 or
// the folder went away; the lock goes with the device. Attached again, the device is a new
// one: the old handle stays dead, a new open starts from power-on.
struct Pull {
  const char* name;
  bool remove_folder;  // else Present=0
};

class PullTest : public SimTest, public ::testing::WithParamInterface<Pull> {};

TEST_P(PullTest, FailsEveryLaterCall) {
  OpenOne("[Device]\nPresent=1\n");
  const std::string ini = Join(folder, "device.ini");
  int32_t token = -1;
  // Windows cannot remove a folder with the lock file open in it.
  if (!GetParam().remove_folder) {
    ASSERT_EQ(access()->LockDisk(&handle, 0, &token), 1);
  }
  ASSERT_EQ(spi().Write(0x03CF, 0x55), 1);
  std::vector<uint8_t> block(512, 0x00);
  ASSERT_EQ(Cis(fwu::kDirectionWrite, &block), 1);

  if (GetParam().remove_folder) {
    std::filesystem::remove_all(folder);
  } else {
    WriteText(ini, "[Device]\nPresent=0\n");
  }
  EXPECT_EQ(spi().Write(0x03CF, 0x66), 0);
  uint8_t byte = 0xAB;
  EXPECT_EQ(registers()->AccessRegister(&handle, 0, fwu::kDirectionRead, 0x03CF, 1, &byte), 0);
  EXPECT_EQ(byte, 0xAB);
  std::vector<uint8_t> chunk(16);
  EXPECT_EQ(ReadFlash(0, &chunk), 0);
  EXPECT_EQ(WriteFlash(0, chunk), 0);
  EXPECT_EQ(Cis(fwu::kDirectionRead, &block), 0);
  EXPECT_EQ(access()->LockDisk(&handle, 0, &token), 0);
  EXPECT_EQ(access()->UnlockDisk(&handle, 0, token), 0);
  ASSERT_TRUE(Query());
  EXPECT_FALSE(fwu::RecordPresent(Record(0)));
  int32_t other = 0;
  EXPECT_EQ(access()->OpenDevice(&other, 0, folder.c_str()), 0);
  EXPECT_FALSE(FileExists(Join(folder, "device.lock")));

  if (GetParam().remove_folder) folder = Folder(nullptr);
  WriteText(ini, "[Device]\nPresent=1\n");
  ASSERT_TRUE(Query());
  EXPECT_TRUE(fwu::RecordPresent(Record(0)));
  EXPECT_EQ(spi().Read(0x03CF, 0xAA), 0xAA);  // the old handle stays dead
  ASSERT_EQ(access()->OpenDevice(&other, 0, folder.c_str()), 1);
  uint8_t value = 0xAA;
  EXPECT_EQ(registers()->AccessRegister(&other, 0, fwu::kDirectionRead, 0x03CF, 1, &value), 1);
  EXPECT_EQ(value, 0x00);
  EXPECT_EQ(access()->LockDisk(&other, 0, &token), 1);
  // Closing the dead handle releases it, and fails as every call on it does.
  EXPECT_EQ(access()->CloseDevice(&handle, 0), 0);
  EXPECT_EQ(access()->CloseDevice(&handle, 0), 0);
  EXPECT_EQ(access()->CloseDevice(&other, 0), 1);
  EXPECT_EQ(errors.str(), "");
}

INSTANTIATE_TEST_SUITE_P(Ways, PullTest,
                         ::testing::Values(Pull{"PresentZero", false}, Pull{"FolderRemoved", true}),
                         [](const ::testing::TestParamInfo<Pull>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace fwsim::testing
