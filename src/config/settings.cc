// The three settings files of a run, all in the section CIS_Setting and all beside the
// executable: DefaultCIS.ini (the default CIS block and the run settings), KALMORECIS.ini
// (the customer's identity texts, run mode 1) and the file named on the command line (the
// identity texts, run modes 2 and 3). Each reader makes a CIniFile of its own for the
// file, tests for the file, reports a missing one or one that cannot be read (a folder of
// that name included), and reads every key in its order even then, so such a file leaves
// the defaults behind. Each also reads the file's bytes once, to tell a file in which the
// section is not found (an identity file so is refused) and to warn of UTF-8 saved
// without a byte-order mark, which the lookup reads as Windows-1252.
#include "config/settings.h"

#include <array>
#include <memory>
#include <set>
#include <span>

#include "config/ini_file.h"
#include "platform/byte_order.h"
#include "platform/ini_profile.h"
#include "platform/text.h"

namespace fwu {
namespace {

constexpr std::u16string_view kSection = u"CIS_Setting";

// How a key's value is read, for the warnings about it.
enum class ValueRule {
  kText,         // a text field of the CIS block
  kSecret,       // the password: a text field never shown
  kHex32,        // GetHex, 32 bits
  kHexByte,      // GetByte
  kRunSetting,   // FlashTypeIndex: GetByte, whose overflow the run warns of itself
  kRunMode,      // ReadINIFile: the run warns of it itself
  kDecimalByte,  // GetInt kept in a byte (USB_MaxLUN)
  kUsbId,        // a USB ID: hexadecimal, "0x" added when missing, 16 bits kept
};

struct KeyRule {
  std::u16string_view name;
  ValueRule rule;
  size_t width = 0;  // the field's places, for kText and kSecret
};

// The keys each reader reads, in its order.
constexpr KeyRule kDefaultCisKeys[] = {
    {u"CIS_Mark", ValueRule::kText, cis::kCisMarkSize},
    {u"LED_CTL0", ValueRule::kHexByte},
    {u"LED_CTL1", ValueRule::kHexByte},
    {u"USB_MaxLUN", ValueRule::kDecimalByte},
    {u"LunStartLBA[0]", ValueRule::kHex32},
    {u"LunStartLBA[1]", ValueRule::kHex32},
    {u"LunStartLBA[2]", ValueRule::kHex32},
    {u"LunStartLBA[3]", ValueRule::kHex32},
    {u"LunCapacity[0]", ValueRule::kHex32},
    {u"LunCapacity[1]", ValueRule::kHex32},
    {u"LunCapacity[2]", ValueRule::kHex32},
    {u"LunCapacity[3]", ValueRule::kHex32},
    {u"LunAttribute[0]", ValueRule::kHexByte},
    {u"LunAttribute[1]", ValueRule::kHexByte},
    {u"LunAttribute[2]", ValueRule::kHexByte},
    {u"LunAttribute[3]", ValueRule::kHexByte},
    {u"LunType[0]", ValueRule::kHexByte},
    {u"LunType[1]", ValueRule::kHexByte},
    {u"LunType[2]", ValueRule::kHexByte},
    {u"LunType[3]", ValueRule::kHexByte},
    {u"SysStartLBA", ValueRule::kHex32},
    {u"SysCapacity", ValueRule::kHex32},
    {u"PassWordStr", ValueRule::kSecret, cis::kPassWordStrSize},
    {u"FlashTypeIndex", ValueRule::kRunSetting},
    {u"ReadINIFile", ValueRule::kRunMode},
};
constexpr KeyRule kCustomerOverlayKeys[] = {
    {u"USB_VID", ValueRule::kUsbId},
    {u"USB_PID", ValueRule::kUsbId},
    {u"USB_SerialNumber", ValueRule::kText, cis::kUsbSerialNumberSize},
    {u"ManufactureStr", ValueRule::kText, cis::kManufactureStrSize},
    {u"ProductStr", ValueRule::kText, cis::kProductStrSize},
    {u"Inquiry_VID", ValueRule::kText, cis::kInquiryVidSize},
    {u"Inquiry_PID", ValueRule::kText, cis::kInquiryPidSize},
};
// The settings file of the command line has no serial number.
constexpr KeyRule kCommandLineKeys[] = {
    kCustomerOverlayKeys[0], kCustomerOverlayKeys[1], kCustomerOverlayKeys[3],
    kCustomerOverlayKeys[4], kCustomerOverlayKeys[5], kCustomerOverlayKeys[6],
};

std::span<const KeyRule> KeysOf(SettingsFile file) {
  switch (file) {
    case SettingsFile::kDefaultCis:
      return kDefaultCisKeys;
    case SettingsFile::kCustomerOverlay:
      return kCustomerOverlayKeys;
    case SettingsFile::kCommandLine:
      return kCommandLineKeys;
  }
  return {};
}

const KeyRule* FindRule(SettingsFile file, std::u16string_view name) {
  const std::u16string folded = FoldProfileName(name);
  for (const KeyRule& rule : KeysOf(file)) {
    if (FoldProfileName(rule.name) == folded) return &rule;
  }
  return nullptr;
}

// The file's bytes, as far as they can be read (none when it cannot be opened).
std::string ReadFileBytes(Platform& platform, const std::u16string& path) {
  std::string bytes;
  const std::unique_ptr<ReadableFile> file = platform.OpenForRead(path);
  if (file == nullptr) return bytes;
  char buffer[16384];
  for (;;) {
    const size_t got = file->Read(buffer, sizeof buffer);
    bytes.append(buffer, got);
    if (got < sizeof buffer) return bytes;
  }
}

// Why a file the lookup finds no section CIS_Setting in is likely so, for its line.
std::string MissingSectionCause(std::string_view bytes) {
  if (bytes.empty()) return "the file is empty";
  if (LooksLikeUtf16WithoutBom(bytes)) {
    return "it looks like UTF-16 saved without a byte-order mark (save it as Unicode, "
           "UTF-8 with BOM or ANSI)";
  }
  return "it may be the wrong file, or the section's name is misspelled";
}

// An identity file without the section would give the device IDs of 0 and empty texts:
// one line, and the run ends before any device is opened.
bool IdentitySectionFound(Console& console, const std::string& name, std::string_view bytes) {
  if (HasProfileSection(bytes, kSection)) return true;
  console.WriteError("fwupdater: " + name + " has no [CIS_Setting] section, so it gives no " +
                         "device identity: " + MissingSectionCause(bytes) +
                         "; nothing was done to any device\n",
                     0);
  return false;
}

// UTF-8 saved without a byte-order mark is read as Windows-1252, as the device's fields
// are: each text value whose bytes are non-ASCII UTF-8 is stored other than written.
void NoteUtf8Values(std::string_view bytes, const std::string& name, SettingsFile file,
                    std::vector<std::string>& warnings) {
  if (DetectProfileEncoding(bytes) != ProfileEncoding::kWindows1252) return;
  for (const KeyRule& rule : KeysOf(file)) {
    if (rule.rule != ValueRule::kText && rule.rule != ValueRule::kSecret) continue;
    const std::optional<std::u16string> value = FindProfileValue(bytes, kSection, rule.name);
    if (!value) continue;
    const std::string written = Windows1252FromUtf16(*value);  // the bytes of the file
    if (!IsNonAsciiUtf8(written)) continue;
    std::string warning = name +
                          " is UTF-8 without a byte-order mark and is read as Windows-1252: " +
                          Utf8FromUtf16(rule.name);
    if (rule.rule == ValueRule::kSecret) {
      warning += " is stored other than written (its value is not shown)";
    } else {
      warning += "=" + written + " is stored as " + Utf8FromUtf16(*value);
    }
    warnings.push_back(std::move(warning));
  }
}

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
  state.file_warnings.clear();
  if (found) {
    const std::string bytes = ReadFileBytes(platform, path);
    // An empty file is a legitimate "every default"; anything else without the section
    // surely meant something.
    if (!bytes.empty() && !HasProfileSection(bytes, kSection)) {
      state.file_warnings.push_back(
          "DefaultCIS.ini has no [CIS_Setting] section, so every "
          "setting takes its default (run mode 3): " +
          MissingSectionCause(bytes));
    }
    NoteUtf8Values(bytes, "DefaultCIS.ini", SettingsFile::kDefaultCis, state.file_warnings);
  }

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
  bool found = SettingsFileFound(platform, console, path, "Kalmore CIS is not Exists\n");
  if (found) {
    const std::string bytes = ReadFileBytes(platform, path);
    found = IdentitySectionFound(console, "KALMORECIS.ini", bytes);
    if (found) {
      NoteUtf8Values(bytes, "KALMORECIS.ini", SettingsFile::kCustomerOverlay, state.file_warnings);
    }
  }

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
  bool found = SettingsFileFound(platform, console, path, "Config File is not Exists.\n");
  if (found) {
    const std::string bytes = ReadFileBytes(platform, path);
    const std::string name = Utf8FromUtf16(file_name);
    found = IdentitySectionFound(console, name, bytes);
    if (found) NoteUtf8Values(bytes, name, SettingsFile::kCommandLine, state.file_warnings);
  }

  // This file has no serial number: SerialNumberText is left as the command line set it.
  texts.usb_vid_text = ini.GetString(kSection, u"USB_VID", u"");
  texts.usb_pid_text = ini.GetString(kSection, u"USB_PID", u"");
  texts.manufacturer_text = ini.GetString(kSection, u"ManufactureStr", u"");
  texts.product_text = ini.GetString(kSection, u"ProductStr", u"");
  texts.inquiry_vendor_text = ini.GetString(kSection, u"Inquiry_VID", u"");
  texts.inquiry_product_text = ini.GetString(kSection, u"Inquiry_PID", u"");
  return found;
}

std::vector<std::u16string> KnownSettingsKeys(SettingsFile file) {
  std::vector<std::u16string> keys;
  for (const KeyRule& rule : KeysOf(file)) keys.emplace_back(rule.name);
  return keys;
}

namespace {

// A zero as written: "0", "00", "0x0", ... (these read as 0 and mean it).
bool WrittenZero(std::u16string_view text) {
  if (HasHexPrefix(text)) text.remove_prefix(2);
  return !text.empty() && text.find_first_not_of(u'0') == std::u16string_view::npos;
}

// What --check says of one value, if anything.
std::string ValueFinding(const KeyRule& rule, const std::string& file_name,
                         const std::u16string& text) {
  if (text.empty()) return {};
  const std::string setting =
      Utf8FromUtf16(rule.name) + "=" + Utf8FromUtf16(text) + " in " + file_name;
  switch (rule.rule) {
    case ValueRule::kHex32:
    case ValueRule::kHexByte:
    case ValueRule::kRunSetting: {
      const uint64_t value = ParseHexAfterPrefix(text, text.size());
      if (!HasHexPrefix(text) && !WrittenZero(text)) {
        return Format(
            "%s has no 0x prefix: its first two characters are skipped, so it reads "
            "as 0x%llX (write 0x%s)",
            setting.c_str(), static_cast<unsigned long long>(value), Utf8FromUtf16(text).c_str());
      }
      if (value == 0 && !WrittenZero(text)) {
        return setting + " is not a hexadecimal number and reads as 0";
      }
      const uint64_t limit = rule.rule == ValueRule::kHex32 ? 0xFFFFFFFFu : 0xFFu;
      if (rule.rule != ValueRule::kRunSetting && value > limit) {
        return Format("%s does not fit in %s and is taken as 0x%llX", setting.c_str(),
                      rule.rule == ValueRule::kHex32 ? "32 bits" : "a byte",
                      static_cast<unsigned long long>(value & limit));
      }
      return {};
    }
    case ValueRule::kDecimalByte: {
      const int32_t value = ParseDecimalInt32(text);
      if (value == 0 && text.find_first_of(u"0123456789") == std::u16string::npos) {
        return setting + " is not a decimal number and reads as 0";
      }
      if (value < 0 || value > 0xFF) {
        return Format("%s does not fit in a byte and is taken as %u", setting.c_str(),
                      static_cast<unsigned>(value & 0xFF));
      }
      return {};
    }
    case ValueRule::kUsbId: {
      // As the CIS rebuild reads it.
      const std::u16string prefixed = WithHexPrefix(text);
      const uint64_t value = ParseHexAfterPrefix(prefixed, prefixed.size());
      if (value > 0xFFFF) {
        return Format("%s does not fit in 16 bits and is written as 0x%04X", setting.c_str(),
                      static_cast<unsigned>(value & 0xFFFF));
      }
      return {};  // a value read as 0 is warned of with the block it makes
    }
    case ValueRule::kSecret:
      if (text.size() > rule.width) {
        return Format(
            "%s in %s is longer than the CIS block's %u places and is cut (its "
            "value is not shown)",
            Utf8FromUtf16(rule.name).c_str(), file_name.c_str(), static_cast<unsigned>(rule.width));
      }
      return {};
    case ValueRule::kText:     // the run warns of identity texts cut to fit
    case ValueRule::kRunMode:  // and of ReadINIFile
      return {};
  }
  return {};
}

void CheckSettingsFile(Platform& platform, const std::u16string& path, const std::string& file_name,
                       SettingsFile file, std::vector<std::string>& findings) {
  const std::string bytes = ReadFileBytes(platform, path);
  CIniFile ini(platform, path);
  std::set<std::u16string> seen;
  for (const std::u16string& key : ProfileSectionKeys(bytes, kSection)) {
    // A comment line is a key to the lookup, one that never matches a key read.
    if (key.starts_with(u';')) continue;
    const std::string shown = Utf8FromUtf16(key);
    if (!seen.insert(FoldProfileName(key)).second) {
      findings.push_back(shown + " is given more than once in " + file_name +
                         ": only the first is read");
      continue;
    }
    const KeyRule* rule = FindRule(file, key);
    if (rule == nullptr) {
      const bool elsewhere = FindRule(SettingsFile::kDefaultCis, key) != nullptr ||
                             FindRule(SettingsFile::kCustomerOverlay, key) != nullptr;
      findings.push_back(shown + " in " + file_name +
                         (elsewhere ? " is not read from this file: it is ignored"
                                    : " is not a key the program knows (a typo?): it is "
                                      "ignored"));
      continue;
    }
    std::string finding = ValueFinding(*rule, file_name, ini.GetString(kSection, key, u""));
    if (!finding.empty()) findings.push_back(std::move(finding));
  }
  // The section's header given again: the lookup reads only the first section of the name,
  // so every key after the second header is never read, whether or not the first has it.
  std::set<std::u16string> repeated;
  for (const std::u16string& key : ProfileRepeatedSectionKeys(bytes, kSection)) {
    if (key.starts_with(u';') || !repeated.insert(FoldProfileName(key)).second) continue;
    const std::string shown = Utf8FromUtf16(key);
    if (seen.count(FoldProfileName(key)) != 0) {
      findings.push_back(shown + " is given more than once in " + file_name +
                         " (its section [CIS_Setting] is given again): only the first is read");
    } else {
      findings.push_back(shown + " in " + file_name +
                         " is in a second [CIS_Setting] section, which is never read: it is "
                         "ignored");
    }
  }
}

}  // namespace

std::vector<std::string> CheckSettingsFiles(Platform& platform, const ConfigState& state,
                                            const TextSettings& texts) {
  std::vector<std::string> findings;
  const std::u16string folder = state.exe_drive + state.exe_dir;
  CheckSettingsFile(platform, folder + u"DefaultCIS.ini", "DefaultCIS.ini",
                    SettingsFile::kDefaultCis, findings);
  if (state.read_ini_file == 1) {
    CheckSettingsFile(platform, folder + u"KALMORECIS.ini", "KALMORECIS.ini",
                      SettingsFile::kCustomerOverlay, findings);
  } else if (state.read_ini_file == 2 || state.read_ini_file == 3) {
    CheckSettingsFile(platform, folder + texts.settings_file_name,
                      Utf8FromUtf16(texts.settings_file_name), SettingsFile::kCommandLine,
                      findings);
  }
  return findings;
}

std::u16string WithHexPrefix(std::u16string_view text) {
  if (text.starts_with(u"0x")) return std::u16string(text);
  // Appended rather than `u"0x" + text`, which GCC 12 under mingw takes for an overlapping
  // copy once inlined here.
  std::u16string prefixed(text.starts_with(u'x') ? u"0" : u"0x");
  prefixed.append(text);
  return prefixed;
}

}  // namespace fwu
