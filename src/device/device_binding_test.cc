// The binding against the recording component module (device/testing), natively and under
// Wine: both interfaces are created, IDeviceAccess first, every call reaches the method at
// its table position with its arguments, and a module that is missing or no component
// gives one clear console line instead of a crash.
#include "device/device_binding.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "device/testing/recording_component.h"
#include "platform/fake_platform.h"
#include "platform/text.h"

namespace fwu {
namespace {

using testing::IRecordingLog;

// Both platform bindings start every failure line with this text and differ in the reason after
// it, so the tests below compare the start of the line and not the whole.
constexpr char kUnavailable[] = "Device access component not available: ";

// A module built beside this test executable.
std::u16string BuiltModule(const char* file_name) {
  // The real platform is asked, not the fake one, because the modules lie beside the running test
  // executable.
  ExecutableLocation folder = SystemPlatform().ExecutableFolder();
  return folder.drive + folder.directory + Widen(file_name);
}

// Reaches the recorder's log through QueryInterface, so the module needs no further export. The
// pointer starts null to give a defined result if nothing is stored.
IRecordingLog* LogOf(IDeviceAccess* device) {
  void* log = nullptr;
  device->QueryInterface(testing::kRecordingLogId, &log);
  return static_cast<IRecordingLog*>(log);
}

// `platform_` serves as both platform and console, so whatever the binding prints ends up in
// `platform_.console`.
class DeviceBindingTest : public ::testing::Test {
 protected:
  DeviceComponent Bind(const std::u16string& module) {
    // A named module also keeps the Windows binding on its DLL route, so these tests need no
    // registered component.
    platform_.environment[u"FWUPDATER_COMPONENT"] = module;
    return CreateDeviceComponent(platform_, platform_);
  }

  // The recording module, bound with its log cleared; the log of the binding itself is
  // left in `creation_log_`.
  DeviceComponent BindRecorder() {
    // Binds twice: the log can only be reached through a bound object, by which time it already
    // holds that binding's lines and perhaps those of earlier tests. After the clear, the second
    // binding writes to the same log, which then holds its creation lines alone.
    DeviceComponent first = Bind(recorder_);
    if (first.access == nullptr) return first;
    log_ = LogOf(first.access);
    log_->Clear();
    DeviceComponent component = Bind(recorder_);
    // Copied into a string of its own before the log is cleared for the test's calls.
    creation_log_ = log_->Text();
    log_->Clear();
    return component;
  }

  void TearDown() override {
    // The refusal acts on later bindings and the module stays loaded after a test, so a refusal
    // left behind would reach the next one. `log_` is null when the test never bound the recorder.
    if (log_ != nullptr) log_->Refuse("");
  }

  FakePlatform platform_;
  std::u16string recorder_ = BuiltModule(RECORDING_COMPONENT_FILE);
  IRecordingLog* log_ = nullptr;
  std::string creation_log_;
};

TEST_F(DeviceBindingTest, CreatesBothInterfacesDeviceAccessFirst) {
  DeviceComponent component = BindRecorder();
  ASSERT_NE(component.access, nullptr) << platform_.console;
  ASSERT_NE(component.registers, nullptr);
  EXPECT_EQ(creation_log_, "create IDeviceAccess\ncreate IRegisterAccess\n");
  EXPECT_EQ(platform_.console, "");
}

TEST_F(DeviceBindingTest, EveryCallLandsAtItsTablePositionWithItsArguments) {
  DeviceComponent component = BindRecorder();
  ASSERT_NE(component.access, nullptr) << platform_.console;
  IDeviceAccess& device = *component.access;
  IRegisterAccess& registers = *component.registers;

  // 32 records of 2528 bytes, 80896 in all. They start zeroed because QueryDevices leaves the
  // records of absent devices untouched, and the second record must read as not present below.
  std::vector<uint8_t> records(kDeviceListLength * kDeviceRecordSize, 0);
  int32_t handle = 0;
  int32_t token = 0;
  uint8_t cis[512] = {0xC1, 0xC2, 0xC3, 0xC4};
  uint8_t flash[4] = {0x01, 0x02, 0x03, 0x04};
  uint8_t value = 0x02;

  struct Call {
    std::function<int32_t()> call;
    std::string line;  // the log line, without its newline
    // 100 plus the table place for IDeviceAccess, 200 plus the place for IRegisterAccess. Place 5
    // thus gives 105 for CloseDevice but 205 for AccessRegister, which tells the two tables apart.
    int32_t result;
  };
  // The order matters: QueryDevices supplies the path OpenDevice reads, OpenDevice turns the
  // handle from 0 into 11 for the calls after it, and LockDisk supplies UnlockDisk's token. The
  // lambdas capture by reference, so each sees the values left by the calls before it. The log is
  // decimal, so register 0x3CF appears as 975, and only writes show data, here at most four bytes.
  const Call calls[] = {
      {[&] { return device.QueryDevices(records.data()); }, "10 QueryDevices", 110},
      {[&] { return device.OpenDevice(&handle, 0, RecordDevicePath(records.data())); },
       "9 OpenDevice handle=0 reserved=0 path=recorded-device-0", 109},
      {[&] { return device.LockDisk(&handle, 0, &token); }, "18 LockDisk handle=11 reserved=0",
       118},
      {[&] { return registers.AccessRegister(&handle, 0, kDirectionWrite, 0x3CF, 1, &value); },
       "5 AccessRegister handle=11 reserved=0 dir=0 reg=975 count=1 data=02", 205},
      {[&] { return registers.AccessRegister(&handle, 0, kDirectionRead, 0xF7, 1, &value); },
       "5 AccessRegister handle=11 reserved=0 dir=1 reg=247 count=1", 205},
      {[&] { return device.TransferCis(&handle, 30, kDirectionWrite, 2, 0x33, 0, 512, cis); },
       "21 TransferCis handle=11 mode=30 dir=0 sub=2 type=51 off=0 len=512 data=C1C2C3C4", 121},
      {[&] { return device.TransferCis(&handle, 30, kDirectionRead, 2, 0x34, 0, 512, cis); },
       "21 TransferCis handle=11 mode=30 dir=1 sub=2 type=52 off=0 len=512", 121},
      {[&] { return device.TransferFlash(&handle, 30, kDirectionWrite, 0x35, 1024, 4, flash); },
       "22 TransferFlash handle=11 mode=30 dir=0 type=53 off=1024 len=4 data=01020304", 122},
      {[&] { return device.TransferFlash(&handle, 0, kDirectionRead, 0x33, 0x1003, 4, flash); },
       "22 TransferFlash handle=11 mode=0 dir=1 type=51 off=4099 len=4", 122},
      {[&] { return device.UnlockDisk(&handle, 0, token); },
       "19 UnlockDisk handle=11 reserved=0 token=4660", 119},
      {[&] { return device.CloseDevice(&handle, 0); }, "5 CloseDevice handle=11 reserved=0", 105},
      // The placeholders keep their places too.
      {[&] { return device.Unused3(); }, "3 Unused", 103},
      {[&] { return device.Unused4(); }, "4 Unused", 104},
      {[&] { return device.Unused6(); }, "6 Unused", 106},
      {[&] { return device.Unused8(); }, "8 Unused", 108},
      {[&] { return device.Unused11(); }, "11 Unused", 111},
      {[&] { return device.Unused17(); }, "17 Unused", 117},
      {[&] { return device.Unused20(); }, "20 Unused", 120},
      {[&] { return registers.Unused3(); }, "3 Unused", 203},
      {[&] { return registers.Unused4(); }, "4 Unused", 204},
  };
  for (const Call& c : calls) {
    // Cleared before each call so that the exact comparison also catches a call that reaches a
    // second method.
    log_->Clear();
    EXPECT_EQ(c.call(), c.result) << c.line;
    EXPECT_EQ(log_->Text(), c.line + "\n");
  }

  // What the component filled came back to the caller.
  const uint8_t* first = records.data();
  EXPECT_TRUE(RecordPresent(first));
  EXPECT_EQ(RecordUsbVid(first), testing::kRecordedVid);
  EXPECT_EQ(RecordUsbPid(first), testing::kRecordedPid);
  EXPECT_FALSE(RecordPresent(first + kDeviceRecordSize));
  EXPECT_EQ(handle, testing::kRecordedHandle);
  EXPECT_EQ(token, testing::kRecordedToken);
  EXPECT_EQ(value, testing::kRecordedRegisterValue);
  // The first and last bytes show that the read filled the whole 512-byte block, replacing the C1
  // C2 C3 C4 written from the same buffer.
  EXPECT_EQ(cis[0], 0x00);
  EXPECT_EQ(cis[511], 0xFF);
  EXPECT_EQ(flash[0], 0x03);  // flash byte 0x1003
  // Three bytes further on, at 0x1006.
  EXPECT_EQ(flash[3], 0x06);
}

TEST_F(DeviceBindingTest, MissingModuleGivesOneClearLine) {
  std::u16string missing = BuiltModule("no_such_component_module");
  DeviceComponent component = Bind(missing);
  EXPECT_EQ(component.access, nullptr);
  EXPECT_EQ(component.registers, nullptr);
  std::string expected_start = kUnavailable + Utf8FromUtf16(u"cannot load " + missing);
  // Searching backwards from position 0 can match only there, so this is a "starts with" test. The
  // rest of the line is the system's own wording and is not compared.
  EXPECT_EQ(platform_.console.rfind(expected_start, 0), 0u) << platform_.console;
  // The first newline must be the last character, which means exactly one line. An empty console
  // would pass too, since both sides become npos, so the check above is needed with it.
  EXPECT_EQ(platform_.console.find('\n'), platform_.console.size() - 1) << platform_.console;
}

TEST_F(DeviceBindingTest, ModuleWithoutTheEntryPointGivesOneClearLine) {
  // This module loads, so the failure comes from the symbol lookup, after which the binding
  // unloads it again.
  std::u16string module = BuiltModule(NO_ENTRY_MODULE_FILE);
  DeviceComponent component = Bind(module);
  EXPECT_EQ(component.access, nullptr);
  EXPECT_EQ(component.registers, nullptr);
  // The entry point's name depends on the platform: FwuCreateDeviceAccess or
  // DllGetClassObject.
  std::string expected_start = kUnavailable + Utf8FromUtf16(module) + " has no ";
  EXPECT_EQ(platform_.console.rfind(expected_start, 0), 0u) << platform_.console;
  EXPECT_EQ(platform_.console.find('\n'), platform_.console.size() - 1) << platform_.console;
}

TEST_F(DeviceBindingTest, ModuleRefusingAnInterfaceGivesOneClearLineAndNoInterface) {
  // Refusing IRegisterAccess is the harder case: IDeviceAccess has already been created, yet the
  // caller must get neither.
  for (const char* refused : {"IDeviceAccess", "IRegisterAccess"}) {
    ASSERT_NE(BindRecorder().access, nullptr);
    log_->Refuse(refused);
    // The console is kept across rounds, and the first round's line would break the one-line check
    // in the second.
    platform_.console.clear();
    DeviceComponent component = Bind(recorder_);
    // Lifted at once, since the next round's BindRecorder needs both interfaces.
    log_->Refuse("");
    EXPECT_EQ(component.access, nullptr);
    EXPECT_EQ(component.registers, nullptr);
    // Windows adds the HRESULT in parentheses after the name, while POSIX ends the line there.
    std::string expected_start = kUnavailable + Utf8FromUtf16(recorder_) + " gives no " + refused;
    EXPECT_EQ(platform_.console.rfind(expected_start, 0), 0u) << platform_.console;
    EXPECT_EQ(platform_.console.find('\n'), platform_.console.size() - 1) << platform_.console;
  }
}

}  // namespace
}  // namespace fwu
