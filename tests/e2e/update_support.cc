#include "e2e/update_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sstream>

namespace fwu::e2e {
// The format must hold exactly one conversion that takes an unsigned. Results longer than 63
// characters are cut, because snprintf keeps the last byte of the buffer for the terminator.
std::string Printf(const char* format, unsigned value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

namespace {

// The cast stops bytes of 0x80 and above from being sign extended where char is signed; without it
// they would spoil the shifts and sums built on this.
uint8_t At(const std::string& bytes, size_t offset) {
  return static_cast<uint8_t>(bytes[offset]);
}

// Low byte first: 0x0951 is stored as 51 09. The string must already reach past the field, since
// indexing does not grow it.
void PutLe16(std::string& b, size_t at, uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}

void PutLe32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Text into a CIS field: cut at the field's width, zero padded.
void PutText(std::string& b, size_t at, size_t width, const std::string& text) {
  for (size_t i = 0; i < width; ++i) b[at + i] = i < text.size() ? text[i] : '\0';
}

// Each byte adds two digits and a space, and the last space is dropped: bytes 0A FF give "0A FF".
// Empty input gives an empty string, hence the test before pop_back.
std::string Hex(const std::string& bytes) {
  std::string out;
  for (char c : bytes) out += Printf("%02X ", static_cast<uint8_t>(c));
  if (!out.empty()) out.pop_back();
  return out;
}

// Every field of the block, for messages that name what differs.
struct Field {
  const char* name;
  size_t offset;
  size_t size;
};
// The entries are contiguous and cover all 512 bytes, reserved ranges included (the last is 0x108
// + 248 = 512). ExpectRebuiltCis compares through this table alone, so a gap here would leave
// bytes unchecked.
constexpr Field kFields[] = {
    {"HeadChecksum", 0x000, 2}, {"CIS_Mark", 0x002, 6},          {"LED_CTL0", 0x008, 1},
    {"LED_CTL1", 0x009, 1},     {"(reserved 0x00A)", 0x00A, 1},  {"USB_MaxLUN", 0x00B, 1},
    {"USB_VID", 0x00C, 2},      {"USB_PID", 0x00E, 2},           {"LunStartLBA", 0x010, 16},
    {"LunCapacity", 0x020, 16}, {"LunAttribute", 0x030, 4},      {"LunType", 0x034, 4},
    {"SysStartLBA", 0x038, 4},  {"SysCapacity", 0x03C, 4},       {"ManufactureStr", 0x040, 32},
    {"ProductStr", 0x060, 32},  {"USB_SerialNumber", 0x080, 16}, {"PassWordStr", 0x090, 16},
    {"DeviceUUID", 0x0A0, 16},  {"(reserved 0x0B0)", 0x0B0, 24}, {"Inquiry_VID", 0x0C8, 8},
    {"Inquiry_PID", 0x0D0, 16}, {"(reserved 0x0E0)", 0x0E0, 32}, {"TailChecksum", 0x100, 2},
    {"TailTag", 0x102, 2},      {"FW_CRC32", 0x104, 4},          {"(reserved 0x108)", 0x108, 248},
};

}  // namespace

// ---- Image, flash, checksum ----

uint32_t ImageCrc(const std::string& bytes, size_t length) {
  // The starting value and the extra word taken before the data are both part of the result;
  // changing either changes every checksum.
  uint32_t r = 0x52325032;
  auto take_word = [&r](uint32_t word) {
    // Bits enter from the top, most significant byte of the word first, using the common CRC-32
    // polynomial without reflection or a final inversion.
    for (int shift = 24; shift >= 0; shift -= 8) {
      r ^= ((word >> shift) & 0xFF) << 24;
      for (int bit = 0; bit < 8; ++bit) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
    }
  };
  take_word(0x00000046);
  // Words are read little-endian and fed high byte first, so file bytes 0 1 2 3 enter as 3 2 1 0.
  // Up to three bytes beyond the last whole word are ignored: a length of 10 covers 8.
  for (size_t at = 0; at + 4 <= length; at += 4) {
    take_word(At(bytes, at) | At(bytes, at + 1) << 8 | At(bytes, at + 2) << 16 |
              uint32_t{At(bytes, at + 3)} << 24);
  }
  return r;
}

// The same arguments give the same image, so tests can rebuild it for comparison. The size must
// leave offset 0x1003 clear of the last four bytes, where the checksum goes.
std::string MakeImage(size_t size, uint32_t seed, bool seal, uint8_t fw_ver0) {
  std::string image(size, '\0');
  uint32_t x = seed;
  for (char& c : image) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 23);
  }
  // Set before the checksum is computed, so the version byte is covered by it.
  image[0x1003] = static_cast<char>(fw_ver0);
  const size_t stored_at = size - 4;
  // Coverage is rounded down to whole words: for size 0x2002 the checksum sits at 0x1FFE but
  // covers 0x1FFC bytes. Without a seal the stored value is one too high, which guarantees a
  // mismatch.
  uint32_t crc = ImageCrc(image, stored_at / 4 * 4) + (seal ? 0 : 1);
  // Stored most significant byte first, unlike the little-endian checksum in the CIS block.
  for (int i = 0; i < 4; ++i) image[stored_at + i] = static_cast<char>(crc >> (24 - 8 * i));
  return image;
}

// Longer images are cut at the programmed size and shorter ones filled up with 0x33, so the result
// has a fixed length whatever the image.
std::string ProgrammedArea(const std::string& image) {
  std::string area = image.substr(0, kProgrammedArea);
  area.resize(kProgrammedArea, '\x33');
  return area;
}

// Beyond the programmed area the flash reads 0xFF, the state a chip erase leaves behind.
std::string FlashAfterUpdate(const std::string& image) {
  std::string flash = ProgrammedArea(image);
  flash.resize(kFlashSize, '\xFF');
  return flash;
}

// ---- The CIS block ----

uint16_t HalfSum(const std::string& block, size_t half) {
  uint16_t sum = 0;
  for (size_t at = half; at < half + 256; at += 2) {
    sum = static_cast<uint16_t>(sum + (At(block, at) << 8 | At(block, at + 1)));
  }
  return sum;
}

// The checksum word is the first word of its half. It is cleared before summing so an old value
// does not count, then set to the negated sum: if the rest adds up to 0x1234 the word is 0xEDCC,
// and together they wrap to 0. Any later change to the half breaks the seal.
void SealHalf(std::string& block, size_t half) {
  block[half] = block[half + 1] = '\0';
  const uint16_t word = static_cast<uint16_t>(0 - HalfSum(block, half));
  block[half] = static_cast<char>(word >> 8);
  block[half + 1] = static_cast<char>(word & 0xFF);
}

// Works on its own copy, so the caller's block stays as it was. The seal comes last because it
// must cover the checksum and the tag; the head half is not touched.
std::string CompleteTail(std::string block, uint32_t fw_crc) {
  PutLe32(block, cis_at::kFwCrc32, fw_crc);
  block[cis_at::kTailTag] = '\x02';
  block[cis_at::kTailTag + 1] = '\x01';
  SealHalf(block, cis_at::kTailChecksum);
  return block;
}

// A serial number that fills all 16 bytes has no terminator; find then returns npos and the whole
// field is kept, as with the one in SoundCis.
std::string SerialOf(const std::string& cis) {
  const std::string field = cis.substr(cis_at::kSerial, 16);
  return field.substr(0, field.find('\0'));
}

// Dashes go before bytes 4, 6, 8 and 10, giving the usual 8-4-4-4-12 grouping in lower case, with
// the bytes in stored order.
std::string UuidOf(const std::string& cis) {
  std::string text;
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += Printf("%02x", static_cast<uint8_t>(cis[cis_at::kUuid + i]));
  }
  return text;
}

std::string SoundCis() {
  std::string b(512, '\0');
  // The filler makes neighbouring bytes differ (07, 14, 21 in hex, and so on), so a field that
  // gets cleared, moved or rebuilt shows up in a comparison.
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i * 13 + 7);
  PutText(b, cis_at::kMark, 6, "VD3CIS");
  PutLe16(b, cis_at::kVid, 0x0951);
  PutLe16(b, cis_at::kPid, 0x1666);
  PutText(b, cis_at::kManufacturer, 32, "Kept Maker");
  PutText(b, cis_at::kSerial, 16, "KEPT000000000042");
  // Just the head half is sealed here; the tail keeps its filler until CompleteTail writes the
  // checksum, tag and seal.
  SealHalf(b, cis_at::kHeadChecksum);
  return b;
}

// PutDefaultCisFields writes the same settings in binary, so the two must change together. The
// ranges join up: the system area ends at 0x40 + 0x7C0 = 0x800, where LUN 0 starts, and LUN 1
// starts at 0x800 + 0x100000 = 0x100800.
std::string DefaultCisIni(int run_mode, int flash_type_index) {
  return "[CIS_Setting]\n"
         "ReadINIFile=" +
         Printf("0x%X", run_mode) +
         "\n"
         "FlashTypeIndex=" +
         Printf("0x%X", flash_type_index) +
         "\n"
         "CIS_Mark=VD3CIS\n"
         "LED_CTL0=0x5A\n"
         "LED_CTL1=0xA5\n"
         "USB_MaxLUN=1\n"
         "LunStartLBA[0]=0x00000800\n"
         "LunCapacity[0]=0x00100000\n"
         "LunStartLBA[1]=0x00100800\n"
         "LunCapacity[1]=0x00002000\n"
         "LunAttribute[1]=0x01\n"
         "LunType[1]=0x05\n"
         "SysStartLBA=0x00000040\n"
         "SysCapacity=0x000007C0\n"
         "PassWordStr=Secret7\n";
}

// Writes no identity fields and leaves all other bytes alone, so the caller decides what lies
// underneath. Attribute and type are one byte per LUN, hence the + 1 for LUN 1, while start and
// capacity take four bytes each.
void PutDefaultCisFields(std::string& block) {
  PutText(block, cis_at::kMark, 6, "VD3CIS");
  block[cis_at::kLedCtl0] = '\x5A';
  block[cis_at::kLedCtl1] = '\xA5';
  block[cis_at::kMaxLun] = '\x01';
  PutLe32(block, cis_at::kLunStartLba, 0x00000800);
  PutLe32(block, cis_at::kLunStartLba + 4, 0x00100800);
  PutLe32(block, cis_at::kLunCapacity, 0x00100000);
  PutLe32(block, cis_at::kLunCapacity + 4, 0x00002000);
  block[cis_at::kLunAttribute + 1] = '\x01';
  block[cis_at::kLunType + 1] = '\x05';
  PutLe32(block, cis_at::kSysStartLba, 0x00000040);
  PutLe32(block, cis_at::kSysCapacity, 0x000007C0);
  PutText(block, cis_at::kPassword, 16, "Secret7");
}

// Builds the whole expected block and compares it field by field. Values that cannot be predicted
// are checked by rule first and then copied from the actual block. The ASSERT lines leave this
// function only; the calling test carries on.
void ExpectRebuiltCis(const std::optional<std::string>& cis, const Identity& identity,
                      uint32_t fw_crc, const Outcome& outcome) {
  ASSERT_TRUE(cis.has_value()) << "no cis.bin";
  ASSERT_EQ(cis->size(), 512u);
  const std::string& got = *cis;

  std::string want(512, '\0');
  PutDefaultCisFields(want);
  PutLe16(want, cis_at::kVid, identity.vid);
  PutLe16(want, cis_at::kPid, identity.pid);
  PutText(want, cis_at::kManufacturer, 32, identity.manufacturer);
  PutText(want, cis_at::kProduct, 32, identity.product);
  // An inquiry text that is not configured is expected as 0xFF bytes, while a configured one is
  // zero padded like other text.
  if (identity.inquiry_vid) {
    PutText(want, cis_at::kInquiryVid, 8, *identity.inquiry_vid);
  } else {
    std::fill_n(want.begin() + cis_at::kInquiryVid, 8, '\xFF');
  }
  if (identity.inquiry_pid) {
    PutText(want, cis_at::kInquiryPid, 16, *identity.inquiry_pid);
  } else {
    std::fill_n(want.begin() + cis_at::kInquiryPid, 16, '\xFF');
  }

  // The serial number: the configured one, or a stamp of the time the program ran:
  // year, month, day, hour, minute, second and the first two digits of the milliseconds.
  const std::string serial = got.substr(cis_at::kSerial, 16);
  if (identity.serial.empty()) {
    EXPECT_TRUE(
        std::all_of(serial.begin(), serial.end(), [](char c) { return c >= '0' && c <= '9'; }))
        << "clock stamp serial number " << Hex(serial);
    const std::string seconds = serial.substr(0, 14);
    // Comparing as strings orders times correctly because the digits run from year to second at
    // fixed width; started and ended must use the same 14-digit form. The last two digits, from
    // the milliseconds, are left out.
    EXPECT_LE(outcome.started, seconds) << "the stamp is older than the run";
    EXPECT_LE(seconds, outcome.ended) << "the stamp is newer than the run";
    // Copied so that the field comparison and the checksum below hold; the digit and time checks
    // above are the real test of a stamp.
    PutText(want, cis_at::kSerial, 16, serial);
  } else {
    PutText(want, cis_at::kSerial, 16, identity.serial);
  }

  // The UUID: random, so only its version (4) and variant (RFC 4122) bits are known; the
  // version sits in the high nibble of byte 6, the variant in the top bits of byte 8.
  const std::string uuid = got.substr(cis_at::kUuid, 16);
  EXPECT_EQ(At(uuid, 6) >> 4, 4) << "UUID version, UUID " << Hex(uuid);
  // The top two bits must be 10, so byte 8 lies between 0x80 and 0xBF.
  EXPECT_EQ(At(uuid, 8) & 0xC0, 0x80) << "UUID variant, UUID " << Hex(uuid);
  EXPECT_NE(uuid, std::string(16, '\0'));
  PutText(want, cis_at::kUuid, 16, uuid);

  // The serial number and UUID lie in the head half, so sealing has to wait until both are in
  // place.
  SealHalf(want, cis_at::kHeadChecksum);
  want = CompleteTail(want, fw_crc);

  EXPECT_EQ(HalfSum(got, 0), 0) << "head half sum";
  EXPECT_EQ(HalfSum(got, 256), 0) << "tail half sum";
  // Comparing field by field as hex makes a failure name the field and show both values, instead
  // of dumping two 512-byte blocks.
  for (const Field& f : kFields) {
    EXPECT_EQ(Hex(got.substr(f.offset, f.size)), Hex(want.substr(f.offset, f.size))) << f.name;
  }
}

// Checks what a completed block must satisfy whatever its identity values, and collects all
// problems instead of stopping at the first. A missing or wrongly sized block returns at once,
// because the later checks index into it.
std::string CompletedCisProblems(const std::optional<std::string>& cis, uint32_t fw_crc) {
  if (!cis) return "no cis.bin";
  if (cis->size() != 512) return "cis.bin of " + std::to_string(cis->size()) + " bytes";
  const std::string& b = *cis;
  std::string problems;
  if (HalfSum(b, 0) != 0) problems += "head half sum not 0; ";
  if ((At(b, cis_at::kVid) | At(b, cis_at::kVid + 1)) == 0) problems += "USB_VID 0; ";
  if ((At(b, cis_at::kPid) | At(b, cis_at::kPid + 1)) == 0) problems += "USB_PID 0; ";
  if (b.substr(cis_at::kMark, 6) != "VD3CIS") problems += "no VD3CIS mark; ";
  if (b.substr(cis_at::kTailTag, 2) != "\x02\x01") problems += "TailTag not 02 01; ";
  // The top byte is widened to unsigned before the shift, since 0x80 or more shifted by 24 does
  // not fit a signed int.
  const uint32_t stored = At(b, cis_at::kFwCrc32) | At(b, cis_at::kFwCrc32 + 1) << 8 |
                          At(b, cis_at::kFwCrc32 + 2) << 16 |
                          uint32_t{At(b, cis_at::kFwCrc32 + 3)} << 24;
  if (stored != fw_crc) problems += "FW_CRC32 " + Printf("0x%08X", stored) + "; ";
  if (HalfSum(b, 256) != 0) problems += "tail half sum not 0; ";
  return problems;
}

// ---- The call log ----

void ExpectedCalls::Line(const std::string& line) {
  text_ += line + "\n";
  ++count_;
}

ExpectedCalls& ExpectedCalls::Query(int result) {
  Line("QueryDevices -> " + std::to_string(result));
  return *this;
}

// The handle is remembered for the lines that follow. With handle 0 the open itself is still
// logged as successful, but the device calls after it are expected to return 0.
ExpectedCalls& ExpectedCalls::Open(int handle) {
  handle_ = handle;
  Line("OpenDevice path=devices/dev0 handle=" + std::to_string(handle) + " -> 1");
  return *this;
}

ExpectedCalls& ExpectedCalls::Lock(int token, int result) {
  // The device refuses every call made with a handle that is not open; a lock that was not
  // taken leaves the token at its starting -1.
  if (handle_ == 0) result = 0;
  // Release prints the same token later, so the outcome of the lock has to be settled here:
  // Lock(7, 0) logs token=-1 and result 0.
  token_ = result != 0 ? token : -1;
  Line("LockDisk handle=" + std::to_string(handle_) + " token=" + std::to_string(token_) + " -> " +
       std::to_string(result));
  return *this;
}

// Direction 1 reads and 0 writes, so data is either the value read back or the value written. A
// handle of 0 forces the result to 0 but leaves data as given.
ExpectedCalls& ExpectedCalls::Register(int dir, int reg, int data, int result) {
  if (handle_ == 0) result = 0;
  Line("AccessRegister handle=" + std::to_string(handle_) + " dir=" + std::to_string(dir) +
       Printf(" reg=0x%04X", static_cast<unsigned>(reg)) + " len=1" +
       Printf(" data=0x%02X", static_cast<unsigned>(data)) + " -> " + std::to_string(result));
  return *this;
}

// Register 0xF7 is read first and written only if the control is not yet set. The 0x00 written to
// 0x3CF has its counterpart in Release, which writes 0x02.
ExpectedCalls& ExpectedCalls::Prepare(bool spi_control_set) {
  Open().Lock();
  Register(0, 0x3CF, 0x00);
  Register(1, 0xF7, spi_control_set ? 0x01 : 0x00);
  if (!spi_control_set) Register(0, 0xF7, 0x01);
  return *this;
}

ExpectedCalls& ExpectedCalls::ChipCheck() {
  return Register(1, 0x00EB, 0x00);
}

// As in Register, direction 1 reads the block and 0 writes it. The flash type in the line comes
// from type_, which must match the type the run is configured with.
ExpectedCalls& ExpectedCalls::Cis(int dir, int result) {
  if (handle_ == 0) result = 0;
  Line("TransferCis handle=" + std::to_string(handle_) + " mode=30 dir=" + std::to_string(dir) +
       " sub=2" + Printf(" type=0x%X", type_) + " off=0x0 len=512 -> " + std::to_string(result));
  return *this;
}

// Leaves 0xF5 at 0xC0, so the caller can send several bytes in one transaction and must end it by
// writing 0x00.
ExpectedCalls& ExpectedCalls::SpiBegin() {
  Register(1, 0xF7, 0x01);  // SPI control already on: no write
  Register(0, 0xF5, 0x00);
  return Register(0, 0xF5, 0xC0);
}

// Each busy poll reads 0x01 and the closing one reads 0x00: SpiSend(0x06, 2, true) logs two writes
// and three reads. With finished false the closing read is left out, for a transfer that never
// gets ready.
ExpectedCalls& ExpectedCalls::SpiSend(int byte, int busy_reads, bool finished) {
  Register(0, 0xF6, byte);
  Register(0, 0xF0, 0x04);
  for (int i = 0; i < busy_reads; ++i) Register(1, 0xF1, 0x01);
  if (finished) Register(1, 0xF1, 0x00);
  return *this;
}

ExpectedCalls& ExpectedCalls::SpiCommand(int opcode) {
  SpiBegin().SpiSend(opcode);
  return Register(0, 0xF5, 0x00);
}

// Starts at 0xC0 directly instead of through SpiBegin, so there is no 0xF7 read here. That also
// fits DownloadStartTraces, which has no line for this wait. A single status read is logged.
ExpectedCalls& ExpectedCalls::SpiWaitFinish(int status) {
  Register(0, 0xF5, 0xC0);
  SpiSend(0x05);  // read status
  Register(0, 0xF5, 0x40);
  Register(0, 0xF0, 0x04);
  Register(1, 0xF1, 0x00);
  Register(1, 0xF6, status);
  return Register(0, 0xF5, 0x00);
}

// Write enable is sent again before the erase because SPI flash drops it once a write or erase
// completes. The type selects the extra 0x50 command and the erase opcode, and the 0x33 test must
// agree with the one in DownloadStartTraces.
ExpectedCalls& ExpectedCalls::Erase() {
  Register(0, 0x2800, 0x00);
  SpiCommand(0x06);                        // write enable
  if (type_ == 0x33) SpiCommand(0x50);     // enable write status
  SpiBegin().SpiSend(0x01).SpiSend(0x00);  // write status: nothing protected
  Register(0, 0xF5, 0x00);
  SpiWaitFinish();
  SpiCommand(0x06);
  SpiCommand(type_ == 0x33 || type_ == 0x35 ? 0x60 : 0xC7);  // chip erase
  return SpiWaitFinish();
}

// One line per 1024-byte transfer. Only the last takes last_result, so a failure is described by
// cutting the count: Flash(30, 0, 3, 0) logs offsets 0x0, 0x400 and 0x800, the third failing. A
// count of 0 adds nothing.
ExpectedCalls& ExpectedCalls::Flash(int mode, int dir, size_t count, int last_result) {
  for (size_t i = 0; i < count; ++i) {
    const int result = handle_ == 0 ? 0 : (i + 1 == count ? last_result : 1);
    Line("TransferFlash handle=" + std::to_string(handle_) + " mode=" + std::to_string(mode) +
         " dir=" + std::to_string(dir) + Printf(" type=0x%X", type_) +
         Printf(" off=0x%X", static_cast<unsigned>(i * 1024)) + " len=1024 -> " +
         std::to_string(result));
  }
  return *this;
}

// Derives the usual results from the state: closing works if a handle is open, and unlocking also
// needs a token other than -1. The overload with arguments is for results that differ from this.
ExpectedCalls& ExpectedCalls::Release() {
  const int held = handle_ != 0 && token_ != -1 ? 1 : 0;
  return Release(held, handle_ != 0 ? 1 : 0);
}

// These three lines in this order are what VerdictProblems looks for at the end of a log.
ExpectedCalls& ExpectedCalls::Release(int unlock_result, int close_result) {
  Register(0, 0x3CF, 0x02);
  Line("UnlockDisk handle=" + std::to_string(handle_) + " token=" + std::to_string(token_) +
       " -> " + std::to_string(unlock_result));
  Line("CloseDevice handle=" + std::to_string(handle_) + " -> " + std::to_string(close_result));
  return *this;
}

ExpectedCalls& ExpectedCalls::WholeUpdate(bool spi_control_set) {
  return Prepare(spi_control_set).AfterPrepare();
}

// Separate from Prepare so it can follow a preparation put together by hand. The CIS block is read
// before the erase, then written and read back once the flash has been programmed and read.
ExpectedCalls& ExpectedCalls::AfterPrepare() {
  ChipCheck().Cis(1).Erase();
  Flash(0, 1).Flash(30, 0).Flash(30, 1);  // blank check, program, read back
  Cis(0).Cis(1);
  return Release();
}

// ---- Trace lines ----

std::string ChipCheckTraces(uint8_t fw_ver0) {
  return "CheckChipAndFWNew Start\n" + Printf("@@ FWVer[0] = 0x%x\n", fw_ver0) +
         "@@ ChipID = 0x30\n@@ Reg 0x00EB Value = 0x0\nChip is QB342\n";
}

std::string CrcCheckTraces(const std::string& image) {
  // Rounds the same way as MakeImage. The traced value is the computed checksum, not the stored
  // one, so it is the same for a sealed and an unsealed image. The image must be at least 4 bytes
  // long, or the subtraction wraps.
  const size_t covered = (image.size() - 4) / 4 * 4;
  return "CheckFWCRC32 Start\n" +
         Printf("------ TotalByte[0x%X]  ------\n", static_cast<unsigned>(image.size())) +
         Printf("------ Get_FW_CRC[0x%08X]  ------\n", ImageCrc(image, covered));
}

std::string DownloadStartTraces(const std::string& image, uint8_t flash_type) {
  const std::string same_ctrl = "No Need To Change SPI Module Ctrl\n";
  // This checksum covers the padded 40 KB area, so it generally differs from the one in
  // CrcCheckTraces, which covers the image up to its stored checksum.
  std::string t = "------ TotalByte[0xA000]  ------\n" +
                  Printf("------ Get CRC32 of 40KB FW[0x%08X]  ------\n",
                         ImageCrc(ProgrammedArea(image), kProgrammedArea));
  t += "CALL RAW SPI Write Enable\n" + same_ctrl;
  // Type 0x33 traces its extra 0x50 command under the same write enable text, so the pair appears
  // twice.
  if (flash_type == 0x33) t += "CALL RAW SPI Write Enable\n" + same_ctrl;
  t += "CALL RAW SPI Write Status\n" + same_ctrl;
  t += "CALL RAW SPI Write Enable\n" + same_ctrl;
  t += "CALL RAW SPI Chip Erase\n" + same_ctrl;
  return t;
}

std::string UpdateTraces(const std::string& image, uint8_t flash_type, bool sound_cis,
                         bool spi_control_set) {
  std::string t = spi_control_set ? "No Need To Enable SPI Control\n" : "Enable SPI Control\n";
  // ChipCheckTraces runs with its default version here, so the image must carry that same version
  // byte.
  t += ChipCheckTraces() + CrcCheckTraces(image) + "Backup_CIS\n";
  if (sound_cis) t += "Backup_CIS_Success\n";
  t += DownloadStartTraces(image, flash_type);
  // One line per chunk programmed, then one per chunk read back. The blank check before them
  // appears in the call log but has no trace line.
  for (size_t i = 0; i < kChunks; ++i) t += "Write_FW\n";
  for (size_t i = 0; i < kChunks; ++i) t += "Read_FW\n";
  t += "- Device FW Download Result (0x01) -\nDL_FW OK\n";
  t += "Write_CIS\nRead_CIS\n- Device CIS Download Result (0x01) -\n";
  return t;
}

// ---- Whole updates under faults ----

Scenario FaultedUpdate(const std::string& image, int flash_type_index, const std::string& faults) {
  Scenario s;
  s.name = "update";
  s.files = {{"DefaultCIS.ini", DefaultCisIni(0, flash_type_index)}, {"QB342.bin", image}};
  s.args = {"0x1234", "0x5678", "SN0001", "Disk", "Maker"};
  DeviceFolder d;
  d.ini = "[Device]\n" + (faults.empty() ? "" : "[Faults]\n" + faults);
  // The flash starts out with a different image, so a run that programs nothing does not pass for
  // a success when the result is compared.
  d.flash = FlashAfterUpdate(MakeImage(0x2000, 9));
  // A block of 0xFF has no VD3CIS mark and its half sum is 0xFF80, not 0, so it does not count as
  // a sound one to keep.
  d.cis = std::string(512, '\xFF');
  s.devices = {d};
  return s;
}

DeviceFolder BlankDeviceFolder(size_t index) {
  DeviceFolder d;
  d.ini =
      "[Device]\nFwVersion=0x23,0x01,0x00,0x07\nUsbVid=0x" + std::to_string(1000 + index) + "\n";
  d.flash = FlashAfterUpdate(MakeImage(0x2000, 9));
  d.cis = std::string(512, '\xFF');
  return d;
}

time_t LocalSeconds(const std::string& text) {
  std::tm t{};
  t.tm_year = std::stoi(text.substr(0, 4)) - 1900;
  t.tm_mon = std::stoi(text.substr(4, 2)) - 1;
  t.tm_mday = std::stoi(text.substr(6, 2));
  t.tm_hour = std::stoi(text.substr(8, 2));
  t.tm_min = std::stoi(text.substr(10, 2));
  t.tm_sec = std::stoi(text.substr(12, 2));
  t.tm_isdst = -1;
  return std::mktime(&t);
}

// Accepts both line endings. A newline at the very end adds no empty entry, which lets
// VerdictProblems count lines from the end; empty lines in between are kept.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Checks rules that hold whatever fault was injected: the message, exit status, device contents
// and release must agree. A timeout returns before *succeeded is written, so the caller's value
// then stays as it was.
std::string VerdictProblems(const Outcome& o, const std::string& image,
                            const std::string& key_prompt, bool* succeeded) {
  if (o.timed_out) return "did not end within the time limit";
  std::string problems;
  if (o.status != 0 && o.status != 1) problems += "exit status " + std::to_string(o.status) + "; ";
  static const char kSuccessLine[] = "Update Success, Please Remove The Device!\n";
  const bool success_line = o.out.find(kSuccessLine) != std::string::npos;
  *succeeded = success_line && o.status == 0;
  // Either sign of success without the other is a problem, in both directions.
  if (success_line != (o.status == 0)) {
    problems += std::string(success_line ? "success line" : "no success line") +
                " with exit status " + std::to_string(o.status) + "; ";
  }
  if (success_line) {
    const std::optional<std::string>& flash = o.devices[0].flash;
    // Compares just the programmed area, padding included; the rest of the flash is not looked at.
    if (!flash || flash->compare(0, kProgrammedArea, ProgrammedArea(image)) != 0) {
      problems += "success, but the flash does not hold the image; ";
    }
    const std::string cis =
        CompletedCisProblems(o.devices[0].cis, ImageCrc(ProgrammedArea(image), kProgrammedArea));
    if (!cis.empty()) problems += "success, but the CIS block: " + cis;
  }
  // The size is tested first because the subtraction would wrap for output shorter than the
  // prompt.
  if (o.out.size() < key_prompt.size() ||
      o.out.compare(o.out.size() - key_prompt.size(), key_prompt.size(), key_prompt) != 0) {
    problems += "the output does not end with the key prompt; ";
  }
  const std::vector<std::string> calls = Lines(o.calls);
  // A release is required only once a device was opened; a run that stopped earlier has nothing to
  // give back.
  if (o.calls.find("OpenDevice ") != std::string::npos) {
    const size_t n = calls.size();
    // Counts from the end, 1 being the last line, and is false when the log is too short. That
    // guards the calls[n - 3] access after it.
    auto starts = [&](size_t from_end, const std::string& prefix) {
      return n >= from_end && calls[n - from_end].rfind(prefix, 0) == 0;
    };
    // The results of the three calls are not compared, since a fault may make the release itself
    // fail.
    if (!starts(3, "AccessRegister handle=") ||
        calls[n - 3].find(" dir=0 reg=0x03CF len=1 data=0x02 -> ") == std::string::npos ||
        !starts(2, "UnlockDisk ") || !starts(1, "CloseDevice ")) {
      problems += "the call log does not end with the release; ";
    }
  }
  return problems;
}

// ---- Console ----

const char kSuccessOut[] =
    "Device(1):\n"
    "          Update FW => SUCCESS\n"
    "Firmware Update Complete.\n"
    "Update Success, Please Remove The Device!\n"
    "<key prompt>";

const char kNoImageOut[] = "FW File is Not Found !\n<key prompt>";
// SPI control is enabled before the image is looked for, so even this early stop has touched the
// device.
const char kNoImageTraces[] =
    "Enable SPI Control\nCheckChipAndFWNew Start\nCheckChipAndFWNew: FW File is Not Found!\n";

// Ends before ChipCheck, so register 0x00EB is not read, but the prepared device must still be
// released.
std::string NoImageCalls() {
  return ExpectedCalls().Prepare().Release().Text();
}

}  // namespace fwu::e2e
