// The recording component module (see recording_component.h). COM objects written the C
// way: each object is a pointer to a table of functions taking the object first, the
// layout both the Windows COM ABI and the Itanium C++ ABI give a class of pure virtual
// methods. The same module serves POSIX (FwuCreateDeviceAccess) and Windows
// (DllGetClassObject and a class factory).
#include "device/testing/recording_component.h"

#include <cstddef>
#include <cstdio>
#include <string>
#include <typeinfo>

namespace {

using fwu::Guid;
using Slot = void (*)();  // a generic entry of a method table

// The cast is needed because the value exceeds int32_t's positive range; it comes out negative, as
// failed COM results are.
constexpr int32_t kNoInterface = static_cast<int32_t>(0x80004002);        // E_NOINTERFACE
constexpr int32_t kClassNotAvailable = static_cast<int32_t>(0x80040111);  // CLASS_E_...
// {00000001-0000-0000-C000-000000000046}
constexpr Guid kClassFactoryId = {
    0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// The table pointer must stay the first member: a virtual call through an interface pointer loads
// it from the start of the object.
struct Object {
  const Slot* table;
};

// One log and one refusal serve the whole module, so calls through either interface land in a
// single sequence. An empty g_refused matches no interface name.
std::string g_log;
std::string g_refused;

void Record(const std::string& line) {
  g_log += line;
  g_log += '\n';
}

std::string Num(int32_t value) {
  return std::to_string(value);
}

// The first bytes of a write, as hexadecimal digits.
std::string Data(const uint8_t* buffer, int32_t length) {
  // At most four bytes are logged, so {0x0A, 0xFF} gives "0AFF" and a long write shows only its
  // start. Length 0 gives an empty string and leaves the buffer unread.
  std::string out;
  char digits[3];
  for (int32_t i = 0; i < length && i < 4; ++i) {
    std::snprintf(digits, sizeof digits, "%02X", buffer[i]);
    out += digits;
  }
  return out;
}

void FillRead(uint8_t* buffer, int32_t offset, int32_t length) {
  // The cast wraps at 256: offset 0x1FE with length 4 fills FE FF 00 01. A test can thus tell from
  // the data which offset reached the component.
  for (int32_t i = 0; i < length; ++i) buffer[i] = static_cast<uint8_t>(offset + i);
}

// Declared ahead because QueryInterface hands out these objects, while their tables in turn need
// the address of QueryInterface.
extern Object g_device;
extern Object g_registers;
extern Object g_log_object;
extern Object g_factory;

// ---- IUnknown, shared by every object ----

int32_t FWU_STDCALL QueryInterface(Object* self, const Guid* id, void** out) {
  // The log is reachable from every object, whichever interface the caller holds. The class
  // factory is the exception below: it is given out only when the factory itself is asked.
  if (*id == fwu::testing::kRecordingLogId) {
    *out = &g_log_object;
  } else if (*id == fwu::kUnknownInterfaceId) {
    *out = self;
  } else if (*id == fwu::kDeviceAccessInterfaceId) {
    *out = &g_device;
  } else if (*id == fwu::kRegisterAccessInterfaceId) {
    *out = &g_registers;
  } else if (*id == kClassFactoryId && self == &g_factory) {
    *out = &g_factory;
  } else {
    *out = nullptr;
    return kNoInterface;
  }
  return 0;
}
uint32_t FWU_STDCALL AddRef(Object*) {
  return 2;  // static objects: counting is not needed
}
uint32_t FWU_STDCALL Release(Object*) {
  // Never reports 0, since the objects are static and nothing is destroyed.
  return 1;
}

// ---- IDeviceAccess ----

template <int Position>
int32_t FWU_STDCALL Unused(Object*) {
  // The position appears in both the log and the result: slot 7 logs "7 Unused" and returns 107.
  Record(std::to_string(Position) + " Unused");
  return 100 + Position;
}
template <int Position>
int32_t FWU_STDCALL UnusedRegister(Object*) {
  Record(std::to_string(Position) + " Unused");
  return 200 + Position;
}

int32_t FWU_STDCALL CloseDevice(Object*, int32_t* handle, int32_t reserved) {
  Record("5 CloseDevice handle=" + Num(*handle) + " reserved=" + Num(reserved));
  return 105;
}

int32_t FWU_STDCALL OpenDevice(Object*, int32_t* handle, int32_t reserved, const char* path) {
  // Logged before the handle is overwritten, so the line shows the value the caller passed in.
  Record("9 OpenDevice handle=" + Num(*handle) + " reserved=" + Num(reserved) + " path=" + path);
  *handle = fwu::testing::kRecordedHandle;
  return 109;
}

int32_t FWU_STDCALL QueryDevices(Object*, uint8_t* records) {
  Record("10 QueryDevices");
  // Only one record is filled in; the rest of the caller's list keeps what it was preset to.
  records[fwu::record::kPresenceFlag1] = 1;
  records[fwu::record::kPresenceFlag2] = 1;
  fwu::SetRecordUsbVid(records, fwu::testing::kRecordedVid);
  fwu::SetRecordUsbPid(records, fwu::testing::kRecordedPid);
  fwu::SetRecordDevicePath(records, fwu::testing::kRecordedDevicePath);
  return 110;
}

int32_t FWU_STDCALL LockDisk(Object*, int32_t* handle, int32_t reserved, int32_t* token) {
  Record("18 LockDisk handle=" + Num(*handle) + " reserved=" + Num(reserved));
  *token = fwu::testing::kRecordedToken;
  return 118;
}

int32_t FWU_STDCALL UnlockDisk(Object*, int32_t* handle, int32_t reserved, int32_t token) {
  // The token is logged so that a test can see the value from LockDisk come back, as token=4660.
  Record("19 UnlockDisk handle=" + Num(*handle) + " reserved=" + Num(reserved) +
         " token=" + Num(token));
  return 119;
}

int32_t FWU_STDCALL TransferCis(Object*, int32_t* handle, int32_t mode, int32_t direction,
                                int32_t sub, int32_t flash_type, int32_t offset, int32_t length,
                                uint8_t* buffer) {
  std::string line = "21 TransferCis handle=" + Num(*handle) + " mode=" + Num(mode) +
                     " dir=" + Num(direction) + " sub=" + Num(sub) + " type=" + Num(flash_type) +
                     " off=" + Num(offset) + " len=" + Num(length);
  // Any direction other than read is treated as a write. A read fills the buffer and logs no data;
  // a write logs its first bytes and leaves the buffer alone.
  if (direction == fwu::kDirectionRead) {
    FillRead(buffer, offset, length);
  } else {
    line += " data=" + Data(buffer, length);
  }
  Record(line);
  return 121;
}

int32_t FWU_STDCALL TransferFlash(Object*, int32_t* handle, int32_t mode, int32_t direction,
                                  int32_t flash_type, int32_t offset, int32_t length,
                                  uint8_t* buffer) {
  std::string line = "22 TransferFlash handle=" + Num(*handle) + " mode=" + Num(mode) +
                     " dir=" + Num(direction) + " type=" + Num(flash_type) + " off=" + Num(offset) +
                     " len=" + Num(length);
  if (direction == fwu::kDirectionRead) {
    FillRead(buffer, offset, length);
  } else {
    line += " data=" + Data(buffer, length);
  }
  Record(line);
  return 122;
}

// ---- IRegisterAccess ----

int32_t FWU_STDCALL AccessRegister(Object*, int32_t* handle, int32_t reserved, int32_t direction,
                                   int32_t address, int32_t count, uint8_t* buffer) {
  // CloseDevice is also at position 5 in its own table; the name in the line and the result, 205
  // against 105, keep the two apart.
  std::string line = "5 AccessRegister handle=" + Num(*handle) + " reserved=" + Num(reserved) +
                     " dir=" + Num(direction) + " reg=" + Num(address) + " count=" + Num(count);
  if (direction == fwu::kDirectionRead) {
    // The value does not depend on the address; only the logged reg= shows which register was
    // asked for.
    for (int32_t i = 0; i < count; ++i) buffer[i] = fwu::testing::kRecordedRegisterValue;
  } else {
    line += " data=" + Data(buffer, count);
  }
  Record(line);
  return 205;
}

// ---- The log ----

const char* FWU_STDCALL LogText(Object*) {
  return g_log.c_str();
}
void FWU_STDCALL LogClear(Object*) {
  g_log.clear();
}
void FWU_STDCALL LogRefuse(Object*, const char* interface_name) {
  // The name is copied into the string, so the caller's text need not outlive the call.
  g_refused = interface_name;
}

// Hands out the object for `id` as both entry points do.
int32_t Create(const Guid* id, void** out) {
  // The name does double duty: it marks the id as one that can be created, and it is the text
  // compared with the refusal and written to the log.
  const char* name = *id == fwu::kDeviceAccessInterfaceId     ? "IDeviceAccess"
                     : *id == fwu::kRegisterAccessInterfaceId ? "IRegisterAccess"
                                                              : nullptr;
  *out = nullptr;
  if (name == nullptr) {
    Record("create unknown interface");
    return kNoInterface;
  }
  // The comparison is exact, and *out is already null here, so a refused caller gets no object.
  if (g_refused == name) {
    Record(std::string("refuse ") + name);
    return kNoInterface;
  }
  Record(std::string("create ") + name);
  *out = *id == fwu::kDeviceAccessInterfaceId ? &g_device : &g_registers;
  return 0;
}

// ---- IClassFactory ----

int32_t FWU_STDCALL FactoryCreateInstance(Object*, void* outer, const Guid* id, void** out) {
  // Aggregation is turned down before Create runs, so such a call leaves no line in the log.
  if (outer != nullptr) {
    *out = nullptr;
    return static_cast<int32_t>(0x80040110);  // CLASS_E_NOAGGREGATION
  }
  return Create(id, out);
}
int32_t FWU_STDCALL FactoryLockServer(Object*, int32_t) {
  return 0;
}

template <typename Function>
Slot S(Function function) {
  // Erases the signature so that unlike functions fit one array. The compiler therefore no longer
  // checks them: each function must match the parameters and calling convention of the interface
  // method at its position.
  return reinterpret_cast<Slot>(function);
}

// A method table with the two words the Itanium C++ ABI puts before the first method:
// the offset to the object's top and its type. Calls never read them; run-time type checks
// (the sanitizers' vptr check) do, and so see an object of type `Interface`.
template <typename Interface, size_t N>
struct MethodTable {
  std::ptrdiff_t offset_to_top;
  const std::type_info* type;
  Slot slots[N];
};

// The index in slots is the method's position, counted from QueryInterface at 0, so CloseDevice
// must stay at 5 and TransferFlash at 22. The numbers logged by the functions are written by hand
// and must agree with their place here.
const MethodTable<fwu::IDeviceAccess, 23> kDeviceTable = {
    0,
    &typeid(fwu::IDeviceAccess),
    {
        S(&QueryInterface), S(&AddRef),      S(&Release),       S(&Unused<3>),  S(&Unused<4>),
        S(&CloseDevice),    S(&Unused<6>),   S(&Unused<7>),     S(&Unused<8>),  S(&OpenDevice),
        S(&QueryDevices),   S(&Unused<11>),  S(&Unused<12>),    S(&Unused<13>), S(&Unused<14>),
        S(&Unused<15>),     S(&Unused<16>),  S(&Unused<17>),    S(&LockDisk),   S(&UnlockDisk),
        S(&Unused<20>),     S(&TransferCis), S(&TransferFlash),
    }};
const MethodTable<fwu::IRegisterAccess, 6> kRegisterTable = {
    0,
    &typeid(fwu::IRegisterAccess),
    {S(&QueryInterface), S(&AddRef), S(&Release), S(&UnusedRegister<3>), S(&UnusedRegister<4>),
     S(&AccessRegister)}};
const MethodTable<fwu::testing::IRecordingLog, 6> kLogTable = {
    0,
    &typeid(fwu::testing::IRecordingLog),
    {S(&QueryInterface), S(&AddRef), S(&Release), S(&LogText), S(&LogClear), S(&LogRefuse)}};
// Typed as plain ComUnknown, with the two factory methods following at positions 3 and 4.
const MethodTable<fwu::ComUnknown, 5> kFactoryTable = {
    0,
    &typeid(fwu::ComUnknown),
    {S(&QueryInterface), S(&AddRef), S(&Release), S(&FactoryCreateInstance),
     S(&FactoryLockServer)}};

// Each object points at slots, not at the start of its MethodTable, so that entry 0 is the first
// method and the two extra words lie just before it, where the ABI expects them.
Object g_device = {kDeviceTable.slots};
Object g_registers = {kRegisterTable.slots};
Object g_log_object = {kLogTable.slots};
Object g_factory = {kFactoryTable.slots};

}  // namespace

// The POSIX module entry point (device_access.h).
extern "C" int32_t FwuCreateDeviceAccess(const Guid* interface_id, void** object) {
  // Every failure becomes 1 here, so an unknown interface and a refused one differ only in the
  // log.
  return Create(interface_id, object) == 0 ? 0 : 1;
}

// The COM in-process server's class object.
extern "C" int32_t FWU_STDCALL DllGetClassObject(const Guid* class_id, const Guid* interface_id,
                                                 void** object) {
  *object = nullptr;
  if (!(*class_id == fwu::kDeviceAccessClassId)) return kClassNotAvailable;
  // Passing the factory as self makes both the class factory id and the IUnknown id resolve to it.
  return QueryInterface(&g_factory, interface_id, object);
}
