// Shared by the virtual device's tests and benchmark (so it holds no test assertions;
// those live in component_checks.h): device folders and their files, and the raw SPI command
// sequences driven register by register, as the updater sends them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "device/device_access.h"
#include "sim/virtual_device.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/test_clock.h"

namespace fwsim::testing {

// The clock (time moves only when something sleeps, or when a test says so) and scratch
// folders of the tests' shared support.
using fwu::testing::ScratchFolder;
using fwu::testing::TestClock;

// Where the clock of the virtual device's tests starts.
constexpr uint64_t kClockStartUs = 5000000;

// Path of the fwsim_test_helper executable beside the running test.
std::filesystem::path HelperPath();

// Bytes of a fixed, uneven pattern.
inline std::vector<uint8_t> Pattern(size_t size, uint8_t seed = 0x11) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return bytes;
}

std::string Join(const std::filesystem::path& folder, const std::string& name);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
void WriteText(const std::string& path, const std::string& text);
std::vector<uint8_t> ReadFile(const std::string& path);  // empty when missing
std::string ReadText(const std::string& path);
bool FileExists(const std::string& path);
// A file's last write time (nanoseconds since 1970), and setting it exactly, as tar or a
// copy that keeps times do.
int64_t WriteTime(const std::string& path);
void SetWriteTime(const std::string& path, int64_t ns);
// Sets the file's last write time an hour back, as for a file written long ago: its stamp
// has settled, and an unchanged file is not read again (file_readings.h).
void Age(const std::string& path);

// A device folder with this device.ini (none when `ini` is null).
std::string MakeDeviceFolder(const ScratchFolder& scratch, const std::string& name,
                             const char* ini);

// Register traffic through IRegisterAccess, one byte per call, on *handle.
class RawSpi {
 public:
  RawSpi(fwu::IRegisterAccess* registers, int32_t* handle)
      : registers_(registers), handle_(handle) {}

  int32_t Write(int32_t address, uint8_t value);
  uint8_t Read(int32_t address, uint8_t preset = 0);

  // Sets bit 0 of SpiModuleCtrl when clear.
  void EnableRawSpi();
  // SpiData, trigger, then up to 100 SpiStatus polls; false when still busy.
  bool SendByte(uint8_t byte);
  // SpiSelect 0x40, trigger, poll, SpiData.
  bool ReceiveByte(uint8_t* byte);
  // SpiSelect 0x00, 0xC0, the bytes, 0x00.
  void Command(std::initializer_list<uint8_t> bytes);
  // Read status register (0x05) in one selection; 0xFF when nothing was received.
  uint8_t ReadStatus();
  // Write enable 0x06 (0x50 as well for flash type 0x33), write status 0x00, write enable,
  // chip erase, each command and the ready waits exactly as the updater sends them. The
  // ready wait polls up to 100 times, sleeping 100 ms on `sleeper` (if any) after each
  // poll that is not ready. False when a step failed.
  bool UpdaterErase(uint8_t flash_type, Clock* sleeper);

  // Register accesses made so far.
  int calls() const { return calls_; }

 private:
  bool WaitFinish(Clock* sleeper);

  fwu::IRegisterAccess* registers_;
  int32_t* handle_;
  int calls_ = 0;
};

}  // namespace fwsim::testing
