// The image checksum over the start of a file, read on several threads at once: a read
// copies the file out of the system's cache, which alone costs about as much as `cat`
// reading the file, so one thread reading and checksumming takes well over that; each
// thread reading and checksumming a contiguous segment of its own, the segments' checksums
// joined in order (CombineCRC32), takes less.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "firmware/crc32.h"
#include "tool_system.h"

namespace fwu::tool {

// Bytes each thread reads at a time, into a buffer of its own: few enough that the buffer
// stays in the processor's cache while the checksum reads it, many enough that the read
// calls cost little.
inline constexpr size_t kChecksumReadBlock = 128u << 10;
// The shortest segment a thread is started for: below it, starting the thread costs more
// than it saves (a real image of 40 KB takes the calling thread alone).
inline constexpr uint64_t kLeastChecksumSegment = 8u << 20;

// UpdateCRC32(crc, ...) over the bytes of `file` from `begin` (a multiple of 4) for
// `length` bytes (floor(length / 4) whole words; the 1 to 3 bytes after them are not
// read). The words are split into up to `threads` (0 counts as 1) contiguous segments of
// at least kLeastChecksumSegment bytes (one segment for a shorter input, whatever `threads`
// says); the calling thread takes the first and one thread is started for each other.
// Throws ToolError(kExitBadFile) "NAME: changed while being read" when the file ends before
// the last word, or the ToolError a read threw, the one of the lowest segment that failed;
// all the threads it started have ended by then.
uint32_t ChecksumOfFilePart(const InputFile& file, const std::string& name, uint32_t crc,
                            uint64_t begin, uint64_t length, unsigned threads);

// CalcCRC32 over the first `length` bytes of `file`, as ChecksumOfFilePart.
inline uint32_t ChecksumOfFileStart(const InputFile& file, const std::string& name, uint64_t length,
                                    unsigned threads) {
  return ChecksumOfFilePart(file, name, kCrc32Seed, 0, length, threads);
}

}  // namespace fwu::tool
