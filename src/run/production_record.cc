#include "run/production_record.h"

#include <nlohmann/json.hpp>

#include "fwu_version.h"
#include "platform/text.h"
#include "run/device_outcome.h"
#include "run/run_settings.h"
#include "run/stages.h"
#include "run/summary.h"

namespace fwu {
namespace {

using Json = nlohmann::ordered_json;

// Calls convert only when there is a value. Both branches are wrapped in Json because the
// conditional operator needs one common type.
template <typename T, typename F>
Json OrNull(const std::optional<T>& value, F&& convert) {
  return value ? Json(convert(*value)) : Json(nullptr);
}

Json TextOrNull(const std::optional<std::string>& value) {
  return OrNull(value, [](const std::string& s) { return s; });
}

// digits is a minimum width filled with zeros: 0xAB with 4 digits gives "0x00AB". A larger value
// is not cut.
std::string Hex(uint32_t value, int digits) {
  return Format("0x%0*X", digits, value);
}

}  // namespace

ProductionRecord MakeProductionRecord(const RunSettings& settings, const DeviceOutcome& outcome) {
  ProductionRecord r;
  r.time = outcome.time;
  r.station = settings.station;
  r.run_mode = settings.config.read_ini_file;
  r.dry_run = outcome.dry_run;
  r.device = outcome.device;
  r.device_path = outcome.device_path;
  r.usb_vid = outcome.usb_vid;
  r.usb_pid = outcome.usb_pid;
  r.chip_id = outcome.chip_id;
  r.fw_version_before = outcome.fw_version_before;
  r.image = settings.image_name;
  r.image_size = outcome.image_size;
  r.image_crc = outcome.image_crc;
  r.fw_crc32 = outcome.fw_crc32;
  r.cis = outcome.cis;
  r.serial = outcome.serial;
  r.uuid = outcome.uuid;
  if (Succeeded(outcome.stage)) {
    r.result = "success";
  } else {
    r.stage = StageCode(outcome.stage);
    r.failure =
        outcome.failure_line ? *outcome.failure_line : SummaryText(outcome, settings.image_name);
  }
  r.duration_ms = outcome.duration_ms;
  r.tags = settings.options.tags;
  r.port = outcome.port;
  if (!outcome.attempt.empty()) r.attempt = outcome.attempt;
  return r;
}

ProductionRecord MakeStartedRecord(const RunSettings& settings, const DeviceOutcome& so_far) {
  ProductionRecord r = MakeProductionRecord(settings, so_far);
  r.result = "started";
  r.stage.reset();
  r.failure.reset();
  r.fw_crc32.reset();
  r.duration_ms.reset();
  return r;
}

std::string IsoUtcTime(const ClockTime& t) {
  return Format("%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.milliseconds);
}

std::string ProductionRecordLine(const ProductionRecord& r) {
  Json json;
  json["time"] = IsoUtcTime(r.time);
  json["station"] = r.station;
  json["program"] = "fwupdater " FWU_VERSION_TEXT;
  json["run_mode"] = r.run_mode;
  json["dry_run"] = r.dry_run;
  json["device"] = OrNull(r.device, [](int n) { return n; });
  json["device_path"] = TextOrNull(r.device_path);
  json["usb_vid"] = OrNull(r.usb_vid, [](uint16_t v) { return Hex(v, 4); });
  json["usb_pid"] = OrNull(r.usb_pid, [](uint16_t v) { return Hex(v, 4); });
  json["chip_id"] = OrNull(r.chip_id, [](uint8_t v) { return Hex(v, 2); });
  json["fw_version_before"] = TextOrNull(r.fw_version_before);
  json["image"] = r.image;
  json["image_size"] = OrNull(r.image_size, [](uint64_t v) { return v; });
  json["image_crc"] = OrNull(r.image_crc, [](uint32_t v) { return Hex(v, 8); });
  json["fw_crc32"] = OrNull(r.fw_crc32, [](uint32_t v) { return Hex(v, 8); });
  json["cis"] = TextOrNull(r.cis);
  json["serial"] = TextOrNull(r.serial);
  json["uuid"] = TextOrNull(r.uuid);
  json["result"] = r.result;
  json["stage"] = TextOrNull(r.stage);
  json["failure"] = TextOrNull(r.failure);
  json["duration_ms"] = OrNull(r.duration_ms, [](uint64_t v) { return v; });
  Json tags = Json::object();
  for (const auto& [key, value] : r.tags) tags[key] = value;
  json["tags"] = tags;
  json["port"] = TextOrNull(r.port);
  json["attempt"] = TextOrNull(r.attempt);
  // Replace rather than throw: a device's text fields may hold any bytes.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace fwu
