/*
 * Look refills one list buffer, turns its present records into slots and compares them by path
 * with the slots of the look before; Present and Record answer from that stored state.
 */
#include "run/device_watcher.h"

#include <algorithm>

namespace fwu {

DeviceWatcher::DeviceWatcher(IDeviceAccess* access)
    : access_(access), list_(kDeviceListLength * kDeviceRecordSize, 0) {}

DeviceWatcher::Changes DeviceWatcher::Look() {
  // Otherwise a detached device's old record could survive the query and still read as present.
  std::fill(list_.begin(), list_.end(), 0);
  // Records the component leaves untouched read as absent, so its result is not needed.
  if (access_ != nullptr) access_->QueryDevices(list_.data());
  std::vector<DeviceSlot> now;
  for (int i = 0; i < kDeviceListLength; ++i) {
    const uint8_t* record = list_.data() + i * kDeviceRecordSize;
    if (!RecordPresent(record)) continue;
    const char* path = RecordDevicePath(record);
    // Absent records still count: with records 1 and 3 present, the numbers are 1 and 3.
    now.push_back({i + 1, path != nullptr ? path : ""});
  }
  // Slots without a path all compare equal, whatever their number.
  const auto same_path = [](const std::vector<DeviceSlot>& slots, const DeviceSlot& slot) {
    return std::any_of(slots.begin(), slots.end(),
                       [&](const DeviceSlot& s) { return s.path == slot.path; });
  };
  Changes changes;
  for (const DeviceSlot& slot : now) {
    if (!same_path(present_, slot)) changes.appeared.push_back(slot);
  }
  for (const DeviceSlot& slot : present_) {
    if (!same_path(now, slot)) changes.removed.push_back(slot);
  }
  // Replaced only after both comparisons, which need the old slots.
  present_ = std::move(now);
  return changes;
}

std::vector<DeviceSlot> DeviceWatcher::Present() const {
  return present_;
}

std::vector<uint8_t> DeviceWatcher::Record(int number) const {
  if (number < 1 || number > kDeviceListLength) return std::vector<uint8_t>(kDeviceRecordSize, 0);
  const auto begin = list_.begin() + (number - 1) * kDeviceRecordSize;
  return std::vector<uint8_t>(begin, begin + kDeviceRecordSize);
}

}  // namespace fwu
