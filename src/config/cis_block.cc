/*
 * Computes and checks the checksum words of a CIS block and writes its text fields. Both checksum
 * setters and the validity check use the same half sum, so they agree on what is counted. The text
 * writers leave the checksums alone, so a half's checksum has to be stored after the last write to
 * that half.
 */
#include "config/cis_block.h"

#include <string>

#include "platform/byte_order.h"

namespace fwu {

uint16_t CisHalfWordSum(const CisBlock& block, size_t half_offset) {
  uint16_t sum = 0;
  // The second condition keeps the two-byte load inside the block for an offset near its end.
  for (size_t at = half_offset; at < half_offset + cis::kHalfSize && at + 1 < block.size();
       at += 2) {
    sum = static_cast<uint16_t>(sum + LoadBe16(block.data() + at));
  }
  return sum;
}

namespace {

void StoreHalfChecksum(CisBlock& block, size_t half_offset) {
  // The old word must not enter the sum: if the half's other words add up to 0x1200, the result is
  // 0xEE00.
  StoreBe16(block.data() + half_offset, 0);
  StoreBe16(block.data() + half_offset,
            static_cast<uint16_t>(0 - CisHalfWordSum(block, half_offset)));
}

}  // namespace

void StoreHeadChecksum(CisBlock& block) {
  StoreHalfChecksum(block, cis::kHeadChecksum);
}

void StoreTailChecksum(CisBlock& block) {
  StoreHalfChecksum(block, cis::kTailChecksum);
}

bool IsCisBlockValid(const CisBlock& block) {
  const std::string_view mark(reinterpret_cast<const char*>(block.data() + cis::kCisMark),
                              cis::kCisMarkSize);
  return CisHalfWordSum(block, 0) == 0 && LoadLe16(block.data() + cis::kUsbVid) != 0 &&
         LoadLe16(block.data() + cis::kUsbPid) != 0 && mark == cis::kValidMark;
}

void PutCisText(CisBlock& block, size_t offset, size_t width, std::u16string_view text) {
  for (size_t i = 0; i < width && offset + i < block.size(); ++i) {
    block[offset + i] = i < text.size() ? static_cast<uint8_t>(text[i] & 0xFF) : 0;
  }
}

void PutCisMark(Platform& platform, CisBlock& block, std::u16string_view mark_text) {
  const std::string ansi = platform.ToAnsiCodePage(mark_text);
  for (size_t i = 0; i < cis::kCisMarkSize; ++i) {
    block[cis::kCisMark + i] = i < ansi.size() ? static_cast<uint8_t>(ansi[i]) : 0;
  }
}

}  // namespace fwu
