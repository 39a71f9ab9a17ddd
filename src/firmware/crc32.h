// CalcCRC32: the firmware image checksum. A CRC over whole 32-bit little-endian words with
// the IEEE 802.3 polynomial 0x04C11DB7 taken most-significant bit first, no reflection, no
// final XOR. The register starts at 0x52325032 and takes one fixed word, 0x00000046, before
// the data; 1 to 3 bytes after the last whole word are neither counted nor read.
//
// Equivalently: a byte-wise MSB-first CRC started from kCrc32Seed and fed the bytes of
// each word in the order b3, b2, b1, b0.
//
// Two implementations give the same values: a table-driven one that runs anywhere, and on
// x86 processors with carry-less multiplication (PCLMULQDQ and SSE4.1) a folding one many
// times faster, on x86-64 also in 256-bit form (VPCLMULQDQ and AVX2) and 512-bit form
// (VPCLMULQDQ and AVX-512F). The first call picks the fastest the processor has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fwu {

// The register after the fixed leading word: the checksum of no data.
inline constexpr uint32_t kCrc32Seed = 0x1D9408D5;

// The checksum of floor(length / 4) whole words at `data`.
uint32_t CalcCRC32(const uint8_t* data, uint32_t length);

// Continues a checksum: `crc` is the register so far (kCrc32Seed to start), and
// floor(length / 4) whole words at `data` are taken in. Feeding a long input in pieces
// whose lengths are multiples of 4 gives the same result as CalcCRC32 over all of it.
uint32_t UpdateCRC32(uint32_t crc, const uint8_t* data, size_t length);

// Joins the checksums of two consecutive pieces of an input computed apart (on several
// threads, say): `crc_before` is the register after the first piece (as UpdateCRC32 left
// it, kCrc32Seed for an empty one), `crc_of_rest_from_zero` what UpdateCRC32(0, rest,
// rest_length) gives for the piece right after it, and `rest_length` that piece's length
// in bytes, a multiple of 4 (any size, also beyond 4 GiB). Returns the register after both:
// UpdateCRC32(crc_before, rest, rest_length). It costs a few hundred operations, whatever
// the length.
uint32_t CombineCRC32(uint32_t crc_before, uint32_t crc_of_rest_from_zero, uint64_t rest_length);

enum class Crc32Implementation {
  kTable,                    // byte tables, six interleaved registers; any processor
  kCarrylessMultiply,        // PCLMULQDQ folding; x86 processors that have it
  kVectorCarrylessMultiply,  // the same folding 256 bits at a time (VPCLMULQDQ, AVX2); x86-64
  kAvx512CarrylessMultiply,  // 512 bits at a time (VPCLMULQDQ, AVX-512F); x86-64
};

// "table", "carryless-multiply", "vector-carryless-multiply" or "avx512-carryless-multiply".
const char* Crc32ImplementationName(Crc32Implementation implementation);

// The implementations this processor can run, the table-driven one first, the fastest last.
std::vector<Crc32Implementation> AvailableCrc32Implementations();

// UpdateCRC32 with the given implementation, which must be available.
uint32_t UpdateCRC32With(Crc32Implementation implementation, uint32_t crc, const uint8_t* data,
                         size_t length);

// The implementation CalcCRC32 and UpdateCRC32 use.
Crc32Implementation ActiveCrc32Implementation();

// Makes CalcCRC32 and UpdateCRC32 use `implementation` from now on (tests use it to run
// the table-driven form on a processor that has the fast one). False, changing nothing,
// when the processor cannot run it. Not for use while another thread computes a checksum.
bool SetCrc32Implementation(Crc32Implementation implementation);

}  // namespace fwu
