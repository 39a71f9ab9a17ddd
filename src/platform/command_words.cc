/*
 * Splits a line in one pass: characters gather in the current word, which is pushed at an unquoted
 * blank or at the end of the line. Quoted parts and escapes add to that same word. On failure the
 * words finished so far stay in the output, so only a true result makes them usable.
 */
#include "platform/command_words.h"

namespace fwu {

bool SplitCommandWords(std::u16string_view line, std::vector<std::u16string>* words,
                       std::string* error) {
  words->clear();
  std::u16string word;
  bool in_word = false;  // a word has begun, if only with quotes
  for (size_t i = 0; i < line.size(); ++i) {
    const char16_t c = line[i];
    if (c == u' ' || c == u'\t' || c == u'\n') {
      if (in_word) words->push_back(word);
      word.clear();
      in_word = false;
    } else if (c == u'\'') {
      const size_t end = line.find(u'\'', i + 1);
      if (end == std::u16string_view::npos) {
        *error = "a ' is not closed";
        return false;
      }
      word.append(line.substr(i + 1, end - i - 1));
      in_word = true;
      // Stays on the closing quote; the outer loop's ++i steps past it.
      i = end;
    } else if (c == u'"') {
      in_word = true;
      for (++i;; ++i) {
        if (i >= line.size()) {
          *error = "a \" is not closed";
          return false;
        }
        const char16_t q = line[i];
        if (q == u'"') break;
        if (q == u'\\' && i + 1 < line.size()) {
          const char16_t next = line[i + 1];
          if (next == u'$' || next == u'`' || next == u'"' || next == u'\\') {
            word += next;
            ++i;
            continue;
          }
          if (next == u'\n') {
            ++i;
            continue;
          }
        }
        // A backslash before any other character is kept: \n in double quotes stays two
        // characters.
        word += q;
      }
    } else if (c == u'\\') {
      if (i + 1 >= line.size()) {
        *error = "the line ends with a \\";
        return false;
      }
      ++i;
      // Unlike an escaped blank, an escaped newline begins no word.
      if (line[i] != u'\n') {
        word += line[i];
        in_word = true;
      }
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words->push_back(word);
  if (words->empty()) {
    *error = "there is no command";
    return false;
  }
  return true;
}

}  // namespace fwu
