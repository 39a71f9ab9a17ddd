#include "run/updater.h"

#include <utility>

namespace fwu {

CUpdater::CUpdater(Platform& platform)
    : platform(platform), device_list(kDeviceListLength * kDeviceRecordSize, 0) {}

CUpdater::~CUpdater() = default;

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
