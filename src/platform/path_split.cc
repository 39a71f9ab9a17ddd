/*
 * Cuts a full path just after its last separator, or gives a Windows path its extended-length
 * prefix, by looking at the text alone, so nothing here asks whether a path exists.
 */
#include "platform/path_split.h"

namespace fwu {

ExecutableLocation SplitWindowsPath(std::u16string_view full_path) {
  ExecutableLocation location;
  std::u16string_view rest = full_path;
  if (rest.size() >= 2 && rest[1] == u':') {
    location.drive = std::u16string(rest.substr(0, 2));
    // With the drive gone, "C:x.exe" leaves "x.exe", which has no separator, so the directory
    // stays empty.
    rest.remove_prefix(2);
  }
  size_t last = rest.find_last_of(u"\\/");
  if (last != std::u16string_view::npos)
    location.directory = std::u16string(rest.substr(0, last + 1));
  return location;
}

std::u16string ExtendedLengthPath(std::u16string_view full_path) {
  auto separator = [](char16_t c) { return c == u'\\' || c == u'/'; };
  auto with_backslashes = [](std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out) {
      if (c == u'/') c = u'\\';
    }
    return out;
  };
  const size_t n = full_path.size();
  // Goes before the UNC test, which "\\?\C:\a" would also pass and so gain a second prefix.
  if (n >= 4 && separator(full_path[0]) && separator(full_path[1]) &&
      (full_path[2] == u'?' || full_path[2] == u'.') && separator(full_path[3])) {
    return std::u16string(full_path);
  }
  if (n >= 3 && full_path[1] == u':' && separator(full_path[2])) {
    return u"\\\\?\\" + with_backslashes(full_path);
  }
  if (n >= 3 && separator(full_path[0]) && separator(full_path[1]) && !separator(full_path[2])) {
    // The prefix already ends in a separator, so both leading ones are dropped: "//srv/a" gives
    // "\\?\UNC\srv\a".
    return u"\\\\?\\UNC\\" + with_backslashes(full_path.substr(2));
  }
  return std::u16string(full_path);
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
