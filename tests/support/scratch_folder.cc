#include "tests/support/scratch_folder.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <random>

#include "tests/support/child_process.h"

namespace fwu::testing {

ScratchFolder::ScratchFolder(const std::string& prefix) {
  static std::atomic<unsigned> counter{0};
  // The process id and a counter make the name unique within one system; the time and the
  // random device keep two systems that repeat process ids apart, and create_directory
  // (which fails on an existing folder) settles any remaining clash.
  std::random_device random;
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count() ^
                     std::chrono::system_clock::now().time_since_epoch().count();
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (;;) {
    const std::filesystem::path candidate =
        base /
        (prefix + "-" + std::to_string(CurrentProcessId()) + "-" + std::to_string(counter++) + "-" +
         std::to_string(stamp & 0xFFFFFFF) + "-" + std::to_string(random() & 0xFFFF));
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
}

ScratchFolder::~ScratchFolder() {
  if (KeepScratch()) {
    std::cerr << "kept scratch folder " << path_.string() << "\n";
    return;
  }
  std::error_code ignored;
  // A test may have taken the write permission away, to see a write refused.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path ScratchFolder::Make(const std::filesystem::path& name) const {
  const std::filesystem::path folder = path_ / name;
  std::filesystem::create_directories(folder);
  return folder;
}

bool KeepScratch() {
  const char* keep = std::getenv("FWU_KEEP_SCRATCH");
  return keep != nullptr && std::string(keep) == "1";
}

}  // namespace fwu::testing
