// image info and image seal: the firmware image as the updater reads it. The image's last
// four bytes hold, big-endian, CalcCRC32 over everything before them; byte 0x1003 is the
// first of four version bytes, its low nibble the chip family; the first 40960 bytes
// (padded with 0x33) are what the download programs and checksums for the CIS block.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "commands.h"
#include "firmware/crc32.h"
#include "firmware/firmware.h"
#include "fwtool.h"
#include "platform/byte_order.h"
#include "platform/text.h"
#include "tool_files.h"

namespace fwu::tool {

namespace {

constexpr size_t kFwVersionLength = 4;
// image info needs the four version bytes; the stored checksum then fits as well.
constexpr size_t kImageMinimumSize = kFwVersionOffset + kFwVersionLength;
static_assert(kImageMinimumSize == 4103);
constexpr size_t kChecksumLength = 4;

std::string Hex32(uint32_t value) {
  return Format("0x%08X", value);
}

std::string FamilyOf(uint8_t version_byte) {
  const unsigned nibble = version_byte & 0x0F;
  return nibble >= 3 && nibble <= 5 ? std::to_string(nibble) : "unknown";
}

// The checksum the download computes over its 40960-byte buffer: the image's first bytes,
// the rest filled with 0x33.
uint32_t DownloadChecksum(const std::vector<uint8_t>& image) {
  std::vector<uint8_t> buffer(kProgrammedAreaSize, kImageFiller);
  std::copy_n(image.begin(), std::min<size_t>(image.size(), buffer.size()), buffer.begin());
  return CalcCRC32(buffer.data(), static_cast<uint32_t>(buffer.size()));
}

}  // namespace

void ImageInfo(const Arguments& arguments, Report& report) {
  if (arguments.size() != 1 || IsOption(arguments[0])) WrongOperands("fwtool image info FILE");
  const auto path = ToPath(arguments[0]);
  const std::string name = DisplayPath(path);
  const std::vector<uint8_t> image = ReadWholeFile(path);
  if (image.size() < kImageMinimumSize) {
    throw ToolError(kExitBadFile, name + ": " + std::to_string(image.size()) +
                                      " bytes is too short for a firmware image (the version "
                                      "bytes at 0x1003-0x1006 need at least 4103)");
  }
  const size_t covered = image.size() - kChecksumLength;
  const uint32_t stored = LoadBe32(image.data() + covered);
  const uint32_t computed = CalcCRC32(image.data(), static_cast<uint32_t>(covered));
  const uint8_t* version = image.data() + kFwVersionOffset;

  report.Add("size", std::to_string(image.size()));
  report.Add("fwver",
             Format("%02X %02X %02X %02X", version[0], version[1], version[2], version[3]));
  report.Add("family", FamilyOf(version[0]));
  report.Add("stored_crc", Hex32(stored));
  report.Add("computed_crc", Hex32(computed));
  report.Add("crc_ok", stored == computed ? "yes" : "no");
  report.Add("download_crc", Hex32(DownloadChecksum(image)));
  if (stored != computed) {
    report.Fail(
        Format("%s: stored checksum %s does not match the computed %s; the updater "
               "refuses this image",
               name.c_str(), Hex32(stored).c_str(), Hex32(computed).c_str()));
  }
}

void ImageSeal(const Arguments& arguments, Report& report) {
  if (arguments.size() != 2 || IsOption(arguments[0]) || IsOption(arguments[1])) {
    WrongOperands("fwtool image seal IN OUT");
  }
  const auto in_path = ToPath(arguments[0]);
  const auto out_path = ToPath(arguments[1]);
  std::vector<uint8_t> image = ReadWholeFile(in_path);
  const size_t in_size = image.size();
  const uint32_t checksum = CalcCRC32(image.data(), static_cast<uint32_t>(in_size));
  const bool already_sealed =
      in_size >= kChecksumLength &&
      LoadBe32(image.data() + in_size - kChecksumLength) ==
          CalcCRC32(image.data(), static_cast<uint32_t>(in_size - kChecksumLength));
  image.resize(in_size + kChecksumLength);
  StoreBe32(image.data() + in_size, checksum);
  WriteFileByRename(out_path, image);

  report.Add("input", DisplayPath(in_path));
  report.Add("output", DisplayPath(out_path));
  report.Add("size", std::to_string(image.size()));
  report.Add("crc", Hex32(checksum));
  // CalcCRC32 reads whole 32-bit words: the last 1 to 3 bytes of an input whose size is
  // not a multiple of 4 are not covered by the checksum.
  report.Add("uncovered_bytes", std::to_string(in_size % 4));
  report.Add("input_was_sealed", already_sealed ? "yes" : "no");
}

}  // namespace fwu::tool
