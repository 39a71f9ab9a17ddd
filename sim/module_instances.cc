#include "sim/module_instances.h"

#include <memory>
#include <mutex>
#include <vector>

#include "sim/virtual_device.h"

namespace fwsim {
namespace {

// Every component made, kept reachable until the process ends.
struct Made {
  std::mutex mutex;
  std::vector<std::unique_ptr<VirtualComponent>> components;
};

Made& AllMade() {
  static Made* made = new Made;  // never destroyed: the components outlive static teardown
  return *made;
}

VirtualComponent* MakeComponent() {
  // Reading the environment and the device folders happens outside the lock, so that
  // workers starting together do not wait for each other's folders.
  std::unique_ptr<VirtualComponent> component = VirtualComponent::FromEnvironment();
  VirtualComponent* made = component.get();
  Made& all = AllMade();
  std::lock_guard<std::mutex> hold(all.mutex);
  all.components.push_back(std::move(component));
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
