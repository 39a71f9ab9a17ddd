// The component as a whole: device records, bad folders, handles, the lock, the
// interfaces, latency.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

#include "sim/host.h"
#include "sim/sim_test_fixture.h"

namespace fwsim::testing {
namespace {

using ComponentTest = SimTest;

TEST_F(ComponentTest, QueryDevicesFillsOneRecordPerDevice) {
  std::string first = Folder("[Device]\nUsbVid=0xABCD\nUsbPid=0x0102\nChipId=0x3A\n", "first");
  std::vector<uint8_t> flash(0x10000, 0xFF);
  flash[0x1003] = 0x05;
  flash[0x1004] = 0x00;
  flash[0x1005] = 0x01;
  flash[0x1006] = 0x02;
  WriteFile(Join(first, "flash.bin"), flash);
  std::string second = Folder("[Device]\nFwSignature=ABCD\nFwVersion=9,8,7,0x66\n", "second");
  Start({first, second});
  std::fill(records.begin(), records.end(), 0xAB);
  ASSERT_TRUE(Query());
  uint8_t* r = Record(0);
  EXPECT_EQ(r[2], 0xCD);  // little-endian
  EXPECT_EQ(r[3], 0xAB);
  EXPECT_EQ(fwu::RecordUsbVid(r), 0xABCD);
  EXPECT_EQ(fwu::RecordUsbPid(r), 0x0102);
  EXPECT_EQ(r[272], 1);
  EXPECT_EQ(r[283], 1);
  EXPECT_EQ(std::string(fwu::RecordDevicePath(r)), first);
  EXPECT_TRUE(fwu::RecordSignatureValid(r));
  EXPECT_EQ(std::vector<uint8_t>(r + 1887, r + 1891), (std::vector<uint8_t>{5, 0, 1, 2}));
  EXPECT_EQ(r[1898], 0x3A);
  EXPECT_EQ(r[0], 0x00);  // the other bytes are cleared

  r = Record(1);
  EXPECT_EQ(fwu::RecordUsbVid(r), 0x1234);
  EXPECT_EQ(fwu::RecordUsbPid(r), 0x5678);
  EXPECT_TRUE(fwu::RecordPresent(r));
  EXPECT_EQ(std::string(fwu::RecordDevicePath(r)), second);
  EXPECT_EQ(std::memcmp(r + 1883, "ABCD", 4), 0);
  EXPECT_EQ(std::vector<uint8_t>(r + 1887, r + 1891), (std::vector<uint8_t>{9, 8, 7, 0x66}));
  EXPECT_EQ(r[1898], 0x30);

  // Records of no device are left alone.
  EXPECT_EQ(std::vector<uint8_t>(Record(2), Record(32)),
            std::vector<uint8_t>(30 * fwu::kDeviceRecordSize, 0xAB));
}

TEST_F(ComponentTest, FirmwareVersionFollowsTheFlashAndIsFFWhenErased) {
  OpenOne("[Device]\n");
  EXPECT_EQ(std::vector<uint8_t>(Record(0) + 1887, Record(0) + 1891),
            std::vector<uint8_t>(4, 0xFF));
  std::vector<uint8_t> image(0x1007, 0xFF);
  image[0x1003] = 0x05;
  image[0x1006] = 0x31;
  ASSERT_EQ(WriteFlash(0, image), 1);
  ASSERT_TRUE(Query());
  EXPECT_EQ(std::vector<uint8_t>(Record(0) + 1887, Record(0) + 1891),
            (std::vector<uint8_t>{0x05, 0xFF, 0xFF, 0x31}));
  // The path pointer stays the same for as long as the component lives.
  const char* path = fwu::RecordDevicePath(Record(0));
  ASSERT_TRUE(Query());
  EXPECT_EQ(fwu::RecordDevicePath(Record(0)), path);
}

// An absent device is listed without its presence bytes, and cannot be opened, as a device
// that is not plugged in.
TEST_F(ComponentTest, AbsentDeviceHasBothPresenceBytesZeroAndDoesNotOpen) {
  folder = Folder("[Device]\nPresent=0\n");
  Start({folder});
  ASSERT_TRUE(Query());
  EXPECT_EQ(Record(0)[272], 0);
  EXPECT_EQ(Record(0)[283], 0);
  EXPECT_EQ(fwu::RecordUsbVid(Record(0)), 0x1234);
  handle = 77;
  EXPECT_EQ(access()->OpenDevice(&handle, 0, folder.c_str()), 0);
  EXPECT_EQ(handle, 77);
}

// A test attaches and removes a device by rewriting Present in its device.ini while the
// component keeps querying; the record follows, and so do the faults, the timing and the
// write-protect pin, while an open device keeps the flash size it was opened with.
TEST_F(ComponentTest, EveryQueryReadsDeviceIniAgain) {
  folder = Folder("[Device]\nPresent=0\n");
  Start({folder});
  ASSERT_TRUE(Query());
  EXPECT_FALSE(fwu::RecordPresent(Record(0)));
  WriteText(Join(folder, "device.ini"), "[Device]\nCallLatencyUs=7\n");
  ASSERT_TRUE(Query());
  ASSERT_EQ(access()->OpenDevice(&handle, 0, folder.c_str()), 1);
  WriteText(Join(folder, "device.ini"),
            "[Device]\nPresent=1\nUsbVid=0x0ABC\nUsbPid=0x0DEF\nChipId=0x31\n"
            "FwSignature=WXYZ\nFwVersion=1,2,3,4\nFlashSize=0x20000\nCallLatencyUs=9\n"
            "[Faults]\nFail=TransferFlash#2+\n");
  ASSERT_TRUE(Query());
  const uint8_t* r = Record(0);
  EXPECT_TRUE(fwu::RecordPresent(r));
  EXPECT_EQ(fwu::RecordUsbVid(r), 0x0ABC);
  EXPECT_EQ(fwu::RecordUsbPid(r), 0x0DEF);
  EXPECT_EQ(r[1898], 0x31);
  EXPECT_EQ(std::memcmp(r + 1883, "WXYZ", 4), 0);
  EXPECT_EQ(std::vector<uint8_t>(r + 1887, r + 1891), (std::vector<uint8_t>{1, 2, 3, 4}));
  // The open handle keeps the flash size, and takes the new faults and latency.
  clock.ClearSleeps();
  std::vector<uint8_t> beyond(16);
  EXPECT_EQ(ReadFlash(0x10000, &beyond), 0);
  EXPECT_EQ(ReadFlash(0, &beyond), 0);  // TransferFlash#2
  EXPECT_EQ(clock.sleeps(), (std::vector<uint64_t>{9, 9}));
  // Closed, it takes the new flash size.
  ASSERT_EQ(access()->CloseDevice(&handle, 0), 1);
  ASSERT_TRUE(Query());
  ASSERT_EQ(access()->OpenDevice(&handle, 0, folder.c_str()), 1);
  WriteText(Join(folder, "device.ini"), "[Device]\nFlashSize=0x20000\n");
  EXPECT_EQ(FlashAt(0x1FFF0, 16), std::vector<uint8_t>(16, 0xFF));

  WriteText(Join(folder, "device.ini"), "[Device]\nPresent=0\n");
  ASSERT_TRUE(Query());
  EXPECT_FALSE(fwu::RecordPresent(Record(0)));
  EXPECT_EQ(fwu::RecordUsbVid(Record(0)), 0x1234);
  EXPECT_EQ(errors.str(), "");
}

// A device attached again starts from power-on, as a new device would; closing and opening
// it while it stays attached changes nothing.
TEST_F(ComponentTest, AttachingIsAPowerOn) {
  OpenOne("[Device]\nPresent=1\n");
  const std::string ini = Join(folder, "device.ini");
  ASSERT_EQ(spi().Write(0x03CF, 0x55), 1);
  ASSERT_EQ(access()->CloseDevice(&handle, 0), 1);
  WriteText(ini, "[Device]\nPresent=0\n");
  ASSERT_TRUE(Query());
  WriteText(ini, "[Device]\nPresent=1\n");
  ASSERT_TRUE(Query());
  ASSERT_EQ(access()->OpenDevice(&handle, 0, folder.c_str()), 1);
  EXPECT_EQ(spi().Read(0x03CF, 0xAA), 0x00);
  // Present staying 1 is no attach.
  ASSERT_EQ(spi().Write(0x03CF, 0x66), 1);
  ASSERT_EQ(access()->CloseDevice(&handle, 0), 1);
  ASSERT_TRUE(Query());
  ASSERT_EQ(access()->OpenDevice(&handle, 0, folder.c_str()), 1);
  EXPECT_EQ(spi().Read(0x03CF), 0x66);
}

// device.ini caught while it is rewritten, or left broken. One query keeps the last good
// reading in every case; at the second, an empty or missing file counts as every default,
// while a broken one is reported once and still keeps the last good reading.
struct Rewrite {
  const char* name;
  const char* during;  // null: device.ini removed; "/": a folder in its place
  bool counts_at_second_query;
  const char* reported;  // after the folder name; null: nothing
};

class RewriteTest : public SimTest, public ::testing::WithParamInterface<Rewrite> {};

TEST_P(RewriteTest, KeepsTheLastGoodReadingForAQuery) {
  const Rewrite& rewrite = GetParam();
  folder = Folder("[Device]\nPresent=0\nUsbVid=0x0AAA\n");
  Start({folder});
  const std::string ini = Join(folder, "device.ini");
  std::filesystem::remove(ini);
  if (rewrite.during != nullptr && std::string(rewrite.during) == "/") {
    std::filesystem::create_directory(ini);
  } else if (rewrite.during != nullptr) {
    WriteText(ini, rewrite.during);
  }
  auto shows_last_reading = [&] {
    return !fwu::RecordPresent(Record(0)) && fwu::RecordUsbVid(Record(0)) == 0x0AAA;
  };
  ASSERT_TRUE(Query());
  EXPECT_TRUE(shows_last_reading());
  EXPECT_EQ(errors.str(), "");

  ASSERT_TRUE(Query());
  ASSERT_TRUE(Query());
  if (rewrite.counts_at_second_query) {
    EXPECT_TRUE(fwu::RecordPresent(Record(0)));
    EXPECT_EQ(fwu::RecordUsbVid(Record(0)), 0x1234);
  } else {
    EXPECT_TRUE(shows_last_reading());
  }
  if (rewrite.reported == nullptr) {
    EXPECT_EQ(errors.str(), "");
  } else {
    const std::string start = "fwsim: " + folder + ": ";
    const std::string end = "; the device shows its last good reading\n";
    const std::string text = errors.str();
    EXPECT_EQ(text.rfind(start + rewrite.reported, 0), 0u) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    ASSERT_GE(text.size(), end.size());
    EXPECT_EQ(text.substr(text.size() - end.size()), end);
  }

  // A good reading again is taken at once, and a later broken spell is reported again.
  std::filesystem::remove(ini);
  WriteText(ini, "[Device]\nUsbVid=0x0BBB\n");
  ASSERT_TRUE(Query());
  EXPECT_EQ(fwu::RecordUsbVid(Record(0)), 0x0BBB);
  errors.str("");
  WriteText(ini, "[Device]\nUsbVid\n");
  ASSERT_TRUE(Query());
  ASSERT_TRUE(Query());
  EXPECT_EQ(errors.str(), "fwsim: " + folder +
                              ": device.ini line 2: not key=value; the device shows its last "
                              "good reading\n");
  EXPECT_EQ(fwu::RecordUsbVid(Record(0)), 0x0BBB);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RewriteTest,
    ::testing::Values(Rewrite{"Emptied", "", true, nullptr},
                      Rewrite{"Removed", nullptr, true, nullptr},
                      Rewrite{"CutInALine", "[Device]\nPresent=1\nUsbV", false,
                              "device.ini line 3: not key=value"},
                      Rewrite{"UnknownKey", "[Device]\nPresent=1\nColour=red\n", false,
                              "device.ini line 3: unknown key Colour in [Device]"},
                      Rewrite{"Unreadable", "/", false, ""}),
    [](const ::testing::TestParamInfo<Rewrite>& info) { return std::string(info.param.name); });

TEST_F(ComponentTest, NoDevicesListedFillsNothing) {
  Start({});
  std::fill(records.begin(), records.end(), 0xAB);
  EXPECT_TRUE(Query());
  EXPECT_EQ(records, std::vector<uint8_t>(records.size(), 0xAB));
  EXPECT_EQ(access()->OpenDevice(&handle, 0, "dev0"), 0);
  EXPECT_EQ(errors.str(), "");
}

struct BadFolder {
  const char* name;
  const char* ini;    // null: no device.ini
  size_t flash_size;  // 0: no flash.bin
  size_t cis_size;    // 0: no cis.bin
  const char* reason;
};

class BadFolderTest : public SimTest, public ::testing::WithParamInterface<BadFolder> {};

TEST_P(BadFolderTest, IsNotPresentedAndIsLeftAsItWas) {
  const BadFolder& bad = GetParam();
  std::string good_before = Folder("[Device]\nUsbVid=0x0001\n", "good1");
  std::string broken = Join(scratch.path(), "broken");
  if (bad.ini != nullptr || bad.flash_size != 0 || bad.cis_size != 0) {
    broken = Folder(bad.ini, "broken");
    if (bad.flash_size != 0) WriteFile(Join(broken, "flash.bin"), Pattern(bad.flash_size));
    if (bad.cis_size != 0) WriteFile(Join(broken, "cis.bin"), Pattern(bad.cis_size));
  }
  std::string good_after = Folder("[Device]\nUsbVid=0x0002\n", "good2");
  const std::vector<uint8_t> flash_before = ReadFile(Join(broken, "flash.bin"));
  const std::vector<uint8_t> cis_before = ReadFile(Join(broken, "cis.bin"));

  Start({good_before, broken, good_after});
  EXPECT_EQ(errors.str(), "fwsim: " + broken + ": " + bad.reason + "\n");
  std::fill(records.begin(), records.end(), 0xAB);
  ASSERT_TRUE(Query());
  // The good folders take records 0 and 1; there is no gap for the bad one.
  EXPECT_EQ(std::string(fwu::RecordDevicePath(Record(0))), good_before);
  EXPECT_EQ(std::string(fwu::RecordDevicePath(Record(1))), good_after);
  EXPECT_EQ(Record(2)[272], 0xAB);
  handle = 77;
  EXPECT_EQ(access()->OpenDevice(&handle, 0, broken.c_str()), 0);
  EXPECT_EQ(handle, 77);
  component.reset();
  EXPECT_EQ(ReadFile(Join(broken, "flash.bin")), flash_before);
  EXPECT_EQ(ReadFile(Join(broken, "cis.bin")), cis_before);
  EXPECT_FALSE(FileExists(Join(broken, "device.lock")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadFolderTest,
    ::testing::Values(
        BadFolder{"Missing", nullptr, 0, 0, "no such folder"},
        BadFolder{"UnknownKey", "[Device]\nUsbVid=1\nColour=red\n", 0x10000, 512,
                  "device.ini line 3: unknown key Colour in [Device]"},
        BadFolder{"Malformed", "[Device]\nUsbVid 1\n", 0x10000, 0,
                  "device.ini line 2: not key=value"},
        BadFolder{"BadNumber", "[Faults]\nSpiBusyReads=0x1Z\n", 0, 512,
                  "device.ini line 2: SpiBusyReads: '0x1Z' is not a number from 0 to 4294967295"},
        BadFolder{"ShortFlash", "[Device]\n", 0xFFFF, 512, "flash.bin is 65535 bytes, not 65536"},
        BadFolder{"FlashOfOtherSize", "[Device]\nFlashSize=0x20000\n", 0x10000, 512,
                  "flash.bin is 65536 bytes, not 131072"},
        BadFolder{"LongCis", "[Device]\n", 0x10000, 513, "cis.bin is 513 bytes, not 512"},
        BadFolder{"ShortCis", nullptr, 0x10000, 256, "cis.bin is 256 bytes, not 512"}),
    [](const ::testing::TestParamInfo<BadFolder>& info) { return std::string(info.param.name); });

TEST_F(ComponentTest, AFolderListedTwiceOrAfterThe32ndIsNotPresented) {
  std::vector<std::string> folders;
  for (int i = 0; i < 33; ++i)
    folders.push_back(Folder("[Device]\n", std::string("d") + std::to_string(i)));
  folders.insert(folders.begin() + 1, folders[0]);
  Start(folders);
  EXPECT_EQ(errors.str(), "fwsim: " + folders[0] + ": listed twice\nfwsim: " + folders[32] +
                              ": more than 32 devices listed\nfwsim: " + folders[33] +
                              ": more than 32 devices listed\n");
  ASSERT_TRUE(Query());
  std::vector<std::string> presented = {folders[0]};
  presented.insert(presented.end(), folders.begin() + 2, folders.begin() + 32);
  for (size_t i = 0; i < presented.size(); ++i) {
    EXPECT_EQ(std::string(fwu::RecordDevicePath(Record(static_cast<int>(i)))), presented[i]);
  }
  EXPECT_EQ(Record(31)[272], 0);
}

// One folder is one device however its path is spelled.
TEST_F(ComponentTest, OneFolderSpelledTwoWaysIsListedTwice) {
  const std::string first = Folder("[Device]\n");
  std::vector<std::string> spellings = {first + "/", first + "/.", Join(Join(first, ".."), "dev0")};
  if (host::PathListSeparator() == ';') {  // Windows: case and separators do not matter
    std::string upper = first, backslashes = first;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (char& c : backslashes) c = c == '/' ? '\\' : c;
    spellings.insert(spellings.end(), {upper, backslashes + "\\", first + "/"});
  }
  for (const std::string& twice : spellings) {
    SCOPED_TRACE(twice);
    errors.str("");
    Start({first, twice});
    EXPECT_EQ(errors.str(), "fwsim: " + twice + ": listed twice\n");
    ASSERT_TRUE(Query());
    EXPECT_EQ(std::string(fwu::RecordDevicePath(Record(0))), first);
    EXPECT_EQ(Record(1)[272], 0);
  }
}

TEST_F(ComponentTest, SplitDeviceListUsesThePlatformSeparator) {
  const std::string separator(1, host::PathListSeparator());
  EXPECT_EQ(SplitDeviceList("/a" + separator + separator + "b/c" + separator),
            (std::vector<std::string>{"/a", "b/c"}));
  EXPECT_TRUE(SplitDeviceList("").empty());
}

TEST_F(ComponentTest, HandlesAreNonzeroAndDistinct) {
  OpenOne("[Device]\n");
  int32_t second = 0;
  ASSERT_EQ(access()->OpenDevice(&second, 0, folder.c_str()), 1);
  EXPECT_NE(second, 0);
  EXPECT_NE(second, handle);
  // A copy of the path text works: the path is compared, not the pointer.
  std::string copy = folder;
  int32_t third = 0;
  ASSERT_EQ(access()->OpenDevice(&third, 0, copy.c_str()), 1);
  EXPECT_NE(third, second);
  EXPECT_NE(third, handle);

  int32_t unchanged = 55;
  EXPECT_EQ(access()->OpenDevice(&unchanged, 0, (folder + "x").c_str()), 0);
  EXPECT_EQ(access()->OpenDevice(&unchanged, 0, nullptr), 0);
  EXPECT_EQ(unchanged, 55);
  EXPECT_EQ(access()->OpenDevice(nullptr, 0, folder.c_str()), 0);
}

TEST_F(ComponentTest, EveryCallWithAHandleThatIsNotOpenFails) {
  OpenOne("[Device]\n");
  int32_t closed = handle;
  int32_t other = 0;
  ASSERT_EQ(access()->OpenDevice(&other, 0, folder.c_str()), 1);
  ASSERT_EQ(access()->CloseDevice(&closed, 0), 1);
  EXPECT_EQ(closed, handle);  // CloseDevice does not change the handle
  for (int32_t value : {closed, 0, -1, 999}) {
    SCOPED_TRACE(value);
    int32_t h = value;
    int32_t token = -1;
    uint8_t byte = 0x5A;
    std::vector<uint8_t> block(512, 0x5A);
    EXPECT_EQ(access()->LockDisk(&h, 0, &token), 0);
    EXPECT_EQ(token, -1);
    EXPECT_EQ(access()->UnlockDisk(&h, 0, 1), 0);
    EXPECT_EQ(registers()->AccessRegister(&h, 0, 1, 0x00EB, 1, &byte), 0);
    EXPECT_EQ(byte, 0x5A);
    EXPECT_EQ(access()->TransferFlash(&h, 30, 1, 0, 0, 512, block.data()), 0);
    EXPECT_EQ(access()->TransferCis(&h, 30, 1, 2, 0, 0, 512, block.data()), 0);
    EXPECT_EQ(block, std::vector<uint8_t>(512, 0x5A));
    EXPECT_EQ(access()->CloseDevice(&h, 0), 0);
  }
  EXPECT_EQ(access()->CloseDevice(nullptr, 0), 0);
  EXPECT_EQ(spi().Read(0x00EB, 0x11), 0x11);
  handle = other;  // the other handle still works
  EXPECT_EQ(spi().Read(0x00F7, 0x11), 0x00);
}

TEST_F(ComponentTest, LockDiskHandsOutATokenAndKeepsOthersOut) {
  OpenOne("[Device]\n");
  int32_t token = -1;
  ASSERT_EQ(access()->LockDisk(&handle, 0, &token), 1);
  EXPECT_NE(token, -1);
  EXPECT_TRUE(FileExists(Join(folder, "device.lock")));
  int32_t again = -1;
  EXPECT_EQ(access()->LockDisk(&handle, 0, &again), 1);  // the holder asks again
  EXPECT_EQ(again, token);

  int32_t other = 0;
  ASSERT_EQ(access()->OpenDevice(&other, 0, folder.c_str()), 1);
  int32_t other_token = -1;
  EXPECT_EQ(access()->LockDisk(&other, 0, &other_token), 0);
  EXPECT_EQ(other_token, -1);
  EXPECT_EQ(access()->UnlockDisk(&other, 0, token), 0);       // not the holder
  EXPECT_EQ(access()->UnlockDisk(&handle, 0, token + 1), 0);  // not the token

  // A second component (as another program would) is refused as well.
  Options options;
  options.device_folders = {folder};
  options.clock = &clock;
  options.errors = &errors;
  VirtualComponent second(options);
  int32_t second_handle = 0, second_token = -1;
  ASSERT_EQ(second.device()->OpenDevice(&second_handle, 0, folder.c_str()), 1);
  EXPECT_EQ(second.device()->LockDisk(&second_handle, 0, &second_token), 0);

  ASSERT_EQ(access()->UnlockDisk(&handle, 0, token), 1);
  EXPECT_FALSE(FileExists(Join(folder, "device.lock")));
  EXPECT_EQ(access()->UnlockDisk(&handle, 0, token), 0);  // no longer locked
  ASSERT_EQ(second.device()->LockDisk(&second_handle, 0, &second_token), 1);
  EXPECT_EQ(access()->LockDisk(&other, 0, &other_token), 0);
  // Closing releases the lock its handle holds.
  ASSERT_EQ(second.device()->CloseDevice(&second_handle, 0), 1);
  ASSERT_EQ(access()->LockDisk(&other, 0, &other_token), 1);
  EXPECT_NE(other_token, token);  // each new lock has a new token
  ASSERT_EQ(access()->CloseDevice(&other, 0), 1);
  EXPECT_FALSE(FileExists(Join(folder, "device.lock")));
}

TEST_F(ComponentTest, BothInterfacesAnswerForTheSameModel) {
  OpenOne("[Device]\n");
  void* object = nullptr;
  ASSERT_EQ(access()->QueryInterface(fwu::kRegisterAccessInterfaceId, &object), 0);
  EXPECT_EQ(object, registers());
  ASSERT_EQ(registers()->QueryInterface(fwu::kDeviceAccessInterfaceId, &object), 0);
  EXPECT_EQ(object, access());
  // IUnknown gives the same object through either interface.
  void* unknown1 = nullptr;
  void* unknown2 = nullptr;
  ASSERT_EQ(access()->QueryInterface(fwu::kUnknownInterfaceId, &unknown1), 0);
  ASSERT_EQ(registers()->QueryInterface(fwu::kUnknownInterfaceId, &unknown2), 0);
  EXPECT_EQ(unknown1, unknown2);
  object = &object;
  EXPECT_EQ(access()->QueryInterface(fwu::kDeviceAccessClassId, &object),
            static_cast<int32_t>(0x80004002));
  EXPECT_EQ(object, nullptr);
  EXPECT_NE(access()->QueryInterface(fwu::kDeviceAccessInterfaceId, nullptr), 0);
  EXPECT_NE(access()->AddRef(), 0u);
  EXPECT_NE(registers()->Release(), 0u);
  // The handle opened through one interface is valid for the other.
  uint8_t byte = 0;
  EXPECT_EQ(registers()->AccessRegister(&handle, 0, 1, 0x00EB, 1, &byte), 1);
}

TEST_F(ComponentTest, PlaceholderSlotsReturn0) {
  Start({});
  fwu::IDeviceAccess* d = access();
  EXPECT_EQ(d->Unused3() | d->Unused4() | d->Unused6() | d->Unused7() | d->Unused8() |
                d->Unused11() | d->Unused12() | d->Unused13() | d->Unused14() | d->Unused15() |
                d->Unused16() | d->Unused17() | d->Unused20(),
            0);
  EXPECT_EQ(registers()->Unused3() | registers()->Unused4(), 0);
}

TEST_F(ComponentTest, CallLatencyCountsFromEachCallAndMakesUpForOversleeping) {
  OpenOne("[Device]\nCallLatencyUs=1000\n");
  // QueryDevices and OpenDevice each slept one latency.
  EXPECT_EQ(clock.sleeps(), (std::vector<uint64_t>{1000, 1000}));
  clock.ClearSleeps();
  // The caller's own time between calls stays its own: the next call takes a full latency.
  clock.Advance(300);
  spi().Read(0x00EB);
  EXPECT_EQ(clock.sleeps(), (std::vector<uint64_t>{1000}));
  // A sleep that wakes late is made up by the next calls, so N calls take N latencies
  // plus only the last call's lateness.
  clock.set_oversleep(100);
  clock.ClearSleeps();
  const uint64_t start = clock.now();
  for (int i = 0; i < 10; ++i) spi().Read(0x00EB);
  EXPECT_EQ(clock.now() - start, 10 * 1000u + 100u);
  EXPECT_EQ(clock.sleeps()[1], 900u);
  clock.set_oversleep(0);
  // Failed calls take their time as well (the last lateness is made up here).
  clock.ClearSleeps();
  int32_t bad = 999;
  uint8_t byte = 0;
  EXPECT_EQ(registers()->AccessRegister(&bad, 0, 1, 0xEB, 1, &byte), 0);
  EXPECT_EQ(clock.sleeps(), (std::vector<uint64_t>{900}));
}

TEST_F(ComponentTest, WithoutLatencyNothingSleeps) {
  OpenOne("[Device]\n");
  spi().Read(0x00EB);
  EXPECT_TRUE(clock.sleeps().empty());
}

}  // namespace
}  // namespace fwsim::testing
