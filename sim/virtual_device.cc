#include "sim/virtual_device.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>

#include "sim/call_log.h"
#include "sim/device.h"
#include "sim/faults.h"
#include "sim/host.h"

namespace fwsim {
namespace {

// Standard COM result codes, returned by QueryInterface alone; the other operations answer 1 for
// success and 0 for failure. The two error codes lie above the int32_t maximum, so they are cast
// and come out negative.
constexpr int32_t kOk = 0;
constexpr int32_t kNoInterface = static_cast<int32_t>(0x80004002);
constexpr int32_t kNullPointer = static_cast<int32_t>(0x80004003);
// The two modes TransferFlash accepts. ReadFlash is told which one was asked for, WriteFlash is
// not, so the mode makes no difference to a write.
constexpr int32_t kFlashModeBlankCheck = 0;
constexpr int32_t kFlashModeData = 30;
constexpr int32_t kCisMode = 30;
constexpr int32_t kCisSub = 2;
// Upper bound, itself allowed, for the count of one AccessRegister call: 65536 bytes pass, 65537
// fail.
constexpr int32_t kMaxRegisterBytes = 0x10000;

// Has to be asked before a transfer, because the transfer code tests for read alone and would
// treat any other value as a write.
bool IsDirection(int32_t direction) {
  return direction == fwu::kDirectionRead || direction == fwu::kDirectionWrite;
}

// Holds no state but a reference to the Impl it is a member of. Impl is only declared at this
// point, so the methods that call it are defined further down, after its definition.
class DeviceAccessObject final : public fwu::IDeviceAccess {
 public:
  explicit DeviceAccessObject(VirtualComponent::Impl& impl) : impl_(impl) {}
  int32_t FWU_STDCALL QueryInterface(const fwu::Guid& id, void** object) override;
  // A constant and not a running count: the object is a member of Impl, so there is nothing for a
  // last Release to free.
  uint32_t FWU_STDCALL AddRef() override { return 1; }
  uint32_t FWU_STDCALL Release() override { return 1; }
  // The Unused methods answer 0, the value the other operations use for failure, without taking
  // the lock, counting the call or logging it.
  int32_t FWU_STDCALL Unused3() override { return 0; }
  int32_t FWU_STDCALL Unused4() override { return 0; }
  int32_t FWU_STDCALL CloseDevice(int32_t* handle, int32_t reserved) override;
  int32_t FWU_STDCALL Unused6() override { return 0; }
  int32_t FWU_STDCALL Unused7() override { return 0; }
  int32_t FWU_STDCALL Unused8() override { return 0; }
  int32_t FWU_STDCALL OpenDevice(int32_t* handle, int32_t reserved, const char* path) override;
  int32_t FWU_STDCALL QueryDevices(uint8_t* records) override;
  int32_t FWU_STDCALL Unused11() override { return 0; }
  int32_t FWU_STDCALL Unused12() override { return 0; }
  int32_t FWU_STDCALL Unused13() override { return 0; }
  int32_t FWU_STDCALL Unused14() override { return 0; }
  int32_t FWU_STDCALL Unused15() override { return 0; }
  int32_t FWU_STDCALL Unused16() override { return 0; }
  int32_t FWU_STDCALL Unused17() override { return 0; }
  int32_t FWU_STDCALL LockDisk(int32_t* handle, int32_t reserved, int32_t* token) override;
  int32_t FWU_STDCALL UnlockDisk(int32_t* handle, int32_t reserved, int32_t token) override;
  int32_t FWU_STDCALL Unused20() override { return 0; }
  int32_t FWU_STDCALL TransferCis(int32_t* handle, int32_t mode, int32_t direction, int32_t sub,
                                  int32_t flash_type, int32_t offset, int32_t length,
                                  uint8_t* buffer) override;
  int32_t FWU_STDCALL TransferFlash(int32_t* handle, int32_t mode, int32_t direction,
                                    int32_t flash_type, int32_t offset, int32_t length,
                                    uint8_t* buffer) override;

 private:
  VirtualComponent::Impl& impl_;
};

class RegisterAccessObject final : public fwu::IRegisterAccess {
 public:
  explicit RegisterAccessObject(VirtualComponent::Impl& impl) : impl_(impl) {}
  int32_t FWU_STDCALL QueryInterface(const fwu::Guid& id, void** object) override;
  uint32_t FWU_STDCALL AddRef() override { return 1; }
  uint32_t FWU_STDCALL Release() override { return 1; }
  int32_t FWU_STDCALL Unused3() override { return 0; }
  int32_t FWU_STDCALL Unused4() override { return 0; }
  int32_t FWU_STDCALL AccessRegister(int32_t* handle, int32_t reserved, int32_t direction,
                                     int32_t address, int32_t count, uint8_t* buffer) override;

 private:
  VirtualComponent::Impl& impl_;
};

// The folders a component of this process has loaded, by the path as listed: their
// identity, and the reading of device.ini and the settings they were loaded with. A later component
// (each parallel worker makes one) takes them from here and from the process's readings of their
// files (Device::Adopt) instead of looking at every listed folder again, so that making a component
// costs no look at the file system for a folder the process knows; its own device's files are
// looked at when it is queried or opened, as every device's are.
class LoadedFolders {
 public:
  struct Known {
    host::FileIdentity identity;
    Device::Loaded loaded;
  };

  static LoadedFolders& Get() {
    // Never destroyed: components outlive static teardown.
    static LoadedFolders* folders = new LoadedFolders;
    return *folders;
  }

  std::optional<Known> Find(const std::string& folder) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = known_.find(folder);
    if (it == known_.end()) return std::nullopt;
    return it->second;
  }

  void Note(const std::string& folder, const Known& known) {
    std::lock_guard<std::mutex> hold(mutex_);
    known_[folder] = known;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, Known> known_;
};

}  // namespace

// The operations take mutex_ themselves and the private helpers expect it to be held. The mutex is
// not recursive, so one operation must not call another. QueryInterface needs no lock, as it only
// hands out addresses that stay fixed for the life of the Impl.
class VirtualComponent::Impl {
 public:
  explicit Impl(Options options);

  int32_t QueryInterface(const fwu::Guid& id, void** object);
  int32_t QueryDevices(uint8_t* records);
  int32_t OpenDevice(int32_t* handle, const char* path);
  int32_t CloseDevice(int32_t* handle);
  int32_t LockDisk(int32_t* handle, int32_t* token);
  int32_t UnlockDisk(int32_t* handle, int32_t token);
  int32_t TransferCis(int32_t* handle, int32_t mode, int32_t direction, int32_t sub,
                      int32_t flash_type, int32_t offset, int32_t length, uint8_t* buffer);
  int32_t TransferFlash(int32_t* handle, int32_t mode, int32_t direction, int32_t flash_type,
                        int32_t offset, int32_t length, uint8_t* buffer);
  int32_t AccessRegister(int32_t* handle, int32_t direction, int32_t address, int32_t count,
                         uint8_t* buffer);

  // Both objects receive *this while the Impl is still under construction, so their constructors
  // may store the reference but must not call through it.
  DeviceAccessObject device_object{*this};
  RegisterAccessObject register_object{*this};

 private:
  // One call in progress: whether Fail picks it, and what its latency is.
  struct Call {
    bool fails = false;
    // Stays 0 when there is no device to take it from, and End then does not wait.
    uint32_t latency_us = 0;
    uint64_t start_us = 0;
  };

  // A handle and the generation of its device it was opened in (device.h).
  struct OpenHandle {
    // Not owned: points at an element of devices_, which is filled in the constructor and not
    // changed afterwards.
    Device* device;
    uint64_t generation;
  };

  // `folder` is only the label in front of the reason; the log's own failure is reported under the
  // name of its variable.
  void ReportError(const std::string& folder, const std::string& reason);
  // Whether this component has a live handle on `device`.
  bool OpenHere(const Device* device) const;
  // The device's device.ini looked at again (a stat when nothing changed).
  void Look(Device* device) { device->Look(OpenHere(device)); }
  // The device of an open handle, looked at again; null for a handle that is not open.
  // *alive: the device is still the one the handle opened (not removed since).
  Device* DeviceOfHandle(const int32_t* handle, bool* alive);
  // Does not look at device.ini; the caller has to do that before it relies on presence or
  // configuration.
  Device* DeviceOfPath(const char* path);
  // Counts the call, which started at `start_us` (its latency counts from there, the look
  // at device.ini included); `device` is the device it concerns, null for none (then
  // device 0).
  Call Begin(Operation operation, Device* device, uint64_t start_us);
  // Logs, then waits out the latency.
  int32_t End(const Call& call, const LogLine& line, int32_t result);

  std::mutex mutex_;
  // Has to stay declared before pacer_, which is constructed from it, since members are
  // initialised in declaration order. Like errors_ it is a reference, so a clock or stream passed
  // in the options must outlive the component.
  Clock& clock_;
  std::ostream& errors_;
  // The position is the record number QueryDevices uses. A removed device keeps its place here, so
  // the others do not move.
  std::vector<std::unique_ptr<Device>> devices_;
  host::LogFile log_;  // not open: no log
  // Keyed by handle number. An entry made before its device was removed stays until CloseDevice
  // takes it out.
  std::map<int32_t, OpenHandle> open_handles_;
  // One sequence for all devices. It starts at 1, so 0 is not given out as an open handle, and a
  // closed number is not handed out again.
  int32_t next_handle_ = 1;
  CallCounts counts_;
  // Remembers oversleeping from one call to the next, so it is used only under mutex_.
  CallPacer pacer_;
};

VirtualComponent::Impl::Impl(Options options)
    : clock_(options.clock != nullptr ? *options.clock : RealClock()),
      errors_(options.errors != nullptr ? *options.errors : std::cerr),
      pacer_(clock_) {
  // By the folder itself, so that one folder spelled two ways is still one device.
  std::vector<host::FileIdentity> seen;
  for (size_t i = 0; i < options.device_folders.size(); ++i) {
    const std::string& folder = options.device_folders[i];
    if (i >= kMaxDevices) {
      ReportError(folder,
                  std::string("more than ") + std::to_string(kMaxDevices) + " devices listed");
      continue;
    }
    const std::optional<LoadedFolders::Known> known = LoadedFolders::Get().Find(folder);
    const std::optional<host::FileIdentity> identity =
        known ? known->identity : host::FolderIdentity(folder);
    if (!identity) {
      ReportError(folder, "no such folder");
      continue;
    }
    if (std::find(seen.begin(), seen.end(), *identity) != seen.end()) {
      ReportError(folder, "listed twice");
      continue;
    }
    seen.push_back(*identity);
    std::string reason;
    ErrorSink sink = [this, folder](const std::string& line) { ReportError(folder, line); };
    std::unique_ptr<Device> device;
    if (known) device = Device::Adopt(folder, known->loaded, clock_, sink);
    if (device == nullptr) device = Device::Load(folder, clock_, sink, &reason);
    if (device == nullptr) {
      ReportError(folder, reason);
      continue;
    }
    if (!known || known->loaded.ini != device->loaded().ini) {
      LoadedFolders::Get().Note(folder, {*identity, device->loaded()});
    }
    devices_.push_back(std::move(device));
  }
  if (!options.log_path.empty()) {
    // Opened at once, so that a log that cannot be written is reported once, at the start.
    std::string reason;
    if (!log_.Open(options.log_path, &reason)) ReportError("FWSIM_LOG", reason);
  }
}

void VirtualComponent::Impl::ReportError(const std::string& folder, const std::string& reason) {
  // Joined into one string first, so that the stream receives the whole line in a single insertion
  // and not in pieces.
  errors_ << ("fwsim: " + folder + ": " + reason + "\n");
  errors_.flush();
}

// A handle from an earlier generation does not count: once the device has moved to a new
// generation, its old handles no longer keep it open in the eyes of Look.
bool VirtualComponent::Impl::OpenHere(const Device* device) const {
  return std::any_of(open_handles_.begin(), open_handles_.end(), [device](const auto& open) {
    return open.second.device == device && open.second.generation == device->generation();
  });
}

// Returns the device even when *alive is false, so that Begin can still apply its faults and
// latency and CloseDevice can still release the handle. Operations that do real work on the device
// must test alive, not just the pointer.
Device* VirtualComponent::Impl::DeviceOfHandle(const int32_t* handle, bool* alive) {
  *alive = false;
  if (handle == nullptr) return nullptr;
  auto it = open_handles_.find(*handle);
  if (it == open_handles_.end()) return nullptr;
  Device* device = it->second.device;
  // Has to come before the test below, as the look itself may find the device removed or attached
  // again.
  Look(device);
  *alive = device->present() && device->generation() == it->second.generation;
  return device;
}

// Compares the text exactly and does not resolve the path: "devices/dev0/" does not find a device
// whose folder is "devices/dev0".
Device* VirtualComponent::Impl::DeviceOfPath(const char* path) {
  if (path == nullptr) return nullptr;
  for (const auto& device : devices_) {
    if (device->folder() == path) return device.get();
  }
  return nullptr;
}

VirtualComponent::Impl::Call VirtualComponent::Impl::Begin(Operation operation, Device* device,
                                                           uint64_t start_us) {
  // Both counters go up before FailsNow reads them, so a rule sees the current call included: the
  // first call of an operation is number 1. Calls that fail are counted too.
  ++counts_.calls;
  ++counts_.per_operation[static_cast<int>(operation)];
  // With no devices at all the pointer stays null, and the call has neither fault nor latency.
  if (device == nullptr && !devices_.empty()) device = devices_.front().get();
  Call call;
  if (device != nullptr) {
    call.fails = FailsNow(device->config().fail, operation, counts_);
    call.latency_us = device->config().call_latency_us;
  }
  call.start_us = start_us;
  return call;
}

int32_t VirtualComponent::Impl::End(const Call& call, const LogLine& line, int32_t result) {
  // The log line goes out before the latency is waited out, so that writing it is part of
  // the call's time, as the model's own file writes are, and not added to the caller's.
  if (log_.is_open()) {
    // A line that cannot be written is dropped silently, so that trouble with the log does not
    // change what the caller gets back.
    std::string ignored;
    log_.Append(line.Result(result), &ignored);
  }
  if (call.latency_us != 0) pacer_.EndCall(call.start_us, call.latency_us);
  return result;
}

// Both interface objects forward here, so a caller can get from either one to the other.
int32_t VirtualComponent::Impl::QueryInterface(const fwu::Guid& id, void** object) {
  if (object == nullptr) return kNullPointer;
  // The unknown interface always yields the device object's address, whichever object was asked,
  // as COM requires for comparing identity. The cast to the interface type comes before the
  // conversion to void*, because the caller turns the void* straight back into that interface
  // pointer.
  if (id == fwu::kUnknownInterfaceId || id == fwu::kDeviceAccessInterfaceId) {
    *object = static_cast<fwu::IDeviceAccess*>(&device_object);
    return kOk;
  }
  if (id == fwu::kRegisterAccessInterfaceId) {
    *object = static_cast<fwu::IRegisterAccess*>(&register_object);
    return kOk;
  }
  *object = nullptr;
  return kNoInterface;
}

int32_t VirtualComponent::Impl::QueryDevices(uint8_t* records) {
  std::lock_guard<std::mutex> hold(mutex_);
  const uint64_t start = clock_.NowMicros();
  // Every device.ini is looked at first, so that the query itself takes device 0's faults
  // as they are now; a device attached or removed meanwhile is so whether or not the query
  // then fails.
  {
    // Lives only for this block, so the looks of one query share it and it is gone before the
    // latency is waited out.
    const host::ChangeWatch::Scope one_look;
    for (const auto& device : devices_) Look(device.get());
  }
  Call call = Begin(Operation::kQueryDevices, nullptr, start);
  int32_t result = 0;
  // Succeeds with no devices as well and then writes nothing. Record slots beyond the last device
  // are left as the caller had them.
  if (!call.fails && records != nullptr) {
    for (size_t i = 0; i < devices_.size(); ++i) {
      // Records lie back to back: device 2 starts at twice kDeviceRecordSize. The caller's buffer
      // must have room for all devices.
      devices_[i]->FillRecord(records + i * fwu::kDeviceRecordSize);
    }
    result = 1;
  }
  return End(call, LogLine("QueryDevices"), result);
}

int32_t VirtualComponent::Impl::OpenDevice(int32_t* handle, const char* path) {
  std::lock_guard<std::mutex> hold(mutex_);
  const uint64_t start = clock_.NowMicros();
  Device* device = DeviceOfPath(path);
  // Done before Begin and before the presence test below, so that a device attached or removed
  // just now already counts.
  if (device != nullptr) Look(device);
  Call call = Begin(Operation::kOpenDevice, device, start);
  int32_t result = 0;
  // A removed device cannot be opened, as a device that is not plugged in.
  if (!call.fails && handle != nullptr && device != nullptr && device->present()) {
    // With this setting the call reports success but stores 0 and registers no handle, so later
    // calls with that 0 find nothing open and fail.
    if (device->config().open_leaves_handle_zero) {
      *handle = 0;
    } else {
      *handle = next_handle_++;
      // Records the generation at opening; DeviceOfHandle compares it later to tell whether the
      // device has been removed since.
      open_handles_[*handle] = OpenHandle{device, device->generation()};
    }
    result = 1;
  }
  LogLine line("OpenDevice");
  // Reads *handle after the work, so a success shows the new number and a failure shows whatever
  // the caller had there.
  line.Text("path", path != nullptr ? path : "(null)").Decimal("handle", handle ? *handle : 0);
  return End(call, line, result);
}

int32_t VirtualComponent::Impl::CloseDevice(int32_t* handle) {
  std::lock_guard<std::mutex> hold(mutex_);
  const uint64_t start = clock_.NowMicros();
  // Copied up front, so the work and the log line use the same number; a null pointer is logged as
  // 0.
  const int32_t value = handle != nullptr ? *handle : 0;
  bool alive = false;
  Device* device = DeviceOfHandle(handle, &alive);
  Call call = Begin(Operation::kCloseDevice, device, start);
  int32_t result = 0;
  // Tests the device and not alive, so that a stale handle can still be released. A call failed by
  // a fault skips this, leaving the handle open to be closed again.
  if (!call.fails && device != nullptr) {
    // The handle of a removed device goes as well, but the call fails as every call on
    // it does.
    device->HandleClosed(value);
    open_handles_.erase(value);
    result = alive ? 1 : 0;
  }
  return End(call, LogLine("CloseDevice").Decimal("handle", value), result);
}

int32_t VirtualComponent::Impl::LockDisk(int32_t* handle, int32_t* token) {
  std::lock_guard<std::mutex> hold(mutex_);
  const uint64_t start = clock_.NowMicros();
  const int32_t value = handle != nullptr ? *handle : 0;
  bool alive = false;
  Device* device = DeviceOfHandle(handle, &alive);
  Call call = Begin(Operation::kLockDisk, device, start);
  int32_t result = 0;
  // A null token pointer fails the call before Device is asked, so no lock is taken whose token
  // could not be handed back.
  if (!call.fails && alive && token != nullptr) {
    // The handle number is passed along as the holder's identity; UnlockDisk passes the same
    // number together with the token.
    result = device->Lock(value, token) ? 1 : 0;
  }
  LogLine line("LockDisk");
  line.Decimal("handle", value).Decimal("token", token != nullptr ? *token : 0);
  return End(call, line, result);
}

int32_t VirtualComponent::Impl::UnlockDisk(int32_t* handle, int32_t token) {
  std::lock_guard<std::mutex> hold(mutex_);
  const uint64_t start = clock_.NowMicros();
  const int32_t value = handle != nullptr ? *handle : 0;
  bool alive = false;
  Device* device = DeviceOfHandle(handle, &alive);
  Call call = Begin(Operation::kUnlockDisk, device, start);
  int32_t result = 0;
  // The token is only handed on here; Device decides whether handle and token match the lock.
  if (!call.fails && alive) result = device->Unlock(value, token) ? 1 : 0;
  LogLine line("UnlockDisk");
  line.Decimal("handle", value).Decimal("token", token);
  return End(call, line, result);
}

int32_t VirtualComponent::Impl::TransferCis(int32_t* handle, int32_t mode, int32_t direction,
                                            int32_t sub, int32_t flash_type, int32_t offset,
                                            int32_t length, uint8_t* buffer) {
  std::lock_guard<std::mutex> hold(mutex_);
  const uint64_t start = clock_.NowMicros();
  const int32_t value = handle != nullptr ? *handle : 0;
  bool alive = false;
  Device* device = DeviceOfHandle(handle, &alive);
  Call call = Begin(Operation::kTransferCis, device, start);
  int32_t result = 0;
  // Arguments that do not fit fail here, after the call has been counted, so it is still logged
  // and takes its latency. As the length is fixed, the buffer must hold kCisSize bytes.
  if (!call.fails && alive && buffer != nullptr && mode == kCisMode && sub == kCisSub &&
      offset == 0 && length == static_cast<int32_t>(kCisSize) && IsDirection(direction)) {
    const bool done =
        direction == fwu::kDirectionRead ? device->ReadCis(buffer) : device->WriteCis(buffer);
    result = done ? 1 : 0;
  }
  LogLine line("TransferCis");
  line.Decimal("handle", value)
      .Decimal("mode", mode)
      .Decimal("dir", direction)
      .Decimal("sub", sub)
      .Hex("type", flash_type)
      .Hex("off", offset)
      .Decimal("len", length);
  return End(call, line, result);
}

int32_t VirtualComponent::Impl::TransferFlash(int32_t* handle, int32_t mode, int32_t direction,
                                              int32_t flash_type, int32_t offset, int32_t length,
                                              uint8_t* buffer) {
  std::lock_guard<std::mutex> hold(mutex_);
  const uint64_t start = clock_.NowMicros();
  const int32_t value = handle != nullptr ? *handle : 0;
  bool alive = false;
  Device* device = DeviceOfHandle(handle, &alive);
  Call call = Begin(Operation::kTransferFlash, device, start);
  int32_t result = 0;
  // Only mode and direction are settled here; offset and length go to Device as given, and its
  // answer becomes the result.
  if (!call.fails && alive && (mode == kFlashModeBlankCheck || mode == kFlashModeData) &&
      IsDirection(direction)) {
    const bool done = direction == fwu::kDirectionRead
                          ? device->ReadFlash(mode, offset, length, buffer)
                          : device->WriteFlash(offset, length, buffer);
    result = done ? 1 : 0;
  }
  LogLine line("TransferFlash");
  line.Decimal("handle", value)
      .Decimal("mode", mode)
      .Decimal("dir", direction)
      .Hex("type", flash_type)
      .Hex("off", offset)
      .Decimal("len", length);
  return End(call, line, result);
}

int32_t VirtualComponent::Impl::AccessRegister(int32_t* handle, int32_t direction, int32_t address,
                                               int32_t count, uint8_t* buffer) {
  std::lock_guard<std::mutex> hold(mutex_);
  const uint64_t start = clock_.NowMicros();
  const int32_t value = handle != nullptr ? *handle : 0;
  bool alive = false;
  Device* device = DeviceOfHandle(handle, &alive);
  Call call = Begin(Operation::kAccessRegister, device, start);
  int32_t result = 0;
  // Checked as a whole before the first register is touched, so a refused call has no partial
  // effect.
  if (!call.fails && alive && buffer != nullptr && count >= 1 && count <= kMaxRegisterBytes &&
      IsDirection(direction)) {
    Controller& controller = device->controller();
    for (int32_t i = 0; i < count; ++i) {
      // Added as unsigned, so that an address near the top wraps round instead of overflowing a
      // signed value. Address 0xF5 with count 3 gives 0xF5, 0xF6 and 0xF7, in that order, which
      // matters because writing one register can change how the next behaves.
      const uint32_t at = static_cast<uint32_t>(address) + static_cast<uint32_t>(i);
      if (direction == fwu::kDirectionRead) {
        buffer[i] = controller.Read(at);
      } else {
        controller.Write(at, buffer[i]);
      }
    }
    result = 1;
  }
  LogLine line("AccessRegister");
  line.Decimal("handle", value)
      .Decimal("dir", direction)
      .Hex("reg", address, 4)
      .Decimal("len", count);
  // Guarded so that a null or empty buffer is not read. On a read that failed, this is the byte
  // the caller already had there.
  if (buffer != nullptr && count >= 1) line.Hex("data", buffer[0], 2);
  return End(call, line, result);
}

namespace {

int32_t DeviceAccessObject::QueryInterface(const fwu::Guid& id, void** object) {
  return impl_.QueryInterface(id, object);
}
// The second argument is dropped here and in the other forwarders that have it; it does not reach
// Impl or the log.
int32_t DeviceAccessObject::CloseDevice(int32_t* handle, int32_t) {
  return impl_.CloseDevice(handle);
}
int32_t DeviceAccessObject::OpenDevice(int32_t* handle, int32_t, const char* path) {
  return impl_.OpenDevice(handle, path);
}
int32_t DeviceAccessObject::QueryDevices(uint8_t* records) {
  return impl_.QueryDevices(records);
}
int32_t DeviceAccessObject::LockDisk(int32_t* handle, int32_t, int32_t* token) {
  return impl_.LockDisk(handle, token);
}
int32_t DeviceAccessObject::UnlockDisk(int32_t* handle, int32_t, int32_t token) {
  return impl_.UnlockDisk(handle, token);
}
int32_t DeviceAccessObject::TransferCis(int32_t* handle, int32_t mode, int32_t direction,
                                        int32_t sub, int32_t flash_type, int32_t offset,
                                        int32_t length, uint8_t* buffer) {
  return impl_.TransferCis(handle, mode, direction, sub, flash_type, offset, length, buffer);
}
int32_t DeviceAccessObject::TransferFlash(int32_t* handle, int32_t mode, int32_t direction,
                                          int32_t flash_type, int32_t offset, int32_t length,
                                          uint8_t* buffer) {
  return impl_.TransferFlash(handle, mode, direction, flash_type, offset, length, buffer);
}

int32_t RegisterAccessObject::QueryInterface(const fwu::Guid& id, void** object) {
  return impl_.QueryInterface(id, object);
}
int32_t RegisterAccessObject::AccessRegister(int32_t* handle, int32_t, int32_t direction,
                                             int32_t address, int32_t count, uint8_t* buffer) {
  return impl_.AccessRegister(handle, direction, address, count, buffer);
}

}  // namespace

// With ':' as separator, "a::b" gives "a" from positions 0 to 1, nothing from 2 to 2, and "b" from
// 3 to 4; start then becomes 5, past the size of 4, and the loop ends. An empty list runs once and
// yields no folders.
std::vector<std::string> SplitDeviceList(const std::string& list) {
  std::vector<std::string> folders;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(host::PathListSeparator(), start);
    if (end == std::string::npos) end = list.size();
    if (end > start) folders.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return folders;
}

VirtualComponent::VirtualComponent(Options options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

// Defined here and not in the header, because destroying the unique_ptr needs the complete Impl
// type.
VirtualComponent::~VirtualComponent() = default;

// An unset variable counts as an empty one: no devices for the first, no log for the second.
Options VirtualComponent::OptionsFromEnvironment() {
  Options options;
  options.device_folders = SplitDeviceList(host::GetEnv("FWSIM_DEVICES").value_or(""));
  options.log_path = host::GetEnv("FWSIM_LOG").value_or("");
  return options;
}

std::unique_ptr<VirtualComponent> VirtualComponent::FromEnvironment() {
  return std::make_unique<VirtualComponent>(OptionsFromEnvironment());
}

// The pointer is borrowed: it leads into impl_ and must not be deleted or used after the component
// is destroyed.
fwu::IDeviceAccess* VirtualComponent::device() {
  return &impl_->device_object;
}

fwu::IRegisterAccess* VirtualComponent::registers() {
  return &impl_->register_object;
}

}  // namespace fwsim
