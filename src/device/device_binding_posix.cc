// The device access binding on POSIX: the component is a loadable module (dlopen) with one
// C entry point, kModuleEntryPointName, that hands out each interface (device_access.h).
#include <dlfcn.h>
#include <sys/stat.h>

#include <string>

#include "device/device_binding.h"
#include "platform/text.h"

namespace fwu {
namespace {

DeviceComponent Unavailable(Console& console, const std::u16string& reason) {
  console.WriteWide(u"Device access component not available: " + reason + u"\n");
  return {};
}

// dlerror()'s text without the module path it usually starts with.
std::u16string LoadError(const std::string& path) {
  const char* error = dlerror();
  std::string text = error != nullptr ? error : "unknown error";
  if (text.compare(0, path.size() + 2, path + ": ") == 0) text.erase(0, path.size() + 2);
  return Utf16FromUtf8(text);
}

}  // namespace

DeviceComponent CreateDeviceComponent(Platform& platform, Console& console) {
  std::u16string module_path;
  if (auto named = platform.GetEnvironment(u"FWUPDATER_COMPONENT"); named && !named->empty()) {
    module_path = *named;
  } else {
    ExecutableLocation folder = platform.ExecutableFolder();
    module_path = folder.drive + folder.directory + u"libfwsim.so";
  }

  std::string path = PosixBytesFromUtf16(module_path);  // the bytes it was given as (text.h)
  // dlopen() would wait for ever on a FIFO without a writer: only a regular file is loaded.
  // A name without '/' is looked up in the system's library folders by dlopen itself, and
  // a path with nothing at it is left to dlopen, for its own reason.
  struct stat info;
  if (path.find('/') != std::string::npos && ::stat(path.c_str(), &info) == 0 &&
      !S_ISREG(info.st_mode)) {
    return Unavailable(console, u"cannot load " + module_path + u": it is not a regular file");
  }
  // Never closed: the interfaces live until the process ends.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    return Unavailable(console, u"cannot load " + module_path + u": " + LoadError(path));
  }
  auto entry = reinterpret_cast<ModuleEntryPoint>(dlsym(module, kModuleEntryPointName));
  if (entry == nullptr) {
    dlclose(module);
    return Unavailable(console, module_path + u" has no " + Widen(kModuleEntryPointName));
  }

  void* access = nullptr;
  if (entry(&kDeviceAccessInterfaceId, &access) != 0 || access == nullptr) {
    return Unavailable(console, module_path + u" gives no IDeviceAccess");
  }
  void* registers = nullptr;
  if (entry(&kRegisterAccessInterfaceId, &registers) != 0 || registers == nullptr) {
    return Unavailable(console, module_path + u" gives no IRegisterAccess");
  }
  return {static_cast<IDeviceAccess*>(access), static_cast<IRegisterAccess*>(registers)};
}

}  // namespace fwu
