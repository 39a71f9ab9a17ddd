// fwsim_test_helper COMMAND FOLDER [LOG]: one device operation in a process of its own,
// for the tests across processes.
//   trylock  open and lock; exit 0 when locked (then unlock and close), 3 when refused
//   hold     open and lock; exit 0 holding the lock (the end of the process releases it),
//            3 when refused
//   program  open, write Pattern(1024) at flash offset 0x400 and Pattern(512, 0x60) as the
//            CIS block; exit 0
// Exit 2 for a usage error, 4 when the device cannot be opened, 5 when a transfer fails.
#include <string>

#include "sim/test_support.h"
#include "sim/virtual_device.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) return 2;
  const std::string command = argv[1];
  fwsim::Options options;
  options.device_folders = {argv[2]};
  if (argc == 4) options.log_path = argv[3];
  fwsim::VirtualComponent component(std::move(options));
  fwu::IDeviceAccess* device = component.device();
  int32_t handle = 0;
  if (device->OpenDevice(&handle, 0, argv[2]) == 0) return 4;
  if (command == "trylock" || command == "hold") {
    int32_t token = -1;
    if (device->LockDisk(&handle, 0, &token) == 0) return 3;
    if (command == "hold") return 0;
    device->UnlockDisk(&handle, 0, token);
    device->CloseDevice(&handle, 0);
    return 0;
  }
  if (command == "program") {
    std::vector<uint8_t> chunk = fwsim::testing::Pattern(1024);
    std::vector<uint8_t> block = fwsim::testing::Pattern(512, 0x60);
    if (device->TransferFlash(&handle, 30, 0, 0x33, 0x400, 1024, chunk.data()) == 0 ||
        device->TransferCis(&handle, 30, 0, 2, 0x33, 0, 512, block.data()) == 0) {
      return 5;
    }
    device->CloseDevice(&handle, 0);
    return 0;
  }
  return 2;
}
