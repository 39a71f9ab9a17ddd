/*
 * Builds the warnings for settings, identity texts and images that are accepted but take effect
 * differently from what was given, and reads the serial number and UUID out of a CIS block as
 * text. The checks change nothing and return their lines, and an empty result means there is
 * nothing to report. PrintWarnings alone writes to the console, so callers choose when the lines
 * appear.
 */
#include "run/warnings.h"

#include "config/ini_file.h"
#include "firmware/firmware.h"
#include "platform/byte_order.h"
#include "platform/text.h"
#include "run/console_palette.h"

namespace fwu {
namespace {

// Returns an empty string when there is nothing to warn of. A parsed value of 0x130 is over 0xFF,
// so the line reports the low byte, 0x30.
std::string ByteSettingWarning(const char* key, const std::u16string& text) {
  if (text.empty()) return {};
  const uint64_t value = ParseHexAfterPrefix(text, text.size());
  if (value <= 0xFF) return {};
  return Format("%s=%s in DefaultCIS.ini does not fit in a byte and is taken as 0x%02X", key,
                Utf8FromUtf16(text).c_str(), static_cast<unsigned>(value & 0xFF));
}

// A character beyond the 16-bit range is caught too, since both halves of its surrogate pair are
// above 0xFF.
bool OutsideLatin1(const std::u16string& text) {
  for (char16_t c : text) {
    if (c > 0xFF) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> RunSettingWarnings(const ConfigState& config) {
  std::vector<std::string> warnings;
  if (!config.read_ini_file_text.empty() && !HasHexPrefix(config.read_ini_file_text)) {
    warnings.push_back(
        Format("ReadINIFile=%s in DefaultCIS.ini has no 0x prefix and is read as "
               "run mode %u (write 0x%s)",
               Utf8FromUtf16(config.read_ini_file_text).c_str(),
               static_cast<unsigned>(config.read_ini_file),
               Utf8FromUtf16(config.read_ini_file_text).c_str()));
  }
  // The braced list lives as long as the loop, so the references stay valid; empty strings mean
  // the setting raised no warning.
  for (const std::string& w :
       {ByteSettingWarning("ReadINIFile", config.read_ini_file_text),
        ByteSettingWarning("FlashTypeIndex", config.flash_type_index_text)}) {
    if (!w.empty()) warnings.push_back(w);
  }
  return warnings;
}

std::vector<std::string> CisTextWarnings(const TextSettings& texts) {
  const struct {
    const char* key;
    const std::u16string& text;
    size_t width;
  } fields[] = {
      {"USB_SerialNumber", texts.serial_number_text, cis::kUsbSerialNumberSize},
      {"ManufactureStr", texts.manufacturer_text, cis::kManufactureStrSize},
      {"ProductStr", texts.product_text, cis::kProductStrSize},
      {"Inquiry_VID", texts.inquiry_vendor_text, cis::kInquiryVidSize},
      {"Inquiry_PID", texts.inquiry_product_text, cis::kInquiryPidSize},
  };
  std::vector<std::string> warnings;
  for (const auto& field : fields) {
    const std::string text = Utf8FromUtf16(field.text);
    // For example, U+0141 keeps only 0x41 and would show as "A". This check and the length check
    // are independent, so one field can give both warnings.
    if (OutsideLatin1(field.text)) {
      warnings.push_back(
          Format("%s=%s holds characters outside Latin-1: the CIS block keeps only "
                 "the low byte of each, so the device shows other text",
                 field.key, text.c_str()));
    }
    // Cut without a word, two configured serial numbers could become one.
    if (field.text.size() > field.width) {
      warnings.push_back(
          Format("%s=%s is longer than the CIS block's %u places: the device "
                 "stores %s",
                 field.key, text.c_str(), static_cast<unsigned>(field.width),
                 Utf8FromUtf16(field.text.substr(0, field.width)).c_str()));
    }
  }
  return warnings;
}

// The checks look at the block's bytes as they will be stored; the given texts serve only to quote
// the setting in the message.
std::vector<std::string> WrittenBlockWarnings(const CisBlock& block, const TextSettings& given) {
  static constexpr char kConsequence[] =
      "the next update will find the CIS block invalid and rebuild it with a new serial number";
  std::vector<std::string> warnings;
  const struct {
    const char* key;
    size_t offset;
    const std::u16string& text;
  } ids[] = {{"USB_VID", cis::kUsbVid, given.usb_vid_text},
             {"USB_PID", cis::kUsbPid, given.usb_pid_text}};
  for (const auto& id : ids) {
    if (LoadLe16(block.data() + id.offset) != 0) continue;
    warnings.push_back(
        Format("%s=%s is written as 0 (only digits after a lower-case 0x "
               "count): %s",
               id.key, Utf8FromUtf16(id.text).c_str(), kConsequence));
  }
  // The explicit size takes the whole field, zero bytes included, so the comparison covers all of
  // it. The message goes through c_str() and shows the mark only up to its first zero byte.
  const std::string mark(reinterpret_cast<const char*>(block.data() + cis::kCisMark),
                         cis::kCisMarkSize);
  if (mark != cis::kValidMark) {
    warnings.push_back("CIS_Mark=" + Utf8FromUtf16(Utf16FromWindows1252(mark.c_str())) +
                       " is not the device's mark " + std::string(cis::kValidMark) + ": " +
                       kConsequence);
  }
  return warnings;
}

std::vector<std::string> ImageSizeWarnings(const std::string& image_name, uint64_t size) {
  // An image of exactly kProgrammedAreaSize + 4 bytes still gives no warning; one byte more does.
  if (size <= kProgrammedAreaSize + 4) return {};
  return {Format("the image %s is %llu bytes: only its first %u bytes are programmed",
                 image_name.c_str(), static_cast<unsigned long long>(size),
                 static_cast<unsigned>(kProgrammedAreaSize))};
}

std::string SerialNotWrittenWarning(const std::u16string& configured,
                                    const std::string& kept_serial, uint8_t run_mode) {
  // The run mode only selects the wording. Nothing here compares the two serial numbers, so the
  // caller decides whether the warning applies.
  const char* where = run_mode == 1 ? "USB_SerialNumber in KALMORECIS.ini" : "on the command line";
  return "the serial number " + Utf8FromUtf16(configured) + " given " + where +
         " was not written: the device's CIS block is valid and was kept, with serial " +
         kept_serial;
}

// Reads up to the first zero byte or the full width, as a full field has no terminator: 41 42 00
// 43 gives "AB". The caller must keep offset + width within the block.
std::string CisFieldText(const CisBlock& block, size_t offset, size_t width) {
  std::string bytes;
  for (size_t i = 0; i < width; ++i) {
    const uint8_t b = block[offset + i];
    if (b == 0) break;
    bytes.push_back(static_cast<char>(b));
  }
  return Utf8FromUtf16(Utf16FromWindows1252(bytes));
}

std::string CisSerialText(const CisBlock& block) {
  return CisFieldText(block, cis::kUsbSerialNumber, cis::kUsbSerialNumberSize);
}

std::string CisUuidText(const CisBlock& block) {
  std::string text;
  for (size_t i = 0; i < cis::kDeviceUuidSize; ++i) {
    // Bytes are printed in stored order with a hyphen before bytes 4, 6, 8 and 10, so 12 34 56 78
    // 9a begins "12345678-9a".
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += Format("%02x", block[cis::kDeviceUuid + i]);
  }
  return text;
}

void PrintWarnings(Console& console, const std::vector<std::string>& warnings) {
  for (const std::string& warning : warnings) {
    console.WriteError("fwupdater: warning: " + warning + "\n", palette::kWarningLine);
  }
}

}  // namespace fwu
