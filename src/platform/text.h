// Text conversions and formatting shared by the platforms and the core. Pure functions:
// no system calls.
#pragma once

#include <string>
#include <string_view>

namespace fwu {

struct Uuid;

// UTF-16 to UTF-8. A lone surrogate becomes U+FFFD.
std::string Utf8FromUtf16(std::u16string_view text);
// UTF-8 to UTF-16. Returns false in `valid` (when given) for malformed UTF-8, whose bad
// bytes then become U+FFFD.
std::u16string Utf16FromUtf8(std::string_view text, bool* valid = nullptr);
// Windows-1252 bytes to UTF-16 (the five undefined bytes map to the C1 code points, as
// Windows does).
std::u16string Utf16FromWindows1252(std::string_view bytes);
// UTF-16 to Windows-1252; a character the code page lacks becomes '?'.
std::string Windows1252FromUtf16(std::u16string_view text);
// POSIX file names, arguments and environment values are bytes that need not be UTF-8.
// They travel through the core as UTF-16 and come back to the same bytes at the platform's
// edge, as Python's "surrogateescape" does: each byte of an invalid sequence, 0xXY, becomes
// the lone surrogate U+DCXY, and PosixBytesFromUtf16 turns U+DC80..U+DCFF back into the
// byte. So two different names never meet in one file, and PosixBytesFromUtf16 gives back
// exactly the bytes Utf16FromPosixBytes was given. Valid UTF-8 reads as Utf16FromUtf8 reads
// it; any other lone surrogate becomes U+FFFD, as Utf8FromUtf16 makes it.
std::u16string Utf16FromPosixBytes(std::string_view bytes);
std::string PosixBytesFromUtf16(std::u16string_view text);
// ASCII (or any 8-bit text taken byte for byte) to UTF-16.
std::u16string Widen(std::string_view text);

// printf-style formatting into a std::string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A UUID in its usual text form, lower case: "01020304-0506-4708-890a-0b0c0d0e0f10".
std::string UuidText(const Uuid& uuid);

}  // namespace fwu
