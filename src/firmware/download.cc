// The firmware download: erase, blank check, program, read back, compare.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "device/flash_commands.h"
#include "device/register_map.h"
#include "device/registers.h"
#include "firmware/firmware.h"
#include "platform/text.h"

namespace fwu {
namespace {

// Prints a failure's console line and keeps it, without its line end, for the caller.
struct FailureLine {
  Console& console;
  std::string& line;
  void Say(std::string_view text) {
    console.WriteNarrow(text);
    line = std::string(text.substr(0, text.size() - 1));
  }
};

// TransferFlash modes: a plain read for the blank check, the programming mode for the
// write and the read-back.
constexpr int32_t kModeBlankCheck = 0;
constexpr int32_t kModeProgram = 30;

// The erase: status register cleared, then the chip erased. Each command's result decides
// at once; kDownloadEraseFailed stops the download.
DownloadResult EraseFlash(Platform& platform, DeviceContext& context,
                          const flash::FlashType& flash_type, DownloadProgress& progress,
                          bool& erase_sent) {
  progress.OnProgress(DownloadStep::kErasing, 0, 1);
  int32_t enabled = RawSpiWriteEnable(platform, context, flash::kWriteEnable);
  // This flash type also needs the status register enabled for writing; then only that
  // command's result counts.
  if (flash_type.enable_write_status) {
    enabled = RawSpiWriteEnable(platform, context, flash::kEnableWriteStatus);
  }
  if (enabled == 0) return kDownloadEraseFailed;
  if (RawSpiWriteStatus(platform, context) == 0) return kDownloadEraseFailed;
  if (RawSpiWriteEnable(platform, context, flash::kWriteEnable) == 0) return kDownloadEraseFailed;
  // The erase wait tells the observer of each poll: a display of the erase ticks on.
  const auto tick = [&progress] { progress.OnProgress(DownloadStep::kErasing, 0, 1); };
  erase_sent = true;
  if (RawSpiChipErase(platform, context, flash_type.erase_opcode, tick) == 0) {
    return kDownloadEraseFailed;
  }
  progress.OnProgress(DownloadStep::kErasing, 1, 1);
  return kDownloadWritten;
}

int32_t TransferChunk(DeviceContext& context, int32_t mode, int32_t direction, uint8_t type_code,
                      uint32_t offset, uint8_t* buffer) {
  if (CallsEnded(context) != CallsEnd::kNone) return 0;
  return NoteAnswer(context, context.access->TransferFlash(&context.handle, mode, direction,
                                                           type_code, static_cast<int32_t>(offset),
                                                           static_cast<int32_t>(kFlashChunkSize),
                                                           buffer + offset));
}

// Blank check, program and read back, each pass over all chunks in ascending order.
DownloadResult WriteAndVerify(Platform& platform, FailureLine& fail, DeviceContext& context,
                              uint8_t type_code, uint8_t* image, uint8_t* read_back,
                              DownloadProgress& progress) {
  constexpr uint32_t kChunks = kProgrammedAreaSize / kFlashChunkSize;
  progress.OnProgress(DownloadStep::kBlankChecking, 0, kChunks);
  for (uint32_t offset = 0; offset < kProgrammedAreaSize; offset += kFlashChunkSize) {
    if (TransferChunk(context, kModeBlankCheck, kDirectionRead, type_code, offset, read_back) ==
        0) {
      return kDownloadWriteFailed;
    }
    const uint8_t* chunk = read_back + offset;
    if (std::any_of(chunk, chunk + kFlashChunkSize, [](uint8_t b) { return b != 0xFF; })) {
      return kDownloadNotBlank;
    }
    progress.OnProgress(DownloadStep::kBlankChecking, offset / kFlashChunkSize + 1, kChunks);
  }
  progress.OnProgress(DownloadStep::kProgramming, 0, kChunks);
  for (uint32_t offset = 0; offset < kProgrammedAreaSize; offset += kFlashChunkSize) {
    platform.Trace(u"Write_FW");
    if (TransferChunk(context, kModeProgram, kDirectionWrite, type_code, offset, image) == 0) {
      fail.Say("FW Download Fail!\n");
      return kDownloadWriteFailed;
    }
    progress.OnProgress(DownloadStep::kProgramming, offset / kFlashChunkSize + 1, kChunks);
  }
  progress.OnProgress(DownloadStep::kVerifying, 0, kChunks);
  for (uint32_t offset = 0; offset < kProgrammedAreaSize; offset += kFlashChunkSize) {
    platform.Trace(u"Read_FW");
    if (TransferChunk(context, kModeProgram, kDirectionRead, type_code, offset, read_back) == 0) {
      fail.Say("FW Download Fail !!\n");
      return kDownloadReadFailed;
    }
    progress.OnProgress(DownloadStep::kVerifying, offset / kFlashChunkSize + 1, kChunks);
  }
  DownloadResult result = kDownloadWritten;
  if (std::memcmp(image, read_back, kProgrammedAreaSize) != 0) {
    fail.Say("FW Compare Fail!\n");
    result = kDownloadMismatch;
  }
  platform.Trace(Widen(Format("- Device FW Download Result (0x%02X) -", static_cast<int>(result))));
  return result;
}

}  // namespace

DownloadResult DownloadFW(Platform& platform, Console& console, const FirmwareImage& image,
                          DeviceContext& context, const flash::FlashType& flash_type,
                          uint32_t* fw_crc32, DownloadProgress* progress, DownloadReport* report) {
  DownloadReport unused;
  DownloadReport& said = report != nullptr ? *report : unused;
  FailureLine fail{console, said.failure_line};
  // Without an observer the steps go unheard.
  struct Silent : DownloadProgress {
    void OnProgress(DownloadStep, uint32_t, uint32_t) override {}
  } silent;
  DownloadProgress& observer = progress != nullptr ? *progress : silent;
  if (!image.found) {
    fail.Say("FW File is Not Found\n");
    return kDownloadNoImage;
  }
  if (!image.opened) {
    fail.Say("Can't open firmware bin file\n");
    return kDownloadNoImage;
  }
  const size_t length = static_cast<size_t>(std::min<uint64_t>(image.size, kProgrammedAreaSize));

  std::unique_ptr<uint8_t[]> programmed(new (std::nothrow) uint8_t[kProgrammedAreaSize]);
  std::unique_ptr<uint8_t[]> read_back(new (std::nothrow) uint8_t[kProgrammedAreaSize]);
  if (!programmed || !read_back) {
    fail.Say("Not enough memory to load firmware bin file\n");
    return kDownloadNoImage;
  }
  if (image.head.size() != length) {
    fail.Say("Read FW Fail\n");
    return kDownloadNoImage;
  }
  std::fill_n(programmed.get(), kProgrammedAreaSize, kImageFiller);
  std::copy(image.head.begin(), image.head.end(), programmed.get());

  *fw_crc32 = CalcCRC32(programmed.get(), kProgrammedAreaSize);
  platform.Trace(Widen(Format("------ TotalByte[0x%X]  ------", kProgrammedAreaSize)));
  platform.Trace(Widen(Format("------ Get CRC32 of 40KB FW[0x%08X]  ------", *fw_crc32)));

  // From here on the device is touched.
  WriteRegister(context, reg::kFlashPrepare, reg::kFlashPrepareValue);
  DownloadResult result = EraseFlash(platform, context, flash_type, observer, said.erase_sent);
  if (result != kDownloadWritten) return result;
  return WriteAndVerify(platform, fail, context, flash_type.code, programmed.get(), read_back.get(),
                        observer);
}

}  // namespace fwu
