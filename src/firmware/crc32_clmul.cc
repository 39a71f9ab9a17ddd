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
// Four accumulators take interleaved blocks (j, j + 4, j + 8, ...), each moved by D = 512
// bits per round, so four independent multiplication chains run at once. At the end they
// are combined by moving the first three by 384, 256 and 128 bits, and any further whole
// block is folded in with D = 128. The remaining 128-bit polynomial X is congruent to M';
// its four words, taken in by the ordinary register steps from 0, give (X * x^32) mod P,
// the register. That last step and the 0 to 3 words after the blocks are left to the
// table-driven code.
#include "firmware/crc32_clmul.h"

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

constexpr int kLanes = 4;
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
FWU_CLMUL_TARGET inline __m128i MoveConstants(int d) {
  return _mm_set_epi64x(static_cast<long long>(PowerOfXModP(d + 64)),
                        static_cast<long long>(PowerOfXModP(d)));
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
  const __m128i move_round = MoveConstants(kLanes * kBlockBits);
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
  __m128i x = lane[kLanes - 1];
  for (int j = 0; j < kLanes - 1; ++j) {
    x = _mm_xor_si128(x, Move(lane[j], MoveConstants((kLanes - 1 - j) * kBlockBits)));
  }
  const __m128i move_block = MoveConstants(kBlockBits);
  for (; blocks > 0; --blocks, data += 16) x = _mm_xor_si128(Move(x, move_block), LoadBlock(data));
  words[0] = static_cast<uint32_t>(_mm_extract_epi32(x, 3));
  words[1] = static_cast<uint32_t>(_mm_extract_epi32(x, 2));
  words[2] = static_cast<uint32_t>(_mm_extract_epi32(x, 1));
  words[3] = static_cast<uint32_t>(_mm_extract_epi32(x, 0));
}

#else  // no x86: the table-driven form only

bool CarrylessMultiplyAvailable() {
  return false;
}

void FoldBlocks(uint32_t, const uint8_t*, size_t, uint32_t words[4]) {
  words[0] = words[1] = words[2] = words[3] = 0;
}

#endif

}  // namespace fwu::crc32_internal
