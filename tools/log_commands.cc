// fwtool log report FILE... [--json] [--html OUT] [--since TIME] [--until TIME] [--by TAG]
#include <algorithm>
#include <memory>
#include <optional>

#include "commands.h"
#include "fwtool.h"
#include "iso_time.h"
#include "log_report.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "report.h"
#include "tool_files.h"
#include "tool_system.h"

namespace fwu::tool {

namespace {

constexpr char kLogReportUsage[] =
    "fwtool log report FILE... [--json] [--html OUT] [--since TIME] [--until TIME] [--by TAG]";

// The result is in milliseconds since 1970 UTC, the unit AddLine compares record times in;
// `option` serves only to name the option in the usage error.
int64_t TimeOption(const std::u16string& text, const char* option) {
  const std::optional<int64_t> time = ParseIsoTime(Utf8FromUtf16(text));
  if (!time) {
    throw ToolError(kExitUsage, std::string(option) + ": not an ISO 8601 time: '" +
                                    Utf8FromUtf16(text) + "' (e.g. 2026-12-21T06:00Z)");
  }
  return *time;
}

// Whether the file at `path` begins as the report's pages do.
bool IsReportPage(const std::filesystem::path& path) {
  const std::unique_ptr<InputFile> file = InputFile::Open(path);
  std::string start(kHtmlPageStart.size(), '\0');
  const size_t got = file->Read(reinterpret_cast<uint8_t*>(start.data()), start.size());
  return got == start.size() && start == kHtmlPageStart;
}

// Refuses an --html name that is one of the logs (however it is spelled: a link, another
// path) or an existing file that is no page of ours, before anything is written.
void CheckPageName(const std::filesystem::path& html, const std::u16string& html_name,
                   const std::vector<std::filesystem::path>& files,
                   const std::vector<std::optional<std::string>>& identities) {
  if (const std::optional<std::string> identity = SystemPlatform().FileIdentity(html_name)) {
    for (size_t i = 0; i < files.size(); ++i) {
      if (identities[i] == identity) {
        throw ToolError(kExitUsage,
                        "--html " + DisplayPath(html) + ": names the log " + DisplayPath(files[i]) +
                            ", which it would overwrite; give the page a name of its own");
      }
    }
  }
  if (KindOf(html) == PathKind::kRegularFile && !IsReportPage(html)) {
    throw ToolError(kExitUsage, "--html " + DisplayPath(html) +
                                    ": exists and is not a page fwtool log report wrote; only "
                                    "such a page is replaced");
  }
}

}  // namespace

int LogReportCommand(const Arguments& arguments, bool json, std::ostream& out, std::ostream& err) {
  LogReportOptions options;
  std::optional<std::filesystem::path> html;
  std::u16string html_name;
  std::vector<std::filesystem::path> files;
  std::vector<std::u16string> names;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::u16string& word = arguments[i];
    if (!IsOption(word)) {
      files.push_back(ToPath(word));
      names.push_back(word);
      continue;
    }
    const bool takes_value =
        word == u"--html" || word == u"--since" || word == u"--until" || word == u"--by";
    if (!takes_value) WrongOperands(kLogReportUsage);
    if (i + 1 >= arguments.size() || IsOption(arguments[i + 1])) {
      throw ToolError(kExitUsage, Utf8FromUtf16(word) + " needs a value");
    }
    const std::u16string& value = arguments[++i];
    if ((word == u"--html" && html) || (word == u"--since" && options.since_ms) ||
        (word == u"--until" && options.until_ms) || (word == u"--by" && options.by_tag)) {
      throw ToolError(kExitUsage, Utf8FromUtf16(word) + " given twice");
    }
    if (word == u"--html") {
      html = ToPath(value);
      html_name = value;
    } else if (word == u"--by") {
      if (value.empty()) throw ToolError(kExitUsage, "--by needs a tag's key");
      options.by_tag = Utf8FromUtf16(value);
    } else if (word == u"--since") {
      options.since_ms = TimeOption(value, "--since");
    } else {
      options.until_ms = TimeOption(value, "--until");
    }
  }
  if (files.empty()) WrongOperands(kLogReportUsage);
  if (options.since_ms && options.until_ms && *options.since_ms >= *options.until_ms) {
    throw ToolError(kExitUsage, "--since must be before --until");
  }

  // Every file is opened before any is read: a missing one ends the command at once.
  std::vector<std::unique_ptr<InputFile>> inputs;
  std::vector<std::optional<std::string>> identities;
  for (size_t i = 0; i < files.size(); ++i) {
    inputs.push_back(InputFile::Open(files[i]));
    identities.push_back(SystemPlatform().FileIdentity(names[i]));
  }
  std::optional<TargetWriter> html_writer;
  if (html) {
    CheckPageName(*html, html_name, files, identities);
    html_writer.emplace(*html);
  }

  LogReport report(options);
  const std::unique_ptr<LogRecordReader> reader = MakeLogRecordReader();
  for (size_t i = 0; i < files.size(); ++i) {
    // A file named twice (another spelling, a link) is read once, under its first name.
    const auto first = std::find(identities.begin(), identities.begin() + i, identities[i]);
    if (identities[i] && first != identities.begin() + i) {
      err << "fwtool: " << EscapeControls(DisplayPath(files[i])) << " is the same file as "
          << EscapeControls(DisplayPath(files[first - identities.begin()])) << ": read once\n";
      continue;
    }
    const uint32_t index = report.AddFile(DisplayPath(files[i]));
    ReadLog(*inputs[i], index, *reader, report);
  }
  report.Finish();
  if (html_writer) {
    const std::string page = report.Html();
    html_writer->Write(reinterpret_cast<const uint8_t*>(page.data()), page.size());
    html_writer->Install();
  }
  if (json) {
    report.WriteJson(out);
  } else {
    report.WriteText(out);
  }

  const size_t duplicates = report.duplicate_serials();
  const uint64_t bad = report.bad_lines();
  if (duplicates == 0 && bad == 0) return kExitOk;
  std::string problem;
  if (duplicates > 0) {
    problem =
        std::to_string(duplicates) + (duplicates == 1 ? " duplicate serial" : " duplicate serials");
  }
  if (bad > 0) {
    problem +=
        (problem.empty() ? "" : ", ") + (bad == 1 ? std::string("1 line that is not a record")
                                                  : Format("%llu lines that are not records",
                                                           static_cast<unsigned long long>(bad)));
  }
  out.flush();
  err << "fwtool: " << problem << '\n';
  return kExitBadFile;
}

}  // namespace fwu::tool
