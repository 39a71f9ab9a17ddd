// The CIS block across an update, on a device that holds the input's first 512 bytes (0xFF
// past a shorter input, as blank storage): the block read and judged (kept when valid,
// otherwise rebuilt from a default block and identity texts that come from the rest of the
// input, NUL-separated UTF-8), then completed, written and verified.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "config/cis_block.h"
#include "config/cis_rebuild.h"
#include "device/cis_transfer.h"
#include "device/device_access.h"
#include "fuzz_support.h"
#include "platform/fake_platform.h"
#include "platform/text.h"
#include "run/updater.h"
#include "run/warnings.h"

namespace {

// A component that holds one CIS block: reads return it, writes replace it. Every other
// call fails.
class CisStorage : public fwu::IDeviceAccess {
 public:
  // The one state of the device: a transfer copies it out or overwrites it, so after the write it
  // holds the bytes that the last checks look at.
  fwu::CisBlock stored{};

  int32_t FWU_STDCALL QueryInterface(const fwu::Guid&, void** object) override {
    *object = nullptr;
    return 1;
  }
  // The count is a constant and a release frees nothing: the object is a local of the fuzz entry
  // and ends with its scope.
  uint32_t FWU_STDCALL AddRef() override { return 1; }
  uint32_t FWU_STDCALL Release() override { return 1; }
  int32_t FWU_STDCALL Unused3() override { return 0; }
  int32_t FWU_STDCALL Unused4() override { return 0; }
  int32_t FWU_STDCALL CloseDevice(int32_t*, int32_t) override { return 0; }
  int32_t FWU_STDCALL Unused6() override { return 0; }
  int32_t FWU_STDCALL Unused7() override { return 0; }
  int32_t FWU_STDCALL Unused8() override { return 0; }
  int32_t FWU_STDCALL OpenDevice(int32_t*, int32_t, const char*) override { return 0; }
  int32_t FWU_STDCALL QueryDevices(uint8_t*) override { return 0; }
  int32_t FWU_STDCALL Unused11() override { return 0; }
  int32_t FWU_STDCALL Unused12() override { return 0; }
  int32_t FWU_STDCALL Unused13() override { return 0; }
  int32_t FWU_STDCALL Unused14() override { return 0; }
  int32_t FWU_STDCALL Unused15() override { return 0; }
  int32_t FWU_STDCALL Unused16() override { return 0; }
  int32_t FWU_STDCALL Unused17() override { return 0; }
  int32_t FWU_STDCALL LockDisk(int32_t*, int32_t, int32_t*) override { return 0; }
  int32_t FWU_STDCALL UnlockDisk(int32_t*, int32_t, int32_t) override { return 0; }
  int32_t FWU_STDCALL Unused20() override { return 0; }
  int32_t FWU_STDCALL TransferCis(int32_t*, int32_t, int32_t direction, int32_t, int32_t,
                                  int32_t offset, int32_t length, uint8_t* buffer) override {
    // Just the whole block at offset 0 is served, which also bounds both copies; a partial or
    // shifted request gets 0 and changes neither side.
    if (offset != 0 || length != static_cast<int32_t>(fwu::kCisBlockSize)) return 0;
    if (direction == fwu::kDirectionRead) {
      std::memcpy(buffer, stored.data(), stored.size());
    } else {
      // Every direction other than the read one lands here and counts as a write.
      std::memcpy(stored.data(), buffer, stored.size());
    }
    return 1;
  }
  int32_t FWU_STDCALL TransferFlash(int32_t*, int32_t, int32_t, int32_t, int32_t, int32_t,
                                    uint8_t*) override {
    return 0;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using fwu::fuzz::Require;
  // The split point of the input: 600 bytes give a full block and 88 bytes of texts; 100 bytes
  // give 100 for the block, with 412 left at 0xFF, and no texts.
  const size_t block_bytes = std::min(size, fwu::kCisBlockSize);
  CisStorage device;
  device.stored.fill(0xFF);
  std::memcpy(device.stored.data(), data, block_bytes);
  // A copy from before the job runs, so that the default block and the validity branch go by the
  // input, whatever is later written to the device.
  const fwu::CisBlock held = device.stored;

  // The default block: the stored one with its halves swapped, so that the rebuild starts
  // from bytes of its own.
  fwu::ConfigState config;
  std::copy(held.begin() + fwu::cis::kHalfSize, held.end(), config.default_cis.begin());
  std::copy(held.begin(), held.begin() + fwu::cis::kHalfSize,
            config.default_cis.begin() + fwu::cis::kHalfSize);

  fwu::TextSettings texts;
  // Position decides which word fills which text: "12", NUL, NUL, "SN1" sets usb_vid_text to 12,
  // leaves usb_pid_text empty and sets serial_number_text to SN1. Words past the seventh are
  // dropped.
  std::u16string* const fields[] = {&texts.usb_vid_text,        &texts.usb_pid_text,
                                    &texts.serial_number_text,  &texts.product_text,
                                    &texts.manufacturer_text,   &texts.inquiry_vendor_text,
                                    &texts.inquiry_product_text};
  const std::vector<std::string_view> words =
      fwu::fuzz::SplitAtNul(fwu::fuzz::AsText(data + block_bytes, size - block_bytes));
  for (size_t i = 0; i < words.size() && i < std::size(fields); ++i) {
    *fields[i] = fwu::Utf16FromUtf8(words[i]);
  }
  // A configured serial number may have another length than the clock stamp, so the length checks
  // below apply only when this is false.
  const bool configured_serial = !texts.serial_number_text.empty();

  fwu::FakePlatform platform;
  fwu::DeviceContext context;
  context.access = &device;
  context.handle = 1;
  // The run's Backup_CIS: the device's block kept when it is valid, else rebuilt.
  fwu::RunSettings settings;
  settings.config = config;
  settings.texts = texts;
  // The job is built on these services, so they are declared before it and, as locals end in
  // reverse order, outlive it.
  fwu::InterruptHold interrupts(platform);
  fwu::SerialAllocator serials(platform);
  fwu::JobServices services{platform, interrupts, serials};
  fwu::DeviceEvents events;
  fwu::CUpdater job(settings, services, context, platform, events);
  fwu::CisBlock block{};
  Require(job.Backup_CIS(0x33, block, nullptr).ok, "a readable block is backed up");
  if (fwu::IsCisBlockValid(held)) {
    Require(block == held, "a valid block is kept unchanged");
  } else {
    Require(fwu::CisHalfWordSum(block, 0) == 0, "a rebuilt block's head half sums to 0");
    // A second rebuild from the same default block and texts, because the block from the job does
    // not show the rebuilt texts separately. The fixed stamp of 16 characters and the default Uuid
    // make it repeatable for a given input.
    const fwu::RebuiltCis rebuilt =
        fwu::RebuildCisBlock(config.default_cis, texts, u"2026122109301512", fwu::Uuid{});
    Require(!rebuilt.serial_number.empty(), "a rebuilt block has a serial number");
    Require(configured_serial || rebuilt.serial_number.size() <= 16,
            "the clock stamp fits the serial number field");
    Require(rebuilt.usb_vid_text.starts_with(u"0x") && rebuilt.usb_pid_text.starts_with(u"0x"),
            "the rebuilt IDs carry their prefix");
    // This reads the block from the job, not the second rebuild, so it covers the stamp the job
    // chose itself.
    Require(configured_serial || fwu::CisSerialText(block).size() == 16,
            "a stamped serial number fills its field");
  }

  Require(fwu::DownloadCIS(platform, platform, context, 0x12345678, block, 0x33) == 1,
          "the completed block is written and verified");
  // The tail sum is asked for only here, and of the stored bytes, because the tail is completed
  // during the download; the same check on the block before it could fail.
  Require(fwu::CisHalfWordSum(device.stored, fwu::cis::kHalfSize) == 0,
          "the written tail half sums to 0");
  Require(std::equal(block.begin(), block.begin() + fwu::cis::kHalfSize, device.stored.begin()),
          "the head half is written as backed up");
  return 0;
}
