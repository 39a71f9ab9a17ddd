// Our INI profile lookup over the bytes of a file, giving what GetPrivateProfileStringW
// gives on Windows for the same file. Every platform and the fake use it: the Windows
// platform too, over the file read whole, since the system's lookup stops at MAX_PATH.
//
// Rules in brief (in full in ini_profile.cc's header): section and key names compare
// ASCII case-insensitively; blanks (space, tab, CR, LF, VT, FF, 0x1A) around names and
// values are dropped; a value wholly enclosed in one matching pair of double or single
// quotes loses them; ';' has no special meaning, so a comment line never matches a key and
// `key=a ; b` gives `a ; b`; the first matching section and the first matching key in it
// count, and a key line without '=' gives the default; CR, LF or CR LF end lines; UTF-16
// LE/BE with BOM, UTF-8 with BOM, anything else read as Windows-1252 (as Windows does,
// UTF-8 without a BOM included).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fwu {

// The value of `key` in `section` of the INI text `file_bytes`; nullopt when the section or
// key is missing.
std::optional<std::u16string> FindProfileValue(std::string_view file_bytes,
                                               std::u16string_view section,
                                               std::u16string_view key);

// A section or key name folded as the lookup compares names: ASCII A-Z to a-z, every other
// unit kept. Two names match when their folds are equal.
std::u16string FoldProfileName(std::u16string_view name);

// Copies `value` (or `default_text` when there is none) into `buffer` with the truncation
// contract of Platform::GetProfileString and returns the units copied.
size_t CopyProfileResult(const std::optional<std::u16string>& value,
                         std::u16string_view default_text, char16_t* buffer, size_t capacity);

// How the lookup reads a file's bytes: by its byte-order mark, else as Windows-1252.
enum class ProfileEncoding { kWindows1252, kUtf8WithBom, kUtf16Le, kUtf16Be };
ProfileEncoding DetectProfileEncoding(std::string_view file_bytes);

// Whether the lookup finds a section named `section` (the empty name: always).
bool HasProfileSection(std::string_view file_bytes, std::u16string_view section);

// The key names of the first section named `section`, in file order, as the lookup sees
// them (a key line without '=' included, a repeated name each time it appears).
std::vector<std::u16string> ProfileSectionKeys(std::string_view file_bytes,
                                               std::u16string_view section);

// The key names of the sections named `section` after the first, in file order, as the
// lookup sees them: lines it never reads, since only the first section of a name counts.
std::vector<std::u16string> ProfileRepeatedSectionKeys(std::string_view file_bytes,
                                                       std::u16string_view section);

// Whether bytes the lookup reads as Windows-1252 look like UTF-16 saved without its
// byte-order mark: a quarter or more of them are NUL bytes, which no text file holds.
bool LooksLikeUtf16WithoutBom(std::string_view file_bytes);

// Whether `bytes` hold a byte of 0x80 or above and form valid UTF-8 as a whole: text that
// was meant as UTF-8 when it is found in a file without a byte-order mark.
bool IsNonAsciiUtf8(std::string_view bytes);

}  // namespace fwu
