// sim create: a virtual device folder the virtual device component reads.
//
//   device.ini  [Device] UsbVid, UsbPid, ChipId, Reg00EB, FlashSize (every key written, the
//               given value or the model's default), Present, EraseMs and CallLatencyUs
//               when given, and an empty [Faults] section with the fault keys listed in
//               comments;
//   flash.bin   FlashSize bytes: erased (0xFF), or the --flash file's bytes followed by
//               erased bytes up to 64 KiB (a larger file, up to the model's 64 MiB,
//               makes the flash that large);
//   cis.bin     512 bytes: blank (0xFF), or a copy of the --cis file, which must be 512 bytes.
//
// The folder is built under a temporary name beside DIR and renamed to DIR at the end, so a
// failure leaves nothing behind. DIR may exist only as an empty folder; its parent folder
// must exist.
//
// sim set: changes keys of a device folder's device.ini in one replace by rename (a new
// file beside it, renamed over it), so that a virtual device component looking at the
// file at any moment sees the old file or the new one, never a part. KEY is a [Device] key
// (Present, or Device.Present) or Faults.KEY; an empty VALUE removes the key, so that its
// default applies. Every other line (comments, blank lines, other keys) stays as it was;
// a new key goes after the last key of its section, a missing section at the end. The
// file is written in UTF-8 (a UTF-16 one is converted) with the line ends it had.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "commands.h"
#include "config/cis_block.h"
#include "fwtool.h"
#include "platform/text.h"
#include "sim/device_config.h"
#include "tool_files.h"

namespace fwu::tool {

namespace {

namespace fs = std::filesystem;

constexpr char kUsage[] =
    "fwtool sim create DIR [--vid N] [--pid N] [--chip-id N] [--reg-eb N] [--flash FILE] "
    "[--cis FILE] [--present 0|1] [--erase-ms N] [--latency-us N]";
constexpr char kSetUsage[] = "fwtool sim set DIR KEY=VALUE...";
constexpr uint32_t kDefaultFlashSize = 0x10000;
constexpr uint8_t kErased = 0xFF;
static_assert(kCisBlockSize == 512 && fwsim::kMaxFlashSize == 64u << 20);  // as the messages say

struct SimOptions {
  std::optional<std::u16string> folder;
  uint32_t vid = 0x1234;  // the model's defaults, written out so the folder says what it is
  uint32_t pid = 0x5678;
  uint32_t chip_id = 0x30;
  uint32_t reg_eb = 0x00;
  // Written only when given, so that a folder made without them reads as before.
  std::optional<uint32_t> present;
  std::optional<uint32_t> erase_ms;
  std::optional<uint32_t> latency_us;
  std::optional<std::u16string> flash_file;
  std::optional<std::u16string> cis_file;
};

SimOptions ParseOptions(const Arguments& arguments) {
  SimOptions options;
  std::vector<std::u16string> seen;
  for (size_t i = 0; i < arguments.size(); ++i) {
    std::u16string name = arguments[i];
    if (!IsOption(name)) {
      if (options.folder) WrongOperands(kUsage);
      options.folder = name;
      continue;
    }
    std::optional<std::u16string> value;
    if (const size_t equals = name.find(u'='); equals != std::u16string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
    } else if (i + 1 < arguments.size()) {
      value = arguments[++i];
    }
    const std::string shown = Utf8FromUtf16(name);
    if (name != u"--vid" && name != u"--pid" && name != u"--chip-id" && name != u"--reg-eb" &&
        name != u"--flash" && name != u"--cis" && name != u"--present" && name != u"--erase-ms" &&
        name != u"--latency-us") {
      throw ToolError(kExitUsage,
                      "sim create: unknown option " + shown + " (usage: " + kUsage + ")");
    }
    if (!value) throw ToolError(kExitUsage, "sim create: " + shown + " needs a value");
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
      throw ToolError(kExitUsage, "sim create: " + shown + " given twice");
    }
    seen.push_back(name);
    if (name == u"--vid") options.vid = ParseNumber(*value, 0xFFFF, shown);
    if (name == u"--pid") options.pid = ParseNumber(*value, 0xFFFF, shown);
    if (name == u"--chip-id") options.chip_id = ParseNumber(*value, 0xFF, shown);
    if (name == u"--reg-eb") options.reg_eb = ParseNumber(*value, 0xFF, shown);
    if (name == u"--flash") options.flash_file = *value;
    if (name == u"--cis") options.cis_file = *value;
    if (name == u"--present") {
      if (*value != u"0" && *value != u"1") {
        throw ToolError(kExitUsage,
                        "sim create: --present: '" + Utf8FromUtf16(*value) + "' is not 0 or 1");
      }
      options.present = *value == u"1" ? 1 : 0;
    }
    if (name == u"--erase-ms") options.erase_ms = ParseNumber(*value, UINT32_MAX, shown);
    if (name == u"--latency-us") options.latency_us = ParseNumber(*value, UINT32_MAX, shown);
  }
  if (!options.folder) WrongOperands(kUsage);
  return options;
}

std::string DeviceIni(const SimOptions& options, uint32_t flash_size) {
  std::string given;
  if (options.present) given += Format("Present=%u\n", *options.present);
  if (options.erase_ms) given += Format("EraseMs=%u\n", *options.erase_ms);
  if (options.latency_us) given += Format("CallLatencyUs=%u\n", *options.latency_us);
  return Format(
      "; Virtual device made by fwtool sim create. Every key is optional; numbers are 0x\n"
      "; hexadecimal or plain decimal.\n"
      "[Device]\n"
      "UsbVid=0x%04X\n"
      "UsbPid=0x%04X\n"
      "ChipId=0x%02X\n"
      "Reg00EB=0x%02X\n"
      "FlashSize=0x%X\n"
      "%s"
      "; Further keys: FwSignature, FwVersion, Present, Reg00F7, FlashStatus, EraseMs,\n"
      "; CallLatencyUs, WriteProtect. fwtool sim set DIR KEY=VALUE changes them.\n"
      "\n"
      "[Faults]\n"
      "; None yet. Keys: Fail (for example Fail=TransferFlash#3 or Fail=Call#10+),\n"
      "; OpenLeavesHandleZero, DirtyAfterErase, CorruptFlashRead, CorruptCisRead,\n"
      "; SpiBusyReads, FlashNeverReady.\n",
      options.vid, options.pid, options.chip_id, options.reg_eb, flash_size, given.c_str());
}

std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// DIR without a trailing separator, its parent checked; throws when it cannot be made.
fs::path CheckTarget(const std::u16string& text) {
  fs::path folder = ToPath(text);
  if (!folder.has_filename()) folder = folder.parent_path();  // "devices/dev0/"
  const fs::path leaf = folder.filename();
  if (folder.empty() || leaf == "." || leaf == "..") {
    throw ToolError(kExitUsage, "sim create: DIR must name the new folder");
  }
  const std::string name = DisplayPath(folder);
  std::error_code error;
  // A missing parent folder is made (after every check); one that is a file is refused.
  for (fs::path above = folder.parent_path(); !above.empty(); above = above.parent_path()) {
    const fs::file_status status = fs::status(above, error);
    if (fs::is_directory(status)) break;
    if (fs::exists(status)) {
      throw ToolError(kExitBadFile, name + ": " + DisplayPath(above) + " is not a folder");
    }
    if (above == above.parent_path()) break;
  }
  const PathKind kind = KindOf(folder);
  if (kind != PathKind::kMissing && kind != PathKind::kFolder) {
    throw ToolError(kExitBadFile, name + ": exists and is not a folder");
  }
  if (kind == PathKind::kFolder && !fs::is_empty(folder, error)) {
    throw ToolError(kExitBadFile, name + ": exists and is not empty");
  }
  return folder;
}

}  // namespace

void SimCreate(const Arguments& arguments, Report& report) {
  const SimOptions options = ParseOptions(arguments);

  // Everything that can be refused is checked before anything is written.
  std::vector<uint8_t> flash(kDefaultFlashSize, kErased);
  std::string flash_source = "erased";
  if (options.flash_file) {
    const fs::path path = ToPath(*options.flash_file);
    const std::vector<uint8_t> content =
        ReadWholeFile(path, fwsim::kMaxFlashSize, "larger than a virtual flash can be (64 MiB)");
    if (content.empty()) throw ToolError(kExitBadFile, DisplayPath(path) + ": is empty");
    flash.resize(std::max<size_t>(content.size(), kDefaultFlashSize), kErased);
    std::copy(content.begin(), content.end(), flash.begin());
    flash_source = DisplayPath(path);
  }
  std::vector<uint8_t> cis(kCisBlockSize, kErased);
  std::string cis_source = "blank";
  if (options.cis_file) {
    const fs::path path = ToPath(*options.cis_file);
    cis = ReadWholeFile(path, kCisBlockSize, "not a CIS block (exactly 512 bytes)");
    if (cis.size() != kCisBlockSize) {
      throw ToolError(kExitBadFile, DisplayPath(path) + ": " + std::to_string(cis.size()) +
                                        " bytes is not a CIS block (exactly 512 bytes)");
    }
    cis_source = DisplayPath(path);
  }
  CisBlock block{};
  std::copy(cis.begin(), cis.end(), block.begin());
  const fs::path folder = CheckTarget(*options.folder);

  std::error_code error;
  if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), error);
  if (error) {
    throw ToolError(kExitBadFile, DisplayPath(folder) + ": cannot be created: " + error.message());
  }
  const fs::path temporary = TemporarySibling(folder);
  if (!fs::create_directory(temporary, error)) {
    throw ToolError(kExitBadFile, DisplayPath(folder) + ": cannot be created: " + error.message());
  }
  try {
    WriteNewFile(temporary / "device.ini",
                 Bytes(DeviceIni(options, static_cast<uint32_t>(flash.size()))));
    WriteNewFile(temporary / "flash.bin", flash);
    WriteNewFile(temporary / "cis.bin", cis);
    // An empty DIR is replaced: Windows cannot rename onto an existing folder.
    if (fs::exists(folder, error)) fs::remove(folder);
    fs::rename(temporary, folder);
  } catch (const std::exception& failure) {
    fs::remove_all(temporary, error);
    const std::string reason = failure.what();
    throw ToolError(kExitBadFile, DisplayPath(folder) + ": cannot be created: " + reason);
  }

  report.Add("folder", DisplayPath(folder));
  report.Add("UsbVid", Format("0x%04X", options.vid));
  report.Add("UsbPid", Format("0x%04X", options.pid));
  report.Add("ChipId", Format("0x%02X", options.chip_id));
  report.Add("Reg00EB", Format("0x%02X", options.reg_eb));
  report.Add("FlashSize", Format("0x%X", static_cast<unsigned>(flash.size())));
  if (options.present) report.Add("Present", Format("%u", *options.present));
  if (options.erase_ms) report.Add("EraseMs", Format("%u", *options.erase_ms));
  if (options.latency_us) report.Add("CallLatencyUs", Format("%u", *options.latency_us));
  report.Add("flash", flash_source);
  report.Add("cis", cis_source);
  report.Add("cis_valid", IsCisBlockValid(block) ? "yes" : "no");
}

namespace {

constexpr uint64_t kMaxDeviceIniSize = 1 << 20;

// One KEY=VALUE of sim set.
struct Setting {
  std::string section;  // "Device" or "Faults"
  std::string name;
  std::string value;  // empty: the key is removed
  bool done = false;
};

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string KnownKeys() {
  std::string keys;
  for (const fwsim::DeviceIniKey& key : fwsim::DeviceIniKeys()) {
    if (!keys.empty()) keys += ", ";
    if (std::string(key.section) == "Faults") keys += "Faults.";
    keys += key.name;
  }
  return keys;
}

// The name shown for a setting: Faults.NAME for [Faults], NAME for [Device].
std::string ShownKey(const Setting& setting) {
  return setting.section == "Faults" ? "Faults." + setting.name : setting.name;
}

Setting ParseSetting(const std::u16string& argument) {
  const std::string text = Utf8FromUtf16(argument);
  const size_t equals = text.find('=');
  if (equals == std::string::npos) {
    throw ToolError(kExitUsage,
                    "sim set: '" + text + "' is not KEY=VALUE (usage: " + kSetUsage + ")");
  }
  Setting setting;
  std::string key = text.substr(0, equals);
  setting.value = std::string(Trimmed(std::string_view(text).substr(equals + 1)));
  setting.section = "Device";
  for (const char* section : {"Device", "Faults"}) {
    const std::string prefix = std::string(section) + ".";
    if (key.starts_with(prefix)) {
      setting.section = section;
      key.erase(0, prefix.size());
    }
  }
  setting.name = key;
  const std::vector<fwsim::DeviceIniKey> keys = fwsim::DeviceIniKeys();
  const bool known = std::any_of(keys.begin(), keys.end(), [&](const fwsim::DeviceIniKey& k) {
    return setting.section == k.section && setting.name == k.name;
  });
  if (!known) {
    throw ToolError(kExitUsage, "sim set: unknown key '" + text.substr(0, equals) +
                                    "' (keys: " + KnownKeys() + ")");
  }
  if (setting.value.find_first_of("\r\n") != std::string::npos) {
    throw ToolError(kExitUsage,
                    "sim set: the value of " + text.substr(0, equals) + " holds a line break");
  }
  // The value on its own, as the virtual device reads it.
  if (!setting.value.empty()) {
    fwsim::DeviceConfig config;
    std::string error;
    const std::string alone = "[" + setting.section + "]\n" + setting.name + "=" + setting.value;
    // Only the line's own error: keys that must fit together are checked on the result.
    const std::string at = "device.ini line 2: " + setting.name + ": ";
    if (!fwsim::ParseDeviceIni(alone, &config, &error) && error.starts_with(at)) {
      throw ToolError(kExitUsage, "sim set: " + ShownKey(setting) + ": " + error.substr(at.size()));
    }
  }
  return setting;
}

// `text` (UTF-8) with the settings applied, as described at the top.
std::string Edited(const std::string& text, std::vector<Setting>& settings) {
  std::string line_end = "\n";
  if (const size_t end = text.find_first_of("\r\n"); end != std::string::npos) {
    line_end = text.compare(end, 2, "\r\n") == 0 ? "\r\n" : text.substr(end, 1);
  }
  struct Line {
    std::string text;  // with its line end
    std::string section;
    bool keeps_section = false;  // a section header or a key: new keys go after the last
  };
  std::vector<Line> lines;
  std::string section;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find_first_of("\r\n", start);
    size_t next = text.size();
    if (end != std::string::npos) {
      next = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    } else {
      end = text.size();
    }
    Line line{text.substr(start, next - start), section, false};
    const std::string_view body = Trimmed(std::string_view(text).substr(start, end - start));
    start = next;
    if (body.empty() || body.front() == ';' || body.front() == '#') {
      lines.push_back(std::move(line));
      continue;
    }
    if (body.front() == '[' && body.back() == ']') {
      section = std::string(Trimmed(body.substr(1, body.size() - 2)));
      line.section = section;
      line.keeps_section = true;
      lines.push_back(std::move(line));
      continue;
    }
    line.keeps_section = true;
    const size_t equals = body.find('=');
    const std::string name(Trimmed(body.substr(0, equals)));
    bool removed = false;
    for (Setting& setting : settings) {
      if (setting.section != section || setting.name != name) continue;
      setting.done = true;
      if (setting.value.empty()) {
        removed = true;
      } else {
        line.text = setting.name + "=" + setting.value + line_end;
      }
    }
    if (!removed) lines.push_back(std::move(line));
  }
  if (!lines.empty() && !lines.back().text.ends_with('\n') && !lines.back().text.ends_with('\r')) {
    lines.back().text += line_end;
  }
  for (const char* wanted : {"Device", "Faults"}) {
    std::string added;
    for (const Setting& setting : settings) {
      if (setting.section == wanted && !setting.done && !setting.value.empty()) {
        added += setting.name + "=" + setting.value + line_end;
      }
    }
    if (added.empty()) continue;
    size_t after = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].section == wanted && lines[i].keeps_section) after = i + 1;
    }
    if (after == lines.size() && std::none_of(lines.begin(), lines.end(),
                                              [&](const Line& l) { return l.section == wanted; })) {
      added = "[" + std::string(wanted) + "]" + line_end + added;
    }
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(after), Line{added, wanted, false});
  }
  std::string edited;
  for (const Line& line : lines) edited += line.text;
  return edited;
}

}  // namespace

void SimSet(const Arguments& arguments, Report& report) {
  std::optional<std::u16string> folder_text;
  std::vector<Setting> settings;
  for (const std::u16string& argument : arguments) {
    if (IsOption(argument)) {
      throw ToolError(kExitUsage, "sim set: unknown option " + Utf8FromUtf16(argument) +
                                      " (usage: " + kSetUsage + ")");
    }
    if (!folder_text) {
      folder_text = argument;
      continue;
    }
    Setting setting = ParseSetting(argument);
    for (const Setting& other : settings) {
      if (other.section == setting.section && other.name == setting.name) {
        throw ToolError(kExitUsage, "sim set: " + ShownKey(setting) + " given twice");
      }
    }
    settings.push_back(std::move(setting));
  }
  if (!folder_text || settings.empty()) WrongOperands(kSetUsage);

  const fs::path folder = ToPath(*folder_text);
  if (KindOf(folder) != PathKind::kFolder) {
    throw ToolError(kExitBadFile, DisplayPath(folder) + ": no such folder");
  }
  const fs::path ini = folder / "device.ini";
  std::string before;
  std::string bom;
  if (KindOf(ini) != PathKind::kMissing) {
    const std::vector<uint8_t> bytes =
        ReadWholeFile(ini, kMaxDeviceIniSize, "larger than a device.ini can be");
    const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    fwsim::DeviceConfig config;
    std::string error;
    if (!fwsim::ParseDeviceIni(raw, &config, &error)) {
      throw ToolError(kExitBadFile, DisplayPath(ini) + ": " + error.substr(error.find(' ') + 1));
    }
    if (raw.starts_with("\xEF\xBB\xBF")) bom = "\xEF\xBB\xBF";
    before = fwsim::DeviceIniText(raw);
  }
  const std::string after = bom + Edited(before, settings);
  // What the device will read: keys that only fit together (an offset below FlashSize).
  fwsim::DeviceConfig config;
  std::string error;
  if (!fwsim::ParseDeviceIni(after, &config, &error)) {
    throw ToolError(kExitUsage, "sim set: " + error.substr(error.find(' ') + 1));
  }
  // The device reads FlashSize bytes of flash.bin: a size that the file does not have
  // would make the folder unusable.
  const bool sizes_flash =
      std::any_of(settings.begin(), settings.end(),
                  [](const Setting& setting) { return setting.name == "FlashSize"; });
  std::error_code size_error;
  const fs::path flash = folder / "flash.bin";
  const uintmax_t flash_size = sizes_flash ? fs::file_size(flash, size_error) : 0;
  if (sizes_flash && !size_error && flash_size != config.flash_size) {
    throw ToolError(kExitBadFile, DisplayPath(flash) + ": is " + std::to_string(flash_size) +
                                      " bytes, not FlashSize " + std::to_string(config.flash_size) +
                                      " (fwtool sim create --flash makes a larger flash)");
  }
  TargetWriter writer(ini);
  writer.Write(reinterpret_cast<const uint8_t*>(after.data()), after.size());
  writer.Install();

  report.Add("folder", DisplayPath(folder));
  for (const Setting& setting : settings) {
    report.Add(ShownKey(setting), setting.value.empty() ? "(default)" : setting.value);
  }
}

}  // namespace fwu::tool
