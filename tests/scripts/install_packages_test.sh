#!/usr/bin/env bash
# scripts/install-packages is the one list: scripts/demo, scripts/test and .ci/run install
# through it and name no package of their own; each asks for what its build needs (the
# packages CMake refuses to configure without among them); a missing package is what
# it would install, and nothing when all is there. Runs nothing as root: --dry-run and
# --list only.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
list() { scripts/install-packages --list "$@" | tr '\n' ' '; }
has() { [[ " $1 " == *" $2 "* ]]; }

# No script installs packages by itself, and each one calls the list with its needs.
for script in scripts/demo scripts/test .ci/run; do
  if grep -n -E 'apt-get|apt |dpkg ' "$script"; then
    fail "$script installs packages itself instead of through scripts/install-packages"
  fi
done
grep -q -x 'scripts/install-packages demo' scripts/demo || fail "scripts/demo does not ask for demo"
grep -q 'scripts/install-packages "$needs"' scripts/test || fail "scripts/test does not ask for its needs"
grep -q -x 'scripts/install-packages ci' .ci/run || fail ".ci/run does not ask for ci"

# What the configure steps refuse to go without.
for need in demo test test-all ci; do
  packages=$(list "$need")
  for package in cmake g++ googletest nlohmann-json3-dev libsimdjson-dev; do
    has "$packages" "$package" || fail "$need lacks $package"
  done
done
has "$(list demo)" libbenchmark-dev || fail "demo (the release preset) lacks libbenchmark-dev"
has "$(list test)" clang-format || fail "test lacks clang-format for its formatting check"
has "$(list test)" wine32 && fail "test without --windows asks for Wine"
for package in g++-mingw-w64-i686 wine32 clang libclang-rt-14-dev; do
  has "$(list test-all)" "$package" || fail "test-all lacks $package"
done
# CI's list is every need's.
ci=$(list ci)
for need in native benchmarks format windows fuzz tidy; do
  for package in $(list "$need"); do
    has "$ci" "$package" || fail "ci lacks $package of $need"
  done
done

# Pretending packages missing: exactly those would be installed.
if command -v dpkg-query >/dev/null; then
  out=$(FWU_PRETEND_MISSING="nlohmann-json3-dev libsimdjson-dev" scripts/install-packages --dry-run demo)
  present=1
  for package in $(list demo); do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || present=0
  done
  if [ $present -eq 1 ]; then
    [ "$out" = "==> would install for demo: nlohmann-json3-dev libsimdjson-dev" ] ||
      fail "dry run with two packages missing said: $out"
    out=$(scripts/install-packages --dry-run demo)
    [ "$out" = "==> packages for demo: all present" ] || fail "dry run with all present said: $out"
  fi
fi

scripts/install-packages --dry-run no-such-need 2>/dev/null && fail "an unknown need is taken"

[ $failures -eq 0 ] && echo "install-packages: all checks passed"
exit $((failures > 0))
