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

// Reads a file of `size` bytes; a missing one is `size` bytes of 0xFF.
bool ReadSized(const std::string& path, const char* name, size_t size, std::vector<uint8_t>* data,
               bool* exists, std::string* error) {
  switch (host::ReadWholeFile(path, data, error)) {
    case host::ReadStatus::kMissing:
      data->assign(size, 0xFF);
      *exists = false;
      return true;
    case host::ReadStatus::kError:
      return false;
    case host::ReadStatus::kOk:
      break;
  }
  if (data->size() != size) {
    *error = std::string(name) + " is " + std::to_string(data->size()) + " bytes, not " +
             std::to_string(size);
    return false;
  }
  *exists = true;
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
  switch (host::ReadWholeFile(InFolder(folder, kIniName), &ini, error)) {
    case host::ReadStatus::kMissing:
      break;
    case host::ReadStatus::kError:
      return nullptr;
    case host::ReadStatus::kOk:
      if (!ParseDeviceIni(std::string_view(reinterpret_cast<const char*>(ini.data()), ini.size()),
                          &config, error)) {
        return nullptr;
      }
      break;
  }
  std::vector<uint8_t> flash, cis;
  bool flash_exists = false, cis_exists = false;
  if (!ReadSized(InFolder(folder, kFlashName), kFlashName, config.flash_size, &flash, &flash_exists,
                 error) ||
      !ReadSized(InFolder(folder, kCisName), kCisName, kCisSize, &cis, &cis_exists, error)) {
    return nullptr;
  }
  return std::unique_ptr<Device>(new Device(folder, std::move(config), std::move(flash),
                                            flash_exists, std::move(cis), cis_exists, clock,
                                            errors));
}

Device::Device(std::string folder, DeviceConfig config, std::vector<uint8_t> flash,
               bool flash_exists, std::vector<uint8_t> cis, bool cis_exists, Clock& clock,
               const ErrorSink& errors)
    : folder_(std::move(folder)),
      config_(std::move(config)),
      flash_array_(InFolder(folder_, kFlashName), std::move(flash), flash_exists, errors),
      cis_(InFolder(folder_, kCisName), std::move(cis), cis_exists, errors),
      flash_(flash_array_,
             FlashBehaviour{config_.flash_status, config_.erase_ms, config_.flash_never_ready,
                            config_.dirty_after_erase},
             clock),
      controller_(config_, flash_) {}

void Device::FillRecord(uint8_t* record) {
  std::memset(record, 0, fwu::kDeviceRecordSize);
  fwu::SetRecordUsbVid(record, config_.usb_vid);
  fwu::SetRecordUsbPid(record, config_.usb_pid);
  const uint8_t presence = config_.present ? 1 : 0;
  record[fwu::record::kPresenceFlag1] = presence;
  record[fwu::record::kPresenceFlag2] = presence;
  fwu::SetRecordDevicePath(record, folder_.c_str());
  std::memcpy(record + fwu::record::kFwSignature, config_.fw_signature.data(),
              fwu::record::kFwSignatureLength);
  for (int i = 0; i < fwu::record::kFwVersionLength; ++i) {
    const size_t at = kVersionOffset + static_cast<size_t>(i);
    const std::vector<uint8_t>& array = flash_.array();
    record[fwu::record::kFwVersion + i] = config_.fw_version
                                              ? (*config_.fw_version)[static_cast<size_t>(i)]
                                              : (at < array.size() ? array[at] : 0xFF);
  }
  record[fwu::record::kChipId] = config_.chip_id;
}

bool Device::InFlash(int32_t offset, int32_t length) const {
  return offset >= 0 && length >= 0 &&
         uint64_t{static_cast<uint32_t>(offset)} + static_cast<uint32_t>(length) <=
             config_.flash_size;
}

bool Device::ReadFlash(int32_t mode, int32_t offset, int32_t length, uint8_t* out) {
  if (!InFlash(offset, length) || (length > 0 && out == nullptr) || flash_.Busy()) return false;
  if (length == 0) return true;
  std::memcpy(out, flash_.array().data() + offset, static_cast<size_t>(length));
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
  if (!InFlash(offset, length) || (length > 0 && data == nullptr) || flash_.Busy()) return false;
  if (length == 0) return true;
  return flash_.Program(static_cast<size_t>(offset), data, static_cast<size_t>(length));
}

bool Device::ReadCis(uint8_t* out) {
  std::memcpy(out, cis_.bytes().data(), kCisSize);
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
