#include "device/cis_transfer.h"

#include <algorithm>
#include <cstring>

#include "config/ini_file.h"
#include "platform/byte_order.h"
#include "platform/text.h"

namespace fwu {
namespace {

constexpr int32_t kCisMode = 30;
constexpr int32_t kCisSub = 2;

int32_t TransferWholeCis(DeviceContext& context, int32_t direction, uint8_t flash_type,
                         uint8_t* buffer) {
  return context.access->TransferCis(&context.handle, kCisMode, direction, kCisSub, flash_type, 0,
                                     static_cast<int32_t>(kCisBlockSize), buffer);
}

// An INQUIRY field that holds "Default", "default" or nothing (read as a zero-terminated
// string within the field) is filled with 0xFF: the device then reports its own identity.
void ApplyInquiryDefault(CisBlock& block, size_t offset, size_t width) {
  const uint8_t* field = block.data() + offset;
  size_t length = 0;
  while (length < width && field[length] != 0) ++length;
  std::string_view text(reinterpret_cast<const char*>(field), length);
  if (text.empty() || text == "Default" || text == "default") {
    std::fill_n(block.data() + offset, width, 0xFF);
  }
}

// The serial number a rebuilt block gets when none was configured: the local time as
// year, month, day, hour, minute, second and milliseconds, cut to the field's 16 places.
std::u16string ClockSerialNumber(Platform& platform) {
  LocalTime t = platform.Now();
  std::string stamp = Format("%04d%02d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour,
                             t.minute, t.second, t.milliseconds);
  return Widen(stamp.substr(0, cis::kUsbSerialNumberSize));
}

void StoreUuid(CisBlock& block, const Uuid& uuid) {
  uint8_t* field = block.data() + cis::kDeviceUuid;
  StoreBe32(field, uuid.data1);
  StoreBe16(field + 4, uuid.data2);
  StoreBe16(field + 6, uuid.data3);
  std::memcpy(field + 8, uuid.data4, sizeof uuid.data4);
}

// Brings a vendor or product ID text to a leading "0x": unchanged when it starts with "0x"
// (lower-case x), "0" put before a leading 'x', "0x" before anything else.
std::u16string WithHexPrefix(std::u16string_view text) {
  if (text.size() >= 2 && text[0] == u'0' && text[1] == u'x') return std::u16string(text);
  if (!text.empty() && text[0] == u'x') return u"0" + std::u16string(text);
  return u"0x" + std::u16string(text);
}

uint16_t ParseId(std::u16string& text) {
  text = WithHexPrefix(text);
  return static_cast<uint16_t>(ParseHexAfterPrefix(text, text.size()));
}

CisBlock RebuildCis(Platform& platform, const ConfigState& config, TextSettings& texts) {
  CisBlock block = config.DefaultCis;
  PutCisText(block, cis::kInquiryVid, cis::kInquiryVidSize, texts.InquiryVendorText);
  PutCisText(block, cis::kInquiryPid, cis::kInquiryPidSize, texts.InquiryProductText);
  ApplyInquiryDefault(block, cis::kInquiryVid, cis::kInquiryVidSize);
  ApplyInquiryDefault(block, cis::kInquiryPid, cis::kInquiryPidSize);
  PutCisText(block, cis::kManufactureStr, cis::kManufactureStrSize, texts.ManufacturerText);
  PutCisText(block, cis::kProductStr, cis::kProductStrSize, texts.ProductText);
  // A configured serial number is the device's identity and is kept; only a device
  // without one is given a stamp from the clock.
  if (texts.SerialNumberText.empty()) texts.SerialNumberText = ClockSerialNumber(platform);
  PutCisText(block, cis::kUsbSerialNumber, cis::kUsbSerialNumberSize, texts.SerialNumberText);
  StoreLe16(block.data() + cis::kUsbVid, ParseId(texts.UsbVidText));
  StoreLe16(block.data() + cis::kUsbPid, ParseId(texts.UsbPidText));
  StoreUuid(block, platform.NewUuid());
  StoreHeadChecksum(block);
  return block;
}

}  // namespace

int32_t Backup_CIS(Platform& platform, DeviceContext& context, const ConfigState& config,
                   TextSettings& texts, CisBlock& out, uint8_t FlashTypeCode) {
  platform.Trace(u"Backup_CIS");
  CisBlock block{};
  if (TransferWholeCis(context, kDirectionRead, FlashTypeCode, block.data()) == 0) {
    platform.WriteNarrow("CIS backup fail\n");
    return 0;
  }
  if (IsCisBlockValid(block)) {
    out = block;
    platform.Trace(u"Backup_CIS_Success");
    return 1;
  }
  out = RebuildCis(platform, config, texts);
  return 1;
}

int32_t DownloadCIS(Platform& platform, DeviceContext& context, uint32_t FwCrc32,
                    const CisBlock& block, uint8_t FlashTypeCode) {
  CisBlock completed = block;
  StoreLe32(completed.data() + cis::kFwCrc32, FwCrc32);
  completed[cis::kTailTag] = 0x02;
  completed[cis::kTailTag + 1] = 0x01;
  StoreTailChecksum(completed);

  platform.Trace(u"Write_CIS");
  if (TransferWholeCis(context, kDirectionWrite, FlashTypeCode, completed.data()) == 0) {
    platform.WriteNarrow("CIS write fail\n");
    return 0;
  }
  CisBlock read_back{};
  platform.Trace(u"Read_CIS");
  if (TransferWholeCis(context, kDirectionRead, FlashTypeCode, read_back.data()) == 0) {
    platform.WriteNarrow("CIS Read Fail\n");
    return 0;
  }
  int32_t result = 1;
  if (read_back != completed) {
    platform.WriteNarrow("CIS Verify Fail\n");
    result = 0;
  }
  platform.Trace(Widen(Format("- Device CIS Download Result (0x%02X) -", result)));
  return result;
}

}  // namespace fwu
