#include "device/cis_transfer.h"

#include <string>
#include <string_view>

#include "platform/byte_order.h"
#include "platform/text.h"

namespace fwu {
namespace {

constexpr int32_t kCisMode = 30;
constexpr int32_t kCisSub = 2;

int32_t TransferWholeCis(DeviceContext& context, int32_t direction, uint8_t flash_type,
                         uint8_t* buffer) {
  if (CallsEnded(context) != CallsEnd::kNone) return 0;
  return NoteAnswer(context, context.access->TransferCis(
                                 &context.handle, kCisMode, direction, kCisSub, flash_type, 0,
                                 static_cast<int32_t>(kCisBlockSize), buffer));
}

}  // namespace

int32_t ReadCisBlock(DeviceContext& context, uint8_t flash_type_code, CisBlock& out) {
  // A transfer that fails partway can leave its bytes only here, not in `out`.
  CisBlock block{};
  if (TransferWholeCis(context, kDirectionRead, flash_type_code, block.data()) == 0) return 0;
  out = block;
  return 1;
}

int32_t DownloadCIS(Platform& platform, Console& console, DeviceContext& context, uint32_t fw_crc32,
                    const CisBlock& block, uint8_t flash_type_code, std::string* failure_line) {
  const auto fail = [&](std::string_view line) {
    console.WriteNarrow(line);
    if (failure_line != nullptr) *failure_line = std::string(line.substr(0, line.size() - 1));
  };
  CisBlock completed = block;
  StoreLe32(completed.data() + cis::kFwCrc32, fw_crc32);
  completed[cis::kTailTag] = 0x02;
  completed[cis::kTailTag + 1] = 0x01;
  // Comes last: it sums the tail half, which holds the CRC and tag just stored.
  StoreTailChecksum(completed);

  platform.Trace(u"Write_CIS");
  if (TransferWholeCis(context, kDirectionWrite, flash_type_code, completed.data()) == 0) {
    fail("CIS write fail\n");
    return 0;
  }
  CisBlock read_back{};
  platform.Trace(u"Read_CIS");
  if (TransferWholeCis(context, kDirectionRead, flash_type_code, read_back.data()) == 0) {
    fail("CIS Read Fail\n");
    return 0;
  }
  int32_t result = 1;
  // A mismatch still reaches the result trace below, as 0x00; a failed transfer returns before it.
  if (read_back != completed) {
    fail("CIS Verify Fail\n");
    result = 0;
  }
  platform.Trace(Widen(Format("- Device CIS Download Result (0x%02X) -", result)));
  return result;
}

}  // namespace fwu
