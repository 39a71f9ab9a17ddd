/*
 * Runs tables of paths through the three path functions and compares the results exactly, touching
 * no files.
 */
#include "platform/path_split.h"

#include <gtest/gtest.h>

#include <utility>

namespace fwu {
namespace {

// One row for either splitter; the tables fill it by position, so the order of the fields matters.
struct SplitCase {
  std::u16string path;
  std::u16string drive;
  std::u16string directory;
};

TEST(PathSplitTest, WindowsPaths) {
  const SplitCase cases[] = {
      {u"C:\\a\\b\\x.exe", u"C:", u"\\a\\b\\"},
      {u"Z:\\fwupdater.exe", u"Z:", u"\\"},
      {u"D:/mixed\\sep/x.exe", u"D:", u"/mixed\\sep/"},
      {u"\\\\server\\share\\x.exe", u"", u"\\\\server\\share\\"},
      {u"C:x.exe", u"C:", u""},
      {u"x.exe", u"", u""},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every failing row.
  for (const SplitCase& c : cases) {
    ExecutableLocation location = SplitWindowsPath(c.path);
    EXPECT_EQ(location.drive, c.drive);
    EXPECT_EQ(location.directory, c.directory);
  }
}

TEST(PathSplitTest, ExtendedLengthPaths) {
  // Input, then expected result. The first three rows gain a prefix; the other six come back
  // unchanged, the empty one because each length check precedes the indexing.
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"C:\\a\\b.ini", u"\\\\?\\C:\\a\\b.ini"},
      {u"Z:/tmp/mixed\\x.ini", u"\\\\?\\Z:\\tmp\\mixed\\x.ini"},
      {u"\\\\server\\share\\x.ini", u"\\\\?\\UNC\\server\\share\\x.ini"},
      {u"\\\\?\\C:\\already", u"\\\\?\\C:\\already"},
      {u"\\\\.\\NUL", u"\\\\.\\NUL"},
      {u"relative\\x.ini", u"relative\\x.ini"},
      {u"C:x.ini", u"C:x.ini"},
      {u"\\rooted.ini", u"\\rooted.ini"},
      {u"", u""},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(ExtendedLengthPath(path), expected);
}

TEST(PathSplitTest, PosixPaths) {
  // The drive is empty in each row, since SplitPosixPath never sets it.
  const SplitCase cases[] = {
      {u"/opt/fw/fwupdater", u"", u"/opt/fw/"},
      {u"/fwupdater", u"", u"/"},
      {u"/odd\\name/C:x", u"", u"/odd\\name/"},  // backslash and colon are plain characters
      {u"fwupdater", u"", u""},
  };
  for (const SplitCase& c : cases) {
    ExecutableLocation location = SplitPosixPath(c.path);
    EXPECT_EQ(location.drive, c.drive);
    EXPECT_EQ(location.directory, c.directory);
  }
}

}  // namespace
}  // namespace fwu
