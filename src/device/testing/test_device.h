// Test support for the device and firmware tests: one virtual device in a temporary
// folder, driven in process through the component's interfaces, with a test clock that
// the platform's sleep advances (so a chip erase that keeps the flash busy for EraseMs
// ends while the updater polls, and no test sleeps for real), and the component's call
// log read back in a compact form.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "device/device_context.h"
#include "platform/fake_platform.h"
#include "sim/virtual_device.h"

namespace fwu::testing {

class TestClock : public fwsim::Clock {
 public:
  uint64_t NowMicros() override { return now; }
  void SleepMicros(uint64_t us) override { now += us; }
  uint64_t now = 0;
};

// The fake platform whose sleep moves the virtual device's clock on.
class SleepingPlatform : public FakePlatform {
 public:
  explicit SleepingPlatform(TestClock& clock) : clock_(clock) {}
  void SleepMs(uint32_t milliseconds) override {
    FakePlatform::SleepMs(milliseconds);
    clock_.now += uint64_t{milliseconds} * 1000;
  }

 private:
  TestClock& clock_;
};

class TestDevice {
 public:
  TestDevice() {
    std::random_device random;
    root_ = std::filesystem::temp_directory_path() /
            ("fwu-spi-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(root_ / "dev0");
  }
  ~TestDevice() {
    component_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  TestDevice(const TestDevice&) = delete;
  TestDevice& operator=(const TestDevice&) = delete;

  std::filesystem::path folder() const { return root_ / "dev0"; }

  // device.ini, e.g. "[Device]\nReg00F7=0x01\n[Faults]\nSpiBusyReads=3\n".
  void WriteIni(const std::string& text) { std::ofstream(folder() / "device.ini") << text; }
  void WriteFlash(const std::vector<uint8_t>& bytes) {
    std::ofstream(folder() / "flash.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<uint8_t> ReadFlash() const {
    std::ifstream in(folder() / "flash.bin", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
  }

  // Creates the component over the folder, finds the device and opens it; the call log
  // is marked after the open, so that Calls() shows only what the test did.
  void Open() {
    component_.reset();
    std::filesystem::remove(log_path());
    fwsim::Options options;
    options.device_folders = {folder().string()};
    options.log_path = log_path().string();
    options.clock = &clock;
    options.errors = &errors;
    component_ = std::make_unique<fwsim::VirtualComponent>(options);
    context.access = component_->device();
    context.registers = component_->registers();
    context.handle = 0;
    records_.assign(size_t{kDeviceListLength} * kDeviceRecordSize, 0);
    context.access->QueryDevices(records_.data());
    ASSERT_TRUE(RecordPresent(records_.data())) << errors.str();
    context.access->OpenDevice(&context.handle, 0, RecordDevicePath(records_.data()));
    ASSERT_NE(context.handle, 0);
    MarkLog();
  }

  void MarkLog() { mark_ = LogLines().size(); }

  // The component calls since the mark, the handle left out. AccessRegister becomes
  // "W F5 C0" or "R F1 01" (direction, register and data byte in hexadecimal; a call of
  // another length than 1 gets " len=N", a call that failed " fail"); other calls keep
  // their log line without "handle=N ".
  std::vector<std::string> Calls() const {
    std::vector<std::string> lines = LogLines();
    std::vector<std::string> calls;
    for (size_t i = mark_; i < lines.size(); ++i) calls.push_back(Compact(lines[i]));
    return calls;
  }
  // Only the register accesses, compacted as above.
  std::vector<std::string> RegisterCalls() const {
    std::vector<std::string> calls;
    for (const std::string& call : Calls()) {
      if (call[0] == 'W' || call[0] == 'R') calls.push_back(call);
    }
    return calls;
  }
  // Only the TransferFlash calls.
  std::vector<std::string> FlashCalls() const {
    std::vector<std::string> calls;
    for (const std::string& call : Calls()) {
      if (call.rfind("TransferFlash", 0) == 0) calls.push_back(call);
    }
    return calls;
  }
  // The serial-flash commands sent since the mark: the bytes written to SpiData between
  // SpiSelect 0xC0 and SpiSelect 0x00, e.g. {"06", "01 00", "05"}.
  std::vector<std::string> FlashCommands() const {
    std::vector<std::string> commands;
    std::string current;
    bool selected = false;
    for (const std::string& call : RegisterCalls()) {
      if (call == "W F5 C0") {
        selected = true;
        current.clear();
      } else if (call == "W F5 00") {
        if (selected && !current.empty()) commands.push_back(current);
        selected = false;
      } else if (selected && call.rfind("W F6 ", 0) == 0) {
        if (!current.empty()) current += ' ';
        current.append(call, 5);
      }
    }
    return commands;
  }

  TestClock clock;
  DeviceContext context;
  std::ostringstream errors;

 private:
  std::filesystem::path log_path() const { return root_ / "calls.log"; }

  std::vector<std::string> LogLines() const {
    std::ifstream in(log_path());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }

  static std::string Field(const std::string& line, const std::string& name) {
    size_t at = line.find(" " + name + "=");
    if (at == std::string::npos) return "";
    at += name.size() + 2;
    return line.substr(at, line.find(' ', at) - at);
  }

  static std::string Compact(const std::string& line) {
    bool failed = line.size() >= 5 && line.compare(line.size() - 5, 5, " -> 0") == 0;
    if (line.rfind("AccessRegister ", 0) == 0) {
      char text[64];
      unsigned long reg = std::strtoul(Field(line, "reg").c_str(), nullptr, 16);
      std::string data = Field(line, "data");
      std::string length = Field(line, "len");
      std::snprintf(text, sizeof text, "%s %lX %02lX%s%s", Field(line, "dir") == "0" ? "W" : "R",
                    reg, std::strtoul(data.c_str(), nullptr, 16),
                    length == "1" ? "" : (" len=" + length).c_str(), failed ? " fail" : "");
      return text;
    }
    std::string compact = line;
    size_t at = compact.find(" handle=");
    if (at != std::string::npos) compact.erase(at, compact.find(' ', at + 1) - at);
    return compact;
  }

  std::filesystem::path root_;
  std::unique_ptr<fwsim::VirtualComponent> component_;
  std::vector<uint8_t> records_;
  size_t mark_ = 0;
};

}  // namespace fwu::testing
