// Virtual devices in a scratch folder, driven in process (fwsim::VirtualComponent) on a test
// clock: `count` device folders dev0, dev1, ... with their device.ini, flash.bin and
// cis.bin, each attached or removed, a component factory that gives each caller (the run,
// each worker) a component instance of its own over the same folders, and the components'
// call log, read back whole or in a compact form.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "device/device_binding.h"
#include "device/device_context.h"
#include "sim/virtual_device.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/test_clock.h"

namespace fwu::testing {

class VirtualDevices {
 public:
  // Device folders dev0 ... dev<count-1> (records 0, 1, ... of every component made), each
  // attached, with default keys, an erased flash and a blank CIS storage.
  explicit VirtualDevices(int count);
  ~VirtualDevices();
  VirtualDevices(const VirtualDevices&) = delete;
  VirtualDevices& operator=(const VirtualDevices&) = delete;

  int count() const { return static_cast<int>(present_.size()); }
  const std::filesystem::path& root() const { return scratch_.path(); }
  std::filesystem::path folder(int index) const;
  // The device path that the records carry for device `index`.
  std::string path(int index) const { return folder(index).string(); }
  std::filesystem::path log_path() const { return root() / "calls.log"; }

  // Lines of device.ini's [Device] section (Present aside) and [Faults] section.
  void Configure(int index, std::string device_keys, std::string fault_keys = "");
  // Attaches (true) or removes the device, as the next device query sees it.
  void SetPresent(int index, bool present);
  // device.ini exactly as `text` (Present and the keys of Configure aside), e.g.
  // "[Device]\nReg00F7=0x01\n[Faults]\nSpiBusyReads=3\n".
  void WriteIni(int index, const std::string& text) const;
  void RemoveIni(int index) const;

  void WriteFlash(int index, const std::vector<uint8_t>& bytes) const;
  void WriteCis(int index, const std::vector<uint8_t>& bytes) const;
  // flash.bin and cis.bin as they are now; empty when never written.
  std::vector<uint8_t> Flash(int index) const;
  std::vector<uint8_t> Cis(int index) const;

  // The options of a component over all the folders, on the clock, logging to log_path().
  fwsim::Options ComponentOptions();
  // What the run asks for its own instance and for each worker's: a new component over all
  // the folders, kept until the object goes.
  ComponentFactory Factory();
  // How many components the factory made.
  int components_made();
  // Ends the components the factory made, as the end of a run does: their files and call
  // log are then complete.
  void EndComponents();

  // The component calls of every instance so far, one line each (the FWSIM_LOG format).
  std::vector<std::string> Calls() const;

  TestClock clock;
  // Whether the components log their calls (a long sweep of runs that never reads the log
  // leaves it off).
  bool call_log = true;
  // Where the components made by ComponentOptions() report their own errors.
  std::ostringstream errors;

 private:
  void WriteConfiguredIni(int index) const;

  ScratchFolder scratch_{"fwu-devices"};
  std::vector<std::string> device_keys_;
  std::vector<std::string> fault_keys_;
  std::vector<int> present_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<fwsim::VirtualComponent>> components_;
};

// One virtual device (dev0 of VirtualDevices, without a device.ini until the test writes
// one) opened through the component's interfaces, with its call log since a mark in a
// compact form.
class TestDevice : private VirtualDevices {
 public:
  TestDevice() : VirtualDevices(1) { RemoveIni(0); }
  ~TestDevice() { component_.reset(); }

  std::filesystem::path folder() const { return VirtualDevices::folder(0); }
  // device.ini, e.g. "[Device]\nReg00F7=0x01\n[Faults]\nSpiBusyReads=3\n".
  void WriteIni(const std::string& text) { VirtualDevices::WriteIni(0, text); }
  void WriteFlash(const std::vector<uint8_t>& bytes) { VirtualDevices::WriteFlash(0, bytes); }
  std::vector<uint8_t> ReadFlash() const { return Flash(0); }

  // Creates the component over the folder (the call log emptied), finds the device and
  // opens it; the call log is marked after the open, so that Calls() shows only what the
  // test did.
  void Open();
  void MarkLog();

  // The component calls since the mark, the handle left out. AccessRegister becomes
  // "W F5 C0" or "R F1 01" (direction, register and data byte in hexadecimal; a call of
  // another length than 1 gets " len=N", a call that failed " fail"); other calls keep
  // their log line without "handle=N ".
  std::vector<std::string> Calls() const;
  // Only the register accesses, compacted as above.
  std::vector<std::string> RegisterCalls() const;
  // Only the TransferFlash calls.
  std::vector<std::string> FlashCalls() const;
  // The serial-flash commands sent since the mark: the bytes written to SpiData between
  // SpiSelect 0xC0 and SpiSelect 0x00, e.g. {"06", "01 00", "05"}.
  std::vector<std::string> FlashCommands() const;

  using VirtualDevices::clock;
  using VirtualDevices::errors;
  DeviceContext context;

 private:
  std::unique_ptr<fwsim::VirtualComponent> component_;
  std::vector<uint8_t> records_;
  size_t mark_ = 0;
};

}  // namespace fwu::testing
