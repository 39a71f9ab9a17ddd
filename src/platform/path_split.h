// Splitting the executable's full path into the drive and folder that paths beside it are
// built from. Pure, so that both styles are tested on every platform.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace fwu {

// A Windows path: "C:\\tools\\fw.exe" gives drive "C:" and directory "\\tools\\". The
// drive is the leading letter and colon when present (empty for "\\\\server\\share\\x.exe",
// whose directory is "\\\\server\\share\\"); the directory runs to the last '\\' or '/'
// inclusive, and is empty when there is none.
ExecutableLocation SplitWindowsPath(std::u16string_view full_path);

// The form of a full Windows path that the wide file calls take at any length: "C:\\a"
// gives "\\\\?\\C:\\a", "\\\\server\\share\\a" gives "\\\\?\\UNC\\server\\share\\a", and
// '/' becomes '\\' (that form takes every character literally). A path already in that
// form or in the device form ("\\\\.\\"), and a path that is not full (relative, or a
// drive without a folder), are returned as they are.
std::u16string ExtendedLengthPath(std::u16string_view full_path);

// A POSIX path: "/opt/fw/fwupdater" gives an empty drive and directory "/opt/fw/".
ExecutableLocation SplitPosixPath(std::u16string_view full_path);

}  // namespace fwu
