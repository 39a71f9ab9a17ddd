// The firmware download: erase, blank check, program, read back, compare.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "device/raw_spi.h"
#include "device/registers.h"
#include "firmware/firmware.h"
#include "platform/text.h"

namespace fwu {
namespace {

constexpr int32_t kModeBlankCheck = 0;
constexpr int32_t kModeProgram = 30;
// Written 0x00 before the flash is erased.
constexpr int32_t kFlashPrepareRegister = 0x2800;

// The erase: status register cleared, then the chip erased. Each command's result decides
// at once; 2 stops the download.
int EraseFlash(Platform& platform, DeviceContext& device, uint8_t FlashTypeCode) {
  int32_t enabled = RawSpiWriteEnable(platform, device, spi::kWriteEnable);
  // This flash type also needs the status register enabled for writing; then only that
  // command's result counts.
  if (FlashTypeCode == 0x33) {
    enabled = RawSpiWriteEnable(platform, device, spi::kEnableWriteStatus);
  }
  if (enabled == 0) return 2;
  if (RawSpiWriteStatus(platform, device) == 0) return 2;
  if (RawSpiWriteEnable(platform, device, spi::kWriteEnable) == 0) return 2;
  uint8_t erase =
      (FlashTypeCode == 0x33 || FlashTypeCode == 0x35) ? spi::kChipErase60 : spi::kChipEraseC7;
  if (RawSpiChipErase(platform, device, erase) == 0) return 2;
  return 1;
}

int32_t TransferChunk(DeviceContext& device, int32_t mode, int32_t direction, uint8_t FlashTypeCode,
                      uint32_t offset, uint8_t* buffer) {
  return device.device->TransferFlash(&device.DeviceHandle, mode, direction, FlashTypeCode,
                                      static_cast<int32_t>(offset),
                                      static_cast<int32_t>(kFlashChunkSize), buffer + offset);
}

// Blank check, program and read back, each pass over all chunks in ascending order.
int WriteAndVerify(Platform& platform, DeviceContext& device, uint8_t FlashTypeCode, uint8_t* image,
                   uint8_t* read_back) {
  for (uint32_t offset = 0; offset < kProgrammedAreaSize; offset += kFlashChunkSize) {
    if (TransferChunk(device, kModeBlankCheck, kDirectionRead, FlashTypeCode, offset, read_back) ==
        0) {
      return 4;
    }
    const uint8_t* chunk = read_back + offset;
    if (std::any_of(chunk, chunk + kFlashChunkSize, [](uint8_t b) { return b != 0xFF; })) {
      return 3;
    }
  }
  for (uint32_t offset = 0; offset < kProgrammedAreaSize; offset += kFlashChunkSize) {
    platform.Trace(u"Write_FW");
    if (TransferChunk(device, kModeProgram, kDirectionWrite, FlashTypeCode, offset, image) == 0) {
      platform.WriteNarrow("FW Download Fail!\n");
      return 4;
    }
  }
  for (uint32_t offset = 0; offset < kProgrammedAreaSize; offset += kFlashChunkSize) {
    platform.Trace(u"Read_FW");
    if (TransferChunk(device, kModeProgram, kDirectionRead, FlashTypeCode, offset, read_back) ==
        0) {
      platform.WriteNarrow("FW Download Fail !!\n");
      return 5;
    }
  }
  int result = 1;
  if (std::memcmp(image, read_back, kProgrammedAreaSize) != 0) {
    platform.WriteNarrow("FW Compare Fail!\n");
    result = 6;
  }
  platform.Trace(Widen(Format("- Device FW Download Result (0x%02X) -", result)));
  return result;
}

}  // namespace

int DownloadFW(Platform& platform, ConfigState& state, const TextSettings& texts,
               DeviceContext& device, FirmwareState& firmware, uint8_t FlashTypeCode) {
  firmware.FwFilePath = BuildFirmwarePath(platform, state, texts);
  if (!platform.PathExists(firmware.FwFilePath)) {
    platform.WriteNarrow("FW File is Not Found\n");
    return 0;
  }
  std::unique_ptr<ReadableFile> file = platform.OpenForRead(firmware.FwFilePath);
  if (!file) {
    platform.WriteNarrow("Can't open firmware bin file\n");
    return 0;
  }
  const size_t length = static_cast<size_t>(std::min<uint64_t>(file->Size(), kProgrammedAreaSize));

  std::unique_ptr<uint8_t[]> image(new (std::nothrow) uint8_t[kProgrammedAreaSize]);
  std::unique_ptr<uint8_t[]> read_back(new (std::nothrow) uint8_t[kProgrammedAreaSize]);
  if (!image || !read_back) {
    platform.WriteNarrow("Not enough memory to load firmware bin file\n");
    return 0;
  }
  std::fill_n(image.get(), kProgrammedAreaSize, kImageFiller);
  if (file->Read(image.get(), length) != length) {
    platform.WriteNarrow("Read FW Fail\n");
    return 0;
  }

  firmware.FwCrc32 = CalcCRC32(image.get(), kProgrammedAreaSize);
  platform.Trace(Widen(Format("------ TotalByte[0x%X]  ------", kProgrammedAreaSize)));
  platform.Trace(Widen(Format("------ Get CRC32 of 40KB FW[0x%08X]  ------", firmware.FwCrc32)));

  // From here on the device is touched.
  WriteRegister(device, kFlashPrepareRegister, 0x00);
  int result = EraseFlash(platform, device, FlashTypeCode);
  if (result != 1) return result;
  return WriteAndVerify(platform, device, FlashTypeCode, image.get(), read_back.get());
}

}  // namespace fwu
