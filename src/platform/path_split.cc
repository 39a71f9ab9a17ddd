#include "platform/path_split.h"

namespace fwu {

ExecutableLocation SplitWindowsPath(std::u16string_view full_path) {
  ExecutableLocation location;
  std::u16string_view rest = full_path;
  if (rest.size() >= 2 && rest[1] == u':') {
    location.drive = std::u16string(rest.substr(0, 2));
    rest.remove_prefix(2);
  }
  size_t last = rest.find_last_of(u"\\/");
  if (last != std::u16string_view::npos)
    location.directory = std::u16string(rest.substr(0, last + 1));
  return location;
}

ExecutableLocation SplitPosixPath(std::u16string_view full_path) {
  ExecutableLocation location;
  size_t last = full_path.find_last_of(u'/');
  if (last != std::u16string_view::npos) {
    location.directory = std::u16string(full_path.substr(0, last + 1));
  }
  return location;
}

}  // namespace fwu
