// Splitting the executable's full path into the drive and folder that paths beside it are
// built from. Pure, so that both styles are tested on every platform.
#pragma once

#include <string_view>

#include "platform/platform.h"

namespace fwu {

// A Windows path: "C:\\tools\\fw.exe" gives drive "C:" and directory "\\tools\\". The
// drive is the leading letter and colon when present (empty for "\\\\server\\share\\x.exe",
// whose directory is "\\\\server\\share\\"); the directory runs to the last '\\' or '/'
// inclusive, and is empty when there is none.
ExecutableLocation SplitWindowsPath(std::u16string_view full_path);

// A POSIX path: "/opt/fw/fwupdater" gives an empty drive and directory "/opt/fw/".
ExecutableLocation SplitPosixPath(std::u16string_view full_path);

}  // namespace fwu
