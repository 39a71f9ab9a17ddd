// Firmware image: where the image file is, its checksum check, the check of chip against
// image, and the download of the image into the device's SPI flash with blank check,
// read-back and compare.
//
// The image file lies beside the executable ("QB342.bin", or in run modes 2 and 3 the name
// given on the command line). Its layout as the program reads it:
//   0x0000  up to kProgrammedAreaSize bytes programmed into the flash from offset 0; a
//           shorter file is padded with kImageFiller
//   0x1003  FWVer[0]: its low nibble names the chip family (3 QB342, 4 QB348, 5 QB356/353)
//   size-4  CalcCRC32 over the bytes before it, stored big-endian
//
// Every operation builds the path afresh (refreshing ExeDrive and ExeDir), opens the file,
// reads what it needs and closes it before it returns. Console lines and traces are the
// operator's and the log reader's only view of why a step failed.
#pragma once

#include <cstdint>
#include <string>

#include "config/settings.h"
#include "device/device_context.h"
#include "firmware/crc32.h"
#include "platform/platform.h"

namespace fwu {

// Bytes programmed into the flash from offset 0, whatever the image's size.
inline constexpr uint32_t kProgrammedAreaSize = 40960;
// What fills the programmed area past the end of a shorter image.
inline constexpr uint8_t kImageFiller = 0x33;
// Bytes of one TransferFlash call; the area is walked in 40 such chunks per pass.
inline constexpr uint32_t kFlashChunkSize = 1024;
// Offset of FWVer[0] in the image.
inline constexpr uint32_t kFwVersionOffset = 0x1003;
// The default image name beside the executable.
inline constexpr char16_t kDefaultFirmwareFileName[] = u"QB342.bin";

// What the download leaves for the rest of the run (members of the updater).
struct FirmwareState {
  std::u16string FwFilePath;  // the image path the download used
  uint32_t FwCrc32 = 0;       // CalcCRC32 of the programmed area, filler included
};

// ExeDrive + ExeDir + the image name: FirmwareFileName in run modes 2 and 3 (appended
// unchanged, even when it is itself absolute), "QB342.bin" otherwise. Refreshes
// state.ExeDrive and state.ExeDir first.
std::u16string BuildFirmwarePath(Platform& platform, ConfigState& state, const TextSettings& texts);

// 1 when the image's stored checksum (its last four bytes, big-endian) equals CalcCRC32
// over the bytes before them; 0 otherwise. The file is read in blocks, so memory stays
// bounded whatever its size. Messages for a missing, unopenable, too short (under 4 bytes)
// or short-read file; a mismatch only traces.
int CheckFWCRC32(Platform& platform, ConfigState& state, const TextSettings& texts);

// 1 when the image's family nibble (FWVer[0] AND 0x0F) fits the chip: ChipId high nibble 3
// needs 3; high nibble 4 needs 5 when bit 5 of register 0x00EB is set, else 4; any other
// chip is rejected. Reads register 0x00EB once for every chip whose image could be read.
// Messages for a missing, unopenable or too short (under 4100 bytes) file; a rejection only
// traces.
int CheckChipAndFWNew(Platform& platform, ConfigState& state, const TextSettings& texts,
                      DeviceContext& device, uint8_t ChipId);

// Erases the flash (opcodes chosen by FlashTypeCode), checks it blank, programs the first
// kProgrammedAreaSize bytes of the image (padded with kImageFiller), reads them back and
// compares. Sets firmware.FwFilePath and, once the image is loaded, firmware.FwCrc32.
// Result codes:
//   0  image missing, unopenable or short read, or no memory for the buffers; the device
//      is not touched
//   1  the flash holds the programmed area
//   2  an erase preparation command or the chip erase failed
//   3  the flash was not blank after the erase
//   4  a blank-check read or a programming write failed
//   5  a read-back read failed
//   6  the read-back differs
int DownloadFW(Platform& platform, ConfigState& state, const TextSettings& texts,
               DeviceContext& device, FirmwareState& firmware, uint8_t FlashTypeCode);

}  // namespace fwu
