/*
 * Turns the bytes of device.ini into a DeviceConfig, or into one message that says why they are
 * refused. ParseDeviceIni decodes the bytes to UTF-8, walks the text line by line, looks each key
 * up in the table from Keys() and runs that entry's parser, which writes straight into the
 * caller's config. Settings are compared with one another only after the last line, so keys may
 * come in any order. The first failure ends the parse and leaves the config with what earlier
 * lines stored.
 */
#include "sim/device_config.h"

#include <functional>
#include <set>

#include "sim/number.h"

namespace fwsim {
namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// 'value', for the reasons below.
std::string Quoted(std::string_view value) {
  std::string text(1, '\'');
  text.append(value);
  text += '\'';
  return text;
}

// Each key stores its value or returns the reason it cannot.
using KeyParser = std::function<bool(std::string_view value, DeviceConfig&, std::string* why)>;

struct Key {
  const char* section;
  const char* name;
  KeyParser parse;
};

// The returned parser keeps a pointer to member, not a config, so one table serves every parse.
// max must fit T, since the cast drops higher bits silently: 0xFFFF is the limit for a uint16_t
// field.
template <typename T>
KeyParser Number(T DeviceConfig::*field, uint64_t max) {
  return [field, max](std::string_view value, DeviceConfig& config, std::string* why) {
    uint64_t n = 0;
    if (!ParseNumber(value, max, &n)) {
      *why = Quoted(value) + " is not a number from 0 to " + std::to_string(max);
      return false;
    }
    config.*field = static_cast<T>(n);
    return true;
  };
}

// The field is optional, so offset 0 stays distinct from an absent key. The limit is not checked
// here, because FlashSize may stand further down the file; CheckTogether does it.
KeyParser Offset(std::optional<uint32_t> DeviceConfig::*field) {
  return [field](std::string_view value, DeviceConfig& config, std::string* why) {
    uint64_t n = 0;
    if (!ParseNumber(value, UINT32_MAX, &n)) {
      *why = Quoted(value) + " is not an offset";
      return false;
    }
    config.*field = static_cast<uint32_t>(n);
    return true;
  };
}

KeyParser Flag(bool DeviceConfig::*field) {
  return [field](std::string_view value, DeviceConfig& config, std::string* why) {
    if (value != "0" && value != "1") {
      *why = Quoted(value) + " is not 0 or 1";
      return false;
    }
    config.*field = value == "1";
    return true;
  };
}

// Counts bytes of the UTF-8 text, so a character outside ASCII takes more than one of the four
// places.
bool ParseSignature(std::string_view value, DeviceConfig& config, std::string* why) {
  if (value.size() != config.fw_signature.size()) {
    *why = Quoted(value) + " is not four characters";
    return false;
  }
  for (size_t i = 0; i < value.size(); ++i) config.fw_signature[i] = static_cast<uint8_t>(value[i]);
  return true;
}

bool ParseVersion(std::string_view value, DeviceConfig& config, std::string* why) {
  std::array<uint8_t, 4> bytes{};
  std::string_view rest = value;
  for (size_t i = 0; i < bytes.size(); ++i) {
    size_t comma = rest.find(',');
    bool last = i + 1 == bytes.size();
    uint64_t n = 0;
    // A comma must follow each piece but the last: 1,2,3 fails at the third piece, where none is
    // found, and 1,2,3,4,5 at the fourth, where one is left. Without a comma, substr takes the
    // whole rest.
    if ((comma == std::string_view::npos) != last ||
        !ParseNumber(Trim(rest.substr(0, comma)), 0xFF, &n)) {
      *why = Quoted(value) + " is not four comma-separated bytes";
      return false;
    }
    bytes[i] = static_cast<uint8_t>(n);
    if (!last) rest.remove_prefix(comma + 1);
  }
  // Stored only once all four pieces have parsed, so a refused value leaves the field as it was.
  config.fw_version = bytes;
  return true;
}

bool ParseFail(std::string_view value, DeviceConfig& config, std::string* why) {
  return ParseFailList(value, &config.fail, why);
}

// Built at the first call and kept, so pointers to its entries stay valid. A name must not appear
// in both sections, because the duplicate check in ParseDeviceIni goes by the name alone.
const std::vector<Key>& Keys() {
  static const std::vector<Key> keys = {
      {"Device", "UsbVid", Number(&DeviceConfig::usb_vid, 0xFFFF)},
      {"Device", "UsbPid", Number(&DeviceConfig::usb_pid, 0xFFFF)},
      {"Device", "ChipId", Number(&DeviceConfig::chip_id, 0xFF)},
      {"Device", "FwSignature", ParseSignature},
      {"Device", "FwVersion", ParseVersion},
      {"Device", "Present", Flag(&DeviceConfig::present)},
      {"Device", "Reg00EB", Number(&DeviceConfig::reg_00eb, 0xFF)},
      {"Device", "Reg00F7", Number(&DeviceConfig::reg_00f7, 0xFF)},
      {"Device", "FlashSize", Number(&DeviceConfig::flash_size, kMaxFlashSize)},
      {"Device", "FlashStatus", Number(&DeviceConfig::flash_status, 0xFF)},
      {"Device", "EraseMs", Number(&DeviceConfig::erase_ms, UINT32_MAX)},
      {"Device", "CallLatencyUs", Number(&DeviceConfig::call_latency_us, UINT32_MAX)},
      {"Device", "WriteProtect", Flag(&DeviceConfig::write_protect)},
      {"Faults", "Fail", ParseFail},
      {"Faults", "OpenLeavesHandleZero", Flag(&DeviceConfig::open_leaves_handle_zero)},
      {"Faults", "DirtyAfterErase", Offset(&DeviceConfig::dirty_after_erase)},
      {"Faults", "CorruptFlashRead", Offset(&DeviceConfig::corrupt_flash_read)},
      {"Faults", "CorruptCisRead", Offset(&DeviceConfig::corrupt_cis_read)},
      {"Faults", "SpiBusyReads", Number(&DeviceConfig::spi_busy_reads, UINT32_MAX)},
      {"Faults", "FlashNeverReady", Flag(&DeviceConfig::flash_never_ready)},
  };
  return keys;
}

// The checks that involve more than one key.
bool CheckTogether(const DeviceConfig& config, std::string* error) {
  if (config.flash_size == 0) {
    *error = "device.ini: FlashSize is 0";
    return false;
  }
  for (auto [name, offset] : {std::pair{"DirtyAfterErase", config.dirty_after_erase},
                              std::pair{"CorruptFlashRead", config.corrupt_flash_read}}) {
    // Offsets count from 0: with a FlashSize of 65536, 65535 passes and 65536 is refused.
    if (offset && *offset >= config.flash_size) {
      *error = std::string("device.ini: ") + name + " " + std::to_string(*offset) +
               " is not below FlashSize " + std::to_string(config.flash_size);
      return false;
    }
  }
  if (config.corrupt_cis_read && *config.corrupt_cis_read >= kCisSize) {
    *error = std::string("device.ini: CorruptCisRead ") + std::to_string(*config.corrupt_cis_read) +
             " is not below 512";
    return false;
  }
  return true;
}

// code must be at most 0x10FFFF and no surrogate, which the caller sees to. For example, 0xE9
// takes the two-byte form and gives C3 A9.
void AppendUtf8(uint32_t code, std::string* out) {
  if (code < 0x80) {
    *out += static_cast<char>(code);
  } else if (code < 0x800) {
    *out += static_cast<char>(0xC0 | (code >> 6));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *out += static_cast<char>(0xE0 | (code >> 12));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (code >> 18));
    *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// UTF-16 (after its byte order mark) as UTF-8; an unpaired surrogate becomes U+FFFD and an
// odd last byte is dropped.
std::string Utf8FromUtf16Bytes(std::string_view bytes, bool big_endian) {
  auto unit = [&](size_t i) -> uint32_t {
    const uint8_t a = static_cast<uint8_t>(bytes[i]), b = static_cast<uint8_t>(bytes[i + 1]);
    return big_endian ? (a << 8 | b) : (b << 8 | a);
  };
  std::string out;
  const size_t units = bytes.size() / 2;
  for (size_t i = 0; i < units; ++i) {
    uint32_t code = unit(2 * i);
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < units) {
      const uint32_t low = unit(2 * (i + 1));
      if (low >= 0xDC00 && low < 0xE000) {
        // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    // A joined pair is 0x10000 or more by now, so only a half without its partner is replaced. The
    // unit after it was not skipped and is decoded on its own.
    if (code >= 0xD800 && code < 0xE000) code = 0xFFFD;
    AppendUtf8(code, &out);
  }
  return out;
}

}  // namespace

std::vector<DeviceIniKey> DeviceIniKeys() {
  std::vector<DeviceIniKey> keys;
  for (const Key& key : Keys()) keys.push_back({key.section, key.name});
  return keys;
}

std::string DeviceIniText(std::string_view bytes) {
  // A mark left in place would become part of the first line, and a [Device] there would not start
  // with its bracket.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return std::string(bytes.substr(3));
  if (bytes.substr(0, 2) == "\xFF\xFE") return Utf8FromUtf16Bytes(bytes.substr(2), false);
  if (bytes.substr(0, 2) == "\xFE\xFF") return Utf8FromUtf16Bytes(bytes.substr(2), true);
  return std::string(bytes);
}

bool ParseDeviceIni(std::string_view file_bytes, DeviceConfig* config, std::string* error) {
  // text, line and value are views into this string, so it has to outlive the loop.
  const std::string decoded = DeviceIniText(file_bytes);
  std::string_view text = decoded;
  std::string section;
  std::set<std::string> seen;
  int line_number = 0;
  while (!text.empty()) {
    ++line_number;
    // CR LF, LF and a lone CR each end one line.
    size_t end = text.find_first_of("\r\n");
    std::string_view line = Trim(text.substr(0, end));
    size_t next = text.size();
    if (end != std::string_view::npos) {
      // CR LF is stepped over as one end, so it adds one to line_number: with one character before
      // the CR, end is 1 and next is 3.
      next = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    text.remove_prefix(next);
    auto fail = [&](const std::string& why) {
      *error = std::string("device.ini line ") + std::to_string(line_number) + ": " + why;
      return false;
    };
    // Only a line's first character makes it a comment; a semicolon after a value belongs to the
    // value.
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      // This also refuses a lone opening bracket, so the line has at least two characters and
      // size() - 2 below cannot wrap.
      if (line.back() != ']') return fail("malformed section header");
      section = std::string(Trim(line.substr(1, line.size() - 2)));
      if (section != "Device" && section != "Faults")
        return fail("unknown section [" + section + "]");
      continue;
    }
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) return fail("not key=value");
    std::string name(Trim(line.substr(0, equals)));
    std::string_view value = Trim(line.substr(equals + 1));
    if (section.empty()) return fail(name + " is outside a section");
    const Key* key = nullptr;
    for (const Key& candidate : Keys()) {
      if (section == candidate.section && name == candidate.name) key = &candidate;
    }
    if (key == nullptr) return fail("unknown key " + name + " in [" + section + "]");
    // seen spans the whole file: a section header may come again, but a key may not.
    if (!seen.insert(name).second) return fail(name + " given twice");
    std::string why;
    if (!key->parse(value, *config, &why)) return fail(name + ": " + why);
  }
  return CheckTogether(*config, error);
}

}  // namespace fwsim
