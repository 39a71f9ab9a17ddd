// The production record: one JSON object on one line per device updated (and one for a run
// that reached no device), so that a line's log shows which device got which firmware,
// serial number and verdict. It is made in one place, from the run's settings and the
// device's outcome (MakeProductionRecord). The CIS password is never part of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace fwu {

struct ProductionRecord {
  ClockTime time;       // when the run started, UTC
  std::string station;  // the station's name
  int run_mode = 0;     // ReadINIFile
  bool dry_run = false;
  std::optional<int> device;  // 1-based number in the device list; none found: null
  std::optional<std::string> device_path;
  std::optional<uint16_t> usb_vid;
  std::optional<uint16_t> usb_pid;
  std::optional<uint8_t> chip_id;
  std::optional<std::string> fw_version_before;  // as the report shows it
  std::string image;                             // the image's file name
  std::optional<uint64_t> image_size;
  std::optional<uint32_t> image_crc;  // the checksum stored in the image
  std::optional<uint32_t> fw_crc32;   // the checksum of the programmed area
  std::optional<std::string> cis;     // "kept" or "rebuilt"
  std::optional<std::string> serial;  // of the block the device holds afterwards
  std::optional<std::string> uuid;
  // "success", "failure", or "started" (the update is about to change the device; its
  // verdict's record follows with the same attempt).
  std::string result = "failure";
  std::optional<std::string> stage;  // where a failure ended (null on success)
  // The console line that ended the update, or the summary where the failing step printed
  // none.
  std::optional<std::string> failure;
  std::optional<uint64_t> duration_ms;                    // null in a started record
  std::vector<std::pair<std::string, std::string>> tags;  // --tag KEY=VALUE
  std::optional<std::string> port;                        // the port's label (--ports)
  std::optional<std::string> attempt;  // this update's UUID; null where no update began
};

struct RunSettings;
struct DeviceOutcome;

// The record of one device's update.
ProductionRecord MakeProductionRecord(const RunSettings& settings, const DeviceOutcome& outcome);
// The started record of an update about to change its device, from the outcome so far.
ProductionRecord MakeStartedRecord(const RunSettings& settings, const DeviceOutcome& so_far);

// The record as one line of JSON, '\n' included. Every field is present, null where the
// run has no value. Text fields are UTF-8; bytes that are not UTF-8 are replaced.
std::string ProductionRecordLine(const ProductionRecord& record);

// "2026-12-21T09:30:15.123Z".
std::string IsoUtcTime(const ClockTime& time);

}  // namespace fwu
