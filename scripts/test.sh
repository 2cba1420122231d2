#!/usr/bin/env bash
# The whole test suite: a normal build, a build with AddressSanitizer and
# UndefinedBehaviorSanitizer, a build with ThreadSanitizer, and the fuzz
# targets of the file readers.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

export QT_QPA_PLATFORM=offscreen
export DBUS_SESSION_BUS_ADDRESS=disabled:
jobs=$(nproc)

run_suite() {
  local preset=$1
  echo "=== ${preset}: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "=== ${preset}: tests"
  ctest --preset "$preset" -j "$jobs"
}

run_suite dev
run_suite asan
run_suite tsan
run_suite fuzz
echo "All test suites passed."
