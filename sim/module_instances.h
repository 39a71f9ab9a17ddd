// The components that the module entry points hand out: the POSIX module's
// FwuCreateDeviceAccess and the COM server's IClassFactory::CreateInstance.
//
// What the module guarantees to the program that loads it:
// - Every request for IDeviceAccess (or IUnknown) makes a new component, read from
//   FWSIM_DEVICES and FWSIM_LOG as they are at that moment, with its own handles, lock
//   tokens, registers, flash state and fault counts. A program that wants one component per
//   worker asks once per worker.
// - A request for IRegisterAccess gives the register interface of the component that the
//   last IDeviceAccess request made on the same thread, so that asking for IDeviceAccess and
//   then IRegisterAccess on one thread gives the two interfaces of one component, whatever
//   other threads ask meanwhile. A thread that has asked for no IDeviceAccess yet gets a new
//   component. QueryInterface on either interface gives the other of the same component,
//   on any thread.
// - Requests may come from several threads at once; each component may be called from
//   several threads at once as well (its calls take turns), and different components run
//   their calls side by side: nothing is shared between them but the files of the devices
//   (positioned writes, the device lock that keeps out every other component as it does
//   other processes) and the call log (one whole line per write).
// - The lines a component writes to standard error (a folder that cannot be used, the
//   call log that cannot be opened) are written once in the process: the components of
//   parallel workers, made from the same environment, report a bad folder once, not once
//   each.
// - Components are never destroyed: AddRef and Release count nothing, and every interface
//   stays valid until the process ends.
#pragma once

#include "device/device_access.h"

namespace fwsim {

// The object for `interface_id` as described above; null for any other identifier.
void* ModuleObject(const fwu::Guid& interface_id);

}  // namespace fwsim
