// --check: the run's settings and image as a shift would use them, with no device touched:
// every warning, keys of the settings files that are not read and numbers read other than
// written, the image's checks, and the CIS block a blank device would get.
#include <string>
#include <vector>

#include "config/cis_rebuild.h"
#include "platform/byte_order.h"
#include "platform/text.h"
#include "run/exit_status.h"
#include "run/schedulers.h"
#include "run/warnings.h"

namespace fwu {
namespace {

// A text field of the block as stored: the bytes before the first 0x00 (0xFF fill shown as
// "(device's own)"), each byte read as Windows-1252.
std::string Field(const CisBlock& block, size_t offset, size_t width) {
  if (width > 0 && block[offset] == 0xFF) return "(device's own)";
  return CisFieldText(block, offset, width);
}

}  // namespace

int RunCheck(RunContext& run) {
  const RunSettings& settings = run.settings;
  Console& console = run.console;
  std::vector<std::string> warnings = settings.warnings;
  for (std::string& w : CisTextWarnings(settings.texts)) warnings.push_back(std::move(w));
  for (std::string& w : CheckSettingsFiles(run.services.system, settings.config, settings.texts)) {
    warnings.push_back(std::move(w));
  }

  // The image's checks, as the update makes them.
  const FirmwareImage& image = settings.image;
  const std::string path = Utf8FromUtf16(settings.image_path);
  const ImageProblem problem = ProblemOf(image);
  const bool image_ok = problem == ImageProblem::kNone;
  console.WriteNarrow("image: " + path + "\n");
  if (problem == ImageProblem::kNotFound) {
    console.WriteNarrow("image_check: was not found\n");
  } else if (problem == ImageProblem::kCannotOpen) {
    console.WriteNarrow("image_check: cannot be opened\n");
  } else if (problem == ImageProblem::kNotReadWhole) {
    console.WriteNarrow("image_check: could not be read whole\n");
  } else {
    console.WriteNarrow(Format("image_size: %llu\n", static_cast<unsigned long long>(image.size)));
    if (image.head.size() > kFwVersionOffset) {
      console.WriteNarrow(Format("family: %d\n", image.head[kFwVersionOffset] & 0x0F));
    }
    const bool crc_ok = image.computed_crc == image.stored_crc;
    console.WriteNarrow(Format("stored_crc: 0x%08X\ncomputed_crc: 0x%08X\ncrc_ok: %s\n",
                               image.stored_crc, image.computed_crc, crc_ok ? "yes" : "no"));
    for (std::string& w : ImageSizeWarnings(settings.image_name, image.size)) {
      warnings.push_back(std::move(w));
    }
  }

  // What a blank device would get: the rebuilt block, with a serial number of the clock's
  // where none is configured (the real run stamps its own).
  const bool stamped = settings.texts.serial_number_text.empty();
  const CisBlock block = RebuildCisBlock(settings.config.default_cis, settings.texts,
                                         stamped ? u"0000000000000000" : u"", Uuid{})
                             .block;
  for (std::string& w : WrittenBlockWarnings(block, settings.texts))
    warnings.push_back(std::move(w));
  console.WriteNarrow("CIS_Mark: " + Field(block, cis::kCisMark, cis::kCisMarkSize) + "\n");
  console.WriteNarrow(Format("USB_VID: 0x%04X\nUSB_PID: 0x%04X\n",
                             static_cast<unsigned>(LoadLe16(block.data() + cis::kUsbVid)),
                             static_cast<unsigned>(LoadLe16(block.data() + cis::kUsbPid))));
  console.WriteNarrow("USB_SerialNumber: " +
                      (stamped ? std::string("(a new serial from the clock)")
                               : Field(block, cis::kUsbSerialNumber, cis::kUsbSerialNumberSize)) +
                      "\n");
  console.WriteNarrow(
      "USB_Manufacturer: " + Field(block, cis::kManufactureStr, cis::kManufactureStrSize) + "\n");
  console.WriteNarrow("USB_Product: " + Field(block, cis::kProductStr, cis::kProductStrSize) +
                      "\n");
  console.WriteNarrow("Inquiry_VID: " + Field(block, cis::kInquiryVid, cis::kInquiryVidSize) +
                      "\n");
  console.WriteNarrow("Inquiry_PID: " + Field(block, cis::kInquiryPid, cis::kInquiryPidSize) +
                      "\n");
  console.WriteNarrow(Format("USB_MaxLUN: %u\n", block[cis::kUsbMaxLun]));

  PrintWarnings(console, warnings);
  // What was checked is this output: where it could not be written, nothing is known.
  if (console.OutputFailed()) {
    console.WriteError(
        "fwupdater: check failed: its output could not be written to standard "
        "output\n",
        0);
    return kExitFailure;
  }
  const bool ok = image_ok && warnings.empty();
  console.WriteError(ok ? "fwupdater: check passed: nothing is wrong\n"
                        : "fwupdater: check failed: see the lines above\n",
                     0);
  return ok ? kExitSuccess : kExitFailure;
}

}  // namespace fwu
