// The image path and the image's own checksum check.
#include <algorithm>
#include <array>

#include "firmware/firmware.h"
#include "platform/byte_order.h"
#include "platform/text.h"

namespace fwu {
namespace {

// Read size of the checksum check; a multiple of 4, so that every block but the last one
// holds whole words.
constexpr size_t kCheckBlockSize = 16384;
constexpr uint64_t kStoredCrcSize = 4;

// Upper-case hexadecimal digits of `value`, no leading zeros (as "%X" gives them, for
// sizes of any width).
std::string HexDigits(uint64_t value) {
  std::string digits;
  do {
    digits.insert(digits.begin(), "0123456789ABCDEF"[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return digits;
}

void Fail(Platform& platform, const char* console, const char16_t* trace) {
  platform.WriteNarrow(console);
  platform.Trace(trace);
}

}  // namespace

std::u16string BuildFirmwarePath(Platform& platform, ConfigState& state,
                                 const TextSettings& texts) {
  SplitExecutablePath(platform, state);
  bool named_on_command_line = state.ReadINIFile == 2 || state.ReadINIFile == 3;
  return state.ExeDrive + state.ExeDir +
         (named_on_command_line ? texts.FirmwareFileName
                                : std::u16string(kDefaultFirmwareFileName));
}

int CheckFWCRC32(Platform& platform, ConfigState& state, const TextSettings& texts) {
  platform.Trace(u"CheckFWCRC32 Start");
  std::u16string path = BuildFirmwarePath(platform, state, texts);
  if (!platform.PathExists(path)) {
    Fail(platform, "FW File is Not Found.\n", u"Check FW CRC: FW File is Not Found!");
    return 0;
  }
  std::unique_ptr<ReadableFile> file = platform.OpenForRead(path);
  if (!file) {
    Fail(platform, "Can't open firmware bin file.\n",
         u"Check FW CRC: Can't open firmware bin file");
    return 0;
  }
  const uint64_t size = file->Size();
  if (size < kStoredCrcSize) {
    Fail(platform, "FW File is Too Short.\n", u"Check FW CRC: FW File is Too Short");
    return 0;
  }

  // The file is read front to back in blocks. Bytes before `covered` (the whole words in
  // front of the stored checksum) go into the checksum; the last four bytes are collected
  // as the stored value; 1 to 3 bytes in between are skipped.
  const uint64_t stored_at = size - kStoredCrcSize;
  const uint64_t covered = stored_at / 4 * 4;
  std::array<uint8_t, kCheckBlockSize> block;
  uint8_t stored_bytes[kStoredCrcSize] = {};
  uint32_t computed = kCrc32Seed;
  for (uint64_t position = 0; position < size;) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), size - position));
    if (file->Read(block.data(), want) != want) {
      Fail(platform, "Read FW Fail.\n", u"Check FW CRC: Read FW Fail");
      return 0;
    }
    if (position < covered) {
      computed = UpdateCRC32(computed, block.data(),
                             static_cast<size_t>(std::min<uint64_t>(want, covered - position)));
    }
    for (uint64_t i = std::max(position, stored_at); i < position + want; ++i) {
      stored_bytes[i - stored_at] = block[i - position];
    }
    position += want;
  }
  const uint32_t stored = LoadBe32(stored_bytes);

  platform.Trace(Widen("------ TotalByte[0x" + HexDigits(size) + "]  ------"));
  platform.Trace(Widen(Format("------ Get_FW_CRC[0x%08X]  ------", computed)));
  if (stored != computed) {
    platform.Trace(u"Check FW CRC NOT Match");
    return 0;
  }
  return 1;
}

}  // namespace fwu
