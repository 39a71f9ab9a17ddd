// image info and image seal: the firmware image as the updater reads it. The image's last
// four bytes hold, big-endian, CalcCRC32 over everything before them; byte 0x1003 is the
// first of four version bytes, its low nibble the chip family; the first 40960 bytes
// (padded with 0x33) are what the download programs and checksums for the CIS block.
//
// image info reads the head and the stored checksum by small reads at their offsets, and
// checksums the head from memory and the rest on up to four threads (file_checksum.h);
// image seal copies the file in pieces. Memory stays the same whatever the file's size, and
// sizes and offsets are 64-bit: files beyond 4 GiB are read whole. A file that is shorter
// or longer than when it was opened fails with "changed while being read".
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "commands.h"
#include "file_checksum.h"
#include "firmware/crc32.h"
#include "firmware/firmware.h"
#include "fwtool.h"
#include "platform/byte_order.h"
#include "platform/text.h"
#include "tool_files.h"

namespace fwu::tool {

namespace {

constexpr size_t kFwVersionLength = 4;
constexpr size_t kChecksumLength = 4;
// The smallest image the updater takes: its chip check needs FWVer[0] at 0x1003 (it reports
// a shorter file as too short); the checksum check needs only the four checksum bytes.
constexpr uint64_t kImageMinimumSize = kFwVersionOffset + 1;
static_assert(kImageMinimumSize == 4100);  // as the message says
// The most threads image info checksums on: with four it takes less time than `cat`
// reading the same file (docs/benchmarks.md); more would take processors from other
// programs for little.
constexpr unsigned kMostChecksumThreads = 4;
// Bytes image seal copies at a time.
constexpr size_t kCopyBlock = kChecksumReadBlock;
static_assert(kCopyBlock % 4 == 0 && kCopyBlock >= kChecksumLength);

std::string Hex32(uint32_t value) {
  return Format("0x%08X", value);
}

std::string FamilyOf(uint8_t version_byte) {
  const unsigned nibble = version_byte & 0x0F;
  return nibble >= 3 && nibble <= 5 ? std::to_string(nibble) : "unknown";
}

// Copies the bytes of the piece at `offset` that fall into [begin, begin + length) into
// `dest` (the range's own bytes, indexed from `begin`).
void Collect(uint64_t offset, const uint8_t* piece, size_t size, uint64_t begin, size_t length,
             uint8_t* dest) {
  const uint64_t from = std::max(offset, begin);
  const uint64_t to = std::min<uint64_t>(offset + size, begin + length);
  if (from < to) {
    std::memcpy(dest + (from - begin), piece + (from - offset), static_cast<size_t>(to - from));
  }
}

[[noreturn]] void ChangedWhileRead(const std::string& name) {
  throw ToolError(kExitBadFile, name + ": changed while being read");
}

// Fills `dest` with the `length` bytes at `offset`, which the file had when opened.
void ReadExactly(const InputFile& file, const std::string& name, uint64_t offset, uint8_t* dest,
                 size_t length) {
  if (file.ReadAt(offset, dest, length) != length) ChangedWhileRead(name);
}

// Throws when the file has grown past the size it was opened with.
void CheckNotGrown(const InputFile& file, const std::string& name) {
  uint8_t beyond = 0;
  if (file.ReadAt(file.size(), &beyond, 1) != 0) ChangedWhileRead(name);
}

// Reads the whole file in pieces of kCopyBlock (every piece but the last a whole number of
// words), calling visit(offset, data, size) for each. Throws when the file is not as long
// as it was when opened.
template <typename Visit>
void Stream(InputFile& file, const std::string& name, Visit visit) {
  const uint64_t size = file.size();
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(kCopyBlock, size)));
  for (uint64_t offset = 0; offset < size;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kCopyBlock, size - offset));
    if (file.Read(buffer.data(), want) != want) ChangedWhileRead(name);
    visit(offset, buffer.data(), want);
    offset += want;
  }
  CheckNotGrown(file, name);
}

// The checksum the download computes over its 40960-byte buffer: the image's first bytes,
// the rest filled with 0x33.
uint32_t DownloadChecksum(std::vector<uint8_t> head) {
  head.resize(kProgrammedAreaSize, kImageFiller);
  return CalcCRC32(head.data(), static_cast<uint32_t>(head.size()));
}

}  // namespace

void ImageInfo(const Arguments& arguments, Report& report) {
  if (arguments.size() != 1 || IsOption(arguments[0])) WrongOperands("fwtool image info FILE");
  const auto path = ToPath(arguments[0]);
  const std::string name = DisplayPath(path);
  const std::unique_ptr<InputFile> file = InputFile::Open(path);
  const uint64_t size = file->size();
  if (size < kImageMinimumSize) {
    throw ToolError(kExitBadFile, name + ": " + std::to_string(size) +
                                      " bytes is too short for a firmware image (the updater "
                                      "needs at least 4100, up to FWVer[0] at 0x1003)");
  }
  const uint64_t covered = size - kChecksumLength;
  const size_t version_length =
      static_cast<size_t>(std::min<uint64_t>(kFwVersionLength, size - kFwVersionOffset));
  // The head holds the version bytes too: they end by 0x1007 or the file's end.
  std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(size, kProgrammedAreaSize)));
  static_assert(kFwVersionOffset + kFwVersionLength <= kProgrammedAreaSize);
  ReadExactly(*file, name, 0, head.data(), head.size());
  uint8_t version[kFwVersionLength] = {};
  std::memcpy(version, head.data() + kFwVersionOffset, version_length);
  // Four threads wherever there is more than one processor: on two processors four did
  // better than two (0.85 to 0.98 times `cat` against 1.06 to 1.47), as a thread started
  // for a second segment first runs on the processor of the thread that started it.
  // The head's words are checksummed from the bytes already read; a real image (at most
  // 40960 bytes) is read once.
  const uint64_t in_head = std::min<uint64_t>(covered, head.size()) / 4 * 4;
  const uint32_t computed = ChecksumOfFilePart(
      *file, name, UpdateCRC32(kCrc32Seed, head.data(), static_cast<size_t>(in_head)), in_head,
      covered - in_head, std::thread::hardware_concurrency() > 1 ? kMostChecksumThreads : 1);
  // Read after the checksum: a file cut short meanwhile ends before its last four bytes.
  uint8_t stored_bytes[kChecksumLength] = {};
  ReadExactly(*file, name, covered, stored_bytes, kChecksumLength);
  CheckNotGrown(*file, name);
  const uint32_t stored = LoadBe32(stored_bytes);

  std::string fwver;
  for (size_t i = 0; i < version_length; ++i) {
    fwver += Format(i == 0 ? "%02X" : " %02X", version[i]);
  }
  report.Add("size", std::to_string(size));
  report.Add("fwver", fwver);
  report.Add("family", FamilyOf(version[0]));
  report.Add("stored_crc", Hex32(stored));
  report.Add("computed_crc", Hex32(computed));
  report.Add("crc_ok", stored == computed ? "yes" : "no");
  report.Add("download_crc", Hex32(DownloadChecksum(std::move(head))));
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
  std::unique_ptr<InputFile> file = InputFile::Open(in_path);
  const uint64_t in_size = file->size();
  TargetWriter out(out_path);

  // The checksum of IN covers floor(in_size / 4) words; all but the last of them are also
  // what a checksum already stored in IN's last four bytes would cover
  // (floor((in_size - 4) / 4) words), so one pass gives both.
  const uint64_t words = in_size / 4;
  const uint64_t last_word = words > 0 ? 4 * (words - 1) : 0;
  uint8_t last_word_bytes[4] = {};
  uint8_t tail[kChecksumLength] = {};
  uint32_t before_last = kCrc32Seed;
  Stream(*file, DisplayPath(in_path), [&](uint64_t offset, const uint8_t* data, size_t got) {
    out.Write(data, got);
    if (offset < last_word) {
      before_last = UpdateCRC32(before_last, data,
                                static_cast<size_t>(std::min<uint64_t>(got, last_word - offset)));
    }
    if (words > 0) Collect(offset, data, got, last_word, 4, last_word_bytes);
    if (in_size >= kChecksumLength) {
      Collect(offset, data, got, in_size - kChecksumLength, kChecksumLength, tail);
    }
  });
  const uint32_t checksum = words > 0 ? UpdateCRC32(before_last, last_word_bytes, 4) : kCrc32Seed;
  const bool already_sealed = in_size >= kChecksumLength && LoadBe32(tail) == before_last;
  uint8_t sealed[kChecksumLength];
  StoreBe32(sealed, checksum);
  out.Write(sealed, kChecksumLength);
  file.reset();  // IN closed first: Windows renames nothing over a file still open
  out.Install();

  report.Add("input", DisplayPath(in_path));
  report.Add("output", DisplayPath(out_path));
  report.Add("size", std::to_string(in_size + kChecksumLength));
  report.Add("crc", Hex32(checksum));
  // CalcCRC32 reads whole 32-bit words: the last 1 to 3 bytes of an input whose size is
  // not a multiple of 4 are not covered by the checksum.
  report.Add("uncovered_bytes", std::to_string(in_size % 4));
  report.Add("input_was_sealed", already_sealed ? "yes" : "no");
}

}  // namespace fwu::tool
