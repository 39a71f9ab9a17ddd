// The one read of the image file and the image's own checksum check.
#include <algorithm>
#include <memory>

#include "firmware/firmware.h"
#include "platform/byte_order.h"
#include "platform/text.h"

namespace fwu {
namespace {

// Read size of the one pass: large, so that read calls never dominate, and a multiple of
// 4, so that every block but the last one holds whole words.
constexpr size_t kReadBlockSize = size_t{1} << 20;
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

void Fail(Platform& platform, Console& console, const char* line, const char16_t* trace) {
  console.WriteNarrow(line);
  platform.Trace(trace);
}

}  // namespace

FirmwareImage ReadFirmwareImage(Platform& platform, std::u16string_view path) {
  FirmwareImage image;
  image.found = platform.PathExists(path);
  if (!image.found) return image;
  std::unique_ptr<ReadableFile> file = platform.OpenForRead(path);
  image.opened = file != nullptr;
  if (!image.opened) return image;
  image.size = file->Size();

  // Front to back in blocks. The first kProgrammedAreaSize bytes are kept. Bytes before
  // `covered` (the whole words in front of the stored checksum) go into the checksum; the
  // last four bytes are collected as the stored value; 1 to 3 bytes in between are skipped.
  const uint64_t size = image.size;
  const uint64_t stored_at = size >= kStoredCrcSize ? size - kStoredCrcSize : 0;
  const uint64_t covered = size >= kStoredCrcSize ? stored_at / 4 * 4 : 0;
  std::vector<uint8_t> block(static_cast<size_t>(std::min<uint64_t>(kReadBlockSize, size)));
  uint8_t stored_bytes[kStoredCrcSize] = {};
  uint32_t computed = kCrc32Seed;
  image.head.reserve(static_cast<size_t>(std::min<uint64_t>(size, kProgrammedAreaSize)));
  for (uint64_t position = 0; position < size;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), size - position));
    const size_t got = file->Read(block.data(), want);
    if (position < kProgrammedAreaSize) {
      const size_t keep =
          static_cast<size_t>(std::min<uint64_t>(got, kProgrammedAreaSize - position));
      image.head.insert(image.head.end(), block.begin(), block.begin() + keep);
    }
    if (got != want) return image;  // a short read: read_whole stays false
    if (position < covered) {
      computed = UpdateCRC32(computed, block.data(),
                             static_cast<size_t>(std::min<uint64_t>(want, covered - position)));
    }
    if (size >= kStoredCrcSize) {
      for (uint64_t i = std::max(position, stored_at); i < position + want; ++i) {
        stored_bytes[i - stored_at] = block[static_cast<size_t>(i - position)];
      }
    }
    position += want;
  }
  image.read_whole = true;
  image.computed_crc = computed;
  image.stored_crc = LoadBe32(stored_bytes);
  return image;
}

ImageProblem ProblemOf(const FirmwareImage& image) {
  if (!image.found) return ImageProblem::kNotFound;
  if (!image.opened) return ImageProblem::kCannotOpen;
  if (!image.read_whole || image.size < kStoredCrcSize) return ImageProblem::kNotReadWhole;
  if (image.size <= kFwVersionOffset) return ImageProblem::kTooShort;
  if (image.computed_crc != image.stored_crc) return ImageProblem::kChecksum;
  return ImageProblem::kNone;
}

int CheckFWCRC32(Platform& platform, Console& console, const FirmwareImage& image) {
  platform.Trace(u"CheckFWCRC32 Start");
  if (!image.found) {
    Fail(platform, console, "FW File is Not Found.\n", u"Check FW CRC: FW File is Not Found!");
    return 0;
  }
  if (!image.opened) {
    Fail(platform, console, "Can't open firmware bin file.\n",
         u"Check FW CRC: Can't open firmware bin file");
    return 0;
  }
  if (image.size < kStoredCrcSize) {
    Fail(platform, console, "FW File is Too Short.\n", u"Check FW CRC: FW File is Too Short");
    return 0;
  }
  if (!image.read_whole) {
    Fail(platform, console, "Read FW Fail.\n", u"Check FW CRC: Read FW Fail");
    return 0;
  }
  platform.Trace(Widen("------ TotalByte[0x" + HexDigits(image.size) + "]  ------"));
  platform.Trace(Widen(Format("------ Get_FW_CRC[0x%08X]  ------", image.computed_crc)));
  if (image.stored_crc != image.computed_crc) {
    platform.Trace(u"Check FW CRC NOT Match");
    return 0;
  }
  return 1;
}

}  // namespace fwu
