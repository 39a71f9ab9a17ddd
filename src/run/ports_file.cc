#include "run/ports_file.h"

#include <cctype>
#include <map>

#include "platform/text.h"

namespace fwu {
namespace {

std::string_view Trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool LabelChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' || c == '.';
}

std::string Folded(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return folded;
}

}  // namespace

PortsFile ParsePortsFile(std::string_view text, std::string_view name,
                         const std::function<std::string(std::string_view)>& device_key) {
  PortsFile file;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  bool in_ports = false;
  std::map<std::string, int> label_lines;  // folded label -> line
  std::map<std::string, int> path_lines;   // device key -> line
  int number = 0;
  const auto fail = [&](const std::string& why) {
    file.ports.clear();
    file.error = Format("%.*s line %d: ", static_cast<int>(name.size()), name.data(), number) + why;
    return file;
  };
  for (size_t start = 0; start < text.size();) {
    ++number;
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = Trimmed(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      if (Folded(line) != "[ports]") {
        return fail(Format("only a [Ports] section is read, not %s", std::string(line).c_str()));
      }
      if (in_ports) return fail("[Ports] is given twice");
      in_ports = true;
      continue;
    }
    if (!in_ports) return fail("a port before the [Ports] section");
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      return fail(Format("'%s' is not LABEL=PATH", std::string(line).c_str()));
    }
    const std::string_view label = Trimmed(line.substr(0, equals));
    const std::string_view path = Trimmed(line.substr(equals + 1));
    bool label_ok = !label.empty() && label.size() <= 32;
    for (char c : label) label_ok = label_ok && LabelChar(c);
    if (!label_ok) {
      return fail(Format("the label '%s' must be 1 to 32 letters, digits, '-', '_' or '.'",
                         std::string(label).c_str()));
    }
    if (path.empty()) {
      return fail(Format("the port %s has no device path", std::string(label).c_str()));
    }
    if (const auto [at, fresh] = label_lines.emplace(Folded(label), number); !fresh) {
      return fail(
          Format("the label %s is given twice (line %d)", std::string(label).c_str(), at->second));
    }
    if (const auto [at, fresh] = path_lines.emplace(device_key(path), number); !fresh) {
      return fail(Format("the device path %s is given twice (line %d)", std::string(path).c_str(),
                         at->second));
    }
    file.ports.push_back({std::string(label), std::string(path)});
  }
  if (file.ports.empty()) {
    file.error = std::string(name) + ": no port is listed (a [Ports] section of LABEL=PATH lines)";
  }
  return file;
}

}  // namespace fwu
