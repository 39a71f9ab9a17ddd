#include "config/cis_rebuild.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "config/ini_file.h"
#include "platform/byte_order.h"
#include "platform/text.h"

namespace fwu {
namespace {

// Judges the bytes already in the field, so it must run after PutCisText. The text ends at the
// first zero or at the full width, which is why "Defaults" in the 8-byte vendor field is not taken
// for "Default".
void ApplyInquiryDefault(CisBlock& block, size_t offset, size_t width) {
  const uint8_t* field = block.data() + offset;
  size_t length = 0;
  while (length < width && field[length] != 0) ++length;
  std::string_view text(reinterpret_cast<const char*>(field), length);
  if (text.empty() || text == "Default" || text == "default") {
    std::fill_n(block.data() + offset, width, 0xFF);
  }
}

void StoreUuid(CisBlock& block, const Uuid& uuid) {
  uint8_t* field = block.data() + cis::kDeviceUuid;
  StoreBe32(field, uuid.data1);
  StoreBe16(field + 4, uuid.data2);
  StoreBe16(field + 6, uuid.data3);
  // These are single bytes already in order, so they need no swapping.
  std::memcpy(field + 8, uuid.data4, sizeof uuid.data4);
}

// Keeps the low 16 bits: "0x12345" gives 0x2345.
uint16_t ParseId(const std::u16string& text) {
  return static_cast<uint16_t>(ParseHexAfterPrefix(text, text.size()));
}

}  // namespace

std::u16string ClockSerialNumber(const ClockTime& t) {
  const std::string stamp = Format("%04d%02d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour,
                                   t.minute, t.second, t.milliseconds / 10);
  return Widen(stamp.substr(0, cis::kUsbSerialNumberSize));
}

RebuiltCis RebuildCisBlock(const CisBlock& default_cis, const TextSettings& texts,
                           std::u16string_view clock_stamp, const Uuid& uuid) {
  RebuiltCis rebuilt;
  CisBlock& block = rebuilt.block;
  block = default_cis;
  PutCisText(block, cis::kInquiryVid, cis::kInquiryVidSize, texts.inquiry_vendor_text);
  PutCisText(block, cis::kInquiryPid, cis::kInquiryPidSize, texts.inquiry_product_text);
  ApplyInquiryDefault(block, cis::kInquiryVid, cis::kInquiryVidSize);
  ApplyInquiryDefault(block, cis::kInquiryPid, cis::kInquiryPidSize);
  PutCisText(block, cis::kManufactureStr, cis::kManufactureStrSize, texts.manufacturer_text);
  PutCisText(block, cis::kProductStr, cis::kProductStrSize, texts.product_text);
  // A configured serial number is the device's identity and is kept; only a device
  // without one is given a stamp from the clock.
  rebuilt.serial_number =
      texts.serial_number_text.empty() ? std::u16string(clock_stamp) : texts.serial_number_text;
  // The field takes at most 16 characters, while rebuilt.serial_number keeps the whole text.
  PutCisText(block, cis::kUsbSerialNumber, cis::kUsbSerialNumberSize, rebuilt.serial_number);
  rebuilt.usb_vid_text = WithHexPrefix(texts.usb_vid_text);
  rebuilt.usb_pid_text = WithHexPrefix(texts.usb_pid_text);
  StoreLe16(block.data() + cis::kUsbVid, ParseId(rebuilt.usb_vid_text));
  StoreLe16(block.data() + cis::kUsbPid, ParseId(rebuilt.usb_pid_text));
  StoreUuid(block, uuid);
  StoreHeadChecksum(block);
  return rebuilt;
}

}  // namespace fwu
