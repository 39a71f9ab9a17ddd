// A station's ports file (--ports FILE): which ports of the fixture the station serves and
// what each is called on the board and in the records.
//
//   [Ports]
//   ; label = device path, as --list shows it
//   P01=devices/p1
//   P02=devices/p2
//
// One section [Ports], one line per port, LABEL=DEVICE_PATH: LABEL 1 to 32 letters, digits,
// '-', '_' or '.'; blanks around either side are dropped; lines starting ';' and blank lines
// are skipped. A label given twice (in any case) or a device path given twice (two spellings
// of one device count as one), a line that is not LABEL=PATH, or a file with no port is
// refused as a whole.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fwu {

struct Port {
  std::string label;
  std::string path;  // the device path, UTF-8, as the file gives it
};

struct PortsFile {
  std::vector<Port> ports;  // in the file's order
  // Empty when the file is sound; otherwise why not, naming the line, e.g.
  // "ports.ini line 4: the label P01 is given twice (line 2)".
  std::string error;
};

// Parses the text of the file called `name`; `device_key` tells two spellings of one device
// apart (Platform::DeviceKey).
PortsFile ParsePortsFile(std::string_view text, std::string_view name,
                         const std::function<std::string(std::string_view)>& device_key);

}  // namespace fwu
