#include "sim/module_instances.h"

#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <streambuf>
#include <string>
#include <vector>

#include "sim/host.h"
#include "sim/virtual_device.h"

namespace fwsim {
namespace {

// Every component made, kept reachable until the process ends, and the lines already
// written to standard error.
struct Made {
  std::mutex mutex;
  std::vector<std::unique_ptr<VirtualComponent>> components;
  std::vector<std::unique_ptr<std::ostream>> error_streams;
  std::set<std::string> lines;
};

Made& AllMade() {
  static Made* made = new Made;  // never destroyed: the components outlive static teardown
  return *made;
}

// One component's errors stream: whole lines to standard error, each distinct line once
// in the process, so that the components of parallel workers, all made from the same
// FWSIM_DEVICES, report a bad folder once rather than once each.
class LineOnceBuffer final : public std::streambuf {
 protected:
  int_type overflow(int_type c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    pending_ += traits_type::to_char_type(c);
    if (c == '\n') Emit();
    return c;
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    pending_.append(text, static_cast<size_t>(count));
    Emit();
    return count;
  }

 private:
  void Emit() {
    size_t end;
    while ((end = pending_.find('\n')) != std::string::npos) {
      std::string line = pending_.substr(0, end + 1);
      pending_.erase(0, end + 1);
      Made& all = AllMade();
      std::lock_guard<std::mutex> hold(all.mutex);
      if (all.lines.insert(line).second) host::WriteErrorLine(line);
    }
  }

  std::string pending_;
};

class LineOnceStream final : public std::ostream {
 public:
  LineOnceStream() : std::ostream(&buffer_) {}

 private:
  LineOnceBuffer buffer_;
};

VirtualComponent* MakeComponent() {
  auto errors = std::make_unique<LineOnceStream>();
  Options options = VirtualComponent::OptionsFromEnvironment();
  options.errors = errors.get();
  // Reading the device folders happens outside the lock, so that workers starting together
  // do not wait for each other's folders.
  auto component = std::make_unique<VirtualComponent>(std::move(options));
  VirtualComponent* made = component.get();
  Made& all = AllMade();
  std::lock_guard<std::mutex> hold(all.mutex);
  all.components.push_back(std::move(component));
  all.error_streams.push_back(std::move(errors));
  return made;
}

thread_local VirtualComponent* last_made_here = nullptr;

}  // namespace

void* ModuleObject(const fwu::Guid& interface_id) {
  if (interface_id == fwu::kDeviceAccessInterfaceId || interface_id == fwu::kUnknownInterfaceId) {
    last_made_here = MakeComponent();
    return last_made_here->device();
  }
  if (interface_id == fwu::kRegisterAccessInterfaceId) {
    if (last_made_here == nullptr) last_made_here = MakeComponent();
    return last_made_here->registers();
  }
  return nullptr;
}

}  // namespace fwsim
