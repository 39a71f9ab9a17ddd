// A new, empty folder of the test's own in the system's temporary folder, removed with the
// object (kept, and its path told on standard error, when FWU_KEEP_SCRATCH=1, to look at
// what a failing test left).
#pragma once

#include <filesystem>
#include <string>

namespace fwu::testing {

class ScratchFolder {
 public:
  // The folder's name starts with `prefix`; the rest makes it unique, even where process
  // ids repeat (under Wine, between prefixes) and the random device repeats too.
  explicit ScratchFolder(const std::string& prefix = "fwu-test");
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Creates the subfolder `name` (with the folders above it) and returns its path.
  std::filesystem::path Make(const std::filesystem::path& name) const;

 private:
  std::filesystem::path path_;
};

// Whether FWU_KEEP_SCRATCH=1 asks that scratch folders stay.
bool KeepScratch();

}  // namespace fwu::testing
