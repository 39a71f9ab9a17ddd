// The runner's pieces for tests outside the scenario table (the call count, faults in real
// processes, the stream runs): lay a scenario out in a folder of its own, run it once
// against the build under test, and see what it left behind.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "e2e/scenario.h"

namespace fwu::e2e {

// True when the build under test is the Windows build, run under Wine.
bool OnWine();

// A fresh folder under $TMPDIR (or /tmp) for one run. Removed when the object ends, unless
// Keep() was called or FWU_E2E_KEEP is set; a kept folder is named on standard error.
class RunFolder {
 public:
  RunFolder();
  ~RunFolder();
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  void Keep() { keep_ = true; }

 private:
  std::filesystem::path path_;
  bool keep_ = false;
};

// Lays `scenario` out in `folder` (executable, module, files, device folders), runs it
// once with its arguments and environment, and returns what it left behind. A run that
// has not ended after `timeout` is killed (Outcome::timed_out). Safe to call from several
// threads at once, each with its own folder.
Outcome RunScenario(const Scenario& scenario, const std::filesystem::path& folder,
                    std::chrono::seconds timeout);

// Under Wine: whether the native build beside the Windows one is there (the runner's own
// build, or the one --fwupdater and --module name), for runs of both side by side.
bool HasNativeBuild();

// RunScenario against that native build (HasNativeBuild), the Wine run's scenario as a
// native run: native paths, separators and prompt. Throws when there is none.
Outcome RunNativeScenario(const Scenario& scenario, const std::filesystem::path& folder,
                          std::chrono::seconds timeout);

// `text` with the placeholders of scenario.h replaced for a run in `folder`.
std::string ExpandPlaceholders(const std::string& text, const std::filesystem::path& folder);

}  // namespace fwu::e2e
