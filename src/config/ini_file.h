// Configuration: the INI reader and its hexadecimal parser (this header), the CIS block
// layout (cis_block.h) and the three settings files of a run (settings.h).
//
// CIniFile reads one settings file through the platform's profile lookup (ours,
// ini_profile.h, on every platform, with GetPrivateProfileStringW's results). It holds only the
// path: every read consults the file afresh, and a reader can exist for a file that does not.
// Nothing is ever reported: a missing file, section or key, or an empty value, gives the
// caller's default, and a malformed number gives whatever digits could be read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace fwu {

class CIniFile {
 public:
  CIniFile(Platform& platform, std::u16string path);
  virtual ~CIniFile();

  // The value text, whole whatever its length; `default_text` when the file, section or
  // key is missing; the empty text for a key written with nothing after '='.
  std::u16string GetString(std::u16string_view section, std::u16string_view key,
                           std::u16string_view default_text);
  // The value read as a decimal number (blanks, an optional sign, digits up to the first
  // non-digit; saturating at the 32-bit limits). The default only for a missing or empty
  // value; a value without digits gives 0.
  int32_t GetInt(std::u16string_view section, std::u16string_view key, int32_t default_value);
  // The value read by ParseHexAfterPrefix, low 32 bits. The default as for GetInt.
  uint32_t GetHex(std::u16string_view section, std::u16string_view key, uint32_t default_value);
  // The value read by ParseHexAfterPrefix, low 8 bits. The default as for GetInt.
  uint8_t GetByte(std::u16string_view section, std::u16string_view key, uint8_t default_value);

  const std::u16string& path() const { return path_; }

 private:
  size_t FileSizeBound();

  Platform& platform_;
  std::u16string path_;
};

// Hexadecimal digits after a two-character prefix: the first two of `length` units of
// `text` are skipped unexamined ("0x", "0X" or anything else), then 0-9, A-F and a-f are
// read up to the first other character; the value wraps modulo 2^64. Fewer than three
// units give 0. Units past the end of `text` are never read.
uint64_t ParseHexAfterPrefix(std::u16string_view text, size_t length);

// Whether `text` starts "0x" or "0X", the prefix ParseHexAfterPrefix expects to skip.
bool HasHexPrefix(std::u16string_view text);

// A value text read as GetByte reads it: `default_value` when empty, else the low 8 bits of
// ParseHexAfterPrefix.
uint8_t ByteFromText(std::u16string_view text, uint8_t default_value);

// `text` read as GetInt reads a value: leading blanks (space, tab, LF, VT, FF, CR) skipped,
// an optional '+' or '-', then ASCII digits up to the first non-digit; no digits give 0;
// beyond the signed 32-bit range the result saturates.
int32_t ParseDecimalInt32(std::u16string_view text);

}  // namespace fwu
