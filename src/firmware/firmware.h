// Firmware image: the one read of the image file, its checksum check, the check of chip
// against image, and the download of the image into the device's SPI flash with blank
// check, read-back and compare.
//
// The image's layout as the program reads it:
//   0x0000  up to kProgrammedAreaSize bytes programmed into the flash from offset 0; a
//           shorter file is padded with kImageFiller
//   0x1003  FWVer[0]: its low nibble names the chip family (3 QB342, 4 QB348, 5 QB356/353)
//   size-4  CalcCRC32 over the bytes before it, stored big-endian
//
// The file is read once per update (ReadFirmwareImage), front to back: its first
// kProgrammedAreaSize bytes are kept, the rest only passes through the checksum. The
// chip check, the checksum check and the download then work on that one reading, so the
// bytes programmed are the bytes whose checksum was checked. Each step reports a file that
// was missing or could not be read with its own console line and trace, as it always did:
// console lines and traces are the operator's and the log reader's only view of why a step
// failed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/device_context.h"
#include "device/flash_opcodes.h"
#include "firmware/crc32.h"
#include "firmware/download_progress.h"
#include "platform/console.h"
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

// The one reading of an image file.
struct FirmwareImage {
  bool found = false;   // the path existed
  bool opened = false;  // and the file could be opened
  uint64_t size = 0;    // its size when it was opened
  // Its first bytes as read, at most kProgrammedAreaSize (which covers FWVer[0]).
  std::vector<uint8_t> head;
  bool read_whole = false;  // every one of `size` bytes was read
  // CalcCRC32 over the whole words before the stored checksum, and the stored checksum;
  // meaningful when read_whole and size >= 4.
  uint32_t computed_crc = 0;
  uint32_t stored_crc = 0;
};

// Reads the image at `path` once, front to back in large blocks; memory stays bounded
// whatever its size. Prints and traces nothing: the steps below report what it found.
FirmwareImage ReadFirmwareImage(Platform& platform, std::u16string_view path);

// What keeps an image read by ReadFirmwareImage from being written, the first that an update
// would meet: not there, not a regular file that opens, not read whole (or under the four
// bytes of its checksum), too short to name a chip family (FWVer[0] at kFwVersionOffset),
// a stored checksum that does not match. kNone: the image can be written to a chip of its
// family. The pre-flight check of several devices and --check both judge an image by it.
enum class ImageProblem { kNone, kNotFound, kCannotOpen, kNotReadWhole, kTooShort, kChecksum };
ImageProblem ProblemOf(const FirmwareImage& image);

// 1 when the image's stored checksum (its last four bytes, big-endian) equals CalcCRC32
// over the bytes before them; 0 otherwise. Messages for a missing, unopenable, too short
// (under 4 bytes) or short-read file; a mismatch only traces.
int CheckFWCRC32(Platform& platform, Console& console, const FirmwareImage& image);

// 1 when the image's family nibble (FWVer[0] AND 0x0F) fits the chip: chip ID high nibble
// 3 needs 3; high nibble 4 needs 5 when bit 5 of register 0x00EB is set, else 4; any other
// chip is rejected. Reads register 0x00EB once for every chip whose image could be read; a
// 0x4X chip whose register cannot be read is rejected too, since its family is not known.
// Messages for a missing, unopenable or too short (under 4100 bytes) file; a rejection only
// traces.
// When `families` is given it receives the image's family nibble and the family the chip
// needs, as far as the check got (-1 where it did not get there), and the console line the
// check printed (without its line end; empty when it printed none).
struct ChipFamilies {
  int image = -1;
  int required = -1;
  bool register_unread = false;  // a 0x4X chip's register 0x00EB could not be read
  std::string failure_line;
};
int CheckChipAndFWNew(Platform& platform, Console& console, const FirmwareImage& image,
                      DeviceContext& context, uint8_t chip_id, ChipFamilies* families = nullptr);

// What a download that did not complete says besides its result.
struct DownloadReport {
  std::string failure_line;
  bool erase_sent = false;
};

// What DownloadFW returns; the values are traced.
enum DownloadResult : int {
  // Image missing, unopenable or short read, or no memory for the buffers; the device is
  // not touched.
  kDownloadNoImage = 0,
  kDownloadWritten = 1,      // the flash holds the programmed area
  kDownloadEraseFailed = 2,  // an erase preparation command or the chip erase failed
  kDownloadNotBlank = 3,     // the flash was not blank after the erase
  kDownloadWriteFailed = 4,  // a blank-check read or a programming write failed
  kDownloadReadFailed = 5,   // a read-back read failed
  kDownloadMismatch = 6,     // the read-back differs
};

// Erases the flash (as `flash_type` says), checks it blank, programs the first
// kProgrammedAreaSize bytes of the image (padded with kImageFiller), reads them back and
// compares. Sets *fw_crc32 to CalcCRC32 of the programmed area, filler included, once the
// image is loaded. The result is traced as a number ("- Device FW Download Result
// (0x01) -"). `progress`, when given, hears of each step as it starts and of each chunk.
// `report`, when given, receives the console line a failure printed (without its line
// end; empty when it printed none) and whether the chip erase command was sent: an erase
// that failed before it (the status register could not be cleared, a write enable) leaves
// the flash as it was.
DownloadResult DownloadFW(Platform& platform, Console& console, const FirmwareImage& image,
                          DeviceContext& context, const flash::FlashType& flash_type,
                          uint32_t* fw_crc32, DownloadProgress* progress = nullptr,
                          DownloadReport* report = nullptr);

}  // namespace fwu
