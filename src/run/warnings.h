// Warnings: where a run does what its settings say, but surely not what the operator
// meant. Each is one text for a "fwupdater: warning: " line, without that prefix or a line
// end. Pure functions of what the run read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/cis_block.h"
#include "config/settings.h"
#include "platform/console.h"

namespace fwu {

// ReadINIFile without its "0x" prefix (read as run mode 0, since the first two characters
// are skipped unread), and run settings whose value does not fit in their byte.
std::vector<std::string> RunSettingWarnings(const ConfigState& config);

// Identity texts a rebuilt CIS block stores with characters outside Latin-1: only the low
// byte of each UTF-16 unit is kept.
std::vector<std::string> CisTextWarnings(const TextSettings& texts);

// A CIS block about to be written that the next update will find invalid and rebuild with
// a new serial number: USB IDs of 0 (naming the setting as it was given) or another mark.
std::vector<std::string> WrittenBlockWarnings(const CisBlock& block, const TextSettings& given);

// An image longer than its programmed area and its checksum: the rest is never programmed.
std::vector<std::string> ImageSizeWarnings(const std::string& image_name, uint64_t size);

// A configured serial number that the update does not write because the device's CIS
// block is valid and kept; `kept_serial` is the one the device keeps.
std::string SerialNotWrittenWarning(const std::u16string& configured,
                                    const std::string& kept_serial, uint8_t run_mode);

// A text field of a CIS block (`width` bytes at `offset`) as text: the bytes before the
// first 0x00, read as Windows-1252, in UTF-8.
std::string CisFieldText(const CisBlock& block, size_t offset, size_t width);
// The serial number a CIS block holds, as CisFieldText gives it.
std::string CisSerialText(const CisBlock& block);
// The block's UUID, lower-case, 8-4-4-4-12.
std::string CisUuidText(const CisBlock& block);

// One "fwupdater: warning: ..." line per warning on standard error, coloured on a
// terminal.
void PrintWarnings(Console& console, const std::vector<std::string>& warnings);

}  // namespace fwu
