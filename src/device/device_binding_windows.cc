// The device access binding on Windows: the component is a COM in-process server. Normally
// COM finds the registered server (CoCreateInstance); with FWUPDATER_COMPONENT naming a DLL,
// that DLL's class factory is asked directly, without the registry.
#include "platform/windows_headers.h"
//
#include <objbase.h>
#include <unknwn.h>

#include <string>

#include "device/device_binding.h"
#include "platform/text.h"

namespace fwu {
namespace {

static_assert(sizeof(Guid) == sizeof(GUID), "Guid is laid out as GUID");

const GUID& AsGuid(const Guid& id) {
  return reinterpret_cast<const GUID&>(id);
}

std::wstring Wide(std::u16string_view text) {
  return std::wstring(reinterpret_cast<const wchar_t*>(text.data()), text.size());
}

std::u16string Hex(uint32_t value) {
  return Widen(Format("0x%08X", static_cast<unsigned>(value)));
}

DeviceComponent Unavailable(Console& console, const std::u16string& reason) {
  console.WriteWide(u"Device access component not available: " + reason + u"\n");
  return {};
}

using GetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

// True when `module_path` names something that opens and is not a file on a disk: a
// named pipe or a device (NUL, CON, COM1 ...), which LoadLibraryW must not be given. A
// name that does not open as given (one LoadLibraryW looks up in its search folders, or
// completes with ".dll") is left to LoadLibraryW.
bool OpensAsNoDiskFile(const std::u16string& module_path) {
  HANDLE file = CreateFileW(Wide(module_path).c_str(), 0,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const DWORD type = GetFileType(file);
  CloseHandle(file);
  return type != FILE_TYPE_DISK;
}

// IDeviceAccess and IRegisterAccess from the class factory of the DLL at `module_path`.
DeviceComponent CreateFromModule(Console& console, const std::u16string& module_path) {
  if (OpensAsNoDiskFile(module_path)) {
    return Unavailable(console, u"cannot load " + module_path + u": it is not a regular file");
  }
  // Never freed: the interfaces live until the process ends.
  HMODULE module = LoadLibraryW(Wide(module_path).c_str());
  if (module == nullptr) {
    unsigned error = GetLastError();
    return Unavailable(
        console, u"cannot load " + module_path + u" (error " + Widen(std::to_string(error)) + u")");
  }
  // Through a plain function pointer type: FARPROC does not convert to the real one.
  auto get_class_object = reinterpret_cast<GetClassObjectFunction>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, "DllGetClassObject")));
  if (get_class_object == nullptr) {
    FreeLibrary(module);
    return Unavailable(console, module_path + u" has no DllGetClassObject");
  }

  IClassFactory* factory = nullptr;
  HRESULT result = get_class_object(AsGuid(kDeviceAccessClassId), IID_IClassFactory,
                                    reinterpret_cast<void**>(&factory));
  if (FAILED(result) || factory == nullptr) {
    return Unavailable(console, module_path + u" gives no class factory (" + Hex(result) + u")");
  }
  void* access = nullptr;
  result = factory->CreateInstance(nullptr, AsGuid(kDeviceAccessInterfaceId), &access);
  if (FAILED(result) || access == nullptr) {
    factory->Release();
    return Unavailable(console, module_path + u" gives no IDeviceAccess (" + Hex(result) + u")");
  }
  void* registers = nullptr;
  result = factory->CreateInstance(nullptr, AsGuid(kRegisterAccessInterfaceId), &registers);
  factory->Release();
  if (FAILED(result) || registers == nullptr) {
    static_cast<IDeviceAccess*>(access)->Release();
    return Unavailable(console, module_path + u" gives no IRegisterAccess (" + Hex(result) + u")");
  }
  return {static_cast<IDeviceAccess*>(access), static_cast<IRegisterAccess*>(registers)};
}

// The registered in-process server.
DeviceComponent CreateFromRegistry(Console& console) {
  void* access = nullptr;
  HRESULT result = CoCreateInstance(AsGuid(kDeviceAccessClassId), nullptr, CLSCTX_INPROC_SERVER,
                                    AsGuid(kDeviceAccessInterfaceId), &access);
  if (result == REGDB_E_CLASSNOTREG) {
    return Unavailable(console, u"class {7FFBC274-038A-4072-BDF2-0A132B40CE13} is not registered");
  }
  if (FAILED(result) || access == nullptr) {
    return Unavailable(console, u"CoCreateInstance gives no IDeviceAccess (" + Hex(result) + u")");
  }
  void* registers = nullptr;
  result = CoCreateInstance(AsGuid(kDeviceAccessClassId), nullptr, CLSCTX_INPROC_SERVER,
                            AsGuid(kRegisterAccessInterfaceId), &registers);
  if (FAILED(result) || registers == nullptr) {
    static_cast<IDeviceAccess*>(access)->Release();
    return Unavailable(console,
                       u"CoCreateInstance gives no IRegisterAccess (" + Hex(result) + u")");
  }
  return {static_cast<IDeviceAccess*>(access), static_cast<IRegisterAccess*>(registers)};
}

}  // namespace

DeviceComponent CreateDeviceComponent(Platform& platform, Console& console) {
  CoInitialize(nullptr);  // an apartment for this thread; already having one is fine
  if (auto named = platform.GetEnvironment(u"FWUPDATER_COMPONENT"); named && !named->empty()) {
    return CreateFromModule(console, *named);
  }
  return CreateFromRegistry(console);
}

}  // namespace fwu
