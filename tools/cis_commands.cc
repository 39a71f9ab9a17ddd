// cis show: a 512-byte CIS block field by field, under the names the settings files use.
//
// How values are shown:
//   numbers     as the settings files write them: 0x and upper-case hexadecimal digits of
//               the field's width (LED_CTL0: 0x00, USB_VID: 0x1234, LunCapacity[1]: 0x00000123),
//               USB_MaxLUN in decimal; checksum words big-endian, the rest little-endian;
//   texts       the bytes up to the zero padding (trailing zero bytes are dropped): printable
//               ASCII as it is, a backslash as \\, every other byte as \xHH, and a leading
//               '(' as \x28; a field that is all 0xFF bytes (blank storage, or the INQUIRY
//               "default" marker) shows as (all 0xFF);
//   DeviceUUID  in the usual 8-4-4-4-12 form of its bytes in stored (RFC 4122) order;
//   TailTag     its two bytes in hexadecimal, space-separated ("02 01" once written);
//   PassWordStr never shown: only whether one is set and its length, since the output is
//               read on screens and kept in logs.
// The reserved bytes are not shown.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "commands.h"
#include "config/cis_block.h"
#include "fwtool.h"
#include "platform/byte_order.h"
#include "platform/text.h"
#include "tool_files.h"

namespace fwu::tool {

namespace {

static_assert(kCisBlockSize == 512);  // as the messages say

std::string Hex8(uint8_t value) {
  return Format("0x%02X", value);
}
std::string Hex16(uint16_t value) {
  return Format("0x%04X", value);
}
std::string Hex32(uint32_t value) {
  return Format("0x%08X", value);
}
std::string YesNo(bool value) {
  return value ? "yes" : "no";
}

std::string ShowText(const CisBlock& block, size_t offset, size_t width) {
  const uint8_t* field = block.data() + offset;
  bool all_ff = true;
  for (size_t i = 0; i < width; ++i) all_ff = all_ff && field[i] == 0xFF;
  if (all_ff) return "(all 0xFF)";
  size_t length = width;
  while (length > 0 && field[length - 1] == 0) --length;
  std::string shown;
  for (size_t i = 0; i < length; ++i) {
    const uint8_t byte = field[i];
    if (byte == '\\') {
      shown += "\\\\";
    } else if (byte >= 0x20 && byte <= 0x7E && !(i == 0 && byte == '(')) {
      shown += static_cast<char>(byte);
    } else {
      shown += Format("\\x%02X", byte);
    }
  }
  return shown;
}

// The password's presence and length, not its characters.
std::string ShowPasswordState(const CisBlock& block) {
  const uint8_t* field = block.data() + cis::kPassWordStr;
  if (std::all_of(field, field + cis::kPassWordStrSize, [](uint8_t b) { return b == 0xFF; })) {
    return "(all 0xFF)";
  }
  size_t length = 0;
  while (length < cis::kPassWordStrSize && field[length] != 0) ++length;
  if (length == 0) return "(not set)";
  return Format("(set, %u characters)", static_cast<unsigned>(length));
}

std::string ShowUuid(const CisBlock& block) {
  const uint8_t* u = block.data() + cis::kDeviceUuid;
  std::string shown;
  for (size_t i = 0; i < cis::kDeviceUuidSize; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) shown += '-';
    shown += Format("%02x", u[i]);
  }
  return shown;
}

void AddLun32(Report& report, const CisBlock& block, const char* name, size_t field) {
  for (size_t lun = 0; lun < cis::kLunCount; ++lun) {
    report.Add(Format("%s[%u]", name, static_cast<unsigned>(lun)),
               Hex32(LoadLe32(block.data() + cis::LunOffset(field, lun))));
  }
}

void AddLun8(Report& report, const CisBlock& block, const char* name, size_t field) {
  for (size_t lun = 0; lun < cis::kLunCount; ++lun) {
    report.Add(Format("%s[%u]", name, static_cast<unsigned>(lun)),
               Hex8(block[cis::LunOffset(field, lun)]));
  }
}

}  // namespace

void CisShow(const Arguments& arguments, Report& report) {
  if (arguments.size() != 1 || IsOption(arguments[0])) WrongOperands("fwtool cis show FILE");
  const auto path = ToPath(arguments[0]);
  const std::vector<uint8_t> bytes =
      ReadWholeFile(path, kCisBlockSize, "not a CIS block (exactly 512 bytes)");
  if (bytes.size() != kCisBlockSize) {
    throw ToolError(kExitBadFile, DisplayPath(path) + ": " + std::to_string(bytes.size()) +
                                      " bytes is not a CIS block (exactly 512 bytes)");
  }
  CisBlock block{};
  std::copy(bytes.begin(), bytes.end(), block.begin());
  const uint8_t* b = block.data();

  report.Add("HeadChecksum", Hex16(LoadBe16(b + cis::kHeadChecksum)));
  report.Add("head_sum_ok", YesNo(CisHalfWordSum(block, 0) == 0));
  report.Add("CIS_Mark", ShowText(block, cis::kCisMark, cis::kCisMarkSize));
  report.Add("LED_CTL0", Hex8(b[cis::kLedCtl0]));
  report.Add("LED_CTL1", Hex8(b[cis::kLedCtl1]));
  report.Add("USB_MaxLUN", std::to_string(b[cis::kUsbMaxLun]));
  report.Add("USB_VID", Hex16(LoadLe16(b + cis::kUsbVid)));
  report.Add("USB_PID", Hex16(LoadLe16(b + cis::kUsbPid)));
  AddLun32(report, block, "LunStartLBA", cis::kLunStartLba);
  AddLun32(report, block, "LunCapacity", cis::kLunCapacity);
  AddLun8(report, block, "LunAttribute", cis::kLunAttribute);
  AddLun8(report, block, "LunType", cis::kLunType);
  report.Add("SysStartLBA", Hex32(LoadLe32(b + cis::kSysStartLba)));
  report.Add("SysCapacity", Hex32(LoadLe32(b + cis::kSysCapacity)));
  report.Add("ManufactureStr", ShowText(block, cis::kManufactureStr, cis::kManufactureStrSize));
  report.Add("ProductStr", ShowText(block, cis::kProductStr, cis::kProductStrSize));
  report.Add("USB_SerialNumber", ShowText(block, cis::kUsbSerialNumber, cis::kUsbSerialNumberSize));
  report.Add("PassWordStr", ShowPasswordState(block));
  report.Add("DeviceUUID", ShowUuid(block));
  report.Add("Inquiry_VID", ShowText(block, cis::kInquiryVid, cis::kInquiryVidSize));
  report.Add("Inquiry_PID", ShowText(block, cis::kInquiryPid, cis::kInquiryPidSize));
  report.Add("TailChecksum", Hex16(LoadBe16(b + cis::kTailChecksum)));
  report.Add("tail_sum_ok", YesNo(CisHalfWordSum(block, cis::kHalfSize) == 0));
  report.Add("TailTag", Format("%02X %02X", b[cis::kTailTag], b[cis::kTailTag + 1]));
  report.Add("FW_CRC32", Hex32(LoadLe32(b + cis::kFwCrc32)));
  report.Add("valid", YesNo(IsCisBlockValid(block)));
}

}  // namespace fwu::tool
