#include "stage_inference.h"

#include "run/stages.h"

namespace fwu::tool {

std::string_view InferStage(std::string_view failure) {
  while (!failure.empty() && (failure.back() == ' ' || failure.back() == '\r')) {
    failure.remove_suffix(1);
  }
  // The console lines the steps print, exactly.
  struct Line {
    std::string_view text;
    std::string_view stage;
  };
  static constexpr Line kLines[] = {
      {"DefaultCIS is not Exists", "settings"},
      {"Can Not Read DefaultCIS.ini", "settings"},
      {"Kalmore CIS is not Exists", "settings"},
      {"Config File is not Exists.", "settings"},
      {"Input Parameter Error.", "settings"},
      {"!!! No device found!", "no_device"},
      {"The device is being updated by another process, nothing was written.", "busy"},
      {"Not find device", "open"},
      {"FW File is Not Found !", "image_check"},
      {"FW File is Not Found.", "image_check"},
      {"FW File is Not Found", "image_check"},
      {"FW File is Too Short !", "image_check"},
      {"FW File is Too Short.", "image_check"},
      {"Can't open firmware bin file !", "image_check"},
      {"Can't open firmware bin file.", "image_check"},
      {"Can't open firmware bin file", "image_check"},
      {"Read FW Fail.", "image_check"},
      {"Read FW Fail", "image_check"},
      {"Not enough memory to load firmware bin file", "image_check"},
      {"Check FW CRC Fail.", "image_check"},
      {"Read CIS Fail, Please Check The Device.", "cis_backup"},
      {"CIS backup fail", "cis_backup"},
      {"FW Download Fail!", "program"},
      {"FW Download Fail !!", "verify"},
      {"FW Compare Fail!", "verify"},
      {"CIS write fail", "cis_write"},
      {"CIS Read Fail", "cis_write"},
      {"CIS Verify Fail", "cis_write"},
      {"Update Fail, Please Check The Device.", "cis_write"},
  };
  for (const Line& line : kLines) {
    if (failure == line.text) return line.stage;
  }
  // The closing summaries, by how each stage's begins.
  for (const StageRow& row : StageRows()) {
    if (row.summary_head != nullptr && *row.code != '\0' && failure.starts_with(row.summary_head)) {
      return row.code;
    }
  }
  // Lines that carry a name or a number.
  struct Prefix {
    std::string_view text;
    std::string_view stage;
  };
  static constexpr Prefix kPrefixes[] = {
      {"Cannot read ", "settings"},
      {"Device access component not available", "no_device"},
      {"Unknown FlashTypeIndex ", "flash_type"},
  };
  for (const Prefix& prefix : kPrefixes) {
    if (failure.starts_with(prefix.text)) return prefix.stage;
  }
  if (failure.starts_with("Device ") && failure.find(" not found: ") != std::string_view::npos) {
    return "no_device";
  }
  if (failure.starts_with("nothing was written: ")) {
    const auto has = [&](std::string_view part) {
      return failure.find(part) != std::string_view::npos;
    };
    if (has(" is being updated by another process")) return "busy";
    if (has(" is for chip family ")) return "chip_check";
    if (has(" could not be read whole or its checksum is wrong") ||
        has(" could not be loaded for programming") || has(" could not be read") ||
        has(" was not found") || has(" cannot be opened") ||
        has(" is too short to name a chip family")) {
      return "image_check";
    }
  }
  return "unknown";
}

}  // namespace fwu::tool
