// The banner and the device discovery report.
#include <cstdint>
#include <string>

#include "platform/text.h"
#include "run/console_palette.h"
#include "run/updater.h"

namespace fwu {
namespace {

// The art reads FIRMWARE over UPDATER; every backslash below is a literal one.
constexpr const char* kBannerLines[] = {
    "  ______ _____ _____  __  ____          __     _____  ______ \n",
    " |  ____|_   _|  __ \\|  \\/  \\ \\        / /\\   |  __ \\|  ____|\n",
    " | |__    | | | |__) | \\  / |\\ \\  /\\  / /  \\  | |__) | |__   \n",
    " |  __|   | | |  _  /| |\\/| | \\ \\/  \\/ / /\\ \\ |  _  /|  __|  \n",
    " | |     _| |_| | \\ \\| |  | |  \\  /\\  / ____ \\| | \\ \\| |____ \n",
    " |_|   _|_____|_|__\\_\\_|  |_|___\\/_ \\/_/__ _\\_\\_|  \\_\\______|\n",
    " | |  | |  __ \\|  __ \\   /\\|__   __|  ____|  __ \\ \n",
    " | |  | | |__) | |  | | /  \\  | |  | |__  | |__) |\n",
    " | |  | |  ___/| |  | |/ /\\ \\ | |  |  __| |  _  / \n",
    " | |__| | |    | |__| / ____ \\| |  | |____| | \\ \\ \n",
    "  \\____/|_|    |_____/_/    \\_\\_|  |______|_|  \\_\\  v5.0.0.0\n",
    "==========================================================================\n",
    // Fixed status texts, printed as they stand whatever happened before.
    "Initializing Information...\n",
    "Initializing Success\n\n",
    "Starting Update...\n",
    "Searching for devices...\n",
};

}  // namespace

void PrintBanner(Platform& platform) {
  for (const char* line : kBannerLines) platform.WriteNarrow(line);
}

bool CUpdater::ReportDevice() {
  PrintBanner(platform);
  return ReportRecord(u"1 device found:\n");
}

bool CUpdater::ReportRecord(std::u16string_view count_line) {
  const uint8_t* record = SelectedRecord();
  if (!RecordPresent(record)) {
    platform.SetConsoleColor(palette::kDarkRed);
    platform.WriteNarrow("!!! No device found!\n");
    platform.SetConsoleColor(palette::kNormal);
    platform.SleepMs(1000);  // so that the operator can read it
    return false;
  }

  // Without the signature the version text stays empty and the chip ID 0, which the chip
  // check later rejects.
  ProductionRecord& production = outcome.record;
  production.device = selected_device_index + 1;
  production.usb_vid = RecordUsbVid(record);
  production.usb_pid = RecordUsbPid(record);
  if (RecordSignatureValid(record)) {
    const uint8_t* version = record + record::kFwVersion;
    fw_version_text =
        Widen(Format(" %x.%x.%x.%x\n", version[0], version[1], version[2], version[3]));
    production.fw_version_before =
        Format("%x.%x.%x.%x", version[0], version[1], version[2], version[3]);
    chip_id = record[record::kChipId];
  }
  production.chip_id = chip_id;

  // With an empty version text the line has no newline, so "DoUpdateFW()" follows on it.
  std::u16string line(count_line);
  line += Widen(Format("(%d)Depth = 0, V/PID= %04X/", selected_device_index + 1,
                       static_cast<unsigned>(RecordUsbVid(record))));
  line += Widen(Format("%04X", static_cast<unsigned>(RecordUsbPid(record))));
  line += u" FW Version = ";
  line += fw_version_text;
  platform.WriteWide(line);

  platform.WriteNarrow("DoUpdateFW()\n");
  platform.WriteNarrow("Please wait while FW is update...\n");

  platform.SetConsoleColor(palette::kWarningBox);
  platform.WriteNarrow("--------------------------------\n");
  platform.WriteNarrow("| DO NOT DISCONNECT THE DEVICE |\n");
  platform.WriteNarrow("--------------------------------\n");
  platform.SetConsoleColor(palette::kBrightWhite);
  return true;
}

}  // namespace fwu
