// The recording component: a device access component module for the binding tests. Every
// method of both interfaces appends one line to a log naming its table position and its
// arguments, fills what a read would fill, and returns a value of its own (100 + position
// for IDeviceAccess, 200 + position for IRegisterAccess). The module builds its method
// tables by hand, position by position, so a method declared at the wrong place in
// device_access.h shows up as the wrong line in the log.
//
// The tests reach the log through QueryInterface(kRecordingLogId) on either interface.
#pragma once

#include "device/device_access.h"

namespace fwu::testing {

// {9D3C5B8E-2F41-4C6A-9E07-51B2D8A4C3F0}
inline constexpr Guid kRecordingLogId = {
    0x9D3C5B8E, 0x2F41, 0x4C6A, {0x9E, 0x07, 0x51, 0xB2, 0xD8, 0xA4, 0xC3, 0xF0}};

// What QueryDevices reports in record 0.
inline constexpr uint16_t kRecordedVid = 0xABCD;
inline constexpr uint16_t kRecordedPid = 0x1234;
inline constexpr char kRecordedDevicePath[] = "recorded-device-0";
// What OpenDevice stores in the handle, and LockDisk in the token.
inline constexpr int32_t kRecordedHandle = 11;
inline constexpr int32_t kRecordedToken = 4660;
// What reads fill: flash and CIS byte i is (offset + i) & 0xFF; registers read 0x5A.
inline constexpr uint8_t kRecordedRegisterValue = 0x5A;

class IRecordingLog : public ComUnknown {
 public:
  // The log so far, one line per call, each ending in '\n'. Valid until the next call.
  virtual const char* FWU_STDCALL Text() = 0;  // 3
  virtual void FWU_STDCALL Clear() = 0;        // 4
  // Makes the module refuse to create the interface named "IDeviceAccess" or
  // "IRegisterAccess" from now on; "" accepts both again.
  virtual void FWU_STDCALL Refuse(const char* interface_name) = 0;  // 5
};

}  // namespace fwu::testing
