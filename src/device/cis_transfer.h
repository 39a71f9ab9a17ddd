// The device's CIS block moved across an update: read as the device holds it, and
// written back, completed with the new firmware's checksum, and verified. Whether a block
// read is kept or rebuilt is the run's decision (config/cis_rebuild.h); this layer only
// transfers it.
#pragma once

#include <cstdint>
#include <string>

#include "config/cis_block.h"
#include "device/device_context.h"
#include "platform/console.h"
#include "platform/platform.h"

namespace fwu {

// Reads the device's whole CIS block into `out`. 0 when the transfer fails; `out` is then
// untouched. Prints and traces nothing.
int32_t ReadCisBlock(DeviceContext& context, uint8_t flash_type_code, CisBlock& out);

// Completes a copy of `block` (firmware checksum, tail tag, tail checksum), writes it to
// the device, reads it back and compares. 1 when the device holds exactly the completed
// block, 0 otherwise (after "CIS write fail\n", "CIS Read Fail\n" or "CIS Verify Fail\n",
// which `failure_line`, when given, receives without its line end).
int32_t DownloadCIS(Platform& platform, Console& console, DeviceContext& context, uint32_t fw_crc32,
                    const CisBlock& block, uint8_t flash_type_code,
                    std::string* failure_line = nullptr);

}  // namespace fwu
