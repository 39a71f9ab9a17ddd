// device.ini: what a virtual device reports and how it behaves.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/faults.h"

namespace fwsim {

inline constexpr uint32_t kMaxFlashSize = 0x4000000;  // 64 MiB, held in memory
inline constexpr size_t kCisSize = 512;

struct DeviceConfig {
  // [Device]
  uint16_t usb_vid = 0x1234;
  uint16_t usb_pid = 0x5678;
  uint8_t chip_id = 0x30;
  std::array<uint8_t, 4> fw_signature = {'V', 'U', '3', 'A'};
  std::optional<std::array<uint8_t, 4>> fw_version;  // unset: flash bytes 0x1003..0x1006
  bool present = true;
  uint8_t reg_00eb = 0x00;
  uint8_t reg_00f7 = 0x00;
  uint32_t flash_size = 0x10000;
  uint8_t flash_status = 0x00;
  uint32_t erase_ms = 0;
  uint32_t call_latency_us = 0;
  bool write_protect = false;  // the flash's write-protect pin is held
  // [Faults]
  std::vector<FailRule> fail;
  bool open_leaves_handle_zero = false;
  std::optional<uint32_t> dirty_after_erase;
  std::optional<uint32_t> corrupt_flash_read;
  std::optional<uint32_t> corrupt_cis_read;
  uint32_t spi_busy_reads = 0;
  bool flash_never_ready = false;
};

// A key device.ini knows: its section ("Device" or "Faults") and name.
struct DeviceIniKey {
  const char* section;
  const char* name;
};
// Every key, in the order of the folder format's tables.
std::vector<DeviceIniKey> DeviceIniKeys();

// The text of device.ini as UTF-8: UTF-16 little- or big-endian after its byte order mark,
// UTF-8 with its byte order mark dropped, and anything else as it is.
std::string DeviceIniText(std::string_view file_bytes);

// Parses the bytes of device.ini (in any encoding DeviceIniText reads; lines end with CR
// LF, LF or CR) into *config (which keeps its defaults for absent keys). On error returns
// false with "device.ini line N: ..." or "device.ini: ..." in *error.
bool ParseDeviceIni(std::string_view file_bytes, DeviceConfig* config, std::string* error);

}  // namespace fwsim
