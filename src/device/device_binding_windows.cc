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

// The system's text for `code` (a Win32 error code or an HRESULT), without its closing
// period and line end; empty when the system has none. Its "%1" names `subject`.
std::u16string SystemText(DWORD code, const std::u16string& subject) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::u16string message;
  if (n != 0 && text != nullptr) message.assign(reinterpret_cast<const char16_t*>(text), n);
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == u'\n' || message.back() == u'\r' ||
                              message.back() == u' ' || message.back() == u'.')) {
    message.pop_back();
  }
  for (size_t at; (at = message.find(u"%1")) != std::u16string::npos;) {
    message.replace(at, 2, subject);
  }
  return message;
}

// An HRESULT as "0x80070005: Access is denied", or the code alone when the system has no
// text for it.
std::u16string HresultText(HRESULT result) {
  const std::u16string text = SystemText(static_cast<DWORD>(result), u"the component");
  return Hex(static_cast<uint32_t>(result)) + (text.empty() ? u"" : u": " + text);
}

// What the operator checks when the registered component cannot be had.
constexpr char16_t kRegistrationHint[] =
    u"; check that the component is registered (regsvr32 as administrator) and is a 32-bit "
    u"DLL";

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
    const DWORD error = GetLastError();
    const std::u16string text = SystemText(error, module_path);
    return Unavailable(console, u"cannot load " + module_path + u": " +
                                    (text.empty() ? u"" : text + u" ") + u"(error " +
                                    Widen(std::to_string(error)) +
                                    u"); check the path, and that it is a 32-bit DLL whose "
                                    u"own DLLs are found");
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
    return Unavailable(console,
                       module_path + u" gives no class factory (" + HresultText(result) + u")");
  }
  void* access = nullptr;
  result = factory->CreateInstance(nullptr, AsGuid(kDeviceAccessInterfaceId), &access);
  if (FAILED(result) || access == nullptr) {
    factory->Release();
    return Unavailable(console,
                       module_path + u" gives no IDeviceAccess (" + HresultText(result) + u")");
  }
  void* registers = nullptr;
  result = factory->CreateInstance(nullptr, AsGuid(kRegisterAccessInterfaceId), &registers);
  factory->Release();
  if (FAILED(result) || registers == nullptr) {
    static_cast<IDeviceAccess*>(access)->Release();
    return Unavailable(console,
                       module_path + u" gives no IRegisterAccess (" + HresultText(result) + u")");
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
    return Unavailable(console, u"CoCreateInstance gives no IDeviceAccess (" + HresultText(result) +
                                    u")" + kRegistrationHint);
  }
  void* registers = nullptr;
  result = CoCreateInstance(AsGuid(kDeviceAccessClassId), nullptr, CLSCTX_INPROC_SERVER,
                            AsGuid(kRegisterAccessInterfaceId), &registers);
  if (FAILED(result) || registers == nullptr) {
    static_cast<IDeviceAccess*>(access)->Release();
    return Unavailable(console, u"CoCreateInstance gives no IRegisterAccess (" +
                                    HresultText(result) + u")" + kRegistrationHint);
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
