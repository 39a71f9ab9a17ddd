#include "platform/command_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text.h"

namespace fwu {
namespace {

std::string Split(std::u16string_view line) {
  std::vector<std::u16string> words;
  std::string error;
  if (!SplitCommandWords(line, &words, &error)) return "error: " + error;
  std::string out;
  for (const std::u16string& w : words) {
    out += '[';
    out += Utf8FromUtf16(w);
    out += ']';
  }
  return out;
}

// As a shell splits a simple command, and nothing more: what would be an expansion in a
// shell stays as it is written, so no value can become a command.
TEST(CommandWordsTest, SplitsAsAShellWouldWithoutExpanding) {
  struct Case {
    std::u16string line;
    std::string expected;
  } cases[] = {
      {u"label.sh", "[label.sh]"},
      {u"  print-label  --copies 2\t", "[print-label][--copies][2]"},
      {u"'/opt/line tools/label' \"a b\" c\\ d", "[/opt/line tools/label][a b][c d]"},
      {u"echo $FWUPDATER_SERIAL `id` $(id) *.txt ~",
       "[echo][$FWUPDATER_SERIAL][`id`][$(id)][*.txt][~]"},
      {u"a;b|c&&d > out", "[a;b|c&&d][>][out]"},
      {u"\"\\$x \\\" \\\\ \\n\"", "[$x \" \\ \\n]"},
      {u"'it''s' \"\" ''", "[its][][]"},
      {u"a\\\nb", "[ab]"},
      {u"caf\u00e9 'x'y\"z\"", "[caf\xc3\xa9][xyz]"},
      {u"", "error: there is no command"},
      {u"   ", "error: there is no command"},
      {u"'open", "error: a ' is not closed"},
      {u"\"open", "error: a \" is not closed"},
      {u"end\\", "error: the line ends with a \\"},
  };
  for (const Case& c : cases) EXPECT_EQ(Split(c.line), c.expected) << Utf8FromUtf16(c.line);
}

}  // namespace
}  // namespace fwu
