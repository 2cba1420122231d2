#!/bin/bash
# Makes the application icon orbel-zevra.icns from its master image, on a Mac
# (sips and iconutil come with macOS): the ten images of an icon set, 16 to
# 512 points at 1x and 2x, the largest being the 512@2x slot of 1024 x 1024
# pixels. cmake/MacBundle.cmake runs it when the build is configured.
#
# The master is a square PNG, ideally 1024 x 1024 pixels. A smaller one is
# scaled up, with a warning: every slot is filled, but the large sizes look soft.
#
# Usage: make-icns.sh [MASTER_PNG] [OUTPUT_ICNS]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
master=${1:-"$here/../../src/app/orbel_icon.png"}
output=${2:-"$PWD/orbel-zevra.icns"}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
icon_set="$work/orbel-zevra.iconset" # iconutil requires the .iconset suffix
mkdir "$icon_set"

width=$(sips -g pixelWidth "$master" | awk '/pixelWidth:/ { print $2 }')
case $width in '' | *[!0-9]*) width=0 ;; esac
if [ "$width" -lt 1024 ]; then
    echo "warning: the icon master $master is $width pixels wide, not 1024:" \
        "the larger icon sizes are scaled up from it" >&2
fi

for points in 16 32 128 256 512; do
    for scale in 1 2; do
        pixels=$((points * scale))
        name="icon_${points}x${points}"
        [ "$scale" = 1 ] || name+="@2x"
        sips -s format png -z "$pixels" "$pixels" "$master" --out "$icon_set/$name.png" >/dev/null
    done
done
iconutil -c icns -o "$output" "$icon_set"
echo "wrote $output"
