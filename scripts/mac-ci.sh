#!/bin/bash
# The macOS CI, run by .github/workflows/macos.yml on a Mac runner (or by hand
# on a Mac): needs Xcode's command-line tools, CMake, Ninja, GoogleTest and
# Qt 6.5 or later, found through CMAKE_PREFIX_PATH.
#
#   1. the dev preset (warnings are errors): configure, build, ctest offscreen
#      (the suites that run the Linux helper programs are left out on macOS);
#   2. the macos-bundle preset (as the package ships it: no tests, prefix
#      /Applications): build, install into a staging folder (Qt deployed);
#   3. the staged bundle: plutil -lint of its Info.plist, the files that
#      cmake/MacBundle.cmake copies into Contents/Resources, the run path of
#      each of its three executables (otool -l), the collector's and the
#      configuration tool's usage from inside the bundle;
#   4. an ad-hoc signature (codesign --sign -) and codesign --verify.
#
# Usage: scripts/mac-ci.sh
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
cd "$src"
export QT_QPA_PLATFORM=offscreen

step() { printf '\n== %s\n' "$*"; }
fail() {
    printf 'mac-ci: %s\n' "$*" >&2
    exit 1
}

step "dev preset: configure, build, test"
cmake --preset dev
cmake --build --preset dev
ctest --preset dev --parallel 3

step "macos-bundle preset: build, install into a staging folder"
cmake --preset macos-bundle
cmake --build --preset macos-bundle
stage="$src/build/macos-bundle/stage"
rm -rf "$stage"
DESTDIR="$stage" cmake --install build/macos-bundle
app="$stage/Applications/ORBEL ZEVRA.app"
[ -d "$app" ] || fail "no bundle at $app"

step "Info.plist"
plutil -lint "$app/Contents/Info.plist"

step "resources (cmake/MacBundle.cmake)"
collector_dir="$app/Contents/Resources/Collector/ORBEL-ZEVRA-Collector-FULL"
for file in \
    "$app/Contents/Resources/orbel_logo.png" \
    "$app/Contents/Resources/orbel-zevra.icns" \
    "$app/Contents/Resources/orbel-zevra-collector-full-schedule-apply.template" \
    "$app/Contents/Resources/orbel-zevra-collector-full-uninstall" \
    "$collector_dir/ORBEL-ZEVRA-Collector-FULL" \
    "$collector_dir/qt.conf"; do
    [ -s "$file" ] || fail "missing or empty: ${file#"$stage"}"
    echo "present: ${file#"$app/"}"
done

step "run paths (otool -l)"
rpaths() {
    otool -l "$1" | awk '
        $1 == "cmd" { in_rpath = ($2 == "LC_RPATH"); next }
        in_rpath && $1 == "path" { sub(/^ *path /, ""); sub(/ \(offset [0-9]+\)$/, ""); print }'
}
check_rpath() { # EXECUTABLE EXPECTED
    local found
    found=$(rpaths "$1")
    printf '%s: %s\n' "${1#"$app/"}" "${found//$'\n'/, }"
    grep -qxF -- "$2" <<<"$found" || fail "${1#"$app/"} lacks the run path $2"
}
check_rpath "$app/Contents/MacOS/ORBEL ZEVRA" "@executable_path/../Frameworks"
check_rpath "$app/Contents/MacOS/orbel-zevra-config" "@executable_path/../Frameworks"
check_rpath "$collector_dir/ORBEL-ZEVRA-Collector-FULL" "@executable_path/../../../Frameworks"

step "the collector and the configuration tool start from the bundle"
# Each loads its Qt from Contents/Frameworks through its run path; a missing
# framework stops it in dyld before it prints anything.
"$collector_dir/ORBEL-ZEVRA-Collector-FULL" --help | grep -F "usage: ORBEL-ZEVRA-Collector-FULL CONFIG" ||
    fail "the collector printed no usage"
# The configuration tool knows only "write": it answers --help with its usage
# and status 2.
status=0
usage=$("$app/Contents/MacOS/orbel-zevra-config" --help 2>&1) || status=$?
printf '%s\n' "$usage"
if [ "$status" -ne 2 ] || ! grep -qF "usage: orbel-zevra-config write" <<<"$usage"; then
    fail "the configuration tool ended with status $status without its usage"
fi

step "ad-hoc signature"
codesign --force --sign - --deep "$app"
codesign --verify --deep --strict --verbose=2 "$app"

step "mac-ci: all checks passed"
