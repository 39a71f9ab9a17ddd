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
  // The settings as loaded: what the device does. Kept for the device's whole life, so that
  // an open handle never sees its flash size or faults change under it.
  const DeviceConfig& config() const { return config_; }
  Controller& controller() { return *controller_; }
  SpiFlash& flash() { return *flash_; }

  // Reads device.ini again for what the record shows (Present, UsbVid, UsbPid, ChipId,
  // FwSignature, FwVersion). A reading that fails (unreadable, malformed) keeps the last
  // good one; so, for one query, does an empty or missing file where the last reading came
  // from one with content, as a file being rewritten in place looks for an instant. The
  // same doubt at the next query as well: an empty or missing file then counts (every
  // default), and a failure is reported, once until a good reading comes again. True when
  // the device has just been attached: absent before, present now.
  bool ReadRecordSettings();

  // What attaching a device does: its registers, flash status (FlashStatus) and the CIS
  // write that CorruptCisRead waits for start again as at power-on, and an erase in
  // progress is gone. The files keep what they hold.
  void PowerOn();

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
  Device(std::string folder, DeviceConfig config, bool blank, Clock& clock,
         const ErrorSink& errors);
  bool InFlash(int32_t offset, int32_t length) const;

  std::string folder_;
  DeviceConfig config_;
  ErrorSink errors_;
  DeviceConfig shown_;        // the last good reading: its record keys fill the record
  bool shown_blank_ = false;  // it came from an empty or missing device.ini
  bool doubtful_ = false;     // the last reading was kept back
  bool reported_ = false;     // the failure of this spell has been reported
  StoredBytes flash_array_;
  StoredBytes cis_;
  Clock& clock_;
  // Made again by PowerOn; the controller refers to the flash.
  std::optional<SpiFlash> flash_;
  std::optional<Controller> controller_;
  bool cis_written_ = false;
  host::FileLock lock_;
  int32_t lock_holder_ = 0;
  int32_t lock_token_ = 0;
  int32_t next_token_ = 1;
};

}  // namespace fwsim
