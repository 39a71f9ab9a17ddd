// Test support for the run control: virtual devices in a scratch folder, driven in process
// (fwsim::VirtualComponent), with a clock that only the platform's sleep moves, so that no
// test sleeps for real, and a component factory that gives each caller (the run, each
// worker) a component instance of its own over the same folders.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "device/device_binding.h"
#include "firmware/crc32.h"
#include "firmware/firmware.h"
#include "platform/byte_order.h"
#include "platform/fake_platform.h"
#include "sim/virtual_device.h"

namespace fwu::testing {

// The virtual devices' time: moved on only by the platform's sleep; several workers' components
// read it at once.
class SharedClock final : public fwsim::Clock {
 public:
  uint64_t NowMicros() override { return now_us.load(); }
  void SleepMicros(uint64_t us) override { now_us += us; }
  std::atomic<uint64_t> now_us{0};
};

// The fake platform whose sleep moves the virtual devices' clock on as well as its own.
class SleepingFakePlatform : public FakePlatform {
 public:
  explicit SleepingFakePlatform(SharedClock& clock) : clock_(clock) {}
  void SleepMs(uint32_t milliseconds) override {
    clock_.now_us += uint64_t{milliseconds} * 1000;
    FakePlatform::SleepMs(milliseconds);
  }

 private:
  SharedClock& clock_;
};

// A new, empty folder in the system's temporary folder, removed with the object.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("fwu-run-" + std::to_string(random()) + "-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A 12 KiB image for chip family 3 (the virtual device's default chip) with its checksum.
inline std::string FamilyThreeImage() {
  std::string image(0x3000, '\0');
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 31 + 5);
  image[0x1003] = 0x23;
  const size_t stored_at = image.size() - 4;
  StoreBe32(reinterpret_cast<uint8_t*>(image.data() + stored_at),
            CalcCRC32(reinterpret_cast<const uint8_t*>(image.data()), stored_at));
  return image;
}

// The flash of a 64 KiB device after `image` was programmed into it.
inline std::vector<uint8_t> ProgrammedFlash(const std::string& image) {
  std::vector<uint8_t> flash(0x10000, 0xFF);
  std::fill_n(flash.begin(), kProgrammedAreaSize, kImageFiller);
  std::copy(image.begin(), image.end(), flash.begin());
  return flash;
}

// `count` device folders dev0, dev1, ... (records 0, 1, ... of every component made), each
// attached, with default keys, an erased flash and a blank CIS storage.
class VirtualDevices {
 public:
  explicit VirtualDevices(int count) : device_keys_(count), fault_keys_(count), present_(count, 1) {
    for (int i = 0; i < count; ++i) {
      std::filesystem::create_directories(folder(i));
      WriteIni(i);
    }
  }
  ~VirtualDevices() {
    std::lock_guard<std::mutex> lock(mutex_);
    components_.clear();  // before the folders go
  }

  int count() const { return static_cast<int>(present_.size()); }
  std::filesystem::path folder(int index) const {
    return scratch_.path() / ("dev" + std::to_string(index));
  }
  // The device path that the records carry for device `index`.
  std::string path(int index) const { return folder(index).string(); }

  // Lines of device.ini's [Device] section (Present aside) and [Faults] section.
  void Configure(int index, std::string device_keys, std::string fault_keys = "") {
    device_keys_[index] = std::move(device_keys);
    fault_keys_[index] = std::move(fault_keys);
    WriteIni(index);
  }
  // Attaches (true) or removes the device, as the next device query sees it.
  void SetPresent(int index, bool present) {
    present_[index] = present ? 1 : 0;
    WriteIni(index);
  }

  // flash.bin as it is now; empty when the update never wrote it.
  std::vector<uint8_t> Flash(int index) const { return ReadBytes(folder(index) / "flash.bin"); }
  std::vector<uint8_t> Cis(int index) const { return ReadBytes(folder(index) / "cis.bin"); }

  // The component calls of every instance so far, one line each (the FWSIM_LOG format).
  std::vector<std::string> Calls() const {
    std::ifstream in(scratch_.path() / "calls.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // What the run asks for its own instance and for each worker's: a new component over all
  // the folders, kept until the object goes.
  ComponentFactory Factory() {
    return [this](Platform&, Console&) {
      fwsim::Options options;
      for (int i = 0; i < count(); ++i) options.device_folders.push_back(path(i));
      options.clock = &clock;
      options.log_path = (scratch_.path() / "calls.log").string();
      auto component = std::make_unique<fwsim::VirtualComponent>(options);
      const DeviceComponent interfaces{component->device(), component->registers()};
      std::lock_guard<std::mutex> lock(mutex_);
      components_.push_back(std::move(component));
      return interfaces;
    };
  }
  // How many components the factory made.
  int components_made() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(components_.size());
  }

  SharedClock clock;

 private:
  // device.ini in one replace, so that a query never sees it half written.
  void WriteIni(int index) const {
    std::string text =
        "[Device]\nPresent=" + std::to_string(present_[index]) + "\n" + device_keys_[index];
    if (!fault_keys_[index].empty()) text += "[Faults]\n" + fault_keys_[index];
    const std::filesystem::path ini = folder(index) / "device.ini";
    const std::filesystem::path next = folder(index) / "device.ini.next";
    std::ofstream(next, std::ios::binary) << text;
    std::filesystem::rename(next, ini);
  }
  static std::vector<uint8_t> ReadBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
  }

  ScratchFolder scratch_;
  std::vector<std::string> device_keys_;
  std::vector<std::string> fault_keys_;
  std::vector<int> present_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<fwsim::VirtualComponent>> components_;
};

}  // namespace fwu::testing
