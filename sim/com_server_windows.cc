// The Windows COM in-process server fwsim.dll: a class factory for the device access class
// and self-registration for regsvr32. Each CreateInstance for IDeviceAccess makes a
// component of its own from FWSIM_DEVICES and FWSIM_LOG; what that guarantees when called
// several times, from several threads at once, is written down in module_instances.h. The
// components live until the process ends, so the server never agrees to be unloaded.
// DllGetClassObject hands out the one stateless factory, from any thread.
#include <windows.h>
// After windows.h, which they need.
#include <objbase.h>
#include <olectl.h>
#include <unknwn.h>

#include <string>

#include "device/device_access.h"
#include "sim/module_instances.h"

namespace {

fwu::Guid ToGuid(REFGUID id) {
  fwu::Guid guid{id.Data1, id.Data2, id.Data3, {}};
  for (int i = 0; i < 8; ++i) guid.data4[i] = id.Data4[i];
  return guid;
}

class ClassFactory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_IClassFactory)) {
      *object = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID id, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    *object = fwsim::ModuleObject(ToGuid(id));
    return *object != nullptr ? S_OK : E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

ClassFactory factory;

// "CLSID\{7FFBC274-...}" under HKEY_CLASSES_ROOT.
std::wstring ClassKey() {
  const fwu::Guid& id = fwu::kDeviceAccessClassId;
  GUID guid{id.data1, id.data2, id.data3, {}};
  for (int i = 0; i < 8; ++i) guid.Data4[i] = id.data4[i];
  wchar_t text[40];
  StringFromGUID2(guid, text, 40);
  return std::wstring(L"CLSID\\") + text;
}

bool SetValue(HKEY key, const wchar_t* name, const std::wstring& value) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

bool SetKey(const std::wstring& path, const wchar_t* name, const std::wstring& value,
            const wchar_t* name2 = nullptr, const std::wstring& value2 = {}) {
  HKEY key;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  bool ok = SetValue(key, name, value) && (name2 == nullptr || SetValue(key, name2, value2));
  RegCloseKey(key);
  return ok;
}

std::wstring ThisModulePath() {
  HMODULE module = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&ThisModulePath), &module);
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID class_id, REFIID id, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!(ToGuid(class_id) == fwu::kDeviceAccessClassId)) return CLASS_E_CLASSNOTAVAILABLE;
  return factory.QueryInterface(id, object);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  return S_FALSE;
}

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
  const std::wstring path = ThisModulePath();
  if (path.empty()) return SELFREG_E_CLASS;
  const std::wstring key = ClassKey();
  if (!SetKey(key, nullptr, L"fwsim virtual device") ||
      !SetKey(key + L"\\InprocServer32", nullptr, path, L"ThreadingModel", L"Both")) {
    return SELFREG_E_CLASS;
  }
  return S_OK;
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
  LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, ClassKey().c_str());
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ? S_OK : SELFREG_E_CLASS;
}
