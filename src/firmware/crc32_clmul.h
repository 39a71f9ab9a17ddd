// The carry-less multiplication form of CalcCRC32 (crc32_clmul.cc), used by crc32.cc.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fwu::crc32_internal {

// Blocks of this many bytes (four words) are folded at a time; the folding form needs at
// least kMinimumFoldBlocks of them.
inline constexpr size_t kFoldBlockSize = 16;
inline constexpr size_t kMinimumFoldBlocks = 8;

// True when this build and processor can run FoldBlocks.
bool CarrylessMultiplyAvailable();

// Folds `blocks` (at least kMinimumFoldBlocks) 16-byte blocks at `data` into four words,
// given the register `crc` before them: taking these four words in, in order, into a
// register that starts at 0 gives the register after the blocks.
void FoldBlocks(uint32_t crc, const uint8_t* data, size_t blocks, uint32_t words[4]);

// The same with 256-bit carry-less multiplication (VPCLMULQDQ and AVX2, x86-64 only), for
// at least kMinimumWideFoldBlocks blocks.
inline constexpr size_t kMinimumWideFoldBlocks = 16;
bool VectorCarrylessMultiplyAvailable();
void FoldBlocksWide(uint32_t crc, const uint8_t* data, size_t blocks, uint32_t words[4]);

// The same with 512-bit carry-less multiplication (VPCLMULQDQ and AVX-512F, x86-64 only),
// for at least kMinimumAvx512FoldBlocks blocks.
inline constexpr size_t kMinimumAvx512FoldBlocks = 32;
bool Avx512CarrylessMultiplyAvailable();
void FoldBlocksAvx512(uint32_t crc, const uint8_t* data, size_t blocks, uint32_t words[4]);

}  // namespace fwu::crc32_internal
