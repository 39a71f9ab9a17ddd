// The check of chip against image: the image's family nibble must be the one the chip ID
// and register 0x00EB name.
#include <string>
#include <string_view>

#include "device/register_map.h"
#include "device/registers.h"
#include "firmware/firmware.h"
#include "platform/text.h"

namespace fwu {
namespace {

void Fail(Platform& platform, Console& console, ChipFamilies& families, std::string_view line,
          const char16_t* trace) {
  console.WriteNarrow(line);
  line.remove_suffix(1);  // the line end
  families.failure_line = std::string(line);
  platform.Trace(trace);
}

}  // namespace

int CheckChipAndFWNew(Platform& platform, Console& console, const FirmwareImage& image,
                      DeviceContext& context, uint8_t chip_id, ChipFamilies* families) {
  ChipFamilies unused;
  if (families == nullptr) families = &unused;
  platform.Trace(u"CheckChipAndFWNew Start");
  if (!image.found) {
    Fail(platform, console, *families, "FW File is Not Found !\n",
         u"CheckChipAndFWNew: FW File is Not Found!");
    return 0;
  }
  if (!image.opened) {
    Fail(platform, console, *families, "Can't open firmware bin file !\n",
         u"CheckChipAndFWNew: Can't open firmware bin file");
    return 0;
  }
  // An image that ends before FWVer[0], or whose reading did, names no family.
  if (image.size <= kFwVersionOffset || image.head.size() <= kFwVersionOffset) {
    Fail(platform, console, *families, "FW File is Too Short !\n",
         u"CheckChipAndFWNew: FW File is Too Short");
    return 0;
  }
  const uint8_t fw_ver0 = image.head[kFwVersionOffset];
  families->image = fw_ver0 & 0x0F;
  platform.Trace(Widen(Format("@@ FWVer[0] = 0x%x", fw_ver0)));
  platform.Trace(Widen(Format("@@ ChipID = 0x%x", chip_id)));

  // Read for every chip; a read that returns nothing leaves 0x00. Only a 0x4X chip needs
  // the value, and for it a failed read names no family: taken as bit 5 clear, it would
  // let a family-4 image onto a chip that needs family 5.
  uint8_t variant = 0x00;
  const bool variant_read = ReadRegister(context, reg::kChipVariant, &variant) != 0;
  platform.Trace(Widen(Format("@@ Reg 0x00EB Value = 0x%x", variant)));

  uint8_t required_family;
  switch (chip_id & 0xF0) {
    case 0x40:
      if (!variant_read) {
        platform.Trace(u"Reg 0x00EB Read Fail");
        families->register_unread = true;
        return 0;
      }
      if (variant & reg::kChipVariantBit) {
        platform.Trace(u"Chip is QB356 or 353");
        required_family = 5;
      } else {
        platform.Trace(u"Chip is QB348");
        required_family = 4;
      }
      break;
    case 0x30:
      platform.Trace(u"Chip is QB342");
      required_family = 3;
      break;
    default:
      platform.Trace(u"Chip is Unknown");
      return 0;
  }
  families->required = required_family;
  if ((fw_ver0 & 0x0F) == required_family) return 1;
  platform.Trace(u"FWVer is Unknown");
  return 0;
}

}  // namespace fwu
