#!/bin/bash
# Regenerates orbel-zevra.icns from the application icon (a 128 x 128 PNG).
# Needs ImageMagick's convert and png2icns (Debian: imagemagick, icnsutils).
# The icon has no larger original, so the set stops at 128 x 128; a 256, 512
# or 1024 icon can be added here once a larger original exists.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
source_png=${1:-"$here/../../src/app/orbel_icon.png"}
output=${2:-"$here/orbel-zevra.icns"}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sizes=(16 32 48 128)
pngs=()
for size in "${sizes[@]}"; do
    png="$work/icon_${size}.png"
    convert "$source_png" -resize "${size}x${size}" -define png:color-type=6 "PNG32:$png"
    pngs+=("$png")
done
png2icns "$output" "${pngs[@]}" >/dev/null
echo "wrote $output"
