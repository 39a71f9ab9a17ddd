// The exit statuses of fwupdater.
#pragma once

namespace fwu {

enum ExitStatus : int {
  kExitSuccess = 0,  // every device the run was to update was written and verified
  kExitFailure = 1,  // any other outcome
  kExitUsage = 2,    // a bad command line; nothing was touched
};

}  // namespace fwu
