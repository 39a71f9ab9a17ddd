// The three settings files of a run, all in the section CIS_Setting and all beside the
// executable: DefaultCIS.ini (the default CIS block and the run settings), KALMORECIS.ini
// (the customer's identity texts, run mode 1) and the file named on the command line (the
// identity texts, run modes 2 and 3). Each reader makes a CIniFile of its own for the
// file, tests for the file, reports a missing one or one that cannot be read (a folder of
// that name included), and reads every key in its order even then, so such a file leaves
// the defaults behind.
#include "config/settings.h"

#include <array>

#include "platform/byte_order.h"

namespace fwu {
namespace {

constexpr std::u16string_view kSection = u"CIS_Setting";

// Whether a file is at `path` that can be read; says so when not. One that is there but
// cannot be read (a folder, no permission) would give every default, and an update would
// go on with them (IDs 0, flash type 0): it is refused with one line naming it and why,
// and the caller ends the run as for a missing file.
bool SettingsFileFound(Platform& platform, Console& console, const std::u16string& path,
                       std::string_view missing_message) {
  if (!platform.PathExists(path)) {
    console.WriteNarrow(missing_message);
    return false;
  }
  const std::u16string problem = platform.ReadProblem(path);
  if (problem.empty()) return true;
  console.WriteWide(u"Cannot read " + path + u": " + problem + u"\n");
  return false;
}

}  // namespace

void SplitExecutablePath(Platform& platform, ConfigState& state) {
  ExecutableLocation location = platform.ExecutableFolder();
  state.exe_drive = std::move(location.drive);
  state.exe_dir = std::move(location.directory);
}

bool ReadDefaultCis(Platform& platform, Console& console, ConfigState& state) {
  state.default_cis.fill(0);
  SplitExecutablePath(platform, state);
  const std::u16string path = state.exe_drive + state.exe_dir + u"DefaultCIS.ini";
  CIniFile ini(platform, path);
  const bool found = SettingsFileFound(platform, console, path, "DefaultCIS is not Exists\n");

  CisBlock& block = state.default_cis;
  uint8_t* bytes = block.data();

  PutCisMark(platform, block, ini.GetString(kSection, u"CIS_Mark", u"VD3CIS"));
  bytes[cis::kLedCtl0] = ini.GetByte(kSection, u"LED_CTL0", 0);
  bytes[cis::kLedCtl1] = ini.GetByte(kSection, u"LED_CTL1", 0);
  bytes[cis::kUsbMaxLun] = static_cast<uint8_t>(ini.GetInt(kSection, u"USB_MaxLUN", 0));

  static constexpr std::array<std::u16string_view, cis::kLunCount> kStartLbaKeys = {
      u"LunStartLBA[0]", u"LunStartLBA[1]", u"LunStartLBA[2]", u"LunStartLBA[3]"};
  static constexpr std::array<std::u16string_view, cis::kLunCount> kCapacityKeys = {
      u"LunCapacity[0]", u"LunCapacity[1]", u"LunCapacity[2]", u"LunCapacity[3]"};
  static constexpr std::array<std::u16string_view, cis::kLunCount> kAttributeKeys = {
      u"LunAttribute[0]", u"LunAttribute[1]", u"LunAttribute[2]", u"LunAttribute[3]"};
  static constexpr std::array<std::u16string_view, cis::kLunCount> kTypeKeys = {
      u"LunType[0]", u"LunType[1]", u"LunType[2]", u"LunType[3]"};
  for (size_t lun = 0; lun < cis::kLunCount; ++lun) {
    StoreLe32(bytes + cis::LunOffset(cis::kLunStartLba, lun),
              ini.GetHex(kSection, kStartLbaKeys[lun], 0));
  }
  for (size_t lun = 0; lun < cis::kLunCount; ++lun) {
    StoreLe32(bytes + cis::LunOffset(cis::kLunCapacity, lun),
              ini.GetHex(kSection, kCapacityKeys[lun], 0));
  }
  for (size_t lun = 0; lun < cis::kLunCount; ++lun) {
    bytes[cis::LunOffset(cis::kLunAttribute, lun)] = ini.GetByte(kSection, kAttributeKeys[lun], 0);
  }
  for (size_t lun = 0; lun < cis::kLunCount; ++lun) {
    bytes[cis::LunOffset(cis::kLunType, lun)] = ini.GetByte(kSection, kTypeKeys[lun], 0);
  }
  StoreLe32(bytes + cis::kSysStartLba, ini.GetHex(kSection, u"SysStartLBA", 0));
  StoreLe32(bytes + cis::kSysCapacity, ini.GetHex(kSection, u"SysCapacity", 0));

  PutCisText(block, cis::kPassWordStr, cis::kPassWordStrSize,
             ini.GetString(kSection, u"PassWordStr", u""));
  // Read as CIniFile::GetByte reads them, keeping the text for the warnings.
  state.flash_type_index_text = ini.GetString(kSection, u"FlashTypeIndex", u"");
  state.flash_type_index = ByteFromText(state.flash_type_index_text, 0);
  state.read_ini_file_text = ini.GetString(kSection, u"ReadINIFile", u"");
  state.read_ini_file = ByteFromText(state.read_ini_file_text, 3);
  return found;
}

bool ReadCustomerOverlay(Platform& platform, Console& console, ConfigState& state,
                         TextSettings& texts) {
  SplitExecutablePath(platform, state);
  const std::u16string path = state.exe_drive + state.exe_dir + u"KALMORECIS.ini";
  CIniFile ini(platform, path);
  const bool found = SettingsFileFound(platform, console, path, "Kalmore CIS is not Exists\n");

  // USB_SerialNumber is kept: a non-empty serial number is what the CIS rebuild writes to
  // the device; only an empty one is replaced by the clock stamp.
  texts.usb_vid_text = ini.GetString(kSection, u"USB_VID", u"");
  texts.usb_pid_text = ini.GetString(kSection, u"USB_PID", u"");
  texts.serial_number_text = ini.GetString(kSection, u"USB_SerialNumber", u"");
  texts.manufacturer_text = ini.GetString(kSection, u"ManufactureStr", u"");
  texts.product_text = ini.GetString(kSection, u"ProductStr", u"");
  texts.inquiry_vendor_text = ini.GetString(kSection, u"Inquiry_VID", u"");
  texts.inquiry_product_text = ini.GetString(kSection, u"Inquiry_PID", u"");
  return found;
}

bool ReadCommandLineSettings(Platform& platform, Console& console, ConfigState& state,
                             TextSettings& texts, std::u16string file_name) {
  SplitExecutablePath(platform, state);
  // The name is appended as given: a subfolder part works, a full path does not.
  const std::u16string path = state.exe_drive + state.exe_dir + file_name;
  CIniFile ini(platform, path);
  const bool found = SettingsFileFound(platform, console, path, "Config File is not Exists.\n");

  // This file has no serial number: SerialNumberText is left as the command line set it.
  texts.usb_vid_text = ini.GetString(kSection, u"USB_VID", u"");
  texts.usb_pid_text = ini.GetString(kSection, u"USB_PID", u"");
  texts.manufacturer_text = ini.GetString(kSection, u"ManufactureStr", u"");
  texts.product_text = ini.GetString(kSection, u"ProductStr", u"");
  texts.inquiry_vendor_text = ini.GetString(kSection, u"Inquiry_VID", u"");
  texts.inquiry_product_text = ini.GetString(kSection, u"Inquiry_PID", u"");
  return found;
}

}  // namespace fwu
