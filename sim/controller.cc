/*
 * Models the register file through which the updater drives the flash one byte at a time. A
 * transfer takes a direction and chip select in kSpiSelect, a byte in kSpiData when sending, then
 * a write to kSpiTrigger; the caller polls kSpiStatus and, when receiving, reads kSpiData.
 */
#include "sim/controller.h"

namespace fwsim {

Controller::Controller(const DeviceConfig& config, SpiFlash& flash)
    : flash_(flash),
      busy_reads_per_transfer_(config.spi_busy_reads),
      chip_variant_(config.reg_00eb),
      module_ctrl_(config.reg_00f7) {}

uint8_t Controller::Read(uint32_t address) {
  switch (address) {
    case reg::kSpiModuleCtrl:
      return module_ctrl_;
    case reg::kChipVariant:
      return chip_variant_;
    case reg::kReg03CF:
      return reg_03cf_;
    case reg::kReg2800:
      return reg_2800_;
    default:
      break;
  }
  // The registers below answer only while the module control bit is set; otherwise reads give 0
  // and writes are dropped, with stored values kept.
  if (!RawSpiEnabled()) return 0;
  switch (address) {
    case reg::kSpiSelect:
      return select_;
    case reg::kSpiData:
      return data_;
    case reg::kSpiStatus:
      // Polling itself uses up the busy time: with SpiBusyReads at 2, two reads return kStatusBusy
      // and the third returns 0.
      if (busy_reads_left_ == 0) return 0;
      --busy_reads_left_;
      return reg::kStatusBusy;
    default:
      return 0;
  }
}

void Controller::Write(uint32_t address, uint8_t value) {
  switch (address) {
    case reg::kSpiModuleCtrl:
      module_ctrl_ = value;
      return;
    case reg::kReg03CF:
      reg_03cf_ = value;
      return;
    case reg::kReg2800:
      reg_2800_ = value;
      return;
    default:
      break;
  }
  if (!RawSpiEnabled()) return;
  switch (address) {
    case reg::kSpiSelect:
      select_ = value;
      flash_.Select((value & reg::kSelectActive) != 0);
      return;
    case reg::kSpiData:
      data_ = value;
      return;
    case reg::kSpiTrigger:
      if (value == reg::kTriggerTransfer) Trigger();
      return;
    default:
      return;
  }
}

void Controller::Trigger() {
  if ((select_ & reg::kSelectSend) != 0) {
    flash_.Send(data_);
  } else {
    data_ = flash_.Receive();
  }
  busy_reads_left_ = busy_reads_per_transfer_;
}

}  // namespace fwsim
