// One virtual device: its folder, settings, flash, CIS storage, registers and lock.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sim/controller.h"
#include "sim/device_config.h"
#include "sim/file_readings.h"
#include "sim/host.h"
#include "sim/spi_flash.h"
#include "sim/stored_bytes.h"

namespace fwsim {

class Device {
 public:
  // `folder` is a folder (the caller has looked). Reads device.ini and checks flash.bin and
  // cis.bin by their stamps (present or not, a regular file of the right size); nothing is
  // opened but device.ini, and nothing is written. Null with the reason in *error when the
  // folder cannot be presented. The storage files are read at the calls that read them:
  // the device holds no copy.
  static std::unique_ptr<Device> Load(const std::string& folder, Clock& clock,
                                      const ErrorSink& errors, std::string* error);

  // What a component that loaded a folder found, for the later components of the process:
  // the reading of device.ini and its settings (FlashSize among them, which flash.bin was
  // found to fit).
  struct Loaded {
    std::shared_ptr<const FileReading> ini;
    DeviceConfig config;
  };
  Loaded loaded() const { return {ini_, config_}; }
  // A folder that another component of the process loaded (`before`), from the process's
  // readings and without a look at the files: device.ini as the process last read it (the
  // next look stats it; its settings parsed again only when that is another reading than
  // before's), the firmware version bytes likewise. Null when the process has no reading to
  // take, or one whose FlashSize is not before's: then Load.
  static std::unique_ptr<Device> Adopt(const std::string& folder, const Loaded& before,
                                       Clock& clock, const ErrorSink& errors);

  const std::string& folder() const { return folder_; }
  // The settings of the last good reading of device.ini: what the record shows, the faults,
  // the timing and the write-protect pin follow it from one look to the next.
  const DeviceConfig& config() const { return config_; }
  Controller& controller() { return *controller_; }
  SpiFlash& flash() { return *flash_; }

  // Looks at device.ini again: a stat when it has not changed (file_readings.h), a read
  // when it has. A reading that fails (unreadable, malformed, a FlashSize that flash.bin
  // does not have) keeps the last good one; so, for one look, does an empty or missing file
  // where the last reading came from one with content, as a file being rewritten in place
  // looks for an instant. The same doubt at the next look as well: an empty or missing
  // file then counts (every default), and a failure is reported, once until a good reading
  // comes again. A folder that is gone is a removal at once.
  //
  // Attaching (absent before, present now) is a power-on. Removing (Present 0 or the
  // folder gone) ends the generation: the handles opened before are dead, and the lock is
  // released. FlashSize, FlashStatus, Reg00EB and Reg00F7 are what the hardware holds from
  // power-on: they take effect at the next power-on, which a change of them is itself while
  // the device is not open (`open_here`: this component has a live handle on it).
  void Look(bool open_here);

  bool present() const { return config_.present && !gone_; }
  // Counts removals: a handle keeps the generation it was opened in and works only while
  // it is the device's.
  uint64_t generation() const { return generation_; }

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
  // Also lets the storage files go, which the next call opens again.
  void HandleClosed(int32_t handle);

 private:
  // What the hardware holds from power-on.
  struct Hardware {
    uint32_t flash_size;
    uint8_t flash_status;
    uint8_t reg_00eb;
    uint8_t reg_00f7;
    bool operator==(const Hardware&) const = default;
  };
  static Hardware HardwareOf(const DeviceConfig& config) {
    return {config.flash_size, config.flash_status, config.reg_00eb, config.reg_00f7};
  }

  Device(std::string folder, DeviceConfig config, WatchedFile ini_file,
         std::shared_ptr<const FileReading> ini, Clock& clock, const ErrorSink& errors);
  // Takes a good reading.
  void Take(DeviceConfig reading, bool open_here);
  void Gone();
  void Removed();
  // Registers, flash status and the CIS write that CorruptCisRead waits for start again,
  // an erase in progress is gone, and the hardware keys of config_ take effect. The files
  // keep what they hold.
  void PowerOn();
  // The flash's and controller's part of config_ that follows every reading.
  void ApplyBehaviour();
  bool InFlash(int32_t offset, int32_t length) const;
  // Lets flash.bin and cis.bin go (stored_bytes.h).
  void ReleaseFiles();

  std::string folder_;
  std::string flash_path_;
  std::string lock_path_;
  WatchedFile ini_file_;
  // The firmware version bytes the record shows (as many as the flash has, up to four).
  std::optional<WatchedFile> version_file_;
  size_t version_count_ = 0;
  // The version is looked at again at attach, at a change of device.ini, and after a write
  // to flash.bin by a component of this process (WritesNoted).
  bool version_stale_ = true;
  uint64_t flash_writes_seen_ = 0;
  DeviceConfig config_;
  Hardware hardware_;
  ErrorSink errors_;
  std::shared_ptr<const FileReading> ini_;  // the reading last looked at
  bool shown_blank_ = false;  // the last good reading came from an empty or missing file
  bool doubtful_ = false;     // the last reading was kept back
  bool reported_ = false;     // the failure of this spell has been reported
  bool gone_ = false;         // the folder is not there
  uint64_t generation_ = 0;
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
