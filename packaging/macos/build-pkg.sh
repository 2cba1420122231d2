#!/bin/bash
# Builds the macOS installer package ORBEL-ZEVRA-<version>.pkg on a Mac:
#   1. a release build of the application bundle, installed into a staging
#      folder with the prefix /Applications (Qt is deployed into the bundle);
#   2. code signing, inside out: the collector, the configuration tool and the
#      launchd job's program, Qt's frameworks and plug-ins, then the bundle;
#   3. pkgbuild: the component package, the bundle for /Applications (not
#      relocatable) and the postinstall script that places the schedule helper
#      and the uninstall script in /usr/local/bin;
#   4. productbuild: the distribution package around it
#      (packaging/macos/distribution.sh: the architectures built, the oldest
#      macOS), signed when PKG_IDENTITY is set;
#   5. when NOTARY_PROFILE is set: notarization (notarytool), the ticket
#      stapled to the package and the staple validated.
#
# Usage: packaging/macos/build-pkg.sh [BUILD_DIR]
#   APP_IDENTITY   codesign identity, e.g. "Developer ID Application: ..."
#                  (default "-": ad-hoc, for trying the package on this Mac)
#   PKG_IDENTITY   productbuild signing identity, e.g. "Developer ID Installer: ..."
#                  (default: the package is left unsigned)
#   NOTARY_PROFILE a notarytool keychain profile (xcrun notarytool
#                  store-credentials); needs PKG_IDENTITY and a Developer ID
#                  APP_IDENTITY (default: not notarized)
#   ARCHITECTURES  CMAKE_OSX_ARCHITECTURES of the build (default "arm64;x86_64",
#                  universal, which needs a universal Qt: the Qt online installer's)
#   Qt6_DIR / CMAKE_PREFIX_PATH as for any CMake build with Qt 6.5 or later.
# Prints the package's path on its last line.
set -euo pipefail

src=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-"$src/build/macos-release"}
app_identity=${APP_IDENTITY:--}
pkg_identity=${PKG_IDENTITY:-}
notary_profile=${NOTARY_PROFILE:-}
architectures=${ARCHITECTURES:-"arm64;x86_64"}
bundle_id=example.orbel.zevra
if [ -n "$notary_profile" ] && { [ -z "$pkg_identity" ] || [ "$app_identity" = - ]; }; then
    echo "ERROR: NOTARY_PROFILE needs PKG_IDENTITY and a Developer ID APP_IDENTITY: Apple notarizes signed code only." >&2
    exit 2
fi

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
min_os=$(/usr/libexec/PlistBuddy -c "Print :LSMinimumSystemVersion" "$app/Contents/Info.plist")

# Only the bundle is the payload; /usr/local/bin is filled by the postinstall.
mkdir -p "$stage/payload"
mv "$app" "$stage/payload/"
app="$stage/payload/ORBEL ZEVRA.app"

# Ad-hoc signatures carry no timestamp.
sign_options=(--force --options runtime --sign "$app_identity")
[ "$app_identity" = - ] || sign_options+=(--timestamp)
sign() { codesign "${sign_options[@]}" "$@"; }
collector="$app/Contents/Resources/Collector/ORBEL-ZEVRA-Collector-FULL/ORBEL-ZEVRA-Collector-FULL"
sign "$collector" "$app/Contents/MacOS/orbel-zevra-config" "$app/Contents/MacOS/orbel-zevra-scheduled-run"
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
mkdir -p "$out_dir" "$stage/components"
component="ORBEL-ZEVRA-$version-component.pkg"
pkgbuild --root "$stage/payload" \
    --component-plist "$components" \
    --install-location /Applications \
    --scripts "$src/packaging/macos/scripts" \
    --identifier "$bundle_id.pkg" \
    --version "$version" \
    "$stage/components/$component"

# The distribution package: the installer refuses a Mac of another
# architecture or an older macOS before it changes anything.
"$src/packaging/macos/distribution.sh" "$version" "$min_os" "$architectures" \
    "$bundle_id.pkg" "$component" >"$stage/distribution.xml"
pkg="$out_dir/ORBEL-ZEVRA-$version.pkg"
rm -f "$pkg"
product_options=(--distribution "$stage/distribution.xml" --package-path "$stage/components")
[ -z "$pkg_identity" ] || product_options+=(--sign "$pkg_identity" --timestamp)
productbuild "${product_options[@]}" "$pkg"
[ -z "$pkg_identity" ] || pkgutil --check-signature "$pkg"

# Notarization: the service's verdict must be "Accepted"; its log says why not.
if [ -n "$notary_profile" ]; then
    notary_output=$(xcrun notarytool submit "$pkg" --keychain-profile "$notary_profile" --wait 2>&1) || {
        printf '%s\n' "$notary_output" >&2
        echo "ERROR: notarytool submit failed." >&2
        exit 1
    }
    printf '%s\n' "$notary_output"
    if ! grep -Eq '^[[:space:]]*status: Accepted[[:space:]]*$' <<<"$notary_output"; then
        echo "ERROR: the package was not accepted for notarization; see: xcrun notarytool log <id> --keychain-profile \"$notary_profile\"." >&2
        exit 1
    fi
    xcrun stapler staple "$pkg"
    xcrun stapler validate "$pkg"
fi
echo "wrote $pkg"
