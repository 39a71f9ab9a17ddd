#include "run/device_list.h"

#include <memory>
#include <string>
#include <vector>

#include "device/device_access.h"
#include "platform/text.h"
#include "run/console_palette.h"

namespace fwu {

int ListDevices(Platform& system, Console& console, const ComponentFactory& create_component) {
  const DeviceComponent component = create_component(system, console);
  std::vector<uint8_t> list(size_t{kDeviceListLength} * kDeviceRecordSize, 0);
  if (component.access == nullptr || component.access->QueryDevices(list.data()) == 0) {
    console.WriteError("fwupdater: the device list could not be read\n", palette::kSummaryFailure);
    return 1;
  }
  int present = 0;
  for (int i = 0; i < kDeviceListLength; ++i) {
    const uint8_t* record = list.data() + size_t{static_cast<unsigned>(i)} * kDeviceRecordSize;
    if (!RecordPresent(record)) continue;
    ++present;
    const char* path = RecordDevicePath(record);
    const std::string device_path = path != nullptr ? path : "";
    std::string version = "-";
    if (RecordSignatureValid(record)) {
      const uint8_t* v = record + record::kFwVersion;
      version = Format("%x.%x.%x.%x", v[0], v[1], v[2], v[3]);
    }
    // Held: another updater has the device's lock. The lock is taken and given back at
    // once; an updater that tries it in that moment sees the device as busy.
    std::string problem;
    const bool lock_free = system.LockDevice(device_path, &problem) != nullptr;
    const char* lock = lock_free ? "free" : problem.empty() ? "held" : "unknown";
    console.WriteNarrow(Format("%d %s %04X:%04X chip 0x%02X fw %s %s\n", i + 1, device_path.c_str(),
                               static_cast<unsigned>(RecordUsbVid(record)),
                               static_cast<unsigned>(RecordUsbPid(record)), record[record::kChipId],
                               version.c_str(), lock));
  }
  if (present == 0) console.WriteError("fwupdater: no device is attached\n", 0);
  return 0;
}

}  // namespace fwu
