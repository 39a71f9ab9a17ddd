#include "device/cis_transfer.h"

#include "config/cis_rebuild.h"
#include "platform/byte_order.h"
#include "platform/text.h"

namespace fwu {
namespace {

constexpr int32_t kCisMode = 30;
constexpr int32_t kCisSub = 2;

int32_t TransferWholeCis(DeviceContext& context, int32_t direction, uint8_t flash_type,
                         uint8_t* buffer) {
  return context.access->TransferCis(&context.handle, kCisMode, direction, kCisSub, flash_type, 0,
                                     static_cast<int32_t>(kCisBlockSize), buffer);
}

}  // namespace

int32_t Backup_CIS(Platform& platform, DeviceContext& context, const ConfigState& config,
                   TextSettings& texts, CisBlock& out, uint8_t flash_type_code, bool* was_rebuilt) {
  platform.Trace(u"Backup_CIS");
  CisBlock block{};
  if (TransferWholeCis(context, kDirectionRead, flash_type_code, block.data()) == 0) {
    platform.WriteNarrow("CIS backup fail\n");
    return 0;
  }
  if (was_rebuilt != nullptr) *was_rebuilt = !IsCisBlockValid(block);
  if (IsCisBlockValid(block)) {
    out = block;
    platform.Trace(u"Backup_CIS_Success");
    return 1;
  }
  const LocalTime now = platform.Now();
  const Uuid uuid = platform.NewUuid();
  RebuiltCis rebuilt = RebuildCisBlock(config.default_cis, texts, now, uuid);
  texts.serial_number_text = rebuilt.serial_number;
  texts.usb_vid_text = rebuilt.usb_vid_text;
  texts.usb_pid_text = rebuilt.usb_pid_text;
  out = rebuilt.block;
  return 1;
}

int32_t DownloadCIS(Platform& platform, DeviceContext& context, uint32_t fw_crc32,
                    const CisBlock& block, uint8_t flash_type_code) {
  CisBlock completed = block;
  StoreLe32(completed.data() + cis::kFwCrc32, fw_crc32);
  completed[cis::kTailTag] = 0x02;
  completed[cis::kTailTag + 1] = 0x01;
  StoreTailChecksum(completed);

  platform.Trace(u"Write_CIS");
  if (TransferWholeCis(context, kDirectionWrite, flash_type_code, completed.data()) == 0) {
    platform.WriteNarrow("CIS write fail\n");
    return 0;
  }
  CisBlock read_back{};
  platform.Trace(u"Read_CIS");
  if (TransferWholeCis(context, kDirectionRead, flash_type_code, read_back.data()) == 0) {
    platform.WriteNarrow("CIS Read Fail\n");
    return 0;
  }
  int32_t result = 1;
  if (read_back != completed) {
    platform.WriteNarrow("CIS Verify Fail\n");
    result = 0;
  }
  platform.Trace(Widen(Format("- Device CIS Download Result (0x%02X) -", result)));
  return result;
}

}  // namespace fwu
