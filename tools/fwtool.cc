/*
 * Turns one command line into output text and an exit status. FwtoolMain takes `--json` out of the
 * words and hands the rest to Dispatch, which answers help and version itself, passes `log report`
 * on whole, and looks other commands up in a table. A table command fills a Report, which Dispatch
 * writes once the command has returned, so a command that throws leaves `out` empty. Errors travel
 * up as ToolError to FwtoolMain, which writes the one error line and returns the status the error
 * carries.
 */
#include "fwtool.h"

#include <exception>

#include "commands.h"
#include "fwu_version.h"
#include "platform/text.h"
#include "report.h"

namespace fwu::tool {

namespace {

// At most 79 columns a line: an 80-column console window breaks a line of 80.
constexpr char kUsage[] =
    "Usage: fwtool [--json] COMMAND ...\n"
    "\n"
    "  fwtool image info FILE\n"
    "      size, firmware version bytes (0x1003-0x1006), chip family, stored and\n"
    "      computed checksum, and the checksum of the 40 KB download buffer the CIS\n"
    "      block will carry.\n"
    "  fwtool image seal IN OUT\n"
    "      writes IN followed by its checksum (big-endian) to OUT.\n"
    "  fwtool cis show FILE\n"
    "      every field of a 512-byte CIS block, both checksum words, and whether the\n"
    "      updater accepts the block.\n"
    "  fwtool sim create DIR [--vid N] [--pid N] [--chip-id N] [--reg-eb N]\n"
    "                        [--flash FILE] [--cis FILE] [--present 0|1]\n"
    "                        [--erase-ms N] [--latency-us N]\n"
    "      a virtual device folder: device.ini, flash.bin (erased unless --flash),\n"
    "      cis.bin (blank unless --cis, which must be 512 bytes).\n"
    "  fwtool sim set DIR KEY=VALUE...\n"
    "      changes keys of DIR/device.ini in one replace: Present=0 removes the\n"
    "      device, Present=1 attaches it, Faults.Fail=TransferFlash#41 breaks it; an\n"
    "      empty VALUE removes the key.\n"
    "  fwtool log report FILE... [--html OUT] [--since TIME] [--until TIME]\n"
    "                            [--by TAG]\n"
    "      production logs: per station, per port and in total attempts, passed,\n"
    "      failed, unfinished, units and passes per hour, duration median, 95th\n"
    "      percentile and maximum, failures by stage; duplicate serials, re-flashed\n"
    "      devices, the five slowest updates, unfinished updates, the re-work list\n"
    "      (devices that have not passed since), lines that are not records (the\n"
    "      first 1,000 listed, all counted). A file named twice is read once.\n"
    "      --by TAG adds the figures per value of that tag (work order, lot).\n"
    "      --html writes a page with the same tables and two charts; it replaces\n"
    "      only a page it wrote before, never a log or another file (exit 2).\n"
    "      --since/--until keep the records at or after / before an ISO 8601 time\n"
    "      (UTC unless it names a zone). Exit 1 when there are duplicate serials or\n"
    "      lines that are not records. Its --json object has the report's own\n"
    "      shape.\n"
    "  fwtool --help, -h, help, -?, /?, /h, /help   this text (in any case)\n"
    "  fwtool --version, /version                   the version (in any case)\n"
    "\n"
    "Numbers are 0x hexadecimal or plain decimal. Output is `key: value` lines;\n"
    "--json (anywhere on the line) prints one JSON object with the same keys and\n"
    "string values. Exit status: 0 success, 1 a bad or failing file, 2 a usage\n"
    "error.\n";

using Command = void (*)(const Arguments&, Report&);

struct CommandEntry {
  const char16_t* group;
  const char16_t* name;
  Command run;
};

// `log report` is absent because it writes its own output and so needs `json`, `out` and `err`,
// which a Command does not get. A new entry is found by Dispatch without further changes, but
// kUsage has to be extended by hand.
constexpr CommandEntry kCommands[] = {
    {u"image", u"info", ImageInfo}, {u"image", u"seal", ImageSeal}, {u"cis", u"show", CisShow},
    {u"sim", u"create", SimCreate}, {u"sim", u"set", SimSet},
};

// The word in ASCII lower case: the help and version words take any case (/HELP, /Version).
std::u16string AsciiLower(std::u16string word) {
  for (char16_t& c : word) {
    // Letters outside A to Z stay as they are, so the result does not depend on a locale.
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return word;
}

// Besides our own spellings, the ones Windows programs take (/?, -?, /h, /help, /version);
// accepted on every platform, as the only word of the command line.
bool IsHelp(const std::u16string& word) {
  const std::u16string lower = AsciiLower(word);
  return lower == u"--help" || lower == u"-h" || lower == u"help" || lower == u"-?" ||
         lower == u"/?" || lower == u"/h" || lower == u"/help";
}

bool IsVersion(const std::u16string& word) {
  const std::u16string lower = AsciiLower(word);
  return lower == u"--version" || lower == u"/version";
}

// Runs the command `words` names; throws ToolError for usage errors.
int Dispatch(const Arguments& words, bool json, std::ostream& out, std::ostream& err) {
  if (words.empty()) throw ToolError(kExitUsage, "no command given (see fwtool --help)");
  // Help counts only as the sole word: `fwtool help image` goes on to the table and ends as
  // unknown command 'help image'.
  if (words.size() == 1 && IsHelp(words[0])) {
    out << kUsage;
    return kExitOk;
  }
  if (words.size() == 1 && IsVersion(words[0])) {
    out << "fwtool " << kProgramVersion << "\n";
    return kExitOk;
  }
  if (words[0] == u"log" && words.size() >= 2 && words[1] == u"report") {
    return LogReportCommand(Arguments(words.begin() + 2, words.end()), json, out, err);
  }
  for (const CommandEntry& entry : kCommands) {
    // The size is tested before words[1] is read, so `fwtool image` alone falls through to the
    // unknown command error.
    if (words[0] != entry.group || words.size() < 2 || words[1] != entry.name) continue;
    const Arguments rest(words.begin() + 2, words.end());
    Report report;
    entry.run(rest, report);
    // Written before the failure is looked at: a wrong checksum still gives the full report on
    // `out`, then the error line and status 1.
    report.Write(out, json);
    if (!report.failed()) return kExitOk;
    out.flush();
    err << "fwtool: " << EscapeControls(report.failure()) << '\n';
    return kExitBadFile;
  }
  // At most two words are named: `image frob x.bin` gives 'image frob'.
  std::string command = Utf8FromUtf16(words[0]);
  if (words.size() >= 2) command.append(" ").append(Utf8FromUtf16(words[1]));
  throw ToolError(kExitUsage, "unknown command '" + command + "' (see fwtool --help)");
}

}  // namespace

// For commands whose operands do not fit; the ToolError ends in FwtoolMain as one line and status
// 2.
[[noreturn]] void WrongOperands(const char* usage) {
  throw ToolError(kExitUsage, std::string("usage: ") + usage);
}

int FwtoolMain(const std::vector<std::u16string>& args, std::ostream& out, std::ostream& err) {
  bool json = false;
  Arguments words;
  // Starts at 1 to pass over the program name; an empty `args` gives no words and so the "no
  // command given" error.
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == u"--json") {
      json = true;
    } else {
      words.push_back(args[i]);
    }
  }
  try {
    return Dispatch(words, json, out, err);
  } catch (const ToolError& error) {
    // Escaping keeps the error on one line even when a file name in it holds a line break.
    err << "fwtool: " << EscapeControls(error.what()) << '\n';
    return error.status();
  } catch (const std::exception& error) {
    // A library failure nothing above turned into a clear message (memory, file system).
    err << "fwtool: " << EscapeControls(error.what()) << '\n';
    return kExitBadFile;
  }
}

}  // namespace fwu::tool
