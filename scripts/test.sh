#!/usr/bin/env bash
# The whole test suite: the format check, clang-tidy on the C++ changed since
# the last whole-tree check (scripts/check-tidy.sh), a build with
# AddressSanitizer and UndefinedBehaviorSanitizer (every test), a build with
# ThreadSanitizer (the tests whose code runs threads of ours), the first
# compiled with clang, both linked with lld, the fuzz targets of the file readers,
# and the Debian package built, checked by lintian, installed, set up,
# uninstalled, removed and purged in a throw-away mount namespace (an
# installation of the package on this machine, set up or not, stays as it
# is). The plain debug build (preset dev) is for day-to-day work; the
# sanitizer builds compile the same code with the same warning flags (the
# AddressSanitizer build under clang, the others under GCC).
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

configure_and_build() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
}

# The tests leave part of the two cores idle (children starting, waits on
# sockets and timers): the next builds run meanwhile at the lowest priority,
# their output kept in a log that is shown when they are done.
background_builds=()
stop_background_builds() {
  local entry
  for entry in "${background_builds[@]}"; do
    kill -- "-${entry#*:}" 2>/dev/null || true
  done
}
trap stop_background_builds EXIT # a failed step leaves no build running
build_in_background() { # PRESET...
  local preset
  for preset in "$@"; do
    mkdir -p build
    # A session of its own, so that a failed step can stop the whole build.
    # A new session is a new scheduling group where the kernel groups tasks by
    # session (autogroup), and a nice value counts only within its group: the
    # group's own is lowered too.
    # shellcheck disable=SC2016 # expanded by the inner shell
    setsid -w nice -n 19 bash -c 'set -euo pipefail
      echo 19 2>/dev/null >/proc/self/autogroup || true
      cmake --preset "$0" >/dev/null
      cmake --build --preset "$0" -j "$1"' "$preset" "$jobs" >"build/$preset-build.log" 2>&1 &
    background_builds+=("$preset:$!")
  done
}
wait_for_background_builds() {
  local entry preset failed=0
  for entry in "${background_builds[@]}"; do
    preset=${entry%%:*}
    echo "=== ${preset}: configure and build (while the tests above ran)"
    if wait "${entry#*:}"; then
      grep -v '^\[[0-9]*/[0-9]*\] ' "build/$preset-build.log" || true
    else
      cat "build/$preset-build.log"
      echo "FAIL: the ${preset} build failed" >&2
      failed=1
    fi
  done
  background_builds=()
  [ "$failed" = 0 ]
}

run_tests() {
  echo "=== $1: tests"
  ctest --preset "$1" -j "$jobs"
}

SECONDS=0
scripts/check-format.sh
echo "=== clang-tidy on what changed since the last whole-tree check"
scripts/check-tidy.sh --prepare --since "$(cat scripts/tidy-checked-at)"
echo "=== asan: configure and build"
configure_and_build asan
build_in_background tsan
run_tests asan
echo "--- asan suite: ${SECONDS} s"
wait_for_background_builds
build_in_background fuzz release
run_tests tsan
echo "--- asan and tsan suites: ${SECONDS} s"
wait_for_background_builds
# The fuzz targets (on the processors) run beside the package test (mostly
# dpkg on the disk).
ctest --preset fuzz -j "$jobs" >build/fuzz-tests.log 2>&1 &
fuzz_tests=$!
echo "=== package: build, inspect, then install, set up, uninstall, remove and purge in a namespace"
(cd build/release && cpack -G DEB >/dev/null)
"${sudo_cmd[@]}" tests/packaging/install_purge.sh build/release/orbel-zevra_"$(sed -n 's/^project(orbel-zevra VERSION \([^ ]*\).*/\1/p' CMakeLists.txt)"_amd64.deb
echo "=== fuzz: tests (beside the package test)"
fuzz_status=0
wait "$fuzz_tests" || fuzz_status=$?
cat build/fuzz-tests.log
[ "$fuzz_status" = 0 ] || { echo "FAIL: the fuzz targets found a fault" >&2; exit 1; }
echo "All test suites passed in ${SECONDS} s."
