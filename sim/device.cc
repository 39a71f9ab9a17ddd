#include "sim/device.h"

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

// Checks that a file, when there is one, holds `size` bytes and can be read.
bool CheckSized(const std::string& path, const char* name, size_t size, std::string* error) {
  std::vector<uint8_t> data;
  switch (host::ReadWholeFile(path, &data, error)) {
    case host::FileStatus::kMissing:
      return true;
    case host::FileStatus::kError:
      return false;
    case host::FileStatus::kOk:
      break;
  }
  if (data.size() != size) {
    *error = std::string(name) + " is " + std::to_string(data.size()) + " bytes, not " +
             std::to_string(size);
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<Device> Device::Load(const std::string& folder, Clock& clock,
                                     const ErrorSink& errors, std::string* error) {
  if (!host::IsDirectory(folder)) {
    *error = "no such folder";
    return nullptr;
  }
  DeviceConfig config;
  std::vector<uint8_t> ini;
  bool blank = true;
  switch (host::ReadWholeFile(InFolder(folder, kIniName), &ini, error)) {
    case host::FileStatus::kMissing:
      break;
    case host::FileStatus::kError:
      return nullptr;
    case host::FileStatus::kOk:
      if (!ParseDeviceIni(std::string_view(reinterpret_cast<const char*>(ini.data()), ini.size()),
                          &config, error)) {
        return nullptr;
      }
      blank = ini.empty();
      break;
  }
  if (!CheckSized(InFolder(folder, kFlashName), kFlashName, config.flash_size, error) ||
      !CheckSized(InFolder(folder, kCisName), kCisName, kCisSize, error)) {
    return nullptr;
  }
  return std::unique_ptr<Device>(new Device(folder, std::move(config), blank, clock, errors));
}

Device::Device(std::string folder, DeviceConfig config, bool blank, Clock& clock,
               const ErrorSink& errors)
    : folder_(std::move(folder)),
      config_(std::move(config)),
      errors_(errors),
      shown_(config_),
      shown_blank_(blank),
      flash_array_(InFolder(folder_, kFlashName), config_.flash_size, errors),
      cis_(InFolder(folder_, kCisName), kCisSize, errors),
      clock_(clock) {
  PowerOn();
}

void Device::PowerOn() {
  controller_.reset();
  flash_.emplace(flash_array_,
                 FlashBehaviour{config_.flash_status, config_.erase_ms, config_.flash_never_ready,
                                config_.dirty_after_erase},
                 clock_);
  controller_.emplace(config_, *flash_);
  cis_written_ = false;
}

bool Device::ReadRecordSettings() {
  DeviceConfig reading;
  std::vector<uint8_t> ini;
  std::string error;
  bool good = false;
  bool blank = true;
  switch (host::ReadWholeFile(InFolder(folder_, kIniName), &ini, &error)) {
    case host::FileStatus::kMissing:
      good = true;
      break;
    case host::FileStatus::kError:
      break;
    case host::FileStatus::kOk:
      blank = ini.empty();
      good = ParseDeviceIni(std::string_view(reinterpret_cast<const char*>(ini.data()), ini.size()),
                            &reading, &error);
      break;
  }
  // Emptied or removed since a reading with content: most likely caught halfway through a
  // rewrite, so it counts only when the next query sees it too.
  const bool suspect = good && blank && !shown_blank_ && !doubtful_;
  if (good && !suspect) {
    const bool attached = !shown_.present && reading.present;
    shown_ = std::move(reading);
    shown_blank_ = blank;
    doubtful_ = false;
    reported_ = false;
    return attached;
  }
  if (!good && doubtful_ && !reported_) {
    errors_(error + "; the device shows its last good reading");
    reported_ = true;
  }
  doubtful_ = true;
  return false;
}

void Device::FillRecord(uint8_t* record) {
  std::memset(record, 0, fwu::kDeviceRecordSize);
  fwu::SetRecordUsbVid(record, shown_.usb_vid);
  fwu::SetRecordUsbPid(record, shown_.usb_pid);
  const uint8_t presence = shown_.present ? 1 : 0;
  record[fwu::record::kPresenceFlag1] = presence;
  record[fwu::record::kPresenceFlag2] = presence;
  fwu::SetRecordDevicePath(record, folder_.c_str());
  std::memcpy(record + fwu::record::kFwSignature, shown_.fw_signature.data(),
              fwu::record::kFwSignatureLength);
  // The version as the flash holds it now: bytes past its end, or a flash that cannot be
  // read, show as 0xFF.
  uint8_t* version = record + fwu::record::kFwVersion;
  const size_t length = fwu::record::kFwVersionLength;
  if (shown_.fw_version) {
    std::memcpy(version, shown_.fw_version->data(), length);
  } else {
    std::memset(version, 0xFF, length);
    const size_t available =
        config_.flash_size > kVersionOffset ? config_.flash_size - kVersionOffset : 0;
    const size_t count = available < length ? available : length;
    if (count > 0 && !flash_->Read(kVersionOffset, version, count)) {
      std::memset(version, 0xFF, length);
    }
  }
  record[fwu::record::kChipId] = shown_.chip_id;
}

bool Device::InFlash(int32_t offset, int32_t length) const {
  return offset >= 0 && length >= 0 &&
         uint64_t{static_cast<uint32_t>(offset)} + static_cast<uint32_t>(length) <=
             config_.flash_size;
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
  if (!lock_.TryLock(InFolder(folder_, kLockName))) return false;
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
  if (lock_holder_ != 0 && lock_holder_ == handle) {
    lock_.Unlock();
    lock_holder_ = 0;
  }
}

}  // namespace fwsim
