#include "run/updater.h"

#include <utility>

namespace fwu {

CUpdater::CUpdater(Platform& platform)
    : platform(platform), device_list(kDeviceListLength * kDeviceRecordSize, 0) {}

CUpdater::~CUpdater() = default;

std::unique_ptr<CUpdater> CUpdater::ForRecord(Platform& device_platform, int32_t index) const {
  auto run = std::make_unique<CUpdater>(device_platform);
  run->config = config;
  run->texts = texts;
  run->context.access = context.access;
  run->context.registers = context.registers;
  run->device_list = device_list;
  run->selected_device_index = index;
  run->dry_run = dry_run;
  run->outcome.record.run_mode = outcome.record.run_mode;
  run->outcome.record.image = outcome.record.image;
  run->outcome.record.dry_run = dry_run;
  return run;
}

bool CUpdater::ReadDefaultCis() {
  return fwu::ReadDefaultCis(platform, config);
}

bool CUpdater::ReadCustomerOverlay() {
  return fwu::ReadCustomerOverlay(platform, config, texts);
}

bool CUpdater::ReadCommandLineSettings(std::u16string file_name) {
  return fwu::ReadCommandLineSettings(platform, config, texts, std::move(file_name));
}

}  // namespace fwu
