// One virtual device: its folder, settings, flash, CIS storage, registers and lock.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sim/controller.h"
#include "sim/device_config.h"
#include "sim/host.h"
#include "sim/spi_flash.h"
#include "sim/stored_bytes.h"

namespace fwsim {

class Device {
 public:
  // Reads the folder. Null with the reason in *error when it cannot be presented; nothing
  // is written then. flash.bin and cis.bin are checked here and read again at every call
  // that reads them: the device holds no copy of its storage.
  static std::unique_ptr<Device> Load(const std::string& folder, Clock& clock,
                                      const ErrorSink& errors, std::string* error);

  const std::string& folder() const { return folder_; }
  const DeviceConfig& config() const { return config_; }
  Controller& controller() { return controller_; }
  SpiFlash& flash() { return flash_; }

  // Fills one record of the device list.
  void FillRecord(uint8_t* record);

  // The flash array through TransferFlash. False when busy or out of range.
  bool ReadFlash(int32_t mode, int32_t offset, int32_t length, uint8_t* out);
  bool WriteFlash(int32_t offset, int32_t length, const uint8_t* data);
  bool ReadCis(uint8_t* out);
  bool WriteCis(const uint8_t* data);

  // The lock, held by one open handle of this component.
  bool Lock(int32_t handle, int32_t* token);
  bool Unlock(int32_t handle, int32_t token);
  void HandleClosed(int32_t handle);

 private:
  Device(std::string folder, DeviceConfig config, Clock& clock, const ErrorSink& errors);
  bool InFlash(int32_t offset, int32_t length) const;

  std::string folder_;
  DeviceConfig config_;
  StoredBytes flash_array_;
  StoredBytes cis_;
  SpiFlash flash_;
  Controller controller_;
  bool cis_written_ = false;
  host::FileLock lock_;
  int32_t lock_holder_ = 0;
  int32_t lock_token_ = 0;
  int32_t next_token_ = 1;
};

}  // namespace fwsim
