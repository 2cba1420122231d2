#!/bin/bash
# The macOS CI, run by .github/workflows/macos.yml on a Mac runner (or by hand
# on a Mac): needs Xcode's command-line tools, CMake, Ninja, GoogleTest and
# Qt 6.5 or later, found through CMAKE_PREFIX_PATH, and sudo for the package.
#
#   1. the dev preset (warnings are errors): configure, build, ctest offscreen
#      (the suites that run the Linux helper programs are left out on macOS);
#   2. the macos-bundle preset (as the package ships it: no tests, prefix
#      /Applications): build, install into a staging folder (Qt deployed);
#   3. the staged bundle: plutil -lint of its Info.plist; its files against
#      packaging/macos/bundle-files.txt and the install manifest, both ways;
#      the run paths of its executables (otool -l), and that the launchd job's
#      program links no Qt (otool -L);
#   4. the package: packaging/macos/build-pkg.sh with an ad-hoc identity for
#      this Mac's architecture, installed with installer(8); the installed
#      bundle verified (codesign --verify --deep --strict); the collector's
#      and the configuration tool's usage from /Applications (dyld found
#      their Qt through their run paths); the two scripts in /usr/local/bin,
#      root's, mode 0755;
#   5. scripts/mac-contract.sh: the helper and uninstall copies against the
#      real security and osascript, and the osascript double's macOS mode
#      against the real runner;
#   6. only with --disposable (a runner that is thrown away after the job):
#      a full setup with the installed helper (the System keychain, launchd),
#      two back-to-back time-only updates, launchctl print and kickstart, the
#      newsyslog rule read by newsyslog, then the uninstall, which must
#      leave nothing of the product but the application.
#
# Usage: scripts/mac-ci.sh [--disposable]
set -euo pipefail

disposable=0
case ${1:-} in
'') ;;
--disposable) disposable=1 ;;
*) echo "usage: $0 [--disposable]" >&2; exit 2 ;;
esac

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

step "the bundle's files (packaging/macos/bundle-files.txt, install manifest)"
grep -v -e '^#' -e '^$' packaging/macos/bundle-files.txt | sort >"$stage/expected"
# The manifest's files inside the bundle, relative to it, but Qt's.
sed -n 's|^.*/ORBEL ZEVRA\.app/||p' build/macos-bundle/install_manifest.txt |
    grep -v -e '^Contents/Frameworks/' -e '^Contents/PlugIns/' -e '^Contents/Resources/qt\.conf$' \
        -e '^Contents/PkgInfo$' | sort -u >"$stage/installed"
if ! diff -u "$stage/expected" "$stage/installed"; then
    fail "the installed bundle differs from packaging/macos/bundle-files.txt (- listed only, + installed only)"
fi
while IFS= read -r file; do
    [ -s "$app/$file" ] || fail "missing or empty: $file"
done <"$stage/expected"
echo "all $(wc -l <"$stage/expected" | tr -d ' ') files present"

step "run paths (otool -l), libraries (otool -L)"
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
collector_dir="$app/Contents/Resources/Collector/ORBEL-ZEVRA-Collector-FULL"
check_rpath "$app/Contents/MacOS/ORBEL ZEVRA" "@executable_path/../Frameworks"
check_rpath "$app/Contents/MacOS/orbel-zevra-config" "@executable_path/../Frameworks"
check_rpath "$collector_dir/ORBEL-ZEVRA-Collector-FULL" "@executable_path/../../../Frameworks"
# The launchd job's program is plain POSIX: the system's libraries only, no
# run path needed.
program="$app/Contents/MacOS/orbel-zevra-scheduled-run"
libraries=$(otool -L "$program" | tail -n +2 | awk '{ print $1 }')
printf 'orbel-zevra-scheduled-run links: %s\n' "${libraries//$'\n'/, }"
if grep -v -e '^/usr/lib/' -e '^/System/Library/' <<<"$libraries"; then
    fail "orbel-zevra-scheduled-run links more than the system's libraries"
fi

step "the package: build with an ad-hoc identity, install"
arch=$(uname -m)
# The bundle preset's build, configured again as the package is built.
APP_IDENTITY=- ARCHITECTURES="$arch" packaging/macos/build-pkg.sh "$src/build/macos-bundle" |
    tee "$src/build/macos-bundle/build-pkg.log"
pkg=$(tail -n 1 "$src/build/macos-bundle/build-pkg.log")
pkg=${pkg#wrote }
[ -f "$pkg" ] || fail "build-pkg.sh made no package"
expanded="$src/build/macos-bundle/expanded"
rm -rf "$expanded"
pkgutil --expand "$pkg" "$expanded"
grep -F "hostArchitectures=\"$arch\"" "$expanded/Distribution" ||
    fail "the package's distribution file names no host architecture $arch"
rm -rf "$expanded"
sudo installer -pkg "$pkg" -target /
installed="/Applications/ORBEL ZEVRA.app"
codesign --verify --deep --strict --verbose=2 "$installed"
plutil -lint "$installed/Contents/Info.plist"

step "the collector and the configuration tool start from /Applications"
"$installed/Contents/Resources/Collector/ORBEL-ZEVRA-Collector-FULL/ORBEL-ZEVRA-Collector-FULL" --help |
    grep -F "usage: ORBEL-ZEVRA-Collector-FULL CONFIG" || fail "the collector printed no usage"
# The configuration tool knows only "write": it answers --help with its usage
# and status 2.
status=0
usage=$("$installed/Contents/MacOS/orbel-zevra-config" --help 2>&1) || status=$?
printf '%s\n' "$usage"
if [ "$status" -ne 2 ] || ! grep -qF "usage: orbel-zevra-config write" <<<"$usage"; then
    fail "the configuration tool ended with status $status without its usage"
fi
for script in orbel-zevra-collector-full-schedule-apply orbel-zevra-collector-full-uninstall; do
    owner_mode=$(stat -f '%u %Lp' "/usr/local/bin/$script") || fail "no /usr/local/bin/$script"
    [ "$owner_mode" = "0 755" ] || fail "/usr/local/bin/$script is $owner_mode, not root's 755"
    echo "/usr/local/bin/$script: root's, 0755"
done

step "contract tests: the real security and osascript"
/bin/bash --version | head -n 1
/bin/bash scripts/mac-contract.sh build/dev

if [ "$disposable" = 0 ]; then
    step "mac-ci: all checks passed (the setup on this Mac's launchd was left out: --disposable)"
    exit 0
fi

step "disposable runner: a full setup with the installed helper"
label=com.orbelzevra.collector-full
helper=/usr/local/bin/orbel-zevra-collector-full-schedule-apply
support="/Library/Application Support/ORBEL ZEVRA Collector"
secrets=$(mktemp -d)
# As the application hands them over: closed to group and others.
(umask 077 && printf '%s' 'ci "pass" \ é' >"$secrets/password" && printf '%s' ci-token >"$secrets/token")
sudo "$helper" --hour 3 --minute 7 --interval-hours 24 --bimcloud-user 'ci user' \
    --bimcloud-pass-file "$secrets/password" --client-code ACME \
    --sources-b64 "$(printf 'bimcloud_local|-|http://127.0.0.1|22000' | base64)" \
    --collector-token-file "$secrets/token" \
    --ingest-endpoint https://portal.orbel.example/wp-json/orbel-zevra/v1/audits
rm -rf "$secrets"
plutil -lint "/Library/LaunchDaemons/$label.plist"
sudo launchctl print "system/$label" | tee "$src/build/launchctl-print.txt" >/dev/null
grep -F "$installed/Contents/MacOS/orbel-zevra-scheduled-run" "$src/build/launchctl-print.txt" ||
    fail "the loaded job's program is not the bundle's orbel-zevra-scheduled-run"

step "two time-only updates, back to back"
sudo "$helper" --hour 4 --minute 10 --interval-hours 12 --time-only
sudo "$helper" --hour 5 --minute 20 --interval-hours 24 --time-only
sudo launchctl print "system/$label" >/dev/null || fail "the job is not loaded after the updates"

step "launchctl kickstart: one scheduled run"
log="/Library/Logs/ORBEL ZEVRA Collector/scheduled.log"
sudo launchctl kickstart -k "system/$label"
for _ in $(seq 1 120); do
    grep -q 'scheduled run ended' "$log" 2>/dev/null && break
    sleep 1
done
tail -n 20 "$log"
grep -q 'scheduled run ended' "$log" || fail "the kickstarted run wrote no end line in $log"
[ -f "$support/last-run.json" ] || fail "the run left no record"
# newsyslog reads the rule and matches the log (a dry run: nothing is rotated).
sudo newsyslog -nvF -f "/etc/newsyslog.d/$label.conf" 2>&1 | tee "$src/build/newsyslog.txt"
grep -qF "$log" "$src/build/newsyslog.txt" || fail "newsyslog does not match $log with the rule"

step "the uninstall leaves nothing"
sudo /usr/local/bin/orbel-zevra-collector-full-uninstall
if sudo launchctl print "system/$label" >/dev/null 2>&1; then
    fail "the job is still loaded"
fi
for path in "/Library/LaunchDaemons/$label.plist" "$support" "/Library/Logs/ORBEL ZEVRA Collector" \
    "/etc/newsyslog.d/$label.conf" "$helper"; do
    [ ! -e "$path" ] || fail "the uninstall left $path"
done
for service in 'ORBEL ZEVRA Collector' 'ORBEL ZEVRA Ingest'; do
    status=0
    sudo security find-generic-password -s "$service" /Library/Keychains/System.keychain >/dev/null 2>&1 ||
        status=$?
    [ "$status" = 44 ] || fail "the System keychain still has an item of $service (status $status)"
done

step "mac-ci: all checks passed, the setup on this Mac's launchd included"
