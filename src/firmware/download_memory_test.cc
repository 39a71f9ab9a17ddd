// The download when its buffers cannot be had. The array forms of operator new are
// replaced in this program so that a chosen allocation of the buffers' size fails; all
// other allocations go through the ordinary operator new.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "device/test_device.h"
#include "firmware/firmware.h"
#include "firmware/firmware_test_support.h"

namespace {
// The n-th allocation of kProgrammedAreaSize bytes fails (1 = the next); 0: none does.
int fail_buffer_allocation = 0;
}  // namespace

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (size == fwu::kProgrammedAreaSize && fail_buffer_allocation > 0 &&
      --fail_buffer_allocation == 0) {
    return nullptr;
  }
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size) {
  return ::operator new(size);
}
void operator delete[](void* p) noexcept {
  ::operator delete(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  ::operator delete(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  ::operator delete(p);
}

namespace fwu {
namespace {

TEST(DownloadMemoryTest, NoBufferMeansCodeZeroBeforeTheDevice) {
  for (int which : {1, 2}) {
    SCOPED_TRACE(which);
    simtest::TestDevice dev;
    dev.WriteIni("[Device]\nReg00F7=0x01\n");
    std::vector<uint8_t> old = firmwaretest::RandomBytes(0x10000, 1);
    dev.WriteFlash(old);
    dev.Open();
    FakePlatform platform;
    platform.AddExeFile(u"QB342.bin", firmwaretest::Bytes(firmwaretest::RandomBytes(40960, 2)));
    ConfigState state;
    TextSettings texts;
    FirmwareState firmware;
    firmware.FwCrc32 = 0x12345678;
    fail_buffer_allocation = which;
    EXPECT_EQ(DownloadFW(platform, state, texts, dev.context, firmware, 0x33), 0);
    fail_buffer_allocation = 0;
    EXPECT_EQ(platform.console, "Not enough memory to load firmware bin file\n");
    EXPECT_EQ(firmware.FwCrc32, 0x12345678u);
    EXPECT_TRUE(dev.Calls().empty());
    EXPECT_EQ(dev.ReadFlash(), old);
  }
}

}  // namespace
}  // namespace fwu
