// What the firmware download tells an observer as it goes, so that an operator can watch a
// long erase or pass over the flash. The download works the same without one.
#pragma once

#include <cstdint>

namespace fwu {

enum class DownloadStep {
  kErasing,        // the chip erase and its wait for the flash
  kBlankChecking,  // reading the erased area back
  kProgramming,    // writing the image chunk by chunk
  kVerifying,      // reading the programmed area back
};

class DownloadProgress {
 public:
  virtual ~DownloadProgress() = default;
  // Called when a step starts (`done` 0) and after each of its `total` chunks. The erase
  // has one chunk, and is told of again (`done` 0) at each poll while the flash is busy.
  virtual void OnProgress(DownloadStep step, uint32_t done, uint32_t total) = 0;
};

}  // namespace fwu
