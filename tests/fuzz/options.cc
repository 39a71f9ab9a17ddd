// The command line: the input cut at NUL bytes into the words after the program name, each
// converted from UTF-8 as the POSIX entry point does, then the option parser.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/text.h"
#include "run/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using fwu::fuzz::Require;
  std::vector<std::u16string> args{u"fwupdater"};
  for (std::string_view word : fwu::fuzz::SplitAtNul(fwu::fuzz::AsText(data, size))) {
    args.push_back(fwu::Utf16FromUtf8(word));
  }

  const fwu::ParsedOptions parsed = fwu::ParseOptions(args);
  const fwu::Options& options = parsed.options;

  if (options.help || options.version) {
    Require(!(options.help && options.version), "help or version, not both");
    Require(parsed.error.empty(), "help and version win over every error");
    return 0;
  }
  Require(parsed.error.find_first_of("\r\n") == std::string::npos,
          "an error is one line without a line break");
  bool valid_utf8 = false;
  fwu::Utf16FromUtf8(parsed.error, &valid_utf8);
  Require(valid_utf8, "an error is UTF-8");
  if (!parsed.error.empty()) return 0;

  // The run mode's arguments are the program name and a tail of the command line.
  const std::vector<std::u16string>& run_args = options.run_args;
  Require(!run_args.empty() && run_args[0] == args[0], "the program name leads the arguments");
  Require(run_args.size() <= args.size(), "no argument is made up");
  for (size_t i = 1; i < run_args.size(); ++i) {
    Require(run_args[run_args.size() - i] == args[args.size() - i],
            "the run mode's arguments are the words after the options, in order");
  }
  Require(!options.device || *options.device >= 1, "device numbers start at 1");
  Require(!options.count || *options.count >= 1, "counts start at 1");
  Require(!options.log_file || !options.log_file->empty(), "a log file has a name");
  return 0;
}
