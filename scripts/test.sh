#!/usr/bin/env bash
# The whole test suite: a build with AddressSanitizer and
# UndefinedBehaviorSanitizer (every test), a build with ThreadSanitizer (every
# test but the product scripts' own, which run no threads of ours, and the
# polkit test), the fuzz targets of the file readers, and the Debian package
# built, checked by lintian, installed, set up, removed and purged. The plain debug build (preset dev) is for
# day-to-day work; the sanitizer builds compile the same code with the same
# warnings.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

export QT_QPA_PLATFORM=offscreen
export DBUS_SESSION_BUS_ADDRESS=disabled:
jobs=$(nproc)

run_suite() {
  local preset=$1
  shift
  echo "=== ${preset}: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "=== ${preset}: tests"
  ctest --preset "$preset" -j "$jobs" "$@"
}

SECONDS=0
scripts/check-format.sh
run_suite asan
echo "--- asan suite: ${SECONDS} s"
run_suite tsan --exclude-regex '^BashCompat/|^system\.'
echo "--- asan and tsan suites: ${SECONDS} s"
run_suite fuzz
echo "=== package: build, inspect, install, purge"
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
(cd build/release && cpack -G DEB >/dev/null)
tests/packaging/install_purge.sh build/release/orbel-zevra_"$(sed -n 's/^project(orbel-zevra VERSION \([^ ]*\).*/\1/p' CMakeLists.txt)"_amd64.deb
echo "All test suites passed in ${SECONDS} s."
