#include "firmware/crc32.h"

#include <array>
#include <atomic>

#include "firmware/crc32_clmul.h"
#include "platform/byte_order.h"

namespace fwu {
namespace {

constexpr uint32_t kPolynomial = 0x04C11DB7;

// Register values are polynomials over GF(2) modulo the generator; a shift step multiplies
// by x. Taking in a word w is R = (R ^ w) * x^32, which is linear, so the register can be
// built from per-byte tables:
//   MakeByteTable(n)[b] = the register holding b in its top byte after 8 * n shift steps.
// A word's byte at bit 8k still needs 8 * (k + 1) steps within its own word.
using ByteTable = std::array<uint32_t, 256>;

constexpr ByteTable MakeByteTable(int bytes) {
  ByteTable table{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t r = b << 24;
    for (int step = 0; step < 8 * bytes; ++step) {
      r = (r & 0x80000000u) ? (r << 1) ^ kPolynomial : r << 1;
    }
    table[b] = r;
  }
  return table;
}

// The long run is split into kLanes interleaved lanes of words, each with its own register
// (lane j takes words j, j + kLanes, j + 2 * kLanes, ...). The lanes do not depend on one
// another, so the processor works on all of them at once instead of waiting for each
// lookup of one register. Moving a lane on by one round shifts its register over the
// kLanes words of that round (kLanes * 4 bytes), after which the lane's next word is
// XORed in. At the end the lane registers are taken in as if they were the words of the
// last round.
constexpr int kLanes = 6;

struct Tables {
  ByteTable word[4];  // a register over one word: byte k needs k + 1 byte steps
  ByteTable lane[4];  // a lane register over one round: byte k needs 4 * (kLanes - 1) + k + 1
};

constexpr Tables MakeTables() {
  Tables t{};
  for (int k = 0; k < 4; ++k) {
    t.word[k] = MakeByteTable(k + 1);
    t.lane[k] = MakeByteTable(4 * (kLanes - 1) + k + 1);
  }
  return t;
}

constexpr Tables kTables = MakeTables();

inline uint32_t Spread(const ByteTable (&table)[4], uint32_t r) {
  return (table[0][r & 0xFF] ^ table[1][(r >> 8) & 0xFF]) ^
         (table[2][(r >> 16) & 0xFF] ^ table[3][r >> 24]);
}

// The register after taking in one word.
inline uint32_t TakeWord(uint32_t crc, const uint8_t* word) {
  return Spread(kTables.word, crc ^ LoadLe32(word));
}

uint32_t UpdateTable(uint32_t crc, const uint8_t* data, size_t length) {
  size_t words = length / 4;
  if (words >= 2 * kLanes) {
    uint32_t lane[kLanes];
    for (int j = 0; j < kLanes; ++j) lane[j] = LoadLe32(data + 4 * j);
    lane[0] ^= crc;
    data += 4 * kLanes;
    words -= kLanes;
    for (; words >= kLanes; words -= kLanes, data += 4 * kLanes) {
      for (int j = 0; j < kLanes; ++j) {
        lane[j] = Spread(kTables.lane, lane[j]) ^ LoadLe32(data + 4 * j);
      }
    }
    crc = 0;
    for (int j = 0; j < kLanes; ++j) crc = Spread(kTables.word, crc ^ lane[j]);
  }
  for (; words > 0; --words, data += 4) crc = TakeWord(crc, data);
  return crc;
}

// The whole 16-byte blocks folded, their four result words and then the 0 to 3 words
// after the blocks taken in by the table-driven steps (see crc32_clmul.cc).
// `width` is the folding's vector width in bits (128, 256 or 512); shorter inputs take a
// narrower form.
uint32_t UpdateFolding(uint32_t crc, const uint8_t* data, size_t length, int width) {
  using crc32_internal::kFoldBlockSize;
  const size_t blocks = length / kFoldBlockSize;
  uint32_t words[4];
  if (width >= 512 && blocks >= crc32_internal::kMinimumAvx512FoldBlocks) {
    crc32_internal::FoldBlocksAvx512(crc, data, blocks, words);
  } else if (width >= 256 && blocks >= crc32_internal::kMinimumWideFoldBlocks) {
    crc32_internal::FoldBlocksWide(crc, data, blocks, words);
  } else if (blocks >= crc32_internal::kMinimumFoldBlocks) {
    crc32_internal::FoldBlocks(crc, data, blocks, words);
  } else {
    return UpdateTable(crc, data, length);
  }
  crc = 0;
  for (uint32_t word : words) crc = Spread(kTables.word, crc ^ word);
  const size_t folded = blocks * kFoldBlockSize;
  return UpdateTable(crc, data + folded, length - folded);
}

// Register values times one another modulo the generator, one bit of `b` at a time.
constexpr uint32_t MultiplyModGenerator(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (int bit = 31; bit >= 0; --bit) {
    product = (product & 0x80000000u) ? (product << 1) ^ kPolynomial : product << 1;
    if ((b >> bit) & 1) product ^= a;
  }
  return product;
}

// kWordShifts[k] = x^(32 * 2^k) modulo the generator: a register taken on over 2^k words
// that are all zero is multiplied by it. x^32 itself is the generator's low 32 bits.
constexpr std::array<uint32_t, 64> MakeWordShifts() {
  std::array<uint32_t, 64> shifts{};
  shifts[0] = kPolynomial;
  for (size_t k = 1; k < shifts.size(); ++k) {
    shifts[k] = MultiplyModGenerator(shifts[k - 1], shifts[k - 1]);
  }
  return shifts;
}

constexpr std::array<uint32_t, 64> kWordShifts = MakeWordShifts();

bool Available(Crc32Implementation implementation) {
  switch (implementation) {
    case Crc32Implementation::kTable:
      return true;
    case Crc32Implementation::kCarrylessMultiply: {
      static const bool kAvailable = crc32_internal::CarrylessMultiplyAvailable();
      return kAvailable;
    }
    case Crc32Implementation::kVectorCarrylessMultiply: {
      static const bool kAvailable = crc32_internal::VectorCarrylessMultiplyAvailable();
      return kAvailable;
    }
    case Crc32Implementation::kAvx512CarrylessMultiply: {
      static const bool kAvailable = crc32_internal::Avx512CarrylessMultiplyAvailable();
      return kAvailable;
    }
  }
  return false;
}

constexpr Crc32Implementation kEveryImplementation[] = {
    Crc32Implementation::kTable,
    Crc32Implementation::kCarrylessMultiply,
    Crc32Implementation::kVectorCarrylessMultiply,
    Crc32Implementation::kAvx512CarrylessMultiply,
};

// The implementation in use; the fastest available, chosen on first use.
std::atomic<Crc32Implementation>& Active() {
  static std::atomic<Crc32Implementation> active(AvailableCrc32Implementations().back());
  return active;
}

}  // namespace

const char* Crc32ImplementationName(Crc32Implementation implementation) {
  switch (implementation) {
    case Crc32Implementation::kTable:
      return "table";
    case Crc32Implementation::kCarrylessMultiply:
      return "carryless-multiply";
    case Crc32Implementation::kVectorCarrylessMultiply:
      return "vector-carryless-multiply";
    case Crc32Implementation::kAvx512CarrylessMultiply:
      return "avx512-carryless-multiply";
  }
  return "unknown";
}

std::vector<Crc32Implementation> AvailableCrc32Implementations() {
  std::vector<Crc32Implementation> list;
  for (Crc32Implementation implementation : kEveryImplementation) {
    if (Available(implementation)) list.push_back(implementation);
  }
  return list;
}

uint32_t UpdateCRC32With(Crc32Implementation implementation, uint32_t crc, const uint8_t* data,
                         size_t length) {
  if (!Available(implementation)) return UpdateTable(crc, data, length);
  switch (implementation) {
    case Crc32Implementation::kTable:
      break;
    case Crc32Implementation::kCarrylessMultiply:
      return UpdateFolding(crc, data, length, 128);
    case Crc32Implementation::kVectorCarrylessMultiply:
      return UpdateFolding(crc, data, length, 256);
    case Crc32Implementation::kAvx512CarrylessMultiply:
      return UpdateFolding(crc, data, length, 512);
  }
  return UpdateTable(crc, data, length);
}

Crc32Implementation ActiveCrc32Implementation() {
  return Active().load(std::memory_order_relaxed);
}

bool SetCrc32Implementation(Crc32Implementation implementation) {
  if (!Available(implementation)) return false;
  Active().store(implementation, std::memory_order_relaxed);
  return true;
}

uint32_t UpdateCRC32(uint32_t crc, const uint8_t* data, size_t length) {
  return UpdateCRC32With(ActiveCrc32Implementation(), crc, data, length);
}

// Taking in the rest from register R gives R * x^(8 * rest_length) plus what the rest gives
// from register 0 (the register is linear in its start and the data); the power is the
// product of the kWordShifts entries of the word count's set bits.
uint32_t CombineCRC32(uint32_t crc_before, uint32_t crc_of_rest_from_zero, uint64_t rest_length) {
  uint32_t moved = crc_before;
  uint64_t words = rest_length / 4;
  for (size_t k = 0; words != 0; ++k, words >>= 1) {
    if (words & 1) moved = MultiplyModGenerator(moved, kWordShifts[k]);
  }
  return moved ^ crc_of_rest_from_zero;
}

uint32_t CalcCRC32(const uint8_t* data, uint32_t length) {
  return UpdateCRC32(kCrc32Seed, data, length);
}

}  // namespace fwu
