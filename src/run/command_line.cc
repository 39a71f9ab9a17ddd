#include "run/command_line.h"

namespace fwu {

ProgramFlag ParseProgramFlag(const std::vector<std::u16string>& args) {
  if (args.size() != 2) return ProgramFlag::kNone;
  const std::u16string& arg = args[1];
  if (arg == u"--help" || arg == u"-h" || arg == u"/?") return ProgramFlag::kHelp;
  if (arg == u"--version") return ProgramFlag::kVersion;
  return ProgramFlag::kNone;
}

const char* UsageText() {
  return "Usage: fwupdater ARGUMENTS...\n"
         "       fwupdater --help | -h | /?\n"
         "       fwupdater --version\n"
         "\n"
         "Updates the firmware and the CIS block of the attached USB mass-storage controller.\n"
         "The arguments depend on the run mode, the setting ReadINIFile of DefaultCIS.ini:\n"
         "  ReadINIFile=0x3 (or no setting)  SETTINGS FIRMWARE\n"
         "  ReadINIFile=0x2                  SETTINGS FIRMWARE SERIAL\n"
         "  ReadINIFile=0x1                  none; any arguments are ignored\n"
         "  any other value, e.g. 0x0        VID PID SERIAL PRODUCT MANUFACTURER\n"
         "SETTINGS and FIRMWARE name files inside the executable's folder.\n"
         "\n"
         "Files read beside the executable:\n"
         "  DefaultCIS.ini  the default CIS settings and the run settings ReadINIFile and\n"
         "                  FlashTypeIndex (required)\n"
         "  KALMORECIS.ini  the device identity in run mode 1\n"
         "  SETTINGS        the device identity in run modes 2 and 3\n"
         "  QB342.bin       the firmware image in run modes 0 and 1; FIRMWARE in modes 2 and 3\n"
         "\n"
         "Environment variables:\n"
         "  FWUPDATER_TRACE      a file that receives every trace line\n"
         "  FWUPDATER_COMPONENT  the module to take the device access component from\n"
         "  FWSIM_DEVICES        the virtual device folders, record 0 first, separated by\n"
         "                       ':' (POSIX) or ';' (Windows)\n"
         "  FWSIM_LOG            a file that receives one line per call of the virtual device\n"
         "  NO_COLOR             set to anything: no colour\n"
         "\n"
         "Exit status: 0 after an update whose firmware and CIS block were both written and\n"
         "verified, 1 otherwise.\n";
}

}  // namespace fwu
