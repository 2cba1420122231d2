#!/bin/bash
# The bundle's files as the macOS build installs them, checked without a Mac:
# mac-bundle-layout/ configures the real cmake/MacBundle.cmake and product/
# install rules as a Mac does (empty programs, no Qt; sips and iconutil
# replaced by stand-ins that write placeholder images), builds and installs
# it into a scratch folder, and the install manifest's files inside
# "ORBEL ZEVRA.app" must be those packaging/macos/bundle-files.txt lists,
# which scripts/mac-ci.sh checks the same way on a Mac.
# Usage: check_mac_bundle_layout.sh SOURCE_DIR WORK_DIR
set -euo pipefail
src=$1
work=$2
rm -rf "$work"
mkdir -p "$work/bin"

# sips -g pixelWidth answers 1024; any other call copies the master to --out.
cat >"$work/bin/sips" <<'SH'
#!/bin/bash
if [ "$1" = -g ]; then echo "  pixelWidth: 1024"; exit 0; fi
out=${*: -1}
cp "${*: -3:1}" "$out"
SH
# iconutil -c icns -o OUTPUT ICONSET
cat >"$work/bin/iconutil" <<'SH'
#!/bin/bash
printf 'icns placeholder' >"$4"
SH
chmod +x "$work/bin/sips" "$work/bin/iconutil"
export PATH="$work/bin:$PATH"

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S "$src/tests/packaging/mac-bundle-layout" -B "$work/build" "${generator[@]}" \
    -DORBEL_SOURCE_DIR="$src" -DCMAKE_INSTALL_PREFIX=/Applications >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log"; exit 1; }
cmake --build "$work/build" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
DESTDIR="$work/stage" cmake --install "$work/build" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; exit 1; }

grep -v -e '^#' -e '^$' "$src/packaging/macos/bundle-files.txt" | sort >"$work/expected"
sed -n 's|^.*/ORBEL ZEVRA\.app/||p' "$work/build/install_manifest.txt" |
    grep -v -e '^Contents/PkgInfo$' | sort -u >"$work/installed"
if ! diff -u "$work/expected" "$work/installed"; then
    echo "FAILED: the installed bundle differs from packaging/macos/bundle-files.txt (- listed only, + installed only)"
    exit 1
fi
while IFS= read -r file; do
    [ -s "$work/stage/Applications/ORBEL ZEVRA.app/$file" ] || { echo "FAILED: empty: $file"; exit 1; }
done <"$work/expected"
# The two scripts the package's postinstall copies are there as the build wrote them.
for script in orbel-zevra-collector-full-schedule-apply.template orbel-zevra-collector-full-uninstall; do
    cmp "$work/build/product/scripts/$script" \
        "$work/stage/Applications/ORBEL ZEVRA.app/Contents/Resources/$script"
done
# The Info.plist the bundle carries parses, with the values the build gives it.
if command -v python3 >/dev/null; then
    version=$(sed -n 's/^project(orbel-zevra VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
    python3 - "$work/stage/Applications/ORBEL ZEVRA.app/Contents/Info.plist" "$version" <<'PY'
import plistlib, sys
info = plistlib.load(open(sys.argv[1], "rb"))
expected = {
    "CFBundleExecutable": "ORBEL ZEVRA",
    "CFBundleIdentifier": "example.orbel.zevra",
    "CFBundleShortVersionString": sys.argv[2],
    "CFBundleIconFile": "orbel-zevra.icns",
    "LSMinimumSystemVersion": "14.0",
}
wrong = {key: info.get(key) for key, value in expected.items() if info.get(key) != value}
assert not wrong, f"Info.plist: {wrong}, expected {expected}"
assert info.get("NSLocalNetworkUsageDescription"), "Info.plist: no NSLocalNetworkUsageDescription"
PY
fi
echo "the bundle holds the $(wc -l <"$work/expected") files listed"
