// The attached devices as the component lists them: each look asks for the list
// (QueryDevices) and tells which devices, by their device path, appeared and which went
// away since the look before.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/device_access.h"
#include "run/device_events.h"

namespace fwu {

class DeviceWatcher {
 public:
  // `access` may be null (no component): the list is then always empty.
  explicit DeviceWatcher(IDeviceAccess* access);

  struct Changes {
    std::vector<DeviceSlot> appeared;  // in list order
    std::vector<DeviceSlot> removed;
  };
  // Asks the component for the list again.
  Changes Look();

  // The present devices of the last look, in list order.
  std::vector<DeviceSlot> Present() const;
  // The record of list position `number` (1 is the first) of the last look.
  std::vector<uint8_t> Record(int number) const;
  // The last look's whole list (kDeviceListLength records).
  const std::vector<uint8_t>& list() const { return list_; }

 private:
  IDeviceAccess* access_;
  std::vector<uint8_t> list_;
  std::vector<DeviceSlot> present_;
};

}  // namespace fwu
