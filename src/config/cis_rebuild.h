// The CIS rebuild rules: what a device's CIS block becomes when the block it holds is not
// sound. Pure: the clock reading and the new UUID come in as values.
#pragma once

#include <string>
#include <string_view>

#include "config/cis_block.h"
#include "config/settings.h"
#include "platform/platform.h"

namespace fwu {

// The serial number a rebuilt block takes when none is configured: the local time as
// year, month, day, hour, minute, second and hundredths of a second, 16 digits
// (YYYYMMDDhhmmsscc), so that stamps sort as the times they were taken.
std::u16string ClockSerialNumber(const ClockTime& t);

// A rebuilt block and the identity texts as the rebuild settled them.
struct RebuiltCis {
  CisBlock block{};
  std::u16string serial_number;  // the configured one, or the stamp taken from `now`
  std::u16string usb_vid_text;   // with its "0x" prefix
  std::u16string usb_pid_text;
};

// The default block with the run's identity: the INQUIRY vendor and product texts (a
// field that holds "Default", "default" or nothing is filled with 0xFF, so the device
// reports its own identity); manufacturer and product strings; the configured serial
// number, or when none is configured `clock_stamp` (a ClockSerialNumber the run issued);
// the USB vendor and product IDs parsed
// after their "0x" prefix ("0x" kept, "0" put before a leading 'x', "0x" before anything
// else); `uuid`; and the head checksum.
RebuiltCis RebuildCisBlock(const CisBlock& default_cis, const TextSettings& texts,
                           std::u16string_view clock_stamp, const Uuid& uuid);

}  // namespace fwu
