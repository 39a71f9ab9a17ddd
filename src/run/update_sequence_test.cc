// DoUpdateFW against the virtual device in process: what the operator sees (the verdict
// lines and their colours, which the end-to-end runs cannot see, as colour is written only
// to a terminal), the result, and the handle left released on every way out. The order of
// the component calls is pinned by the end-to-end call logs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "firmware/crc32.h"
#include "firmware/firmware.h"
#include "platform/byte_order.h"
#include "platform/fake_platform.h"
#include "run/updater.h"
#include "sim/virtual_device.h"

namespace fwu {
namespace {

namespace fs = std::filesystem;

// A 12 KiB image for chip family 3 with its checksum.
std::string Image() {
  std::string image(0x3000, '\0');
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 31 + 5);
  image[0x1003] = 0x23;
  const size_t stored_at = image.size() - 4;
  StoreBe32(reinterpret_cast<uint8_t*>(image.data() + stored_at),
            CalcCRC32(reinterpret_cast<const uint8_t*>(image.data()), stored_at));
  return image;
}

constexpr char kSuccess[] =
    "Device(1):\n          Update FW => SUCCESS\nFirmware Update Complete.\n"
    "<color 32>Update Success, Please Remove The Device!\n<color 7>";
constexpr char kFailure[] = "<color 64>Update Fail, Please Check The Device.\n<color 7>";

// The fake platform that counts the opens of files, and once a file listed in `replace`
// has been opened, puts other contents on "disk" in its place: an image replaced while the
// update runs.
class ReplacingPlatform : public FakePlatform {
 public:
  std::unique_ptr<ReadableFile> OpenForRead(std::u16string_view path) override {
    ++opens[std::u16string(path)];
    std::unique_ptr<ReadableFile> file = FakePlatform::OpenForRead(path);
    auto it = replace.find(std::u16string(path));
    if (file && it != replace.end()) files[it->first] = it->second;
    return file;
  }

  std::map<std::u16string, std::string> replace;
  std::map<std::u16string, int> opens;
};

// One virtual device in a temporary folder and an updater that reports it and updates it.
class UpdateRun {
 public:
  UpdateRun() {
    std::random_device random;
    root_ = fs::temp_directory_path() /
            ("fwu-update-" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(root_ / "dev0");
  }
  ~UpdateRun() {
    component_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // The report, then DoUpdateFW alone: the console holds only what the update printed.
  int Update(const std::string& device_ini, bool with_image, int flash_type_index) {
    std::ofstream(root_ / "dev0" / "device.ini") << device_ini;
    platform.AddExeFile(u"DefaultCIS.ini", "[CIS_Setting]\nReadINIFile=0x0\nFlashTypeIndex=0x" +
                                               std::to_string(flash_type_index) + "\n");
    if (with_image) platform.AddExeFile(u"QB342.bin", Image());
    updater = std::make_unique<CUpdater>(platform);
    EXPECT_TRUE(updater->ReadDefaultCis());
    updater->texts.usb_vid_text = u"0x1234";
    updater->texts.usb_pid_text = u"0x5678";

    fwsim::Options options;
    options.device_folders = {(root_ / "dev0").string()};
    component_ = std::make_unique<fwsim::VirtualComponent>(options);
    updater->context.access = component_->device();
    updater->context.registers = component_->registers();
    updater->context.access->QueryDevices(updater->device_list.data());
    EXPECT_TRUE(updater->ReportDevice());
    platform.console.clear();
    return updater->DoUpdateFW();
  }

  std::vector<uint8_t> Flash() const {
    std::ifstream in(root_ / "dev0" / "flash.bin", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
  }

  ReplacingPlatform platform;
  std::unique_ptr<CUpdater> updater;

 private:
  fs::path root_;
  std::unique_ptr<fwsim::VirtualComponent> component_;
};

// Only the CIS download's verdict is coloured: green for success, red for failure, each
// followed by the ordinary colour; every earlier failure leaves the colour as the report
// set it. Every way out releases the device and leaves the handle at -1.
TEST(UpdateSequenceTest, VerdictColoursResultAndRelease) {
  struct Case {
    const char* name;
    std::string faults;  // the [Faults] section
    bool with_image;
    int flash_type_index;
    int result;
    std::string console;
  };
  const Case cases[] = {
      {"success", "", true, 0, 1, kSuccess},
      {"success, flash type 1", "", true, 1, 1, kSuccess},
      {"CIS verify fails", "CorruptCisRead=0x20\n", true, 0, 0,
       std::string("CIS Verify Fail\n") + kFailure},
      // Call 1 is QueryDevices; TransferCis 2 is the CIS write.
      {"CIS write fails", "Fail=TransferCis#2\n", true, 0, 0,
       std::string("CIS write fail\n") + kFailure},
      {"no image", "", false, 0, 0, "FW File is Not Found !\n"},
      {"CIS unreadable", "Fail=TransferCis#1\n", true, 0, 0,
       "CIS backup fail\nRead CIS Fail, Please Check The Device.\n"},
      {"flash compare fails", "CorruptFlashRead=0x10\n", true, 0, 0, "FW Compare Fail!\n"},
      {"flash type index 4", "", true, 4, 0,
       "Unknown FlashTypeIndex 0x4 in DefaultCIS.ini, nothing was written.\n"},
      {"handle left 0", "OpenLeavesHandleZero=1\n", true, 0, 0,
       "Not find device\nCIS backup fail\nRead CIS Fail, Please Check The Device.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateRun run;
    const std::string ini = "[Device]\n" + (c.faults.empty() ? "" : "[Faults]\n" + c.faults);
    EXPECT_EQ(run.Update(ini, c.with_image, c.flash_type_index), c.result);
    EXPECT_EQ(run.platform.console, c.console);
    EXPECT_EQ(run.updater->context.handle, -1);
    EXPECT_EQ(run.platform.key_prompts, 0) << "the prompt belongs to the entry point";
  }
}

// The image is read once: a file replaced on disk after that reading, by one that passes
// every check (or one that fails them), changes nothing. The checked bytes are programmed.
TEST(UpdateSequenceTest, ImageIsReadOnceAndTheCheckedBytesAreProgrammed) {
  std::string other = Image();
  for (size_t i = 0; i < other.size(); ++i) other[i] = static_cast<char>(other[i] ^ 0x5A);
  other[0x1003] = 0x23;  // still family 3, with a wrong checksum now
  std::string resealed = other;
  StoreBe32(reinterpret_cast<uint8_t*>(resealed.data() + resealed.size() - 4),
            CalcCRC32(reinterpret_cast<const uint8_t*>(resealed.data()), resealed.size() - 4));
  for (const std::string& replacement : {other, resealed}) {
    UpdateRun run;
    run.platform.replace[u"/exe/QB342.bin"] = replacement;
    EXPECT_EQ(run.Update("[Device]\n", true, 0), 1);
    EXPECT_EQ(run.platform.console, kSuccess);
    EXPECT_EQ(run.platform.opens[u"/exe/QB342.bin"], 1);
    const std::string image = Image();
    std::vector<uint8_t> expected(0x10000, 0xFF);
    std::fill_n(expected.begin(), kProgrammedAreaSize, kImageFiller);
    std::copy(image.begin(), image.end(), expected.begin());
    EXPECT_EQ(run.Flash(), expected);
  }
}

TEST(UpdateSequenceTest, ImagePathByRunMode) {
  struct Case {
    uint8_t mode;
    std::u16string name;
    std::u16string path;
  } cases[] = {
      {0, u"other.bin", u"C:\\tools\\QB342.bin"},
      {1, u"other.bin", u"C:\\tools\\QB342.bin"},
      {2, u"other.bin", u"C:\\tools\\other.bin"},
      {3, u"other.bin", u"C:\\tools\\other.bin"},
      {4, u"other.bin", u"C:\\tools\\QB342.bin"},
      // The command-line name is appended unchanged, even an absolute one.
      {2, u"D:\\fw\\new.bin", u"C:\\tools\\D:\\fw\\new.bin"},
      {3, u"", u"C:\\tools\\"},
  };
  FakePlatform platform;
  platform.location = {u"C:", u"\\tools\\"};
  ConfigState config;
  TextSettings texts;
  for (const Case& c : cases) {
    config.read_ini_file = c.mode;
    config.exe_drive = u"stale";
    config.exe_dir = u"stale";
    texts.firmware_file_name = c.name;
    EXPECT_EQ(BuildFirmwarePath(platform, config, texts), c.path);
    EXPECT_EQ(config.exe_drive, u"C:");
    EXPECT_EQ(config.exe_dir, u"\\tools\\");
  }
}

}  // namespace
}  // namespace fwu
