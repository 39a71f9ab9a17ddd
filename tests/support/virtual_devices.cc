/*
 * Builds device folders for tests and runs virtual components over them. Configure and SetPresent
 * keep their settings per index, and every change rewrites the whole device.ini from them.
 * Components come either from Factory(), whose list mutex_ guards, or from TestDevice::Open(),
 * which holds a single one. Both kinds append to calls.log while call_log is on. Each reader of
 * the log loads it anew from its start; TestDevice skips the lines before its mark, compacts the
 * rest and narrows them from Calls() to RegisterCalls() to FlashCommands().
 */
#include "tests/support/virtual_devices.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace fwu::testing {

namespace {

std::vector<uint8_t> ReadBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
  // The temporary stream closes at the end of this statement, so the bytes are in the file when
  // the function returns.
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// The call log's lines, without the CR of a Windows line end.
std::vector<std::string> LogLines(const std::filesystem::path& log) {
  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The value after " name=", up to the next space or the line's end; "" when the name is absent.
// The leading space keeps a name from matching the tail of a longer one. In "X dir=0 reg=F5",
// "dir" is found at 1, the value starts at 1 + 3 + 2 = 6, and the result is "0".
std::string Field(const std::string& line, const std::string& name) {
  size_t at = line.find(" " + name + "=");
  if (at == std::string::npos) return "";
  at += name.size() + 2;
  return line.substr(at, line.find(' ', at) - at);
}

std::string Compact(const std::string& line) {
  const bool failed = line.size() >= 5 && line.compare(line.size() - 5, 5, " -> 0") == 0;
  // For example, "AccessRegister handle=1 dir=0 reg=F5 data=C0 len=1 -> 1" becomes "W F5 C0"; the
  // same line ending in " -> 0" becomes "W F5 C0 fail". Base 16 takes the numbers with or without
  // a 0x prefix.
  if (line.rfind("AccessRegister ", 0) == 0) {
    char text[64];
    const unsigned long reg = std::strtoul(Field(line, "reg").c_str(), nullptr, 16);
    const std::string data = Field(line, "data");
    const std::string length = Field(line, "len");
    std::snprintf(text, sizeof text, "%s %lX %02lX%s%s", Field(line, "dir") == "0" ? "W" : "R", reg,
                  std::strtoul(data.c_str(), nullptr, 16),
                  length == "1" ? "" : (" len=" + length).c_str(), failed ? " fail" : "");
    return text;
  }
  std::string compact = line;
  const size_t at = compact.find(" handle=");
  // With no space after the handle, find gives npos and the erase runs to the end of the line.
  if (at != std::string::npos) compact.erase(at, compact.find(' ', at + 1) - at);
  return compact;
}

}  // namespace

VirtualDevices::VirtualDevices(int count)
    : device_keys_(count), fault_keys_(count), present_(count, 1) {
  for (int i = 0; i < count; ++i) {
    std::filesystem::create_directories(folder(i));
    WriteConfiguredIni(i);
  }
}

VirtualDevices::~VirtualDevices() {
  EndComponents();  // before the folders go
}

std::filesystem::path VirtualDevices::folder(int index) const {
  return root() / ("dev" + std::to_string(index));
}

void VirtualDevices::Configure(int index, std::string device_keys, std::string fault_keys) {
  device_keys_[index] = std::move(device_keys);
  fault_keys_[index] = std::move(fault_keys);
  WriteConfiguredIni(index);
}

void VirtualDevices::SetPresent(int index, bool present) {
  present_[index] = present ? 1 : 0;
  WriteConfiguredIni(index);
}

void VirtualDevices::WriteConfiguredIni(int index) const {
  // "[Faults]" follows the device keys directly, so these must end with a newline when there are
  // fault keys.
  std::string text =
      "[Device]\nPresent=" + std::to_string(present_[index]) + "\n" + device_keys_[index];
  if (!fault_keys_[index].empty()) text += "[Faults]\n" + fault_keys_[index];
  WriteIni(index, text);
}

// In one replace, so that a query never sees the file half written.
void VirtualDevices::WriteIni(int index, const std::string& text) const {
  const std::filesystem::path ini = folder(index) / "device.ini";
  const std::filesystem::path next = folder(index) / "device.ini.next";
  // The stream is closed before the rename, which needs the text complete and, on Windows, the
  // file no longer open. Both names lie in one folder, so the rename stays within one file system.
  std::ofstream(next, std::ios::binary) << text;
  std::filesystem::rename(next, ini);
}

void VirtualDevices::RemoveIni(int index) const {
  std::filesystem::remove(folder(index) / "device.ini");
}

void VirtualDevices::WriteFlash(int index, const std::vector<uint8_t>& bytes) const {
  WriteBytes(folder(index) / "flash.bin", bytes);
}

void VirtualDevices::WriteCis(int index, const std::vector<uint8_t>& bytes) const {
  WriteBytes(folder(index) / "cis.bin", bytes);
}

std::vector<uint8_t> VirtualDevices::Flash(int index) const {
  return ReadBytes(folder(index) / "flash.bin");
}

std::vector<uint8_t> VirtualDevices::Cis(int index) const {
  return ReadBytes(folder(index) / "cis.bin");
}

fwsim::Options VirtualDevices::ComponentOptions() {
  fwsim::Options options;
  // The order of the folders makes record i stand for dev<i>. The options point at this object's
  // clock and errors, so it must outlive the component.
  for (int i = 0; i < count(); ++i) options.device_folders.push_back(path(i));
  options.clock = &clock;
  if (call_log) options.log_path = log_path().string();
  options.errors = &errors;
  return options;
}

ComponentFactory VirtualDevices::Factory() {
  // The factory captures this object and must not be called after it is gone.
  return [this](Platform&, Console&) {
    fwsim::Options options = ComponentOptions();
    options.errors = nullptr;  // workers' components at once: not into one stream
    auto component = std::make_unique<fwsim::VirtualComponent>(options);
    const DeviceComponent interfaces{component->device(), component->registers()};
    // Only the list needs the lock; the component is built before it is taken. Moving the
    // unique_ptr leaves the component at its address, so the interfaces taken from it above stay
    // usable.
    std::lock_guard<std::mutex> lock(mutex_);
    components_.push_back(std::move(component));
    return interfaces;
  };
}

int VirtualDevices::components_made() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(components_.size());
}

void VirtualDevices::EndComponents() {
  std::lock_guard<std::mutex> lock(mutex_);
  // This also sets the count of components_made() back to 0, so a test that wants the number reads
  // it first.
  components_.clear();
}

std::vector<std::string> VirtualDevices::Calls() const {
  return LogLines(log_path());
}

void TestDevice::Open() {
  // The old component goes before its log is removed, so that none of its calls can land in the
  // new one.
  component_.reset();
  std::filesystem::remove(log_path());
  component_ = std::make_unique<fwsim::VirtualComponent>(ComponentOptions());
  context.access = component_->device();
  context.registers = component_->registers();
  context.handle = 0;
  // Zeroed on every open, so that a record from an earlier query cannot pass for a present device.
  // Record 0 lies at the start of the buffer, which is why data() serves as the record below.
  records_.assign(size_t{kDeviceListLength} * kDeviceRecordSize, 0);
  context.access->QueryDevices(records_.data());
  // A failed ASSERT returns from Open() only, not from the calling test; the handle is then still
  // 0 and the mark has not moved.
  ASSERT_TRUE(RecordPresent(records_.data())) << errors.str();
  context.access->OpenDevice(&context.handle, 0, RecordDevicePath(records_.data()));
  ASSERT_NE(context.handle, 0);
  MarkLog();
}

void TestDevice::MarkLog() {
  mark_ = LogLines(log_path()).size();
}

std::vector<std::string> TestDevice::Calls() const {
  const std::vector<std::string> lines = LogLines(log_path());
  std::vector<std::string> calls;
  for (size_t i = mark_; i < lines.size(); ++i) calls.push_back(Compact(lines[i]));
  return calls;
}

std::vector<std::string> TestDevice::RegisterCalls() const {
  std::vector<std::string> calls;
  for (const std::string& call : Calls()) {
    // The first letter is enough as long as no other component call has a name starting with W or
    // R.
    if (call[0] == 'W' || call[0] == 'R') calls.push_back(call);
  }
  return calls;
}

std::vector<std::string> TestDevice::FlashCalls() const {
  std::vector<std::string> calls;
  for (const std::string& call : Calls()) {
    if (call.rfind("TransferFlash", 0) == 0) calls.push_back(call);
  }
  return calls;
}

// Rebuilds commands from the register writes: "W F5 C0", "W F6 01", "W F6 00", "W F5 00" give one
// entry, "01 00". A selection without data adds nothing, a second select drops the bytes gathered
// so far, and a command still open at the end of the log is left out.
std::vector<std::string> TestDevice::FlashCommands() const {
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
      // Position 5 is just past "W F6 ", so a failed or longer write keeps its suffix in the
      // command.
      current.append(call, 5);
    }
  }
  return commands;
}

}  // namespace fwu::testing
