// The device's CIS block across an update: read it before the firmware is rewritten
// (keeping a sound block, rebuilding an unsound one from the default block and the run's
// identity texts), then complete its tail half with the new firmware's checksum, write it
// back and verify it.
#pragma once

#include <cstdint>

#include "config/cis_block.h"
#include "config/settings.h"
#include "device/device_context.h"
#include "platform/platform.h"

namespace fwu {

// Reads the device's CIS block into `out`: unchanged when it is valid, otherwise rebuilt
// from `config.default_cis` and `texts` by the rules of config/cis_rebuild.h, with the
// platform's clock and a new UUID; the texts then hold the serial number and the prefixed
// IDs the rebuild used. Returns 0, after
// "CIS backup fail\n", when the device's block cannot be read; `out` is then untouched.
// `was_rebuilt`, when given, says whether the block was rebuilt.
int32_t Backup_CIS(Platform& platform, DeviceContext& context, const ConfigState& config,
                   TextSettings& texts, CisBlock& out, uint8_t flash_type_code,
                   bool* was_rebuilt = nullptr);

// Completes a copy of `block` (firmware checksum, tail tag, tail checksum), writes it to
// the device, reads it back and compares. 1 when the device holds exactly the completed
// block, 0 otherwise (after "CIS write fail\n", "CIS Read Fail\n" or "CIS Verify Fail\n").
int32_t DownloadCIS(Platform& platform, DeviceContext& context, uint32_t fw_crc32,
                    const CisBlock& block, uint8_t flash_type_code);

}  // namespace fwu
