// The device access component: the interfaces through which every device operation goes,
// the device record it fills, and how a component is found.
//
// This header is all that a component needs: the virtual device in sim/ is built from it
// alone (with platform/byte_order.h and platform/abi.h), and a module for real hardware can
// be written from it the same way.
//
// Two interfaces, both derived straight from IUnknown, with their methods at fixed places in
// the method table (IUnknown's three methods are places 0 to 2). Places the program never
// calls are kept as placeholders so that the called ones keep their positions. Every
// argument is 32 bits wide in the 32-bit Windows build, and methods are __stdcall there.
// Every result is tested only for zero: nonzero is success. Direction 1 reads from the
// device into the buffer, 0 writes the buffer to the device; a read fills exactly the bytes
// asked for.
//
// How the program obtains a component:
//   Windows  CoCreateInstance(kDeviceAccessClassId, CLSCTX_INPROC_SERVER) for each interface,
//            or, with FWUPDATER_COMPONENT naming a DLL, that DLL's DllGetClassObject.
//   POSIX    dlopen() of the module FWUPDATER_COMPONENT names, or of libfwsim.so beside the
//            executable, then the C entry point below, once per interface.
//
// The POSIX module entry point (exported with C linkage, name kModuleEntryPointName):
//
//   extern "C" int32_t FwuCreateDeviceAccess(const fwu::Guid* interface_id, void** object);
//
//   Stores in *object a pointer to an object implementing the interface `interface_id`
//   names (kDeviceAccessInterfaceId or kRegisterAccessInterfaceId) and returns 0. For any
//   other identifier it stores null and returns nonzero. Both objects must stay valid until
//   the process ends; the program never releases them, and it may ask more than once. The
//   program asks for IDeviceAccess, then on the same thread for IRegisterAccess; the two
//   objects it gets share one device model, so a handle opened through IDeviceAccess is
//   valid for IRegisterAccess. A module may give a new instance for each IDeviceAccess
//   asked for, as long as the IRegisterAccess asked for next on that thread belongs to it.
//
// Several devices at once (--all --parallel): one worker thread per device, each asking
// for its own component (Windows: each worker initialises COM for its thread and creates
// its own instance of the class; POSIX: the entry point is called once per worker), then
// QueryDevices, and the update of its one device. What a component must allow for that:
//   - being created again, from another thread, while earlier instances are in use;
//   - calls from several threads at once, each thread through its own instance and for a
//     device no other thread touches (a worker never passes its handles to another);
//   - a device path from one instance's list being opened by another instance of the same
//     process.
// Work for different devices should not wait for each other; what is shared (a log, a
// counter) must be guarded.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/abi.h"
#include "platform/byte_order.h"

namespace fwu {

// Layout-compatible with the Windows GUID structure.
struct Guid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};

inline bool operator==(const Guid& a, const Guid& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// {7FFBC274-038A-4072-BDF2-0A132B40CE13}
inline constexpr Guid kDeviceAccessClassId = {
    0x7FFBC274, 0x038A, 0x4072, {0xBD, 0xF2, 0x0A, 0x13, 0x2B, 0x40, 0xCE, 0x13}};
// {17530BE1-F797-4A5F-8F13-D5D8FB65793B}
inline constexpr Guid kDeviceAccessInterfaceId = {
    0x17530BE1, 0xF797, 0x4A5F, {0x8F, 0x13, 0xD5, 0xD8, 0xFB, 0x65, 0x79, 0x3B}};
// {5E1A3A22-16A5-4233-B0C1-789F4E0F7F5B}
inline constexpr Guid kRegisterAccessInterfaceId = {
    0x5E1A3A22, 0x16A5, 0x4233, {0xB0, 0xC1, 0x78, 0x9F, 0x4E, 0x0F, 0x7F, 0x5B}};
// {00000000-0000-0000-C000-000000000046}
inline constexpr Guid kUnknownInterfaceId = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

inline constexpr char kModuleEntryPointName[] = "FwuCreateDeviceAccess";
using ModuleEntryPoint = int32_t (*)(const Guid* interface_id, void** object);

// IUnknown's three methods, places 0 to 2. No virtual destructor: it would add places.
class ComUnknown {
 public:
  virtual int32_t FWU_STDCALL QueryInterface(const Guid& interface_id, void** object) = 0;  // 0
  virtual uint32_t FWU_STDCALL AddRef() = 0;                                                // 1
  virtual uint32_t FWU_STDCALL Release() = 0;                                               // 2
};

class IDeviceAccess : public ComUnknown {
 public:
  virtual int32_t FWU_STDCALL Unused3() = 0;  // 3
  virtual int32_t FWU_STDCALL Unused4() = 0;  // 4
  // Closes the device `*handle` names.
  virtual int32_t FWU_STDCALL CloseDevice(int32_t* handle, int32_t reserved) = 0;  // 5
  virtual int32_t FWU_STDCALL Unused6() = 0;                                       // 6
  virtual int32_t FWU_STDCALL Unused7() = 0;                                       // 7
  virtual int32_t FWU_STDCALL Unused8() = 0;                                       // 8
  // Opens the device whose record carries `path` and stores its handle (nonzero) in
  // *handle; leaves *handle as it was when nothing was opened.
  virtual int32_t FWU_STDCALL OpenDevice(int32_t* handle, int32_t reserved,
                                         const char* path) = 0;  // 9
  // Fills `records`, an array of kDeviceListLength records of kDeviceRecordSize bytes. The
  // records of attached devices get both presence bytes nonzero; the others are untouched.
  virtual int32_t FWU_STDCALL QueryDevices(uint8_t* records) = 0;  // 10
  virtual int32_t FWU_STDCALL Unused11() = 0;                      // 11
  virtual int32_t FWU_STDCALL Unused12() = 0;                      // 12
  virtual int32_t FWU_STDCALL Unused13() = 0;                      // 13
  virtual int32_t FWU_STDCALL Unused14() = 0;                      // 14
  virtual int32_t FWU_STDCALL Unused15() = 0;                      // 15
  virtual int32_t FWU_STDCALL Unused16() = 0;                      // 16
  virtual int32_t FWU_STDCALL Unused17() = 0;                      // 17
  // Takes the device for this process and stores a token for UnlockDisk in *token.
  virtual int32_t FWU_STDCALL LockDisk(int32_t* handle, int32_t reserved,
                                       int32_t* token) = 0;  // 18
  virtual int32_t FWU_STDCALL UnlockDisk(int32_t* handle, int32_t reserved,
                                         int32_t token) = 0;  // 19
  virtual int32_t FWU_STDCALL Unused20() = 0;                 // 20
  // Moves the 512-byte CIS block. The program passes mode 30, sub 2, offset 0, length 512.
  virtual int32_t FWU_STDCALL TransferCis(int32_t* handle, int32_t mode, int32_t direction,
                                          int32_t sub, int32_t flash_type, int32_t offset,
                                          int32_t length, uint8_t* buffer) = 0;  // 21
  // Moves `length` bytes of the SPI flash at byte `offset`. Mode 0 and 30 are used: 0 for
  // the blank check, 30 to program and read back.
  virtual int32_t FWU_STDCALL TransferFlash(int32_t* handle, int32_t mode, int32_t direction,
                                            int32_t flash_type, int32_t offset, int32_t length,
                                            uint8_t* buffer) = 0;  // 22
};

class IRegisterAccess : public ComUnknown {
 public:
  virtual int32_t FWU_STDCALL Unused3() = 0;  // 3
  virtual int32_t FWU_STDCALL Unused4() = 0;  // 4
  // Reads or writes `count` bytes of chip registers from `address` on.
  virtual int32_t FWU_STDCALL AccessRegister(int32_t* handle, int32_t reserved, int32_t direction,
                                             int32_t address, int32_t count,
                                             uint8_t* buffer) = 0;  // 5
};

inline constexpr int32_t kDirectionWrite = 0;
inline constexpr int32_t kDirectionRead = 1;

// ---- The device record ----
// One entry of the device list, kDeviceRecordSize bytes. The program reads only the fields
// below; the component may use the other bytes as it likes.
inline constexpr int kDeviceListLength = 32;
inline constexpr int kDeviceRecordSize = 2528;

namespace record {
inline constexpr int kUsbVid = 2;           // 16-bit little-endian
inline constexpr int kUsbPid = 4;           // 16-bit little-endian
inline constexpr int kPresenceFlag1 = 272;  // byte; present when both flags are nonzero
inline constexpr int kPresenceFlag2 = 283;  // byte
inline constexpr int kDevicePath = 1060;   // pointer to a NUL-terminated ANSI string (native width)
inline constexpr int kFwSignature = 1883;  // 4 bytes, 'V' 'U' '3' 'A' when valid
inline constexpr int kFwVersion = 1887;    // 4 BCD bytes
inline constexpr int kChipId = 1898;       // byte
inline constexpr int kFwSignatureLength = 4;
inline constexpr int kFwVersionLength = 4;
inline constexpr uint8_t kValidSignature[kFwSignatureLength] = {'V', 'U', '3', 'A'};
}  // namespace record

// Accessors on one record's bytes (`r` points at the record's first byte).
inline uint16_t RecordUsbVid(const uint8_t* r) {
  return LoadLe16(r + record::kUsbVid);
}
inline uint16_t RecordUsbPid(const uint8_t* r) {
  return LoadLe16(r + record::kUsbPid);
}
inline void SetRecordUsbVid(uint8_t* r, uint16_t v) {
  StoreLe16(r + record::kUsbVid, v);
}
inline void SetRecordUsbPid(uint8_t* r, uint16_t v) {
  StoreLe16(r + record::kUsbPid, v);
}
inline bool RecordPresent(const uint8_t* r) {
  return r[record::kPresenceFlag1] != 0 && r[record::kPresenceFlag2] != 0;
}
// The path is a native pointer: 4 bytes in the 32-bit Windows build, 8 on 64-bit POSIX.
inline const char* RecordDevicePath(const uint8_t* r) {
  const char* path = nullptr;
  std::memcpy(&path, r + record::kDevicePath, sizeof path);
  return path;
}
inline void SetRecordDevicePath(uint8_t* r, const char* path) {
  std::memcpy(r + record::kDevicePath, &path, sizeof path);
}
inline bool RecordSignatureValid(const uint8_t* r) {
  for (int i = 0; i < record::kFwSignatureLength; ++i) {
    if (r[record::kFwSignature + i] != record::kValidSignature[i]) return false;
  }
  return true;
}

}  // namespace fwu
