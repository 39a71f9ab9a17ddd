// The device watcher: which devices, by their device path, appeared and went away between
// two looks at the component's list.
#include "run/device_watcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/testing/fake_component.h"

namespace fwu {
namespace {

using testing::AttachedAt;
using testing::FakeComponent;
using testing::TestRecord;

// "number:path" for each slot, to compare lists at a glance.
std::vector<std::string> Names(const std::vector<DeviceSlot>& slots) {
  std::vector<std::string> names;
  for (const DeviceSlot& s : slots) names.push_back(std::to_string(s.number) + ":" + s.path);
  return names;
}

using SlotNames = std::vector<std::string>;

TEST(DeviceWatcherTest, TellsAppearedAndRemovedByPath) {
  FakeComponent component;
  DeviceWatcher watcher(component.Get().access);
  struct Step {
    const char* name;
    std::vector<TestRecord> list;  // records 1, 2, ... as the component lists them
    SlotNames appeared;
    SlotNames removed;
    SlotNames present;
  };
  TestRecord gap = AttachedAt("devices/gap");
  gap.presence1 = 0;  // a record the component filled for a device that is not there
  const Step steps[] = {
      {"nothing attached", {}, {}, {}, {}},
      {"two attached",
       {AttachedAt("devices/a"), AttachedAt("devices/b")},
       {"1:devices/a", "2:devices/b"},
       {},
       {"1:devices/a", "2:devices/b"}},
      {"nothing changed",
       {AttachedAt("devices/a"), AttachedAt("devices/b")},
       {},
       {},
       {"1:devices/a", "2:devices/b"}},
      // b moves up to the first record: the same device, so neither appeared nor removed.
      {"a removed", {AttachedAt("devices/b")}, {}, {"1:devices/a"}, {"1:devices/b"}},
      {"a attached again behind b",
       {AttachedAt("devices/b"), AttachedAt("devices/a")},
       {"2:devices/a"},
       {},
       {"1:devices/b", "2:devices/a"}},
      // An absent record between two devices: its path counts for nothing.
      {"a record without presence",
       {AttachedAt("devices/b"), gap, AttachedAt("devices/a")},
       {},
       {},
       {"1:devices/b", "3:devices/a"}},
      {"all removed", {}, {}, {"1:devices/b", "3:devices/a"}, {}},
  };
  int queries = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    component.devices.devices = step.list;
    const DeviceWatcher::Changes changes = watcher.Look();
    EXPECT_EQ(component.devices.query_calls, ++queries) << "each look asks the component";
    EXPECT_EQ(Names(changes.appeared), step.appeared);
    EXPECT_EQ(Names(changes.removed), step.removed);
    EXPECT_EQ(Names(watcher.Present()), step.present);
  }
  EXPECT_EQ(component.devices.other_calls, 0);
}

TEST(DeviceWatcherTest, RecordOfAListPosition) {
  FakeComponent component;
  TestRecord second = AttachedAt("devices/b");
  second.vid = 0x0ABC;
  component.devices.devices = {AttachedAt("devices/a"), second};
  DeviceWatcher watcher(component.Get().access);
  watcher.Look();
  ASSERT_EQ(watcher.Record(2).size(), size_t{kDeviceRecordSize});
  EXPECT_EQ(RecordUsbVid(watcher.Record(2).data()), 0x0ABC);
  EXPECT_EQ(std::string(RecordDevicePath(watcher.Record(2).data())), "devices/b");
  EXPECT_EQ(watcher.list().size(), size_t{kDeviceListLength} * kDeviceRecordSize);
  // Outside the list: a record of zeros, which reads as no device.
  for (int number : {0, -1, kDeviceListLength + 1}) {
    const std::vector<uint8_t> record = watcher.Record(number);
    ASSERT_EQ(record.size(), size_t{kDeviceRecordSize});
    EXPECT_FALSE(RecordPresent(record.data())) << number;
  }
  EXPECT_FALSE(RecordPresent(watcher.Record(3).data()));
}

TEST(DeviceWatcherTest, WithoutAComponentNothingIsEverAttached) {
  DeviceWatcher watcher(nullptr);
  const DeviceWatcher::Changes changes = watcher.Look();
  EXPECT_TRUE(changes.appeared.empty());
  EXPECT_TRUE(changes.removed.empty());
  EXPECT_TRUE(watcher.Present().empty());
  EXPECT_FALSE(RecordPresent(watcher.Record(1).data()));
}

}  // namespace
}  // namespace fwu
