// The download when its buffers cannot be had. The array forms of operator new are
// replaced in this program so that a chosen allocation of the buffers' size fails; all
// other allocations go through the ordinary operator new.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "firmware/firmware.h"
#include "firmware/testing/image_bytes.h"
#include "tests/support/virtual_devices.h"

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
    testing::TestDevice dev;
    dev.WriteIni("[Device]\nReg00F7=0x01\n");
    std::vector<uint8_t> old = testing::RandomBytes(0x10000, 1);
    dev.WriteFlash(old);
    dev.Open();
    FakePlatform platform;
    platform.AddExeFile(u"QB342.bin", testing::Bytes(testing::RandomBytes(40960, 2)));
    uint32_t fw_crc32 = 0x12345678;
    fail_buffer_allocation = which;
    EXPECT_EQ(DownloadFW(platform, platform, testing::ReadExeImage(platform), dev.context,
                         testing::FlashTypeWithCode(0x33), &fw_crc32),
              0);
    fail_buffer_allocation = 0;
    EXPECT_EQ(platform.console, "Not enough memory to load firmware bin file\n");
    EXPECT_EQ(fw_crc32, 0x12345678u);
    EXPECT_TRUE(dev.Calls().empty());
    EXPECT_EQ(dev.ReadFlash(), old);
  }
}

}  // namespace
}  // namespace fwu
