// sim create: a virtual device folder the virtual device component reads.
//
//   device.ini  [Device] UsbVid, UsbPid, ChipId, Reg00EB, FlashSize (every key written, the
//               given value or the model's default), and an empty [Faults] section with the
//               fault keys listed in comments;
//   flash.bin   FlashSize bytes: erased (0xFF), or the --flash file's bytes followed by
//               erased bytes up to 64 KiB (a larger file, up to the model's 64 MiB,
//               makes the flash that large);
//   cis.bin     512 bytes: blank (0xFF), or a copy of the --cis file, which must be 512 bytes.
//
// The folder is built under a temporary name beside DIR and renamed to DIR at the end, so a
// failure leaves nothing behind. DIR may exist only as an empty folder; its parent folder
// must exist.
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
    "[--cis FILE]";
constexpr uint32_t kDefaultFlashSize = 0x10000;
constexpr uint8_t kErased = 0xFF;
static_assert(kCisBlockSize == 512 && fwsim::kMaxFlashSize == 64u << 20);  // as the messages say

struct SimOptions {
  std::optional<std::u16string> folder;
  uint32_t vid = 0x1234;  // the model's defaults, written out so the folder says what it is
  uint32_t pid = 0x5678;
  uint32_t chip_id = 0x30;
  uint32_t reg_eb = 0x00;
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
        name != u"--flash" && name != u"--cis") {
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
  }
  if (!options.folder) WrongOperands(kUsage);
  return options;
}

std::string DeviceIni(const SimOptions& options, uint32_t flash_size) {
  return Format(
      "; Virtual device made by fwtool sim create. Every key is optional; numbers are 0x\n"
      "; hexadecimal or plain decimal.\n"
      "[Device]\n"
      "UsbVid=0x%04X\n"
      "UsbPid=0x%04X\n"
      "ChipId=0x%02X\n"
      "Reg00EB=0x%02X\n"
      "FlashSize=0x%X\n"
      "; Further keys: FwSignature, FwVersion, Present, Reg00F7, FlashStatus, EraseMs,\n"
      "; CallLatencyUs.\n"
      "\n"
      "[Faults]\n"
      "; None yet. Keys: Fail (for example Fail=TransferFlash#3 or Fail=Call#10+),\n"
      "; OpenLeavesHandleZero, DirtyAfterErase, CorruptFlashRead, CorruptCisRead,\n"
      "; SpiBusyReads, FlashNeverReady.\n",
      options.vid, options.pid, options.chip_id, options.reg_eb, flash_size);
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
  report.Add("flash", flash_source);
  report.Add("cis", cis_source);
  report.Add("cis_valid", IsCisBlockValid(block) ? "yes" : "no");
}

}  // namespace fwu::tool
