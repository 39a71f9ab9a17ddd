#include "run/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text.h"

namespace fwu {
namespace {

// One command line (after the program name) and what it parses to, written compactly: the
// flags set, the values, the run mode's arguments joined by '|', or the error.
struct Case {
  // Without the program name, which the table loop adds. The words are UTF-16 like the parser's
  // input, while the expected text is UTF-8.
  std::vector<std::u16string> words;
  // Compared byte for byte, so its parts stand in the fixed order in which Describe writes them,
  // not in the order of the command line.
  std::string expected;  // "flags...; device=N count=N log=F; args=a|b" or "error: ..."
};

// The refusal of `word`, an argument spelled like the option `option`.
std::string Refused(const std::string& word, const std::string& option) {
  return "error: '" + word + "' is taken for the option --" + option +
         ", which is written so and comes before the arguments (see --help)";
}

std::string Describe(const ParsedOptions& parsed) {
  if (!parsed.error.empty()) return "error: " + parsed.error;
  const Options& o = parsed.options;
  std::string out;
  auto flag = [&out](bool on, const char* name) {
    if (on) out += std::string(out.empty() ? "" : " ") + name;
  };
  flag(o.help, "help");
  flag(o.version, "version");
  flag(o.no_pause, "no-pause");
  flag(o.dry_run, "dry-run");
  flag(o.no_progress, "no-progress");
  flag(o.several(), "all");
  flag(o.kind == RunKind::kAllAtOnce, "parallel");
  flag(o.kind == RunKind::kStation, "station");
  flag(o.kind == RunKind::kCheck, "check");
  flag(o.kind == RunKind::kList, "list");
  if (o.ports_file) out += " ports=" + Utf8FromUtf16(*o.ports_file);
  if (o.on_verdict) out += " on-verdict=" + Utf8FromUtf16(*o.on_verdict);
  if (o.station_name) out += " station-name=" + *o.station_name;
  for (const auto& [key, value] : o.tags) out += " tag:" + key + "=" + value;
  if (o.device) out += " device=" + std::to_string(*o.device);
  if (o.count) out += " count=" + std::to_string(*o.count);
  if (o.log_file) out += " log=" + Utf8FromUtf16(*o.log_file);
  if (o.help || o.version) return out;
  out += "; args=";
  for (size_t i = 1; i < o.run_args.size(); ++i) {
    if (i > 1) out += '|';
    out += Utf8FromUtf16(o.run_args[i]);
  }
  return out;
}

TEST(ParseOptionsTest, Table) {
  const Case cases[] = {
      // No options: every word goes to the run mode, untouched.
      {{}, "; args="},
      {{u"a.ini", u"fw.bin"}, "; args=a.ini|fw.bin"},
      {{u"0x1234", u"0x5678", u"-s", u"Disk", u"Maker"}, "; args=0x1234|0x5678|-s|Disk|Maker"},
      // Each option.
      {{u"--no-pause", u"a", u"b"}, "no-pause; args=a|b"},
      {{u"--dry-run"}, "dry-run; args="},
      {{u"--no-progress"}, "no-progress; args="},
      {{u"--log", u"out.jsonl", u"a"}, " log=out.jsonl; args=a"},
      {{u"--log=out.jsonl"}, " log=out.jsonl; args="},
      {{u"--device", u"2"}, " device=2; args="},
      {{u"--device=3", u"x"}, " device=3; args=x"},
      {{u"--all", u"--parallel"}, "all parallel; args="},
      {{u"--station", u"--count", u"5"}, "station count=5; args="},
      {{u"--station"}, "station; args="},
      // The first word that is not an option ends them; a lone -- too, and is dropped.
      {{u"a", u"b"}, "; args=a|b"},
      {{u"--no-pause", u"--", u"--dry-run", u"b"}, "no-pause; args=--dry-run|b"},
      {{u"--", u"--"}, "; args=--"},
      {{u"-x", u"y"}, "; args=-x|y"},
      // An option after the arguments, in any spelling and any case, is refused: it must
      // not start an update without it. Other words, and any word after a lone --, are
      // arguments.
      {{u"a", u"--no-pause"}, Refused("--no-pause", "no-pause")},
      {{u"KALMORECIS.ini", u"--dry-run"}, Refused("--dry-run", "dry-run")},
      {{u"-dry-run"}, Refused("-dry-run", "dry-run")},
      {{u"\u2014dry-run"}, Refused("\u2014dry-run", "dry-run")},
      {{u"/dry-run"}, Refused("/dry-run", "dry-run")},
      {{u"/DRY-RUN"}, Refused("/DRY-RUN", "dry-run")},
      {{u"/Dry-Run"}, Refused("/Dry-Run", "dry-run")},
      {{u"-DRY-RUN"}, Refused("-DRY-RUN", "dry-run")},
      {{u"s.ini", u"fw.bin", u"/DRY-RUN"}, Refused("/DRY-RUN", "dry-run")},
      {{u"s.ini", u"fw.bin", u"--DRY-RUN"}, Refused("--DRY-RUN", "dry-run")},
      {{u"s.ini", u"fw.bin", u"--ALL"}, Refused("--ALL", "all")},
      {{u"s.ini", u"fw.bin", u"-No-Pause"}, Refused("-No-Pause", "no-pause")},
      {{u"s.ini", u"fw.bin", u"/LOG=x"}, Refused("/LOG=x", "log")},
      {{u"s.ini", u"\uFF0D\uFF0Ddry-run"}, Refused("\uFF0D\uFF0Ddry-run", "dry-run")},
      {{u"s.ini", u"\uFF0D\uFF0D\uFF24\uFF32\uFF39\uFF0D\uFF32\uFF35\uFF2E"},
       Refused("\uFF0D\uFF0D\uFF24\uFF32\uFF39\uFF0D\uFF32\uFF35\uFF2E", "dry-run")},
      {{u"s.ini", u"\uFF0Fall"}, Refused("\uFF0Fall", "all")},
      {{u"s.ini", u"\u2013\u2013station"}, Refused("\u2013\u2013station", "station")},
      {{u"-help"}, Refused("-help", "help")},
      {{u"a", u"--log=x"}, Refused("--log=x", "log")},
      {{u"dry-run"}, "; args=dry-run"},
      {{u"DRY-RUN"}, "; args=DRY-RUN"},
      {{u"a", u"-dryrun"}, "; args=a|-dryrun"},
      {{u"a", u"/dry-runs"}, "; args=a|/dry-runs"},
      {{u"a", u"--", u"--dry-run"}, "; args=a|--|--dry-run"},
      {{u"a", u"--", u"/DRY-RUN"}, "; args=a|--|/DRY-RUN"},
      // The station's name and the records' tags.
      {{u"--station-name", u"line-3.a_b"}, " station-name=line-3.a_b; args="},
      {{u"--station-name=x y"},
       "error: --station-name: 'x y' must be 1 to 64 letters, digits, '-', '_' or '.'"},
      {{u"--station-name", std::u16string(65, u'a')},
       "error: --station-name: '" + std::string(65, 'a') +
           "' must be 1 to 64 letters, digits, '-', '_' or '.'"},
      {{u"--tag", u"order=WO 1", u"--tag", u"op=Ann", u"--tag", u"order=WO 2"},
       " tag:order=WO 2 tag:op=Ann; args="},
      {{u"--tag", u"order"}, "error: --tag: 'order' is not KEY=VALUE"},
      {{u"--tag", u"=x"},
       "error: --tag: the key '' must be 1 to 32 letters, digits, '_', '-' or '.'"},
      {{u"--tag", u"k=" + std::u16string(201, u'v')},
       "error: --tag k: the value is longer than 200 characters"},
      {{u"--check"}, "check; args="},
      {{u"--check", u"--dry-run"}, "error: --check and --dry-run cannot be used together"},
      {{u"--check", u"--all"}, "error: --check and --all cannot be used together"},
      {{u"", u"b"}, "; args=|b"},
      // Help and version anywhere before a lone --, over any error.
      {{u"--help"}, "help"},
      {{u"-h"}, "help"},
      {{u"/?"}, "help"},
      {{u"-?"}, "help"},
      {{u"/h"}, "help"},
      {{u"/help"}, "help"},
      {{u"/HELP"}, "help"},
      {{u"/H"}, "help"},
      {{u"/Help"}, "help"},
      {{u"-H"}, "help"},
      {{u"--HELP"}, "help"},
      {{u"\uFF0F\uFF1F"}, "help"},
      {{u"--version"}, "version"},
      {{u"/version"}, "version"},
      {{u"/VERSION"}, "version"},
      {{u"/Version"}, "version"},
      {{u"--Version"}, "version"},
      {{u"s.ini", u"fw.bin", u"/HELP"}, "help"},
      {{u"s.ini", u"fw.bin", u"-?"}, "help"},
      {{u"--no-pause", u"s.ini", u"fw.bin", u"/VERSION"}, "version"},
      {{u"a.ini", u"fw.bin", u"--help"}, "help"},
      {{u"--bogus", u"-h"}, "help"},
      {{u"--log", u"--help"}, "help"},
      {{u"--version", u"--help"}, "version"},
      {{u"--", u"--help"}, "; args=--help"},
      {{u"a", u"--", u"/?"}, "; args=a|--|/?"},
      // Errors in an option itself.
      {{u"--bogus"}, "error: unknown option '--bogus' (see --help)"},
      {{u"--No-Pause"}, "error: unknown option '--No-Pause' (see --help)"},
      {{u"--no-pause=1"}, "error: --no-pause takes no value"},
      {{u"--log"}, "error: --log needs a value"},
      {{u"--log", u"--no-pause", u"s.ini"}, "error: --log needs a value"},
      {{u"--log="}, "error: --log needs a file name"},
      {{u"--log", u"a", u"--log", u"b"}, "error: --log given twice"},
      {{u"--device"}, "error: --device needs a value"},
      {{u"--device", u"x"}, "error: --device: 'x' is not a number"},
      {{u"--device", u"-1"}, "error: --device: '-1' is not a number"},
      {{u"--device", u"0"}, "error: --device: the first is 1, not 0"},
      {{u"--device="}, "error: --device needs a number"},
      {{u"--device", u"4294967295"}, " device=4294967295; args="},
      {{u"--device", u"4294967296"}, "error: --device: 4294967296 is too large"},
      {{u"--device", u"1", u"--device", u"2"}, "error: --device given twice"},
      {{u"--station", u"--count", u"1x"}, "error: --count: '1x' is not a number"},
      // A control character in a word is shown escaped, so the error stays on one line.
      {{u"--x\n"}, "error: unknown option '--x\\x0A' (see --help)"},
      {{u"--\r\x7f"}, "error: unknown option '--\\x0D\\x7F' (see --help)"},
      {{u"--bad\n=1"}, "error: --bad\\x0A takes no value"},
      {{u"--device", u"1\n"}, "error: --device: '1\\x0A' is not a number"},
      // Contradictions.
      {{u"--device", u"1", u"--all"}, "error: --device and --all cannot be used together"},
      {{u"--station", u"--device", u"1"}, "error: --device and --station cannot be used together"},
      {{u"--all", u"--station"}, "error: --all and --station cannot be used together"},
      {{u"--parallel"}, "error: --parallel needs --all"},
      {{u"--count", u"2"}, "error: --count needs --station"},
      // The line's options: a list updates nothing; ports and the verdict command belong
      // to runs of several devices.
      {{u"--list"}, "list; args="},
      {{u"--list", u"--no-pause"}, "no-pause list; args="},
      {{u"--list", u"a.ini"}, "error: --list takes no arguments"},
      {{u"--list", u"--all"},
       "error: --list lists the devices and updates none: it takes none of --device, --all, "
       "--station, --check, --dry-run and --count"},
      {{u"--list", u"--dry-run"},
       "error: --list lists the devices and updates none: it takes none of --device, --all, "
       "--station, --check, --dry-run and --count"},
      {{u"--station", u"--ports", u"ports.ini"}, "station ports=ports.ini; args="},
      {{u"--ports=ports.ini"}, "error: --ports needs --station"},
      {{u"--station", u"--ports", u"a", u"--ports", u"b"}, "error: --ports given twice"},
      {{u"--station", u"--ports="}, "error: --ports needs a file name"},
      {{u"--all", u"--on-verdict", u"label.sh --copies 2"},
       "all on-verdict=label.sh --copies 2; args="},
      {{u"--station", u"--on-verdict=print"}, "station on-verdict=print; args="},
      {{u"--on-verdict", u"print"}, "error: --on-verdict needs --station or --all"},
      {{u"a", u"--list"},
       "error: '--list' is taken for the option --list, which is written so and comes before "
       "the arguments (see --help)"},
  };
  for (const Case& c : cases) {
    std::vector<std::u16string> args{u"fwupdater"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    std::string shown;
    for (const auto& w : c.words) shown.append("[").append(Utf8FromUtf16(w)).append("]");
    EXPECT_EQ(Describe(ParseOptions(args)), c.expected) << shown;
  }
}

// The usage text names every help and version word and fits an 80-column console, which
// breaks a line of 80.
TEST(ParseOptionsTest, UsageTextFitsAConsoleAndNamesEverySpelling) {
  const std::string usage = UsageText();
  for (const char* word : {"--help", "-h", "-?", "/?", "/h", "/help", "--version", "/version"}) {
    EXPECT_NE(usage.find(word), std::string::npos) << word;
    EXPECT_TRUE(ParseOptions({u"fwupdater", Utf16FromUtf8(word)}).options.help ||
                ParseOptions({u"fwupdater", Utf16FromUtf8(word)}).options.version)
        << word;
  }
  size_t start = 0;
  while (start < usage.size()) {
    const size_t end = usage.find('\n', start);
    EXPECT_LE(end - start, 79u) << usage.substr(start, end - start);
    start = end + 1;
  }
}

TEST(ParseOptionsTest, KeepsProgramNameFirst) {
  // The path differs from the plain name used by the table, which shows that the word is passed on
  // as given.
  const ParsedOptions parsed = ParseOptions({u"C:\\fw\\fwupdater.exe", u"--no-pause", u"a"});
  // Two entries: the program name and "a", as --no-pause is consumed. ASSERT ends the test on a
  // wrong size, before the element is read.
  ASSERT_EQ(parsed.options.run_args.size(), 2u);
  EXPECT_EQ(parsed.options.run_args[0], u"C:\\fw\\fwupdater.exe");
}

TEST(ParseOptionsTest, NamesNonAsciiOptionsReadably) {
  // U+00E9 is the two bytes C3 A9 in UTF-8. The second escape ends at the 'r', which is no hex
  // digit, so the literal needs no split.
  EXPECT_EQ(ParseOptions({u"fwupdater", u"--s\u00e9rie"}).error,
            "unknown option '--s\xc3\xa9rie' (see --help)");
}

}  // namespace
}  // namespace fwu
