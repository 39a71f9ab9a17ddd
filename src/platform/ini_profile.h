// Our INI profile lookup over the bytes of a file, giving what GetPrivateProfileStringW
// gives on Windows for the same file. The POSIX platform and the fake use it; the Windows
// platform asks the system instead.
//
// Rules (documented in full in ini_profile.cc's header, filled in by the configuration
// work): section and key names compare without regard to ASCII case; blanks around names
// and values are dropped; a value wholly enclosed in one matching pair of double or single
// quotes loses them; ';' starts a comment only at the start of a line; the first matching
// section and the first matching key in it count; lines without '=' are ignored; CR LF or
// LF line ends; UTF-16 LE/BE with BOM, UTF-8 with or without BOM, other bytes read as
// Windows-1252.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fwu {

// The value of `key` in `section` of the INI text `file_bytes`; nullopt when the section or
// key is missing.
std::optional<std::u16string> FindProfileValue(std::string_view file_bytes,
                                               std::u16string_view section,
                                               std::u16string_view key);

// Copies `value` (or `default_text` when there is none) into `buffer` with the truncation
// contract of Platform::GetProfileString and returns the units copied.
size_t CopyProfileResult(const std::optional<std::u16string>& value,
                         std::u16string_view default_text, char16_t* buffer, size_t capacity);

}  // namespace fwu
