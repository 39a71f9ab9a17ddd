// The CIS block helpers: checksum words, the validity rule and the text fields.
#include "config/cis_block.h"

#include <gtest/gtest.h>

#include "platform/fake_platform.h"

namespace fwu {
namespace {

CisBlock Filled(uint8_t byte) {
  CisBlock block;
  block.fill(byte);
  return block;
}

TEST(CisChecksum, WordsAreBigEndian) {
  CisBlock block = Filled(0);
  // A byte at an odd offset counts once and one at an even offset 256 times, so the two steps give
  // 0x0001 and then 0x0101.
  block[0x11] = 0x01;  // low byte of the word at 0x10
  EXPECT_EQ(CisHalfWordSum(block, 0), 0x0001);
  block[0x10] = 0x01;
  EXPECT_EQ(CisHalfWordSum(block, 0), 0x0101);
  EXPECT_EQ(CisHalfWordSum(block, cis::kHalfSize), 0);
}

TEST(CisChecksum, BlankBlockGetsBothWords) {
  CisBlock block = Filled(0xFF);
  // Each word is 0xFFFF, which is -1 modulo 65536; 128 of them make -128, or 0xFF80.
  EXPECT_EQ(CisHalfWordSum(block, 0), 0xFF80);
  StoreHeadChecksum(block);
  EXPECT_EQ(block[0x000], 0x00);  // 0 - 127 * 0xFFFF
  EXPECT_EQ(block[0x001], 0x7F);
  EXPECT_EQ(CisHalfWordSum(block, 0), 0);
  EXPECT_EQ(CisHalfWordSum(block, cis::kHalfSize), 0xFF80);  // the tail is left alone

  StoreTailChecksum(block);
  EXPECT_EQ(block[0x100], 0x00);
  EXPECT_EQ(block[0x101], 0x7F);
  EXPECT_EQ(CisHalfWordSum(block, cis::kHalfSize), 0);
  EXPECT_EQ(block[0x000], 0x00);
  EXPECT_EQ(block[0x001], 0x7F);
}

// The byte at 0x20 is the high half of its word, so the sum is 0x1200. Were the stale 0xAB00
// counted too, the stored word would be 0x4300 instead of 0xEE00.
TEST(CisChecksum, OldWordDoesNotCount) {
  CisBlock block = Filled(0);
  block[0x20] = 0x12;
  block[0x000] = 0xAB;  // a stale checksum
  StoreHeadChecksum(block);
  EXPECT_EQ(block[0x000], 0xEE);  // 0 - 0x1200
  EXPECT_EQ(block[0x001], 0x00);
}

// A block that passes every rule, with vendor ID 0x1234 and product ID 0x5678 stored low byte
// first. The checksum comes last because it covers all the bytes set before it.
CisBlock ValidBlock() {
  CisBlock block = Filled(0);
  const char mark[] = "VD3CIS";
  for (int i = 0; i < 6; ++i) block[0x002 + i] = static_cast<uint8_t>(mark[i]);
  block[0x00C] = 0x34;
  block[0x00D] = 0x12;
  block[0x00E] = 0x78;
  block[0x00F] = 0x56;
  block[0x0A0] = 0x9C;
  StoreHeadChecksum(block);
  return block;
}

// Each case changes a fresh valid block. Those that alter a head field to test another rule store
// the checksum again, so that a rejection comes from that rule and not from the sum.
TEST(CisValidity, EachRuleCounts) {
  struct Case {
    const char* name;
    void (*change)(CisBlock&);
    bool valid;
  };
  const Case cases[] = {
      {"as built", [](CisBlock&) {}, true},
      {"tail garbage",
       [](CisBlock& b) {
         b[0x100] = 0x55;
         b[0x1FF] = 0x01;
       },
       true},
      {"head sum off", [](CisBlock& b) { b[0x050] ^= 0x01; }, false},
      {"VID 0",
       [](CisBlock& b) {
         b[0x00C] = b[0x00D] = 0;
         StoreHeadChecksum(b);
       },
       false},
      {"VID low byte 0",
       [](CisBlock& b) {
         // The ID becomes 0x1200, which shows that the whole 16-bit value is tested and not its
         // low byte.
         b[0x00C] = 0;
         StoreHeadChecksum(b);
       },
       true},
      {"PID 0",
       [](CisBlock& b) {
         b[0x00E] = b[0x00F] = 0;
         StoreHeadChecksum(b);
       },
       false},
      {"mark case",
       [](CisBlock& b) {
         b[0x007] = 's';
         StoreHeadChecksum(b);
       },
       false},
      {"another mark",
       [](CisBlock& b) {
         b[0x002] = 'A';
         b[0x003] = 'B';
         StoreHeadChecksum(b);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CisBlock block = ValidBlock();
    c.change(block);
    EXPECT_EQ(IsCisBlockValid(block), c.valid);
  }
}

// The non-ASCII case shows plain truncation with no code page: U+0141 gives 0x41, U+00E9 gives
// 0xE9 and U+20AC gives 0xAC.
TEST(CisText, LowBitsCutAndPadded) {
  struct Case {
    std::u16string text;
    std::vector<uint8_t> field;  // the 8 bytes expected at 0x0C8
  };
  const Case cases[] = {
      {u"ABC", {'A', 'B', 'C', 0, 0, 0, 0, 0}},
      {u"ABCDEFGH", {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}},
      {u"ABCDEFGHI", {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}},
      {u"\u0141\u00E9\u20AC", {0x41, 0xE9, 0xAC, 0, 0, 0, 0, 0}},
      {u"", {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    // A non-zero fill makes the zero padding visible, and lets the bytes on either side of the
    // field reveal a write outside it.
    CisBlock block = Filled(0xEE);
    PutCisText(block, cis::kInquiryVid, cis::kInquiryVidSize, c.text);
    EXPECT_EQ(std::vector<uint8_t>(block.begin() + 0x0C8, block.begin() + 0x0D0), c.field);
    EXPECT_EQ(block[0x0C7], 0xEE);
    EXPECT_EQ(block[0x0D0], 0xEE);
  }
}

// Unlike the other text fields, the mark is converted before it is cut: U+20AC becomes 0x80 here,
// where PutCisText would store 0xAC.
TEST(CisText, MarkGoesThroughTheAnsiCodePage) {
  struct Case {
    std::u16string text;
    std::vector<uint8_t> field;  // the 6 bytes expected at 0x002
  };
  const Case cases[] = {
      {u"VD3CIS", {'V', 'D', '3', 'C', 'I', 'S'}},         {u"AB", {'A', 'B', 0, 0, 0, 0}},
      {u"ABCDEFGH", {'A', 'B', 'C', 'D', 'E', 'F'}},       {u"", {0, 0, 0, 0, 0, 0}},
      {u"\u20AC\u00E9\u4E2D", {0x80, 0xE9, '?', 0, 0, 0}},  // Windows-1252, '?' where it lacks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    FakePlatform platform;
    CisBlock block = Filled(0xEE);
    PutCisMark(platform, block, c.text);
    EXPECT_EQ(std::vector<uint8_t>(block.begin() + 2, block.begin() + 8), c.field);
    // Bytes 1 and 8 are the neighbours of the six-byte mark and must keep the fill.
    EXPECT_EQ(block[1], 0xEE);
    EXPECT_EQ(block[8], 0xEE);
  }
}

}  // namespace
}  // namespace fwu
