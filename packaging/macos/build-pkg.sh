#!/bin/bash
# Builds the macOS installer package ORBEL-ZEVRA-<version>.pkg on a Mac:
#   1. a release build of the application bundle, installed into a staging
#      folder with the prefix /Applications (Qt is deployed into the bundle);
#   2. code signing, inside out: the collector and the configuration tool,
#      Qt's frameworks and plug-ins, then the bundle;
#   3. pkgbuild: the bundle for /Applications (not relocatable) and the
#      postinstall script that places the schedule helper and the uninstall
#      script in /usr/local/bin.
#
# Usage: packaging/macos/build-pkg.sh [BUILD_DIR]
#   APP_IDENTITY  codesign identity, e.g. "Developer ID Application: ..."
#                 (default "-": ad-hoc, for trying the package on this Mac)
#   PKG_IDENTITY  productsign identity, e.g. "Developer ID Installer: ..."
#                 (default: the package is left unsigned)
#   ARCHITECTURES CMAKE_OSX_ARCHITECTURES of the build (default "arm64;x86_64",
#                 universal, which needs a universal Qt: the Qt online installer's)
#   Qt6_DIR / CMAKE_PREFIX_PATH as for any CMake build with Qt 6.5 or later.
set -euo pipefail

src=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-"$src/build/macos-release"}
app_identity=${APP_IDENTITY:--}
pkg_identity=${PKG_IDENTITY:-}
architectures=${ARCHITECTURES:-"arm64;x86_64"}
bundle_id=example.orbel.zevra

cmake -S "$src" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DORBEL_TESTS=OFF \
    -DCMAKE_INSTALL_PREFIX=/Applications \
    -DCMAKE_OSX_ARCHITECTURES="$architectures" \
    -DORBEL_BUNDLE_ID="$bundle_id"
cmake --build "$build"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
# DESTDIR keeps every absolute destination of the install rules inside the stage.
DESTDIR="$stage/root" cmake --install "$build"
app="$stage/root/Applications/ORBEL ZEVRA.app"
[ -d "$app" ] || { echo "ERROR: no bundle at $app" >&2; exit 1; }
version=$(/usr/libexec/PlistBuddy -c "Print :CFBundleShortVersionString" "$app/Contents/Info.plist")

# Only the bundle is the payload; /usr/local/bin is filled by the postinstall.
mkdir -p "$stage/payload"
mv "$app" "$stage/payload/"
app="$stage/payload/ORBEL ZEVRA.app"

# Ad-hoc signatures carry no timestamp.
sign_options=(--force --options runtime --sign "$app_identity")
[ "$app_identity" = - ] || sign_options+=(--timestamp)
sign() { codesign "${sign_options[@]}" "$@"; }
collector="$app/Contents/Resources/Collector/ORBEL-ZEVRA-Collector-FULL/ORBEL-ZEVRA-Collector-FULL"
sign "$collector" "$app/Contents/MacOS/orbel-zevra-config"
if [ -d "$app/Contents/PlugIns" ]; then
    find "$app/Contents/PlugIns" -name '*.dylib' -exec codesign "${sign_options[@]}" {} +
fi
find "$app/Contents/Frameworks" -maxdepth 1 \( -name '*.framework' -o -name '*.dylib' \) \
    -exec codesign "${sign_options[@]}" {} +
sign "$app"
codesign --verify --strict --verbose=2 "$app"

# The component list says the bundle is installed where the package puts it,
# never into a copy the user moved elsewhere.
components="$stage/components.plist"
pkgbuild --analyze --root "$stage/payload" "$components"
/usr/libexec/PlistBuddy -c "Set :0:BundleIsRelocatable false" "$components"

out_dir="$build/package"
mkdir -p "$out_dir"
unsigned="$stage/ORBEL-ZEVRA-$version-unsigned.pkg"
pkgbuild --root "$stage/payload" \
    --component-plist "$components" \
    --install-location /Applications \
    --scripts "$src/packaging/macos/scripts" \
    --identifier "$bundle_id.pkg" \
    --version "$version" \
    "$unsigned"

pkg="$out_dir/ORBEL-ZEVRA-$version.pkg"
if [ -n "$pkg_identity" ]; then
    productsign --timestamp --sign "$pkg_identity" "$unsigned" "$pkg"
    pkgutil --check-signature "$pkg"
else
    cp "$unsigned" "$pkg"
fi
echo "wrote $pkg"
