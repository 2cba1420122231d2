#!/usr/bin/env bash
# The whole test suite: the format check, clang-tidy on the C++ changed since
# the last whole-tree check (scripts/check-tidy.sh), a build with
# AddressSanitizer and UndefinedBehaviorSanitizer (every test), a build with
# ThreadSanitizer (the tests whose code runs threads of ours), both compiled
# with clang and linked with lld, the fuzz targets of the file readers,
# and the Debian package built, checked by lintian, installed, set up,
# uninstalled, removed and purged in a throw-away mount namespace (an
# installation of the package on this machine, set up or not, stays as it
# is). The plain debug build (preset dev) is for day-to-day work; the
# sanitizer builds compile the same code with the same warning flags, under
# clang, while the dev preset and the package's release build use GCC.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

# What the package test needs, checked before the long builds: root, or sudo
# (asked for now), and a private mount namespace with overlayfs.
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "FAIL: the package test needs root or sudo" >&2; exit 1; }
  sudo_cmd=(sudo)
  echo "The package test runs as root: sudo asks for your password now, not after the builds."
fi
"${sudo_cmd[@]}" tests/packaging/install_purge.sh --check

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
echo "=== clang-tidy on what changed since the last whole-tree check"
scripts/check-tidy.sh --prepare --since "$(cat scripts/tidy-checked-at)"
run_suite asan
echo "--- asan suite: ${SECONDS} s"
run_suite tsan
echo "--- asan and tsan suites: ${SECONDS} s"
run_suite fuzz
echo "=== package: build, inspect, then install, set up, uninstall, remove and purge in a namespace"
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
(cd build/release && cpack -G DEB >/dev/null)
"${sudo_cmd[@]}" tests/packaging/install_purge.sh build/release/orbel-zevra_"$(sed -n 's/^project(orbel-zevra VERSION \([^ ]*\).*/\1/p' CMakeLists.txt)"_amd64.deb
echo "All test suites passed in ${SECONDS} s."
