// A command line split into words as a POSIX shell splits a simple command, with no
// expansion of any kind (no variables, no globbing, no command substitution): the verdict
// command's line on POSIX, where no shell is started. Pure, so that it is tested on every
// platform.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fwu {

// Blanks (space, tab, newline) separate words; inside '...' every character is literal;
// inside "..." a backslash quotes only $ ` " \ and a newline (a quoted newline is dropped);
// elsewhere a backslash quotes the next character (a backslash and newline are dropped).
// "" and '' make an empty word. False, with the reason in `error`, for an unterminated
// quote, a trailing backslash or a line of no words.
bool SplitCommandWords(std::u16string_view line, std::vector<std::u16string>* words,
                       std::string* error);

}  // namespace fwu
