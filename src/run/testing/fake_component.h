// A minimal device access component for the run control's unit tests: QueryDevices copies
// prepared records into the caller's list; every other call fails and is counted. A test
// changes `devices` between queries (from FakePlatform::on_sleep, say) to attach and remove
// devices.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "device/device_access.h"
#include "device/device_binding.h"
#include "device/device_context.h"

namespace fwu::testing {

// One device record with the given fields; present and signed unless told otherwise.
struct TestRecord {
  uint16_t vid = 0x1234;
  uint16_t pid = 0x5678;
  uint8_t presence1 = 1;
  uint8_t presence2 = 1;
  char signature[4] = {'V', 'U', '3', 'A'};
  uint8_t version[4] = {0x01, 0x02, 0x10, 0x05};
  uint8_t chip_id = 0x30;
  const char* path = nullptr;  // the record's device path; a literal, so that it outlives it
};

inline void FillRecord(uint8_t* r, const TestRecord& fields) {
  SetRecordUsbVid(r, fields.vid);
  SetRecordUsbPid(r, fields.pid);
  r[record::kPresenceFlag1] = fields.presence1;
  r[record::kPresenceFlag2] = fields.presence2;
  std::memcpy(r + record::kFwSignature, fields.signature, record::kFwSignatureLength);
  std::memcpy(r + record::kFwVersion, fields.version, record::kFwVersionLength);
  r[record::kChipId] = fields.chip_id;
  SetRecordDevicePath(r, fields.path);
}

// A record that the listed device at `path` would have.
inline TestRecord AttachedAt(const char* path) {
  TestRecord r;
  r.path = path;
  return r;
}

class FakeRegisters : public IRegisterAccess {
 public:
  int32_t FWU_STDCALL QueryInterface(const Guid&, void** object) override {
    *object = nullptr;
    return 1;
  }
  uint32_t FWU_STDCALL AddRef() override { return 1; }
  uint32_t FWU_STDCALL Release() override { return 1; }
  int32_t FWU_STDCALL Unused3() override { return Other(); }
  int32_t FWU_STDCALL Unused4() override { return Other(); }
  int32_t FWU_STDCALL AccessRegister(int32_t*, int32_t, int32_t, int32_t, int32_t,
                                     uint8_t*) override {
    return Other();
  }
  int other_calls = 0;

 private:
  int32_t Other() {
    ++other_calls;
    return 0;
  }
};

class FakeDevices : public IDeviceAccess {
 public:
  int32_t FWU_STDCALL QueryInterface(const Guid&, void** object) override {
    *object = nullptr;
    return 1;
  }
  uint32_t FWU_STDCALL AddRef() override { return 1; }
  uint32_t FWU_STDCALL Release() override { return 1; }
  int32_t FWU_STDCALL Unused3() override { return Other(); }
  int32_t FWU_STDCALL Unused4() override { return Other(); }
  int32_t FWU_STDCALL CloseDevice(int32_t*, int32_t) override { return Other(); }
  int32_t FWU_STDCALL Unused6() override { return Other(); }
  int32_t FWU_STDCALL Unused7() override { return Other(); }
  int32_t FWU_STDCALL Unused8() override { return Other(); }
  int32_t FWU_STDCALL OpenDevice(int32_t*, int32_t, const char*) override { return Other(); }
  int32_t FWU_STDCALL QueryDevices(uint8_t* records) override {
    ++query_calls;
    std::memset(records, 0, size_t{kDeviceListLength} * kDeviceRecordSize);
    for (size_t i = 0; i < devices.size(); ++i) {
      FillRecord(records + i * kDeviceRecordSize, devices[i]);
    }
    return 1;
  }
  int32_t FWU_STDCALL Unused11() override { return Other(); }
  int32_t FWU_STDCALL Unused12() override { return Other(); }
  int32_t FWU_STDCALL Unused13() override { return Other(); }
  int32_t FWU_STDCALL Unused14() override { return Other(); }
  int32_t FWU_STDCALL Unused15() override { return Other(); }
  int32_t FWU_STDCALL Unused16() override { return Other(); }
  int32_t FWU_STDCALL Unused17() override { return Other(); }
  int32_t FWU_STDCALL LockDisk(int32_t*, int32_t, int32_t*) override { return Other(); }
  int32_t FWU_STDCALL UnlockDisk(int32_t*, int32_t, int32_t) override { return Other(); }
  int32_t FWU_STDCALL Unused20() override { return Other(); }
  int32_t FWU_STDCALL TransferCis(int32_t*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                  uint8_t*) override {
    return Other();
  }
  int32_t FWU_STDCALL TransferFlash(int32_t*, int32_t, int32_t, int32_t, int32_t, int32_t,
                                    uint8_t*) override {
    return Other();
  }

  std::vector<TestRecord> devices;  // records 0, 1, ... that QueryDevices fills
  int query_calls = 0;
  int other_calls = 0;  // calls of anything else; the run control makes none

 private:
  int32_t Other() {
    ++other_calls;
    return 0;
  }
};

// Both interfaces together, handed out as the binding would.
struct FakeComponent {
  FakeDevices devices;
  FakeRegisters registers;
  DeviceComponent Get() { return {&devices, &registers}; }
  DeviceContext Context() { return {&devices, &registers, 0}; }
};

}  // namespace fwu::testing
