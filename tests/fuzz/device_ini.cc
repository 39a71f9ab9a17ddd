// The virtual device's device.ini reader on arbitrary bytes: any encoding, line ends and
// keys; a file it accepts gives a configuration the device can be built from.
#include <string>

#include "fuzz_support.h"
#include "sim/device_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using fwu::fuzz::Require;
  const std::string_view bytes = fwu::fuzz::AsText(data, size);
  fwsim::DeviceIniText(bytes);

  fwsim::DeviceConfig config;
  std::string error;
  if (!fwsim::ParseDeviceIni(bytes, &config, &error)) {
    Require(error.starts_with("device.ini"), "an error names device.ini");
    Require(error.find_first_of("\r\n") == std::string::npos, "an error is one line");
    return 0;
  }
  Require(error.empty(), "no error for an accepted file");
  Require(config.flash_size > 0 && config.flash_size <= fwsim::kMaxFlashSize,
          "the flash size is one the device can hold");
  for (const auto& offset : {config.dirty_after_erase, config.corrupt_flash_read}) {
    Require(!offset || *offset < config.flash_size, "fault offsets lie in the flash");
  }
  Require(!config.corrupt_cis_read || *config.corrupt_cis_read < fwsim::kCisSize,
          "the CIS fault offset lies in the block");
  return 0;
}
