#!/usr/bin/env bash
# scripts/check-layers passes on the repository, and one wrong include in any folder (a
# dependency its row does not allow, a system header in the core, a device test that
# needs the run, two modules including each other) fails it with that line.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
"$root/scripts/check-layers" "$root" || { echo "FAIL: the repository's layers do not hold" >&2; failures=1; }

cases=(
  'src/platform/text.cc|#include "config/settings.h"|src/platform may not depend on config'
  'src/config/ini_file.cc|#include "device/device_access.h"|src/config may not depend on device'
  'src/device/registers.cc|#include "firmware/firmware.h"|src/device may not depend on firmware'
  'src/firmware/crc32.cc|#include "run/updater.h"|src/firmware may not depend on run'
  'src/device/cis_transfer_test.cc|#include "run/updater.h"|src/device may not depend on run'
  'sim/call_log.cc|#include "platform/text.h"|sim may not depend on platform'
  'tools/whole_file.cc|#include "tests/support/test_files.h"|tools may not depend on tests'
  'src/run/summary.cc|#include <unistd.h>|only src/platform and the device binding include system headers'
  'src/config/settings.cc|#include "config/cis_rebuild.h"|src/config/cis_rebuild and src/config/settings include each other'
  'src/run/progress.cc|#include "run/updater.h"|progress.cc is under the job and includes upwards'
)
for entry in "${cases[@]}"; do
  IFS='|' read -r file line expected <<<"$entry"
  rm -rf "$work/tree"
  mkdir -p "$work/tree"
  cp -r "$root/src" "$root/sim" "$root/tools" "$work/tree/"
  printf '%s\n' "$line" >>"$work/tree/$file"
  if out=$("$root/scripts/check-layers" "$work/tree" 2>&1); then
    echo "FAIL: $file with $line passed" >&2
    failures=$((failures + 1))
  elif [[ $out != *"$expected"* ]]; then
    echo "FAIL: $file with $line: expected '$expected', got: $out" >&2
    failures=$((failures + 1))
  fi
done
[ $failures -eq 0 ] && echo "check-layers: ${#cases[@]} wrong includes found"
exit $((failures > 0))
