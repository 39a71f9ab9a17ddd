/*
 * Prepares device folders and files for the tests and drives the SPI registers one byte at a time.
 * In RawSpi, register accesses go through Write and Read, which count them. SendByte and
 * ReceiveByte add the trigger and the polling, and the commands, status reads and erase are built
 * from these between writes to the select register. Command and ReadStatus do not switch raw SPI
 * on, so a caller does that first with EnableRawSpi.
 */
#include "sim/test_support.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/child_process.h"
#include "tests/support/test_files.h"

namespace fwsim::testing {
namespace {

constexpr int32_t kSpiTrigger = 0xF0;
constexpr int32_t kSpiStatus = 0xF1;
constexpr int32_t kSpiSelect = 0xF5;
constexpr int32_t kSpiData = 0xF6;
constexpr int32_t kSpiModuleCtrl = 0xF7;

}  // namespace

std::filesystem::path HelperPath() {
  // Beside the running test, with its extension (".exe" on Windows).
  const std::filesystem::path test = fwu::testing::RunningExecutable();
  return test.parent_path() / ("fwsim_test_helper" + test.extension().string());
}

std::string Join(const std::filesystem::path& folder, const std::string& name) {
  return (folder / name).string();
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  // Binary mode keeps line ends and other bytes exactly as given on Windows too.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool FileExists(const std::string& path) {
  return std::filesystem::exists(path);
}

int64_t WriteTime(const std::string& path) {
  return fwu::testing::WriteTimeNs(path);
}

void SetWriteTime(const std::string& path, int64_t ns) {
  fwu::testing::SetWriteTimeNs(path, ns);
}

void Age(const std::string& path) {
  // An hour back, with a fraction of a second, as a file system with fine times stamps.
  const int64_t hour = int64_t{3600} * 1000000000;
  // A stamp of 7200 s becomes 3600.0012345 s. The fraction is a multiple of 100 ns, so it also
  // fits Windows file times.
  SetWriteTime(path, WriteTime(path) - hour + 1234500);
}

std::string MakeDeviceFolder(const ScratchFolder& scratch, const std::string& name,
                             const char* ini) {
  std::string folder = scratch.Make(name).string();
  if (ini != nullptr) WriteText(Join(folder, "device.ini"), ini);
  return folder;
}

int32_t RawSpi::Write(int32_t address, uint8_t value) {
  // Counted before the access, so a refused one counts as well.
  ++calls_;
  return registers_->AccessRegister(handle_, 0, fwu::kDirectionWrite, address, 1, &value);
}

// `preset` is what the caller gets when the access stores nothing.
uint8_t RawSpi::Read(int32_t address, uint8_t preset) {
  uint8_t value = preset;
  ++calls_;
  registers_->AccessRegister(handle_, 0, fwu::kDirectionRead, address, 1, &value);
  return value;
}

void RawSpi::EnableRawSpi() {
  uint8_t control = Read(kSpiModuleCtrl, 0x00);
  // The other bits are kept: 0x40 becomes 0x41. With bit 0 already set, the call costs one access
  // instead of two.
  if ((control & 0x01) == 0) Write(kSpiModuleCtrl, static_cast<uint8_t>(control | 0x01));
}

bool RawSpi::SendByte(uint8_t byte) {
  Write(kSpiData, byte);
  Write(kSpiTrigger, 4);
  for (int i = 0; i < 100; ++i) {
    // Bit 0 set means busy. The preset of 1 makes a read that stores nothing count as busy, not as
    // done.
    if ((Read(kSpiStatus, 1) & 0x01) == 0) return true;
  }
  return false;
}

bool RawSpi::ReceiveByte(uint8_t* byte) {
  // No 0x00 is written to the select register here, so the answer belongs to the command just
  // sent.
  Write(kSpiSelect, 0x40);
  Write(kSpiTrigger, 4);
  for (int i = 0; i < 100; ++i) {
    if ((Read(kSpiStatus, 1) & 0x01) == 0) {
      *byte = Read(kSpiData);
      return true;
    }
  }
  return false;
}

void RawSpi::Command(std::initializer_list<uint8_t> bytes) {
  Write(kSpiSelect, 0x00);
  Write(kSpiSelect, 0xC0);
  for (uint8_t byte : bytes) SendByte(byte);
  Write(kSpiSelect, 0x00);
}

uint8_t RawSpi::ReadStatus() {
  // Stays 0xFF when ReceiveByte fails, since that leaves its output alone.
  uint8_t status = 0xFF;
  Write(kSpiSelect, 0xC0);
  SendByte(0x05);
  ReceiveByte(&status);
  Write(kSpiSelect, 0x00);
  return status;
}

bool RawSpi::WaitFinish(Clock* sleeper) {
  uint8_t status = 0xFF;
  for (int attempt = 0; attempt < 100; ++attempt) {
    Write(kSpiSelect, 0xC0);
    SendByte(0x05);
    ReceiveByte(&status);
    Write(kSpiSelect, 0x00);
    // Only the low four bits decide: 0x32 is ready, 0x03 is not. A failed receive leaves the
    // previous value, which was not ready, so it cannot end the wait.
    if ((status & 0x0F) == 0x00 || (status & 0x0F) == 0x02) return true;
    // 100 sleeps of 100000 us bound the wait at 10 s of the sleeper's time.
    if (sleeper != nullptr) sleeper->SleepMicros(100000);
  }
  return false;
}

// Type 0x33 gets 0x06, 0x50, 0x01 0x00, 0x06, 0x60; a type such as 0x20 gets 0x06, 0x01 0x00,
// 0x06, 0xC7. A ready wait follows the status write and the erase.
bool RawSpi::UpdaterErase(uint8_t flash_type, Clock* sleeper) {
  auto write_enable = [&](uint8_t op) {
    EnableRawSpi();
    Write(kSpiSelect, 0x00);
    Write(kSpiSelect, 0xC0);
    bool sent = SendByte(op);
    Write(kSpiSelect, 0x00);
    return sent;
  };
  bool enabled = write_enable(0x06);
  if (flash_type == 0x33) enabled = write_enable(0x50);
  if (!enabled) return false;
  EnableRawSpi();
  Write(kSpiSelect, 0x00);
  Write(kSpiSelect, 0xC0);
  SendByte(0x01);
  SendByte(0x00);
  Write(kSpiSelect, 0x00);
  if (!WaitFinish(sleeper)) return false;
  // SPI flash drops its write enable when a status write completes, so the erase needs a new one.
  if (!write_enable(0x06)) return false;
  EnableRawSpi();
  Write(kSpiSelect, 0x00);
  Write(kSpiSelect, 0xC0);
  SendByte(flash_type == 0x33 || flash_type == 0x35 ? 0x60 : 0xC7);
  Write(kSpiSelect, 0x00);
  return WaitFinish(sleeper);
}

}  // namespace fwsim::testing
