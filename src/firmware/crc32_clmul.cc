// CalcCRC32 by folding with carry-less multiplication (PCLMULQDQ), for x86 processors.
//
// The arithmetic. Register values and data are polynomials over GF(2); P is the generator
// x^32 + 0x04C11DB7. Taking in a word w is R' = (R + w) * x^32 mod P, so after n words
//
//   R_n = (R_0 * x^(32n) + M * x^32) mod P,   M = w_0 * x^(32(n-1)) + ... + w_(n-1),
//
// and R_0 * x^(32n) is R_0 placed on the first word: R_n = (M' * x^32) mod P, where M' is
// the data with R_0 added (XORed) into its first word. Only M' mod P matters, so any
// shorter polynomial congruent to it modulo P will do.
//
// A 16-byte block read as one 128-bit number holds w_0 + w_1 * 2^32 + w_2 * 2^64 +
// w_3 * 2^96; reversing the order of its four 32-bit lanes gives the block's polynomial
// w_0 * x^96 + w_1 * x^64 + w_2 * x^32 + w_3 (bit i the coefficient of x^i), the first word
// highest, as the CRC takes it (no bit reflection: the CRC is most-significant bit first).
//
// Folding. For a 128-bit polynomial X = H * x^64 + L (H, L of 64 bits):
//
//   X * x^D = H * x^(D+64) + L * x^D  ==  H * K(D+64) + L * K(D)   (mod P),
//
// with the constants K(d) = x^d mod P (32 bits, computed below at compile time). The two
// carry-less products are 64 x 32 bits, so the sum has fewer than 96 bits: it fits the
// 128-bit accumulator again. Moving an accumulator past the next D bits of data and adding
// the block found there keeps it congruent to the data taken so far.
//
// Several accumulators take interleaved blocks (with L of them, accumulator j takes blocks
// j, j + L, j + 2L, ...), each moved by D = 128 * L bits per round, so L independent
// multiplication chains run at once. At the end accumulator j is moved past the blocks of
// the accumulators after it (D = 128 * (L - 1 - j)) and all are added; any further whole
// block is folded in with D = 128. The remaining 128-bit polynomial X is congruent to M';
// its four words, taken in by the ordinary register steps from 0, give (X * x^32) mod P,
// the register. That last step and the 0 to 3 words after the blocks are left to the
// table-driven code. The 256-bit and 512-bit forms do the same with two and four blocks in
// each accumulator.
#include "firmware/crc32_clmul.h"

#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define FWU_CRC32_CLMUL 1
#endif

namespace fwu::crc32_internal {

#if FWU_CRC32_CLMUL

namespace {

// x^d mod P, by d shift steps from 1.
constexpr uint64_t PowerOfXModP(int d) {
  uint32_t r = 1;
  for (int i = 0; i < d; ++i) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
  return r;
}

static_assert(PowerOfXModP(31) == 0x80000000u);
static_assert(PowerOfXModP(32) == 0x04C11DB7u);

// Eight accumulators where the processor has sixteen vector registers (x86-64), four on
// 32-bit x86 with its eight.
#if defined(__x86_64__)
constexpr int kLanes = 8;
#else
constexpr int kLanes = 4;
#endif
constexpr int kBlockBits = 128;

// The target attribute lets this one file use the instructions without special flags for
// the whole build; they run only after CarrylessMultiplyAvailable said yes.
#define FWU_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

// The 32-bit lanes of a loaded block reversed: the block as a polynomial, first word highest.
FWU_CLMUL_TARGET inline __m128i LoadBlock(const uint8_t* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3));
}

// K(D) in the low half and K(D + 64) in the high half: the constants to move by D bits.
template <int D>
FWU_CLMUL_TARGET inline __m128i MoveConstants() {
  constexpr uint64_t kLow = PowerOfXModP(D);
  constexpr uint64_t kHigh = PowerOfXModP(D + 64);
  return _mm_set_epi64x(static_cast<long long>(kHigh), static_cast<long long>(kLow));
}

// The constants to move lane j of kLanes past the lanes after it, for j < kLanes - 1.
template <int... J>
FWU_CLMUL_TARGET inline void CombineConstants(__m128i* constants,
                                              std::integer_sequence<int, J...>) {
  ((constants[J] = MoveConstants<(kLanes - 1 - J) * kBlockBits>()), ...);
}

// X * x^D reduced to fewer than 96 bits, congruent modulo P.
FWU_CLMUL_TARGET inline __m128i Move(__m128i x, __m128i constants) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, constants, 0x11),
                       _mm_clmulepi64_si128(x, constants, 0x00));
}

}  // namespace

bool CarrylessMultiplyAvailable() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

// force_align_arg_pointer: 32-bit Windows callers keep the stack only 4-byte aligned, and
// spilled 128-bit values need 16.
FWU_CLMUL_TARGET __attribute__((force_align_arg_pointer)) void FoldBlocks(uint32_t crc,
                                                                          const uint8_t* data,
                                                                          size_t blocks,
                                                                          uint32_t words[4]) {
  const __m128i move_round = MoveConstants<kLanes * kBlockBits>();
  __m128i lane[kLanes];
  for (int j = 0; j < kLanes; ++j) lane[j] = LoadBlock(data + 16 * j);
  lane[0] = _mm_xor_si128(lane[0], _mm_set_epi32(static_cast<int>(crc), 0, 0, 0));
  data += 16 * kLanes;
  blocks -= kLanes;
  for (; blocks >= kLanes; blocks -= kLanes, data += 16 * kLanes) {
    for (int j = 0; j < kLanes; ++j) {
      lane[j] = _mm_xor_si128(Move(lane[j], move_round), LoadBlock(data + 16 * j));
    }
  }
  __m128i combine[kLanes - 1];
  CombineConstants(combine, std::make_integer_sequence<int, kLanes - 1>());
  __m128i x = lane[kLanes - 1];
  for (int j = 0; j < kLanes - 1; ++j) x = _mm_xor_si128(x, Move(lane[j], combine[j]));
  const __m128i move_block = MoveConstants<kBlockBits>();
  for (; blocks > 0; --blocks, data += 16) x = _mm_xor_si128(Move(x, move_block), LoadBlock(data));
  words[0] = static_cast<uint32_t>(_mm_extract_epi32(x, 3));
  words[1] = static_cast<uint32_t>(_mm_extract_epi32(x, 2));
  words[2] = static_cast<uint32_t>(_mm_extract_epi32(x, 1));
  words[3] = static_cast<uint32_t>(_mm_extract_epi32(x, 0));
}

#if defined(__x86_64__)

#define FWU_VCLMUL_TARGET __attribute__((target("vpclmulqdq,avx2,pclmul,sse4.1")))

namespace {

constexpr int kWideLanes = 8;                // 256-bit accumulators, two blocks each
constexpr int kWideBlocks = 2 * kWideLanes;  // blocks per round

// Two blocks as polynomials (each 128-bit half's 32-bit lanes reversed); the earlier block
// in the low half.
FWU_VCLMUL_TARGET inline __m256i LoadTwoBlocks(const uint8_t* p) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  return _mm256_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3));
}

// Both halves moved by the same D bits.
FWU_VCLMUL_TARGET inline __m256i MoveTwo(__m256i x, __m256i constants) {
  return _mm256_xor_si256(_mm256_clmulepi64_epi128(x, constants, 0x11),
                          _mm256_clmulepi64_epi128(x, constants, 0x00));
}

template <int... J>
FWU_VCLMUL_TARGET inline void WideCombineConstants(__m128i* constants,
                                                   std::integer_sequence<int, J...>) {
  ((constants[J] = MoveConstants<(kWideBlocks - 1 - J) * kBlockBits>()), ...);
}

}  // namespace

bool VectorCarrylessMultiplyAvailable() {
  __builtin_cpu_init();
  return CarrylessMultiplyAvailable() && __builtin_cpu_supports("vpclmulqdq") &&
         __builtin_cpu_supports("avx2");
}

// The same folding with 256-bit carry-less multiplication: eight accumulators of two blocks
// each take 256 bytes a round (D = 2048 bits); at the end the sixteen blocks' accumulators
// are combined as in FoldBlocks.
FWU_VCLMUL_TARGET void FoldBlocksWide(uint32_t crc, const uint8_t* data, size_t blocks,
                                      uint32_t words[4]) {
  const __m128i round128 = MoveConstants<kWideBlocks * kBlockBits>();
  const __m256i move_round = _mm256_broadcastsi128_si256(round128);
  __m256i lane[kWideLanes];
  for (int j = 0; j < kWideLanes; ++j) lane[j] = LoadTwoBlocks(data + 32 * j);
  lane[0] = _mm256_xor_si256(lane[0], _mm256_set_epi32(0, 0, 0, 0, static_cast<int>(crc), 0, 0, 0));
  data += 16 * kWideBlocks;
  blocks -= kWideBlocks;
  for (; blocks >= kWideBlocks; blocks -= kWideBlocks, data += 16 * kWideBlocks) {
    for (int j = 0; j < kWideLanes; ++j) {
      lane[j] = _mm256_xor_si256(MoveTwo(lane[j], move_round), LoadTwoBlocks(data + 32 * j));
    }
  }
  __m128i combine[kWideBlocks - 1];
  WideCombineConstants(combine, std::make_integer_sequence<int, kWideBlocks - 1>());
  __m128i x = _mm256_extracti128_si256(lane[kWideLanes - 1], 1);
  for (int j = 0; j < kWideLanes; ++j) {
    x = _mm_xor_si128(x, Move(_mm256_castsi256_si128(lane[j]), combine[2 * j]));
    if (j < kWideLanes - 1) {
      x = _mm_xor_si128(x, Move(_mm256_extracti128_si256(lane[j], 1), combine[2 * j + 1]));
    }
  }
  const __m128i move_block = MoveConstants<kBlockBits>();
  for (; blocks > 0; --blocks, data += 16) x = _mm_xor_si128(Move(x, move_block), LoadBlock(data));
  words[0] = static_cast<uint32_t>(_mm_extract_epi32(x, 3));
  words[1] = static_cast<uint32_t>(_mm_extract_epi32(x, 2));
  words[2] = static_cast<uint32_t>(_mm_extract_epi32(x, 1));
  words[3] = static_cast<uint32_t>(_mm_extract_epi32(x, 0));
}

#define FWU_AVX512_CLMUL_TARGET __attribute__((target("vpclmulqdq,avx512f,pclmul,sse4.1")))

namespace {

constexpr int kWidestLanes = 8;                  // 512-bit accumulators, four blocks each
constexpr int kWidestBlocks = 4 * kWidestLanes;  // blocks per round

// Four blocks as polynomials (each 128-bit quarter's 32-bit lanes reversed); the earliest
// block in the lowest quarter. (The zero-masking forms with every lane selected here and
// below: GCC's unmasked ones start from an uninitialized value and warn.)
FWU_AVX512_CLMUL_TARGET inline __m512i LoadFourBlocks(const uint8_t* p) {
  return _mm512_maskz_shuffle_epi32(0xFFFF, _mm512_loadu_si512(p), _MM_PERM_ABCD);
}

template <int... J>
FWU_AVX512_CLMUL_TARGET inline void WidestCombineConstants(__m128i* constants,
                                                           std::integer_sequence<int, J...>) {
  ((constants[J] = MoveConstants<(kWidestBlocks - 1 - J) * kBlockBits>()), ...);
}

// One 128-bit quarter of a 512-bit accumulator.
template <int Q>
FWU_AVX512_CLMUL_TARGET inline __m128i Quarter(__m512i x) {
  return _mm512_maskz_extracti32x4_epi32(0xF, x, Q);
}

}  // namespace

bool Avx512CarrylessMultiplyAvailable() {
  __builtin_cpu_init();
  return CarrylessMultiplyAvailable() && __builtin_cpu_supports("vpclmulqdq") &&
         __builtin_cpu_supports("avx512f");
}

// The same folding with 512-bit carry-less multiplication: eight accumulators of four
// blocks each take 512 bytes a round (D = 4096 bits), each moved accumulator and the next
// blocks added in one three-way XOR; at the end the 32 blocks' accumulators are combined
// as in FoldBlocks.
FWU_AVX512_CLMUL_TARGET void FoldBlocksAvx512(uint32_t crc, const uint8_t* data, size_t blocks,
                                              uint32_t words[4]) {
  constexpr long long kLow = static_cast<long long>(PowerOfXModP(kWidestBlocks * kBlockBits));
  constexpr long long kHigh = static_cast<long long>(PowerOfXModP(kWidestBlocks * kBlockBits + 64));
  const __m512i move_round = _mm512_set_epi64(kHigh, kLow, kHigh, kLow, kHigh, kLow, kHigh, kLow);
  __m512i lane[kWidestLanes];
  for (int j = 0; j < kWidestLanes; ++j) lane[j] = LoadFourBlocks(data + 64 * j);
  lane[0] = _mm512_xor_si512(lane[0],
                             _mm512_castsi128_si512(_mm_set_epi32(static_cast<int>(crc), 0, 0, 0)));
  data += 16 * kWidestBlocks;
  blocks -= kWidestBlocks;
  for (; blocks >= kWidestBlocks; blocks -= kWidestBlocks, data += 16 * kWidestBlocks) {
    for (int j = 0; j < kWidestLanes; ++j) {
      // 0x96: the XOR of all three operands.
      lane[j] = _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(lane[j], move_round, 0x11),
                                          _mm512_clmulepi64_epi128(lane[j], move_round, 0x00),
                                          LoadFourBlocks(data + 64 * j), 0x96);
    }
  }
  __m128i combine[kWidestBlocks - 1];
  WidestCombineConstants(combine, std::make_integer_sequence<int, kWidestBlocks - 1>());
  __m128i x = Quarter<3>(lane[kWidestLanes - 1]);
  for (int j = 0; j < kWidestLanes; ++j) {
    x = _mm_xor_si128(x, Move(Quarter<0>(lane[j]), combine[4 * j]));
    x = _mm_xor_si128(x, Move(Quarter<1>(lane[j]), combine[4 * j + 1]));
    x = _mm_xor_si128(x, Move(Quarter<2>(lane[j]), combine[4 * j + 2]));
    if (j < kWidestLanes - 1) {
      x = _mm_xor_si128(x, Move(Quarter<3>(lane[j]), combine[4 * j + 3]));
    }
  }
  const __m128i move_block = MoveConstants<kBlockBits>();
  for (; blocks > 0; --blocks, data += 16) x = _mm_xor_si128(Move(x, move_block), LoadBlock(data));
  words[0] = static_cast<uint32_t>(_mm_extract_epi32(x, 3));
  words[1] = static_cast<uint32_t>(_mm_extract_epi32(x, 2));
  words[2] = static_cast<uint32_t>(_mm_extract_epi32(x, 1));
  words[3] = static_cast<uint32_t>(_mm_extract_epi32(x, 0));
}

#else  // 32-bit x86: the 128-bit form only

bool VectorCarrylessMultiplyAvailable() {
  return false;
}

void FoldBlocksWide(uint32_t, const uint8_t*, size_t, uint32_t words[4]) {
  words[0] = words[1] = words[2] = words[3] = 0;
}

bool Avx512CarrylessMultiplyAvailable() {
  return false;
}

void FoldBlocksAvx512(uint32_t, const uint8_t*, size_t, uint32_t words[4]) {
  words[0] = words[1] = words[2] = words[3] = 0;
}

#endif

#else  // no x86: the table-driven form only

bool CarrylessMultiplyAvailable() {
  return false;
}

bool VectorCarrylessMultiplyAvailable() {
  return false;
}

void FoldBlocks(uint32_t, const uint8_t*, size_t, uint32_t words[4]) {
  words[0] = words[1] = words[2] = words[3] = 0;
}

void FoldBlocksWide(uint32_t, const uint8_t*, size_t, uint32_t words[4]) {
  words[0] = words[1] = words[2] = words[3] = 0;
}

bool Avx512CarrylessMultiplyAvailable() {
  return false;
}

void FoldBlocksAvx512(uint32_t, const uint8_t*, size_t, uint32_t words[4]) {
  words[0] = words[1] = words[2] = words[3] = 0;
}

#endif

}  // namespace fwu::crc32_internal
