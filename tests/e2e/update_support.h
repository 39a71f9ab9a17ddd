// What the update tests expect of a whole update, worked out by the tests themselves: the
// image and its checksum, the flash and the CIS block a device must hold afterwards, and
// the call log and trace lines of each step of the update.
//
// Nothing here uses the updater's own code: the checksum is a plain bitwise form, and the
// CIS block's fields are placed by their offsets in the device's record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "e2e/scenario.h"

namespace fwu::e2e {

// `format` with one unsigned number ("0x%08X").
std::string Printf(const char* format, unsigned value);

// ---- Image, flash, checksum ----

inline constexpr size_t kProgrammedArea = 40960;  // bytes programmed from flash offset 0
inline constexpr size_t kFlashSize = 0x10000;     // the virtual device's default flash
inline constexpr size_t kChunks = 40;             // 1024-byte transfers per pass

// The image checksum: a CRC over whole 32-bit little-endian words, polynomial 0x04C11DB7
// most-significant bit first, register started at 0x52325032 and given the word
// 0x00000046 first, no final XOR; bytes after the last whole word are not taken in.
uint32_t ImageCrc(const std::string& bytes, size_t length);
// An image of `size` bytes for chip family 3 (FWVer[0] 0x23 at 0x1003), filled with
// bytes of a fixed pseudo-random series from `seed`, its last four bytes the checksum of
// the bytes before them, big-endian. `seal` false stores the checksum plus one.
std::string MakeImage(size_t size, uint32_t seed, bool seal = true, uint8_t fw_ver0 = 0x23);
// The 40 KB the device is given: the image's first bytes, padded with 0x33.
std::string ProgrammedArea(const std::string& image);
// The flash after a successful update: the programmed area, then erased bytes.
std::string FlashAfterUpdate(const std::string& image);

// ---- The CIS block ----

// Device record offsets of the fields the tests look at.
namespace cis_at {
inline constexpr size_t kHeadChecksum = 0x000, kMark = 0x002, kLedCtl0 = 0x008, kLedCtl1 = 0x009,
                        kMaxLun = 0x00B, kVid = 0x00C, kPid = 0x00E, kLunStartLba = 0x010,
                        kLunCapacity = 0x020, kLunAttribute = 0x030, kLunType = 0x034,
                        kSysStartLba = 0x038, kSysCapacity = 0x03C, kManufacturer = 0x040,
                        kProduct = 0x060, kSerial = 0x080, kPassword = 0x090, kUuid = 0x0A0,
                        kInquiryVid = 0x0C8, kInquiryPid = 0x0D0, kTailChecksum = 0x100,
                        kTailTag = 0x102, kFwCrc32 = 0x104;
}  // namespace cis_at

// The 16-bit sum of the 128 big-endian words of the half at `half` (0 or 256).
uint16_t HalfSum(const std::string& block, size_t half);
// Stores the checksum word of the half at `half` so that the half sums to 0.
void SealHalf(std::string& block, size_t half);
// `block` with its tail completed for an image whose programmed area has checksum
// `fw_crc`: FW_CRC32, the tag 02 01 and the tail checksum.
std::string CompleteTail(std::string block, uint32_t fw_crc);
// A block a device keeps: sound head half (VD3CIS, IDs 0x0951/0x1666, texts), and a tail
// half with bytes of its own everywhere, the tag and checksum places included.
std::string SoundCis();

// The settings every DefaultCIS.ini of the update scenarios carries besides its run
// settings, and the head-half bytes they give a rebuilt block.
std::string DefaultCisIni(int run_mode, int flash_type_index = 0);
void PutDefaultCisFields(std::string& block);

// The identity a rebuilt block must carry.
struct Identity {
  uint16_t vid = 0;
  uint16_t pid = 0;
  std::string manufacturer;
  std::string product;
  std::string serial;  // empty: a clock stamp (16 digits taken while the program ran)
  std::optional<std::string> inquiry_vid;  // nullopt: the field is eight 0xFF
  std::optional<std::string> inquiry_pid;  // nullopt: the field is sixteen 0xFF
};
// Checks (GoogleTest assertions) that `cis` is the block rebuilt from DefaultCisIni and
// `identity`, with a version 4 UUID, completed for `fw_crc`.
void ExpectRebuiltCis(const std::optional<std::string>& cis, const Identity& identity,
                      uint32_t fw_crc, const Outcome& outcome);
// Empty when `cis` is a valid block (head sum 0, VID and PID not 0, "VD3CIS") completed for
// `fw_crc`; otherwise what is wrong with it.
std::string CompletedCisProblems(const std::optional<std::string>& cis, uint32_t fw_crc);

// The serial number a CIS block holds (up to its first 0x00) and its UUID as the updater
// shows it (lower-case, 8-4-4-4-12).
std::string SerialOf(const std::string& cis);
std::string UuidOf(const std::string& cis);

// ---- The call log ----

// The FWSIM_LOG lines of an update, step by step, for the device devices/dev0 opened as
// handle 1 and locked with token 1.
class ExpectedCalls {
 public:
  explicit ExpectedCalls(uint8_t flash_type = 0x00) : type_(flash_type) {}

  ExpectedCalls& Query(int result = 1);
  // `handle` 0: the device was opened without a handle, so every call after it fails.
  ExpectedCalls& Open(int handle = 1);
  // `result` 0: the lock was refused and the token stays -1.
  ExpectedCalls& Lock(int token = 1, int result = 1);
  ExpectedCalls& Register(int dir, int reg, int data, int result = 1);
  // DoUpdateFW's start: open, lock, 0x00 to 0x3CF, SPI control read (and set when bit 0
  // was clear).
  ExpectedCalls& Prepare(bool spi_control_set = false);
  ExpectedCalls& ChipCheck();  // the read of register 0x00EB
  ExpectedCalls& Cis(int dir, int result = 1);
  // The flash erase: 0x00 to 0x2800, write enable (and enable write status for type
  // 0x33), write status, write enable, chip erase with the type's opcode.
  ExpectedCalls& Erase();
  // `count` 1024-byte flash transfers from offset 0; the last one returns `last_result`.
  ExpectedCalls& Flash(int mode, int dir, size_t count = kChunks, int last_result = 1);
  // The release: 0x02 to 0x3CF, UnlockDisk with the token LockDisk gave, CloseDevice;
  // UnlockDisk succeeds when a lock is held, CloseDevice when a handle is open.
  ExpectedCalls& Release();
  ExpectedCalls& Release(int unlock_result, int close_result);
  // Everything of a successful update after QueryDevices: Prepare, then AfterPrepare.
  ExpectedCalls& WholeUpdate(bool spi_control_set = false);
  // A successful update from the chip check to the release.
  ExpectedCalls& AfterPrepare();

  // Raw SPI pieces, as the erase sends them.
  ExpectedCalls& SpiBegin();  // module control read, chip select idle, send
  ExpectedCalls& SpiSend(int byte, int busy_reads = 0, bool finished = true);
  ExpectedCalls& SpiCommand(int opcode);  // begin, one byte, chip select idle
  ExpectedCalls& SpiWaitFinish(int status = 0x00);

  const std::string& Text() const { return text_; }
  size_t Count() const { return count_; }

 private:
  void Line(const std::string& line);
  uint8_t type_;
  int handle_ = 1;
  int token_ = -1;
  std::string text_;
  size_t count_ = 0;
};

// ---- Trace lines ----

// The chip check of an image with `fw_ver0` against chip 0x30 (register 0x00EB 0x00).
std::string ChipCheckTraces(uint8_t fw_ver0 = 0x23);
// The image checksum check of `image` up to its verdict (the mismatch line not included).
std::string CrcCheckTraces(const std::string& image);
// The firmware download of `image` up to the chip erase's end, for `flash_type`.
std::string DownloadStartTraces(const std::string& image, uint8_t flash_type);
// A whole successful update's traces.
std::string UpdateTraces(const std::string& image, uint8_t flash_type, bool sound_cis,
                         bool spi_control_set = false);

// ---- Whole updates under faults ----

// A five-argument update (VID 0x1234, PID 0x5678, serial SN0001, "Disk", "Maker") of
// `image` on a device with an older image and a blank CIS storage; `faults` is the [Faults]
// section of its device.ini (empty: none).
Scenario FaultedUpdate(const std::string& image, int flash_type_index,
                       const std::string& faults = "");

// The lines of `text`, without their line ends.
std::vector<std::string> Lines(const std::string& text);

// Seconds since the epoch of a local "YYYYMMDDhhmmss" (a clock stamp's first 14 digits), to
// place a serial number a run stamped between the times it started and ended.
time_t LocalSeconds(const std::string& text);

// The `index`-th of a row of blank devices: reporting firmware 23.1.0.7, USB vendor ID 0x1000
// plus `index`, an older image in its flash and a blank CIS storage.
DeviceFolder BlankDeviceFolder(size_t index);

// What a run with no device says on standard error of an image QB342.bin missing from its
// folder, before its summary.
inline constexpr char kMissingImageWarning[] =
    "fwupdater: warning: the image file <dir><sep>QB342.bin was not found (settings and image "
    "names are looked for inside the executable's folder)\n";

// What is wrong with the verdict of one update of `image` (empty when nothing): it prints
// the success line and exits 0 only when the device holds the programmed image and the
// completed CIS block, and otherwise prints no success line and exits 1; the output ends
// with `key_prompt`; once OpenDevice was called, the call log ends with the release,
// attempted even when its calls fail. *succeeded tells whether the update succeeded.
std::string VerdictProblems(const Outcome& o, const std::string& image,
                            const std::string& key_prompt, bool* succeeded);

// ---- Console ----

// What a successful update prints after the warning box, the key prompt included.
extern const char kSuccessOut[];

// An update that finds no image beside the executable: after the warning box the chip
// check's line and the key prompt; its traces; its call log after QueryDevices (the
// device prepared, then released).
extern const char kNoImageOut[];
extern const char kNoImageTraces[];
std::string NoImageCalls();

}  // namespace fwu::e2e
