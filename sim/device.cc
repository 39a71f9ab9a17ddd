#include "sim/device.h"

#include <algorithm>
#include <cstring>

#include "device/device_access.h"

namespace fwsim {
namespace {

constexpr char kIniName[] = "device.ini";
constexpr char kFlashName[] = "flash.bin";
constexpr char kCisName[] = "cis.bin";
constexpr char kLockName[] = "device.lock";
constexpr size_t kVersionOffset = 0x1003;  // where the image keeps its four version bytes

std::string InFolder(const std::string& folder, const char* name) {
  if (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) return folder + name;
  return folder + "/" + name;
}

// Checks by its stamp that a file, when there is one, is a regular file of `size` bytes.
bool CheckSized(const std::string& path, const char* name, size_t size, std::string* error) {
  host::FileStamp stamp;
  switch (host::StampOf(path, &stamp, error)) {
    case host::FileStatus::kMissing:
      return true;
    case host::FileStatus::kError:
      return false;
    case host::FileStatus::kOk:
      break;
  }
  if (stamp.size != size) {
    *error = std::string(name) + " is " + std::to_string(stamp.size) + " bytes, not " +
             std::to_string(size);
    return false;
  }
  return true;
}

bool Parse(const FileReading& ini, DeviceConfig* config, std::string* error) {
  return ParseDeviceIni(
      std::string_view(reinterpret_cast<const char*>(ini.bytes.data()), ini.bytes.size()), config,
      error);
}

bool SameReading(const FileReading& a, const FileReading& b) {
  return a.status == b.status && a.bytes == b.bytes && a.error == b.error;
}

FlashBehaviour BehaviourOf(const DeviceConfig& config) {
  return FlashBehaviour{config.flash_status, config.erase_ms, config.flash_never_ready,
                        config.dirty_after_erase, config.write_protect};
}

}  // namespace

std::unique_ptr<Device> Device::Load(const std::string& folder, Clock& clock,
                                     const ErrorSink& errors, std::string* error) {
  DeviceConfig config;
  WatchedFile ini_file(InFolder(folder, kIniName));
  std::shared_ptr<const FileReading> ini = ini_file.Read();
  switch (ini->status) {
    case host::FileStatus::kMissing:
      break;
    case host::FileStatus::kError:
      *error = ini->error;
      return nullptr;
    case host::FileStatus::kOk:
      if (!Parse(*ini, &config, error)) return nullptr;
      break;
  }
  if (!CheckSized(InFolder(folder, kFlashName), kFlashName, config.flash_size, error) ||
      !CheckSized(InFolder(folder, kCisName), kCisName, kCisSize, error)) {
    return nullptr;
  }
  return std::unique_ptr<Device>(
      new Device(folder, std::move(config), std::move(ini_file), std::move(ini), clock, errors));
}

std::unique_ptr<Device> Device::Adopt(const std::string& folder, const Loaded& before, Clock& clock,
                                      const ErrorSink& errors) {
  WatchedFile ini_file(InFolder(folder, kIniName));
  if (!ini_file.Adopt()) return nullptr;
  std::shared_ptr<const FileReading> ini = ini_file.last();
  DeviceConfig config;
  if (ini == before.ini) {
    config = before.config;
  } else {
    std::string ignored;
    if (ini->status != host::FileStatus::kOk || !Parse(*ini, &config, &ignored) ||
        config.flash_size != before.config.flash_size) {
      return nullptr;
    }
  }
  std::unique_ptr<Device> device(
      new Device(folder, std::move(config), std::move(ini_file), std::move(ini), clock, errors));
  // The version bytes as the process last read them, unless a component of it has written
  // the flash since (then the first record reads them, as at attach).
  const uint64_t writes = WritesNoted(device->flash_path_);
  if (device->version_count_ > 0 && device->version_file_->Adopt()) {
    device->version_stale_ = false;
    device->flash_writes_seen_ = writes;
  }
  return device;
}

Device::Device(std::string folder, DeviceConfig config, WatchedFile ini_file,
               std::shared_ptr<const FileReading> ini, Clock& clock, const ErrorSink& errors)
    : folder_(std::move(folder)),
      flash_path_(InFolder(folder_, kFlashName)),
      lock_path_(InFolder(folder_, kLockName)),
      ini_file_(std::move(ini_file)),
      config_(std::move(config)),
      hardware_(HardwareOf(config_)),
      errors_(errors),
      ini_(std::move(ini)),
      shown_blank_(ini_->status == host::FileStatus::kMissing || ini_->bytes.empty()),
      flash_array_(flash_path_, config_.flash_size, errors),
      cis_(InFolder(folder_, kCisName), kCisSize, errors),
      clock_(clock) {
  PowerOn();
}

void Device::PowerOn() {
  hardware_ = HardwareOf(config_);
  controller_.reset();
  flash_.reset();
  flash_array_.Resize(hardware_.flash_size);
  cis_.Release();
  const size_t available =
      hardware_.flash_size > kVersionOffset ? hardware_.flash_size - kVersionOffset : 0;
  const size_t count = std::min(available, static_cast<size_t>(fwu::record::kFwVersionLength));
  if (!version_file_ || count != version_count_) {
    version_count_ = count;
    version_file_.emplace(flash_path_, kVersionOffset, count);
  }
  flash_.emplace(flash_array_, BehaviourOf(config_), clock_);
  controller_.emplace(config_, *flash_);
  cis_written_ = false;
  version_stale_ = true;
}

void Device::ApplyBehaviour() {
  flash_->SetBehaviour(BehaviourOf(config_));
  controller_->SetBusyReads(config_.spi_busy_reads);
}

void Device::ReleaseFiles() {
  flash_array_.Release();
  cis_.Release();
}

void Device::Look(bool open_here) {
  // The storage files stay open only while a handle of this component is open on the
  // device and device.ini stays as it was: a device that is attached again, or whose
  // files were put back meanwhile, is read from the files its folder holds then.
  if (!open_here) ReleaseFiles();
  // A device open here is looked at at each of its calls: those stat (see Read).
  std::shared_ptr<const FileReading> ini = ini_file_.Read(/*use_watch=*/!open_here);
  if (ini->status == host::FileStatus::kMissing && !host::IsDirectory(folder_)) {
    Gone();
    return;
  }
  const bool settled = !doubtful_ && !gone_;
  if (settled && ini_ != nullptr && (ini == ini_ || SameReading(*ini, *ini_))) {
    // Written again with the same settings: the files may have been put back as well.
    if (ini != ini_) ReleaseFiles();
    ini_ = std::move(ini);
    // Hardware keys that changed while the device was open take effect once it is not.
    if (!open_here && present() && !(HardwareOf(config_) == hardware_)) PowerOn();
    return;
  }
  ini_ = ini;
  ReleaseFiles();
  DeviceConfig reading;
  std::string error;
  bool good = false;
  bool blank = true;
  switch (ini->status) {
    case host::FileStatus::kMissing:
      good = true;
      break;
    case host::FileStatus::kError:
      error = ini->error;
      break;
    case host::FileStatus::kOk:
      blank = ini->bytes.empty();
      good = Parse(*ini, &reading, &error);
      break;
  }
  if (good && reading.flash_size != hardware_.flash_size &&
      !CheckSized(flash_path_, kFlashName, reading.flash_size, &error)) {
    good = false;
  }
  // Emptied or removed since a reading with content: most likely caught halfway through a
  // rewrite, so it counts only when the next look sees it too.
  const bool suspect = good && blank && !shown_blank_ && !doubtful_ && !gone_;
  if (good && !suspect) {
    shown_blank_ = blank;
    doubtful_ = false;
    reported_ = false;
    Take(std::move(reading), open_here);
    return;
  }
  if (!good && doubtful_ && !reported_) {
    errors_(error + "; the device shows its last good reading");
    reported_ = true;
  }
  doubtful_ = true;
}

void Device::Take(DeviceConfig reading, bool open_here) {
  version_stale_ = true;
  const bool was_present = present();
  const bool hardware_changed = !(HardwareOf(reading) == hardware_);
  config_ = std::move(reading);
  gone_ = false;
  if (!was_present && config_.present) {
    PowerOn();
    return;
  }
  if (hardware_changed && !open_here && config_.present) {
    PowerOn();
  } else {
    ApplyBehaviour();
  }
  if (was_present && !config_.present) Removed();
}

void Device::Gone() {
  ReleaseFiles();
  ini_ = nullptr;
  doubtful_ = false;
  reported_ = false;
  if (gone_) return;
  const bool was_present = present();
  gone_ = true;
  if (was_present) Removed();
}

void Device::Removed() {
  ++generation_;
  ReleaseFiles();
  if (lock_holder_ != 0) {
    lock_.Unlock();
    lock_holder_ = 0;
  }
}

void Device::FillRecord(uint8_t* record) {
  std::memset(record, 0, fwu::kDeviceRecordSize);
  fwu::SetRecordUsbVid(record, config_.usb_vid);
  fwu::SetRecordUsbPid(record, config_.usb_pid);
  const uint8_t presence = present() ? 1 : 0;
  record[fwu::record::kPresenceFlag1] = presence;
  record[fwu::record::kPresenceFlag2] = presence;
  fwu::SetRecordDevicePath(record, folder_.c_str());
  std::memcpy(record + fwu::record::kFwSignature, config_.fw_signature.data(),
              fwu::record::kFwSignatureLength);
  // The version as the flash holds it now: bytes past its end, or a flash that cannot be
  // read, show as 0xFF.
  uint8_t* version = record + fwu::record::kFwVersion;
  const size_t length = fwu::record::kFwVersionLength;
  std::memset(version, 0xFF, length);
  if (config_.fw_version) {
    std::memcpy(version, config_.fw_version->data(), length);
  } else if (version_count_ > 0) {
    // As a device reports its version when it is attached: looked at again then, at a
    // change of device.ini, and after this process wrote the flash, so that a station's
    // watch of devices that stay attached costs at most one stat of device.ini each. An absent
    // device shows what it showed last.
    const uint64_t writes = WritesNoted(flash_path_);
    if (writes != flash_writes_seen_) version_stale_ = true;
    flash_writes_seen_ = writes;
    const bool look = version_file_->last() == nullptr || (present() && version_stale_);
    std::shared_ptr<const FileReading> bytes = look ? version_file_->Read() : version_file_->last();
    if (look && bytes->status != host::FileStatus::kError) version_stale_ = false;
    if (bytes->status == host::FileStatus::kOk) {
      std::memcpy(version, bytes->bytes.data(), version_count_);
    } else if (bytes->status == host::FileStatus::kError) {
      errors_(bytes->error);
    }
  }
  record[fwu::record::kChipId] = config_.chip_id;
}

bool Device::InFlash(int32_t offset, int32_t length) const {
  return offset >= 0 && length >= 0 &&
         uint64_t{static_cast<uint32_t>(offset)} + static_cast<uint32_t>(length) <=
             hardware_.flash_size;
}

bool Device::ReadFlash(int32_t mode, int32_t offset, int32_t length, uint8_t* out) {
  if (!InFlash(offset, length) || (length > 0 && out == nullptr) || flash_->Busy()) return false;
  if (length == 0) return true;
  if (!flash_->Read(static_cast<size_t>(offset), out, static_cast<size_t>(length))) return false;
  if (mode == 30 && config_.corrupt_flash_read) {
    const uint32_t corrupt = *config_.corrupt_flash_read;
    if (corrupt >= static_cast<uint32_t>(offset) &&
        corrupt - static_cast<uint32_t>(offset) < static_cast<uint32_t>(length)) {
      out[corrupt - static_cast<uint32_t>(offset)] ^= 0xFF;
    }
  }
  return true;
}

bool Device::WriteFlash(int32_t offset, int32_t length, const uint8_t* data) {
  if (!InFlash(offset, length) || (length > 0 && data == nullptr) || flash_->Busy()) return false;
  if (length == 0) return true;
  return flash_->Program(static_cast<size_t>(offset), data, static_cast<size_t>(length));
}

bool Device::ReadCis(uint8_t* out) {
  if (!cis_.Read(0, out, kCisSize)) return false;
  if (cis_written_ && config_.corrupt_cis_read) out[*config_.corrupt_cis_read] ^= 0xFF;
  return true;
}

bool Device::WriteCis(const uint8_t* data) {
  if (!cis_.Write(0, data, kCisSize)) return false;
  cis_written_ = true;
  return true;
}

bool Device::Lock(int32_t handle, int32_t* token) {
  if (lock_holder_ != 0) {
    if (lock_holder_ != handle) return false;
    *token = lock_token_;
    return true;
  }
  if (!lock_.TryLock(lock_path_)) return false;
  lock_holder_ = handle;
  lock_token_ = next_token_++;
  *token = lock_token_;
  return true;
}

bool Device::Unlock(int32_t handle, int32_t token) {
  if (lock_holder_ == 0 || lock_holder_ != handle || lock_token_ != token) return false;
  lock_.Unlock();
  lock_holder_ = 0;
  return true;
}

void Device::HandleClosed(int32_t handle) {
  ReleaseFiles();
  if (lock_holder_ != 0 && lock_holder_ == handle) {
    lock_.Unlock();
    lock_holder_ = 0;
  }
}

}  // namespace fwsim
