// The controller chip's registers as the updater sees them, with the raw SPI port in front
// of the flash.
#pragma once

#include <cstdint>

#include "sim/device_config.h"
#include "sim/spi_flash.h"

namespace fwsim {

namespace reg {
inline constexpr uint32_t kSpiTrigger = 0xF0;
inline constexpr uint32_t kSpiStatus = 0xF1;
inline constexpr uint32_t kSpiSelect = 0xF5;
inline constexpr uint32_t kSpiData = 0xF6;
inline constexpr uint32_t kSpiModuleCtrl = 0xF7;
inline constexpr uint32_t kChipVariant = 0x00EB;  // Reg00EB, read only
inline constexpr uint32_t kReg03CF = 0x03CF;
inline constexpr uint32_t kReg2800 = 0x2800;

inline constexpr uint8_t kModuleCtrlRawSpi = 0x01;  // SpiModuleCtrl: raw SPI registers on
inline constexpr uint8_t kSelectActive = 0x40;      // SpiSelect: chip select
inline constexpr uint8_t kSelectSend = 0x80;        // SpiSelect: direction send
inline constexpr uint8_t kTriggerTransfer = 4;      // SpiTrigger: move one byte
inline constexpr uint8_t kStatusBusy = 0x01;        // SpiStatus: transfer busy
}  // namespace reg

class Controller {
 public:
  Controller(const DeviceConfig& config, SpiFlash& flash);

  // Takes SpiBusyReads as device.ini now says; the registers keep their values.
  void SetBusyReads(uint32_t reads) { busy_reads_per_transfer_ = reads; }

  uint8_t Read(uint32_t address);
  void Write(uint32_t address, uint8_t value);

 private:
  bool RawSpiEnabled() const { return (module_ctrl_ & reg::kModuleCtrlRawSpi) != 0; }
  void Trigger();

  SpiFlash& flash_;
  uint32_t busy_reads_per_transfer_;
  uint8_t chip_variant_;
  uint8_t module_ctrl_;
  uint8_t select_ = 0;
  uint8_t data_ = 0;
  uint32_t busy_reads_left_ = 0;
  uint8_t reg_03cf_ = 0;
  uint8_t reg_2800_ = 0;
};

}  // namespace fwsim
