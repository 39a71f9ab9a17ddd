// The CIS block: the device's 512-byte configuration record, defined here once.
//
// Two halves of 256 bytes, each guarded by a big-endian checksum word that makes the
// half's 128 big-endian 16-bit words sum to 0 modulo 65536. Numbers are little-endian;
// text fields hold one byte per character (the low 8 bits of each UTF-16 unit), zero
// padded, with no terminator when the text fills the field. Every field is reached through
// the offsets and sizes below and the byte_order.h helpers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/platform.h"

namespace fwu {

inline constexpr size_t kCisBlockSize = 512;
using CisBlock = std::array<uint8_t, kCisBlockSize>;

namespace cis {

inline constexpr size_t kHalfSize = 256;  // the head half at 0, the tail half at kHalfSize

// ---- Head half ----
inline constexpr size_t kHeadChecksum = 0x000, kHeadChecksumSize = 2;  // big-endian
inline constexpr size_t kCisMark = 0x002, kCisMarkSize = 6;            // ANSI text, no terminator
inline constexpr size_t kLedCtl0 = 0x008, kLedCtl0Size = 1;
inline constexpr size_t kLedCtl1 = 0x009, kLedCtl1Size = 1;
inline constexpr size_t kReserved00A = 0x00A, kReserved00ASize = 1;
inline constexpr size_t kUsbMaxLun = 0x00B, kUsbMaxLunSize = 1;
inline constexpr size_t kUsbVid = 0x00C, kUsbVidSize = 2;  // little-endian
inline constexpr size_t kUsbPid = 0x00E, kUsbPidSize = 2;  // little-endian
// Four logical units: LunStartLBA and LunCapacity are 4 x 32-bit little-endian,
// LunAttribute and LunType 4 x 1 byte. Element i of a field lies at LunOffset(field, i).
inline constexpr size_t kLunCount = 4;
inline constexpr size_t kLunStartLba = 0x010, kLunStartLbaSize = 4 * 4;
inline constexpr size_t kLunCapacity = 0x020, kLunCapacitySize = 4 * 4;
inline constexpr size_t kLunAttribute = 0x030, kLunAttributeSize = 4 * 1;
inline constexpr size_t kLunType = 0x034, kLunTypeSize = 4 * 1;
inline constexpr size_t kSysStartLba = 0x038, kSysStartLbaSize = 4;  // little-endian
inline constexpr size_t kSysCapacity = 0x03C, kSysCapacitySize = 4;  // little-endian
inline constexpr size_t kManufactureStr = 0x040, kManufactureStrSize = 32;
inline constexpr size_t kProductStr = 0x060, kProductStrSize = 32;
inline constexpr size_t kUsbSerialNumber = 0x080, kUsbSerialNumberSize = 16;
inline constexpr size_t kPassWordStr = 0x090, kPassWordStrSize = 16;
inline constexpr size_t kDeviceUuid = 0x0A0, kDeviceUuidSize = 16;  // RFC 4122 byte order
inline constexpr size_t kReserved0B0 = 0x0B0, kReserved0B0Size = 24;
inline constexpr size_t kInquiryVid = 0x0C8, kInquiryVidSize = 8;   // SCSI INQUIRY vendor
inline constexpr size_t kInquiryPid = 0x0D0, kInquiryPidSize = 16;  // SCSI INQUIRY product
inline constexpr size_t kReserved0E0 = 0x0E0, kReserved0E0Size = 32;

// ---- Tail half ----
inline constexpr size_t kTailChecksum = 0x100, kTailChecksumSize = 2;  // big-endian
inline constexpr size_t kTailTag = 0x102, kTailTagSize = 2;            // the bytes 02 01
inline constexpr size_t kFwCrc32 = 0x104, kFwCrc32Size = 4;            // little-endian
inline constexpr size_t kReserved108 = 0x108, kReserved108Size = 248;

inline constexpr uint8_t kTailTagBytes[kTailTagSize] = {0x02, 0x01};
// The mark of a valid block, whatever the CIS_Mark setting says.
inline constexpr std::string_view kValidMark = "VD3CIS";

// Offset of element `lun` (0-3) of kLunStartLba, kLunCapacity, kLunAttribute or kLunType.
constexpr size_t LunOffset(size_t field, size_t lun) {
  return field + lun * ((field == kLunStartLba || field == kLunCapacity) ? 4 : 1);
}

static_assert(kReserved0E0 + kReserved0E0Size == kHalfSize);
static_assert(kReserved108 + kReserved108Size == kCisBlockSize);
static_assert(kInquiryVid + kInquiryVidSize == kInquiryPid);
static_assert(kDeviceUuid + kDeviceUuidSize + kReserved0B0Size == kInquiryVid);

}  // namespace cis

// The 16-bit sum of the 128 big-endian words of the half starting at `half_offset` (0 or
// cis::kHalfSize).
uint16_t CisHalfWordSum(const CisBlock& block, size_t half_offset);
// Sets HeadChecksum (TailChecksum) so that its half sums to 0: the word is zeroed, the half
// summed, and 0 minus the sum stored big-endian.
void StoreHeadChecksum(CisBlock& block);
void StoreTailChecksum(CisBlock& block);
// The rule a block read from the device must pass: head half sums to 0, USB_VID and
// USB_PID are not 0, and bytes 2-7 are "VD3CIS". The tail half plays no part.
bool IsCisBlockValid(const CisBlock& block);
// Writes `text` into the field at `offset` of `width` bytes: the low 8 bits of each unit,
// cut at the width, the rest of the field zero.
void PutCisText(CisBlock& block, size_t offset, size_t width, std::u16string_view text);
// Writes the CIS_Mark setting at cis::kCisMark: the first 6 bytes of its ANSI code page
// form; a shorter form is followed by zeros.
void PutCisMark(Platform& platform, CisBlock& block, std::u16string_view mark_text);

}  // namespace fwu
