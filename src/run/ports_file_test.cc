#include "run/ports_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fwu {
namespace {

// Two spellings of one device: "dev/../p1" is "p1".
std::string Key(std::string_view path) {
  return path == "dev/../p1" ? std::string("p1") : std::string(path);
}

std::string Described(const PortsFile& file) {
  if (!file.error.empty()) return "error: " + file.error;
  std::string out;
  for (const Port& port : file.ports) out += port.label + "=" + port.path + ";";
  return out;
}

TEST(PortsFileTest, ReadsLabelsAndPathsInOrderAndRefusesWhatIsAmbiguous) {
  struct Case {
    const char* text;
    std::string expected;
  } cases[] = {
      {"[Ports]\nP01=p1\nP02=p2\n", "P01=p1;P02=p2;"},
      // Blanks, comments, CR LF, a BOM and a section name in any case.
      {"\xEF\xBB\xBF; the fixture\r\n[ports]\r\n\r\n  P-1.a_b = hub/port 1 \r\n; off\r\n",
       "P-1.a_b=hub/port 1;"},
      {"[Ports]\nP01=p1\np01=p2\n",
       "error: ports.ini line 3: the label p01 is given twice (line 2)"},
      {"[Ports]\nA=p1\nB=dev/../p1\n",
       "error: ports.ini line 3: the device path dev/../p1 is given twice (line 2)"},
      {"[Ports]\nP01 p1\n", "error: ports.ini line 2: 'P01 p1' is not LABEL=PATH"},
      {"[Ports]\n=p1\n",
       "error: ports.ini line 2: the label '' must be 1 to 32 letters, digits, '-', '_' or '.'"},
      {"[Ports]\nport 1=p1\n",
       "error: ports.ini line 2: the label 'port 1' must be 1 to 32 letters, digits, '-', '_' or "
       "'.'"},
      {"[Ports]\nP01=\n", "error: ports.ini line 2: the port P01 has no device path"},
      {"P01=p1\n", "error: ports.ini line 1: a port before the [Ports] section"},
      {"[Ports]\nP01=p1\n[Other]\n",
       "error: ports.ini line 3: only a [Ports] section is read, not [Other]"},
      {"[Ports]\nP01=p1\n[Ports]\n", "error: ports.ini line 3: [Ports] is given twice"},
      {"", "error: ports.ini: no port is listed (a [Ports] section of LABEL=PATH lines)"},
      {"[Ports]\n; none yet\n",
       "error: ports.ini: no port is listed (a [Ports] section of LABEL=PATH lines)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Described(ParsePortsFile(c.text, "ports.ini", Key)), c.expected) << c.text;
  }
  const std::string long_label(33, 'a');
  EXPECT_NE(ParsePortsFile("[Ports]\n" + long_label + "=p\n", "ports.ini", Key).error, "");
  EXPECT_EQ(ParsePortsFile("[Ports]\n" + long_label.substr(1) + "=p\n", "ports.ini", Key).error,
            "");
}

}  // namespace
}  // namespace fwu
