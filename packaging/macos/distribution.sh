#!/bin/bash
# Prints the distribution file of the installer package (productbuild
# --distribution): one component package, installed on the startup volume
# only, on Macs of the architectures built and systems from the oldest the
# application runs on (its LSMinimumSystemVersion).
#
# Usage: packaging/macos/distribution.sh VERSION MIN_OS ARCHITECTURES IDENTIFIER COMPONENT
#   VERSION        the application's version, e.g. 0.2.0
#   MIN_OS         the oldest macOS, e.g. 14.0
#   ARCHITECTURES  as CMAKE_OSX_ARCHITECTURES, e.g. "arm64;x86_64"
#   IDENTIFIER     the component package's identifier, e.g. example.orbel.zevra.pkg
#   COMPONENT      the component package's file name, found by productbuild
#                  in its --package-path
set -euo pipefail

[ $# -eq 5 ] || { echo "usage: $0 VERSION MIN_OS ARCHITECTURES IDENTIFIER COMPONENT" >&2; exit 2; }
version=$1 min_os=$2 architectures=$3 identifier=$4 component=$5

# The values go into attributes and text as they are: each is checked to need
# no escaping.
check() { # VALUE PATTERN WHAT
    [[ $1 =~ $2 ]] || { echo "$0: $3 \"$1\" is not valid" >&2; exit 2; }
}
check "$version" '^[0-9]+(\.[0-9]+)*$' "the version"
check "$min_os" '^[0-9]+(\.[0-9]+)*$' "the oldest macOS"
check "$architectures" '^(arm64|x86_64)(;(arm64|x86_64))?$' "the architectures"
check "$identifier" '^[A-Za-z0-9.-]+$' "the identifier"
check "$component" '^[A-Za-z0-9._-]+\.pkg$' "the component package"
host_architectures=${architectures//;/,}

cat <<XML
<?xml version="1.0" encoding="utf-8"?>
<installer-gui-script minSpecVersion="2">
    <title>ORBEL ZEVRA $version</title>
    <options customize="never" require-scripts="false" hostArchitectures="$host_architectures"/>
    <domains enable_localSystem="true" enable_anywhere="false" enable_currentUserHome="false"/>
    <allowed-os-versions>
        <os-version min="$min_os"/>
    </allowed-os-versions>
    <choices-outline>
        <line choice="default">
            <line choice="$identifier"/>
        </line>
    </choices-outline>
    <choice id="default"/>
    <choice id="$identifier" visible="false">
        <pkg-ref id="$identifier"/>
    </choice>
    <pkg-ref id="$identifier" version="$version" onConclusion="none">#$component</pkg-ref>
</installer-gui-script>
XML
