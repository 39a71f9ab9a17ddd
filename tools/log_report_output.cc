// The three forms of `fwtool log report`: `key: value` lines, one JSON object, one HTML
// page with two inline SVG charts.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "log_report.h"
#include "platform/text.h"
#include "report.h"

namespace fwu::tool {
namespace {

using Json = nlohmann::ordered_json;

// Texts of the log are UTF-8 (both readers check); a file name may not be.
std::string JsonText(std::string_view text) {
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string JsonNumber(double value) {
  // The JSON library writes the shortest form that reads back as the same double and keeps a
  // decimal part, so 12 comes out as "12.0". It writes a value that is not finite as null. The
  // text and HTML reports use this too, so all three show the same digits.
  return Json(value).dump();
}

// Zero is a value and prints as "0"; "none" stands only for an absent one.
std::string OrNone(const std::optional<uint64_t>& value) {
  return value ? std::to_string(*value) : "none";
}

// The number goes out without quotes. The overloads for text and double below are chosen by the
// optional's type, so a field that changes type also changes its JSON form.
std::string JsonOrNull(const std::optional<uint64_t>& value) {
  return value ? std::to_string(*value) : "null";
}

std::string JsonOrNull(const std::optional<std::string>& value) {
  return value ? JsonText(*value) : "null";
}

// The counterpart of OrNone for rates, in the number form that the JSON report has.
std::string RateOrNone(const std::optional<double>& value) {
  return value ? JsonNumber(*value) : "none";
}

std::string JsonOrNull(const std::optional<double>& value) {
  return value ? JsonNumber(*value) : "null";
}

// Tags as `key=value` pairs, by key, "-" without.
std::string TagsText(const std::vector<std::pair<std::string, std::string>>& tags) {
  // The result is raw text: keys and values are not escaped here, so callers pass the whole of it
  // through Escaped or Cell.
  std::string text;
  // The "=" makes the text non-empty after the first pair, even for an empty key and value, so the
  // empty() test is enough to place the commas.
  for (const auto& [key, value] : tags) text += (text.empty() ? "" : ",") + key + "=" + value;
  return text.empty() ? "-" : text;
}

std::string TagsJson(const std::vector<std::pair<std::string, std::string>>& tags) {
  // A size of 1 means that only the opening brace is there, so the first pair gets no comma.
  // Without tags the result is "{}", not null.
  std::string text = "{";
  for (const auto& [key, value] : tags) {
    text += (text.size() == 1 ? "" : ", ") + JsonText(key) + ": " + JsonText(value);
  }
  return text + "}";
}

// Civil date of days since 1970-01-01.
void CivilFromDays(int64_t days, int* year, int* month, int* day) {
  // Moves day zero from 1970-01-01 to 0000-03-01. With years that start in March, the leap day is
  // the last day of a year and needs no special case in the month arithmetic.
  days += 719468;
  // An era is 400 years, which is always 146097 days. C++ division rounds toward zero, so negative
  // days are shifted first to round down; this keeps the day within the era in 0..146096.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  // Takes out the leap days before dividing by 365. For 1970-01-01 the day of the era is 135080,
  // which gives (135080 - 92 + 3 - 0) / 365 = 369 as the year of the era.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  // Day of the year counted from 1 March: 135080 - (134685 + 92 - 3) = 306 for 1970-01-01.
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month counted from March as 0; the 153 is the length of five months in a row from March. Day
  // 306 gives month 10, which becomes January, day 1. January and February belong to the next
  // civil year, hence the 1 added to the year below: 369 + 4 * 400 + 1 = 1970.
  const unsigned mp = (5 * doy + 2) / 153;
  *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (*month <= 2));
}

// "2026-12-21 09:00" (UTC) of an hour since 1970.
std::string HourLabel(int64_t hour) {
  // Rounds down for hours before 1970 as well, so that the hour of the day stays in 0..23. Hour -1
  // gives day -1 and -1 + 24 = 23, shown as "1969-12-31 23:00"; plain division would give day 0
  // and hour -1.
  const int64_t days = hour >= 0 ? hour / 24 : (hour - 23) / 24;
  int year, month, day;
  CivilFromDays(days, &year, &month, &day);
  return Format("%04d-%02d-%02d %02d:00", year, month, day, static_cast<int>(hour - days * 24));
}

// WriteText passes texts from the log and file names through this before they reach a line.
std::string Escaped(std::string_view text) {
  return EscapeControls(text);
}

// Escapes for element content and for quoted attribute values alike. Apply it once only: a second
// pass would turn "&lt;" into "&amp;lt;".
std::string HtmlText(std::string_view text) {
  std::string out;
  // Works byte by byte. The bytes of multi-byte UTF-8 characters are 0x80 or above and pass
  // unchanged; the unsigned cast in the control character test matters where char is signed, as
  // those bytes would be negative there and look like controls.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        // Control characters would make the page invalid; they show as their code.
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == '\x7F') {
          // Line breaks are included, so a newline in a value shows as \x0A. Only the tab is kept
          // as it is.
          out += Format("\\x%02X", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  return out;
}

// Rows of columns, each padded to the widest entry of its column with two blanks between,
// the last unpadded; `row(i, columns)` fills the i-th row. Written as they are made, in two
// passes, so that a long list is never held twice.
template <typename RowFn>
void WriteAligned(std::ostream& out, const char* key, size_t count, size_t columns, RowFn row) {
  // The first pass only measures. `row` is called twice for each index and must give the same
  // cells both times: a longer cell in the second pass would make the unsigned subtraction below
  // wrap.
  std::vector<size_t> widths(columns, 0);
  // One vector serves all rows. `row` may assign a whole new list to it, but that list must have
  // at least `columns` entries, since both passes index up to that number.
  std::vector<std::string> cells(columns);
  for (size_t i = 0; i < count; ++i) {
    row(i, cells);
    for (size_t c = 0; c < columns; ++c) widths[c] = std::max(widths[c], cells[c].size());
  }
  for (size_t i = 0; i < count; ++i) {
    row(i, cells);
    out << key << ": ";
    for (size_t c = 0; c < columns; ++c) {
      out << cells[c];
      // With entries "A1" and "B234" the column is 4 wide: the first is followed by 4 - 2 + 2 = 4
      // blanks, the second by 2, so the next column starts at the same place.
      if (c + 1 < columns) out << std::string(widths[c] - cells[c].size() + 2, ' ');
    }
    out << '\n';
  }
}

}  // namespace

// ---- Lines ----

void LogReport::WriteText(std::ostream& out) const {
  // Writes the same keys for the total, a station, a port or a tag value; only the prefix differs,
  // and it must bring its own trailing dot. Attempts are passed plus failed, so unfinished updates
  // are not among them and have their own line.
  const auto figures = [&](const std::string& prefix, const Figures& f) {
    out << prefix << "attempts: " << f.passed + f.failed << '\n';
    out << prefix << "passed: " << f.passed << '\n';
    out << prefix << "failed: " << f.failed << '\n';
    out << prefix << "units_per_hour: " << JsonNumber(f.UnitsPerHour()) << '\n';
    out << prefix << "duration_ms_median: " << OrNone(f.durations.Percentile(50)) << '\n';
    out << prefix << "duration_ms_p95: " << OrNone(f.durations.Percentile(95)) << '\n';
    std::string stages;
    for (const auto& [stage, count] : f.StagesByCount()) {
      stages += (stages.empty() ? "" : ", ") + Escaped(stage) + " " + std::to_string(count);
    }
    out << prefix << "failures_by_stage: " << (stages.empty() ? "none" : stages) << '\n';
    out << prefix << "passed_per_hour: " << RateOrNone(f.PassedPerHourValue()) << '\n';
    // The 100th percentile serves as the maximum, so it is "none" under the same rule as the
    // median.
    out << prefix << "duration_ms_max: " << OrNone(f.durations.Percentile(100)) << '\n';
    out << prefix << "unfinished: " << f.unfinished << '\n';
  };
  figures("total.", total_);
  for (const auto& [name, f] : stations_) figures("station." + Escaped(name) + ".", f);
  for (const auto& [label, f] : ports_) figures("port." + Escaped(label) + ".", f);
  // The tag's name is written even when no group follows, which tells a report by tag with no
  // groups from one made without the option.
  if (options_.by_tag) {
    out << "by_tag: " << Escaped(*options_.by_tag) << '\n';
    for (const auto& [value, f] : tag_groups_) figures("by_tag." + Escaped(value) + ".", f);
  }

  // Each list starts with its size, so an empty list still leaves a line with 0.
  out << "duplicate_serials: " << lists_.duplicates.size() << '\n';
  for (const auto& d : lists_.duplicates) {
    std::string uuids;
    for (const auto& uuid : d.uuids) uuids += (uuids.empty() ? "" : ", ") + Escaped(uuid);
    out << "duplicate_serial: " << Escaped(d.serial) << "  " << uuids << '\n';
  }
  out << "reflashed: " << lists_.reflashed.size() << '\n';
  // The 3 must match the number of cells the lambda assigns; the same holds for the column counts
  // of the calls below.
  WriteAligned(out, "reflashed_device", lists_.reflashed.size(), 3,
               [&](size_t i, std::vector<std::string>& cells) {
                 const auto& r = lists_.reflashed[i];
                 cells = {Escaped(r.serial), Escaped(r.uuid), std::to_string(r.times) + " times"};
               });

  out << "slowest: " << slowest_.size() << '\n';
  WriteAligned(out, "slowest_update", slowest_.size(), 6,
               [&](size_t i, std::vector<std::string>& cells) {
                 const SlowRow& r = slowest_[i];
                 // Missing fields show as "-" to keep the columns in place. A reader of the text
                 // cannot tell this from a value that is "-"; the JSON form can, as it writes
                 // null.
                 cells = {Escaped(r.time),
                          Escaped(r.station),
                          Escaped(r.port.value_or("-")),
                          Escaped(r.device_path.value_or("-")),
                          Escaped(r.serial.value_or("-")),
                          std::to_string(r.duration_ms) + " ms"};
               });

  // Not the same key as the "unfinished" of the figures, which always carries a prefix such as
  // "total.".
  out << "unfinished: " << lists_.unfinished.size() << '\n';
  WriteAligned(out, "unfinished_update", lists_.unfinished.size(), 5,
               [&](size_t i, std::vector<std::string>& cells) {
                 // The list holds pointers to updates kept elsewhere, as the re-work list does to
                 // its rows. They must stay valid until the report has been written.
                 const OpenUpdate& u = *lists_.unfinished[i];
                 cells = {Escaped(u.time), Escaped(u.station), Escaped(u.port.value_or("-")),
                          Escaped(u.device_path.value_or("-")), Escaped(u.attempt.value_or("-"))};
               });

  out << "rework: " << lists_.rework.size() << '\n';
  WriteAligned(out, "rework_record", lists_.rework.size(), 8,
               [&](size_t i, std::vector<std::string>& cells) {
                 const ReworkRow& r = *lists_.rework[i];
                 cells = {Escaped(r.time),
                          Escaped(r.station),
                          Escaped(r.port.value_or("-")),
                          Escaped(r.device_path.value_or("-")),
                          Escaped(r.serial.value_or("-")),
                          Escaped(r.stage),
                          Escaped(TagsText(r.tags)),
                          Escaped(r.failure.value_or("-"))};
               });

  // This counts all bad lines, while the list below may hold fewer.
  out << "bad_lines: " << bad_lines_ << '\n';
  // A cut list says how much of it is shown.
  if (listed_bad_lines_.size() < bad_lines_) {
    out << "bad_lines_listed: " << listed_bad_lines_.size() << '\n';
  }
  for (const BadLine& bad : listed_bad_lines_) {
    // A bad line keeps an index into files_, not the name, so the order of files_ must not change
    // once lines have been recorded.
    out << "bad_line: " << Escaped(files_[bad.file]) << ':' << bad.line << '\n';
  }
}

// ---- JSON ----

void LogReport::WriteJson(std::ostream& out) const {
  const auto figures = [](const Figures& f) {
    // Builds the object on a single line. Values that the text form shows as "none" are null here,
    // and failures_by_stage is an object, empty when nothing failed.
    std::string text = "{\"attempts\": " + std::to_string(f.passed + f.failed) +
                       ", \"passed\": " + std::to_string(f.passed) +
                       ", \"failed\": " + std::to_string(f.failed) +
                       ", \"units_per_hour\": " + JsonNumber(f.UnitsPerHour()) +
                       ", \"duration_ms_median\": " + JsonOrNull(f.durations.Percentile(50)) +
                       ", \"duration_ms_p95\": " + JsonOrNull(f.durations.Percentile(95)) +
                       ", \"failures_by_stage\": {";
    bool first = true;
    for (const auto& [stage, count] : f.StagesByCount()) {
      text += (first ? "" : ", ") + JsonText(stage) + ": " + std::to_string(count);
      first = false;
    }
    return text + "}, \"passed_per_hour\": " + JsonOrNull(f.PassedPerHourValue()) +
           ", \"duration_ms_max\": " + JsonOrNull(f.durations.Percentile(100)) +
           ", \"unfinished\": " + std::to_string(f.unfinished) + "}";
  };
  // Figures by name, one group per line.
  const auto groups = [&](const FiguresMap& map, size_t depth) {
    // `depth` is the indent of the entries; the closing brace goes two blanks to the left of it.
    // It must be at least 2, or the unsigned `depth - 2` would wrap.
    const std::string indent(depth, ' ');
    std::string text = "{";
    bool first_group = true;
    for (const auto& [name, f] : map) {
      text += std::string(first_group ? "\n" : ",\n") + indent + JsonText(name) + ": " + figures(f);
      first_group = false;
    }
    return text + (map.empty() ? "}" : "\n" + std::string(depth - 2, ' ') + "}");
  };
  // One item of a list per line, so that a long list streams out as it is written.
  const auto list = [&out](const char* key, size_t count, const auto& item, bool last) {
    // `item(i)` must return one complete JSON value. An empty list is written as [] on the same
    // line. `last` leaves out the comma after the list; the calls below pass false because
    // bad_lines_total still follows.
    out << "  \"" << key << "\": [";
    for (size_t i = 0; i < count; ++i) out << (i == 0 ? "\n    " : ",\n    ") << item(i);
    out << (count == 0 ? "]" : "\n  ]") << (last ? "\n" : ",\n");
  };

  out << "{\n  \"total\": " << figures(total_) << ",\n  \"stations\": " << groups(stations_, 4)
      << ",\n";
  // The key is left out when there are no ports, while stations is always written, as {} when
  // empty. Readers of the JSON must allow for both.
  if (!ports_.empty()) out << "  \"ports\": " << groups(ports_, 4) << ",\n";
  if (options_.by_tag) {
    // The groups sit one level deeper than stations, so their entries are indented by 6 and the
    // closing brace by 4.
    out << "  \"by_tag\": {\"tag\": " << JsonText(*options_.by_tag)
        << ", \"groups\": " << groups(tag_groups_, 6) << "},\n";
  }
  list(
      "duplicate_serials", lists_.duplicates.size(),
      [&](size_t i) {
        const auto& d = lists_.duplicates[i];
        std::string uuids;
        // Each UUID is quoted on its own before joining, which makes the result the inside of a
        // JSON array.
        for (const auto& uuid : d.uuids) uuids += (uuids.empty() ? "" : ", ") + JsonText(uuid);
        return "{\"serial\": " + JsonText(d.serial) + ", \"uuids\": [" + uuids + "]}";
      },
      false);
  list(
      "reflashed", lists_.reflashed.size(),
      [&](size_t i) {
        const auto& r = lists_.reflashed[i];
        return "{\"serial\": " + JsonText(r.serial) + ", \"uuid\": " + JsonText(r.uuid) +
               ", \"times\": " + std::to_string(r.times) + "}";
      },
      false);
  list(
      "slowest", slowest_.size(),
      [&](size_t i) {
        const SlowRow& r = slowest_[i];
        return "{\"time\": " + JsonText(r.time) + ", \"station\": " + JsonText(r.station) +
               ", \"port\": " + JsonOrNull(r.port) +
               ", \"device_path\": " + JsonOrNull(r.device_path) +
               ", \"serial\": " + JsonOrNull(r.serial) +
               ", \"duration_ms\": " + std::to_string(r.duration_ms) + "}";
      },
      false);
  list(
      "unfinished", lists_.unfinished.size(),
      [&](size_t i) {
        const OpenUpdate& u = *lists_.unfinished[i];
        return "{\"time\": " + JsonText(u.time) + ", \"station\": " + JsonText(u.station) +
               ", \"port\": " + JsonOrNull(u.port) +
               ", \"device_path\": " + JsonOrNull(u.device_path) +
               ", \"attempt\": " + JsonOrNull(u.attempt) + "}";
      },
      false);
  list(
      "rework", lists_.rework.size(),
      [&](size_t i) {
        const ReworkRow& r = *lists_.rework[i];
        return "{\"time\": " + JsonText(r.time) + ", \"station\": " + JsonText(r.station) +
               ", \"device_path\": " + JsonOrNull(r.device_path) +
               ", \"stage\": " + JsonText(r.stage) + ", \"failure\": " + JsonOrNull(r.failure) +
               ", \"port\": " + JsonOrNull(r.port) + ", \"serial\": " + JsonOrNull(r.serial) +
               ", \"tags\": " + TagsJson(r.tags) + "}";
      },
      false);
  list(
      "bad_lines", listed_bad_lines_.size(),
      [&](size_t i) {
        const BadLine& bad = listed_bad_lines_[i];
        return "{\"file\": " + JsonText(files_[bad.file]) +
               ", \"line\": " + std::to_string(bad.line) + "}";
      },
      false);
  // All of them: more than the list holds when it was cut.
  out << "  \"bad_lines_total\": " << bad_lines_ << "\n}\n";
}

// ---- HTML ----

namespace {

constexpr char kPassColour[] = "#2e7d32";
constexpr char kFailColour[] = "#c62828";

// The class "n" is the one that Cell sets for numbers; the two must be changed together.
constexpr char kStyle[] =
    "body{font-family:sans-serif;margin:2em;color:#222}"
    "table{border-collapse:collapse;margin:0.5em 0 1.5em}"
    "th,td{border:1px solid #bbb;padding:0.2em 0.6em;text-align:left}"
    "td.n{text-align:right}th{background:#eee}"
    "svg{display:block;margin:0.5em 0 1.5em}"
    "svg text{font-family:sans-serif;font-size:12px}";

// Escapes the text itself, so callers pass raw values. `number` only aligns the cell to the right.
std::string Cell(std::string_view text, bool number = false) {
  return std::string(number ? "<td class=\"n\">" : "<td>") + HtmlText(text) + "</td>";
}

// Takes finished cells from Cell and adds them unescaped; raw text must not be passed here.
std::string Row(const std::vector<std::string>& cells) {
  std::string row = "<tr>";
  for (const auto& cell : cells) row += cell;
  return row + "</tr>\n";
}

// The names go into the page unescaped, so they must be fixed texts and never come from the log.
std::string Header(const std::vector<const char*>& names) {
  std::string row = "<tr>";
  for (const char* name : names) row += std::string("<th>") + name + "</th>";
  return row + "</tr>\n";
}

}  // namespace

// Unlike the other two forms, the page is built whole in memory and returned.
std::string LogReport::Html() const {
  // The page start has to leave the head element open, since the title and style are added to it
  // and it is closed below.
  std::string page(kHtmlPageStart);
  page += "<title>Production log report</title>\n<style>";
  page += kStyle;
  page += "</style>\n</head>\n<body>\n<h1>Production log report</h1>\n<p>Files:";
  for (size_t i = 0; i < files_.size(); ++i) page += (i == 0 ? " " : ", ") + HtmlText(files_[i]);
  page += ". Times are UTC.</p>\n";

  // Stations and total.
  page += "<h2>Stations</h2>\n<table>\n";
  // The columns here and the cells in figures_row must keep the same number and order, as nothing
  // else ties them together.
  const auto figures_header = [](const char* group) {
    return Header({group, "attempts", "passed", "failed", "units per hour", "passed per hour",
                   "duration median (ms)", "duration 95th percentile (ms)", "duration max (ms)",
                   "unfinished"});
  };
  page += figures_header("station");
  const auto figures_row = [](const std::string& name, const Figures& f) {
    return Row({Cell(name), Cell(std::to_string(f.passed + f.failed), true),
                Cell(std::to_string(f.passed), true), Cell(std::to_string(f.failed), true),
                Cell(JsonNumber(f.UnitsPerHour()), true),
                Cell(RateOrNone(f.PassedPerHourValue()), true),
                Cell(OrNone(f.durations.Percentile(50)), true),
                Cell(OrNone(f.durations.Percentile(95)), true),
                Cell(OrNone(f.durations.Percentile(100)), true),
                Cell(std::to_string(f.unfinished), true)});
  };
  for (const auto& [name, f] : stations_) page += figures_row(name, f);
  page += figures_row("total", total_);
  page += "</table>\n";
  if (!ports_.empty()) {
    page += "<h2>Ports</h2>\n<table>\n" + figures_header("port");
    for (const auto& [label, f] : ports_) page += figures_row(label, f);
    page += "</table>\n";
  }
  if (options_.by_tag) {
    page +=
        "<h2>By tag " + HtmlText(*options_.by_tag) + "</h2>\n<table>\n" + figures_header("value");
    for (const auto& [value, f] : tag_groups_) page += figures_row(value, f);
    page += "</table>\n";
  }

  // Chart 1: one panel per station, a stacked bar per hour that has records.
  std::vector<int64_t> hours;
  // The total's hours are the axis for all panels, so bars of the same hour line up between
  // stations. Hours without records take no room: 09:00 and 14:00 stand side by side if nothing
  // lies between them. A station's hour that the total lacked would not be drawn.
  for (const auto& [hour, count] : total_.hours) hours.push_back(hour);
  // One scale for all stations, so that bar heights can be compared between panels. Starting at 1
  // keeps the divisions by it below from dividing by zero.
  uint64_t highest = 1;
  for (const auto& [name, f] : stations_) {
    for (const auto& [hour, c] : f.hours) highest = std::max(highest, c.passed + c.failed);
  }
  constexpr int kLeft = 150, kPlotWidth = 760, kPanel = 90, kGap = 30, kTop = 24;
  // At least one panel, so the chart keeps a sensible height without stations. Three stations give
  // 24 + 3 * 120 + 20 = 404 pixels.
  const int panels = static_cast<int>(std::max<size_t>(1, stations_.size()));
  const int height = kTop + panels * (kPanel + kGap) + 20;
  // Width of one hour: 40 hours give 19 pixels each. Without hours the whole width is used, which
  // avoids a division by zero.
  const double slot = hours.empty() ? kPlotWidth : double{kPlotWidth} / double(hours.size());
  page += "<h2>Passes and failures per hour and station</h2>\n";
  page += Format(
      "<svg width=\"%d\" height=\"%d\" role=\"img\" "
      "aria-label=\"Passes and failures per hour and station\">\n",
      kLeft + kPlotWidth + 20, height);
  page += Format(
      "<rect x=\"%d\" y=\"4\" width=\"12\" height=\"12\" fill=\"%s\"/><text x=\"%d\" "
      "y=\"15\">passed</text><rect x=\"%d\" y=\"4\" width=\"12\" height=\"12\" fill=\"%s\"/>"
      "<text x=\"%d\" y=\"15\">failed</text>\n",
      kLeft, kPassColour, kLeft + 16, kLeft + 80, kFailColour, kLeft + 96);
  int panel_index = 0;
  for (const auto& [name, f] : stations_) {
    // The y of the panel's zero line. SVG y grows downward, so bars start at base minus their
    // height. The first panel has its base at 114, the second at 234.
    const int base = kTop + panel_index * (kPanel + kGap) + kPanel;
    page += Format("<text x=\"0\" y=\"%d\">", base - kPanel / 2) + HtmlText(name) + "</text>\n";
    page += Format("<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"#888\"/>\n", kLeft, base,
                   kLeft + kPlotWidth, base);
    // The common highest count, at the top of each panel's scale.
    page += Format("<text x=\"%d\" y=\"%d\" text-anchor=\"end\">%llu</text>\n", kLeft - 4,
                   base - kPanel + 10, static_cast<unsigned long long>(highest));
    for (size_t i = 0; i < hours.size(); ++i) {
      const auto it = f.hours.find(hours[i]);
      if (it == f.hours.end()) continue;
      // A tenth of the slot stays free on each side of the bar. The minimum width of 0.5 takes
      // over when a slot is narrower than 0.625 pixels, which is above 1216 hours, and keeps the
      // bars visible.
      const double x = kLeft + slot * double(i) + slot * 0.1;
      const double w = std::max(slot * 0.8, 0.5);
      // With a highest count of 40, an hour of 30 passed and 10 failed gets 67.5 and 22.5 pixels,
      // which together fill the 90 of the panel. As highest covers passed plus failed, the stack
      // cannot leave its panel.
      const double pass_h = double(kPanel) * double(it->second.passed) / double(highest);
      const double fail_h = double(kPanel) * double(it->second.failed) / double(highest);
      const std::string tip = HtmlText(name) + " " + HourLabel(hours[i]) + ": " +
                              std::to_string(it->second.passed) + " passed, " +
                              std::to_string(it->second.failed) + " failed";
      // The failed bar starts at the top of the passed one. The title in the group is what
      // browsers show as a tooltip for both bars. The tip is an argument and not part of the
      // format, so a percent sign in a station name does no harm.
      page += Format(
          "<g><title>%s</title><rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" "
          "fill=\"%s\"/><rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" "
          "fill=\"%s\"/></g>\n",
          tip.c_str(), x, base - pass_h, w, pass_h, kPassColour, x, base - pass_h - fail_h, w,
          fail_h, kFailColour);
    }
    ++panel_index;
  }
  // Hour labels under the last panel, at most eight.
  const int label_y = kTop + panels * (kPanel + kGap) - kGap + 16;
  // Rounds up so that the limit holds: 24 hours give a step of 3 and eight labels, 25 hours a step
  // of 4 and seven labels.
  const size_t step = std::max<size_t>(1, (hours.size() + 7) / 8);
  for (size_t i = 0; i < hours.size(); i += step) {
    page += Format("<text x=\"%.1f\" y=\"%d\">%s</text>\n", kLeft + slot * double(i), label_y,
                   HourLabel(hours[i]).c_str());
  }
  page += "</svg>\n";

  // Chart 2 and its table: failures by stage, most frequent first.
  const auto stages = total_.StagesByCount();
  page += "<h2>Failures by stage</h2>\n";
  if (stages.empty()) {
    page += "<p>No failures.</p>\n";
  } else {
    page += "<table>\n" + Header({"stage", "failures"});
    for (const auto& [stage, count] : stages) {
      page += Row({Cell(stage), Cell(std::to_string(count), true)});
    }
    page += "</table>\n";
  }
  // Relies on the first stage having the highest count; in another order, bars could run past the
  // plot.
  const uint64_t most = stages.empty() ? 1 : stages.front().second;
  constexpr int kBar = 22;
  page += Format(
      "<svg width=\"%d\" height=\"%d\" role=\"img\" "
      "aria-label=\"Failures by stage\">\n",
      kLeft + kPlotWidth + 60, static_cast<int>(std::max<size_t>(1, stages.size())) * kBar + 10);
  // The longest bar takes the full 760 pixels and the others their share: 5 failures against a
  // highest of 20 give 190. The extra 60 in the width of the image leaves room for the count
  // written after the bar.
  for (size_t i = 0; i < stages.size(); ++i) {
    // Bars are 22 pixels apart and 16 high, which leaves a gap of 6.
    const int y = 5 + static_cast<int>(i) * kBar;
    const double w = double(kPlotWidth) * double(stages[i].second) / double(most);
    page += Format("<text x=\"0\" y=\"%d\">", y + 14) + HtmlText(stages[i].first) + "</text>";
    page += Format("<rect x=\"%d\" y=\"%d\" width=\"%.1f\" height=\"%d\" fill=\"%s\"/>", kLeft, y,
                   w, kBar - 6, kFailColour);
    page += Format("<text x=\"%.1f\" y=\"%d\">%llu</text>\n", kLeft + w + 4, y + 14,
                   static_cast<unsigned long long>(stages[i].second));
  }
  page += "</svg>\n";

  page += "<h2>Duplicate serials</h2>\n";
  if (lists_.duplicates.empty()) {
    page += "<p>None.</p>\n";
  } else {
    page += "<table>\n" + Header({"serial", "UUIDs"});
    for (const auto& d : lists_.duplicates) {
      std::string uuids;
      // Joined raw, because Cell escapes the joined text as a whole.
      for (const auto& uuid : d.uuids) uuids += (uuids.empty() ? "" : ", ") + uuid;
      page += Row({Cell(d.serial), Cell(uuids)});
    }
    page += "</table>\n";
  }

  page += "<h2>Re-flashed devices</h2>\n";
  if (lists_.reflashed.empty()) {
    page += "<p>None.</p>\n";
  } else {
    page += "<table>\n" + Header({"serial", "UUID", "updates"});
    for (const auto& r : lists_.reflashed) {
      page += Row({Cell(r.serial), Cell(r.uuid), Cell(std::to_string(r.times), true)});
    }
    page += "</table>\n";
  }

  page += "<h2>Slowest updates</h2>\n";
  if (slowest_.empty()) {
    page += "<p>None.</p>\n";
  } else {
    page +=
        "<table>\n" + Header({"time", "station", "port", "device path", "serial", "duration (ms)"});
    for (const SlowRow& r : slowest_) {
      page += Row({Cell(r.time), Cell(r.station), Cell(r.port.value_or("-")),
                   Cell(r.device_path.value_or("-")), Cell(r.serial.value_or("-")),
                   Cell(std::to_string(r.duration_ms), true)});
    }
    page += "</table>\n";
  }

  page += "<h2>Unfinished updates</h2>\n";
  if (lists_.unfinished.empty()) {
    page += "<p>None.</p>\n";
  } else {
    page += "<table>\n" + Header({"time", "station", "port", "device path", "attempt"});
    for (const OpenUpdate* u : lists_.unfinished) {
      page += Row({Cell(u->time), Cell(u->station), Cell(u->port.value_or("-")),
                   Cell(u->device_path.value_or("-")), Cell(u->attempt.value_or("-"))});
    }
    page += "</table>\n";
  }

  page += "<h2>Re-work list</h2>\n";
  if (lists_.rework.empty()) {
    page += "<p>None.</p>\n";
  } else {
    page += "<table>\n" + Header({"time", "station", "port", "device path", "serial", "stage",
                                  "tags", "failure"});
    for (const ReworkRow* r : lists_.rework) {
      // TagsText is raw here for the same reason; "-" marks fields that are missing, as in the
      // text report.
      page += Row({Cell(r->time), Cell(r->station), Cell(r->port.value_or("-")),
                   Cell(r->device_path.value_or("-")), Cell(r->serial.value_or("-")),
                   Cell(r->stage), Cell(TagsText(r->tags)), Cell(r->failure.value_or("-"))});
    }
    page += "</table>\n";
  }

  page += "<h2>Lines that are not records</h2>\n";
  if (listed_bad_lines_.empty()) {
    page += "<p>None.</p>\n";
  } else {
    // Opens a sentence that the next steps complete, for example "5000 lines; the first 100 are
    // listed." The number is the full count, not the length of the table.
    page += bad_lines_ == 1 ? std::string("<p>1 line")
                            : Format("<p>%llu lines", static_cast<unsigned long long>(bad_lines_));
    if (listed_bad_lines_.size() < bad_lines_) {
      page += Format("; the first %llu are listed",
                     static_cast<unsigned long long>(listed_bad_lines_.size()));
    }
    // Ends the sentence and the paragraph opened above, so it must run whether or not the list was
    // cut.
    page += ".</p>\n<table>\n" + Header({"file", "line"});
    for (const BadLine& bad : listed_bad_lines_) {
      page += Row({Cell(files_[bad.file]), Cell(std::to_string(bad.line), true)});
    }
    page += "</table>\n";
  }
  page += "</body>\n</html>\n";
  return page;
}

}  // namespace fwu::tool
