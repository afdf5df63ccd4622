#!/bin/bash
# Draws docs/icon-sizes.png: the icon at every size the program ships, each at
# its own pixel size on a light background, the icon theme's sizes on top and
# the eight images of the ICO, as Windows shows them, below.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 resources/icon/make_icon.py --theme-dir "$work/theme" >/dev/null
python3 resources/icon/make_icon.py "$work/galejo.ico" --png-dir "$work/ico" >/dev/null

# Each image centred on a tile of its own, so that montage never scales it.
tile() { # source, width, height, result
    convert "$1" -background '#ececec' -gravity center -extent "$2x$3" "$4"
}

theme=()
for size in $(python3 resources/icon/make_icon.py --list theme); do
    width=$((size < 64 ? 72 : size + 16))
    tile "$work/theme/${size}x${size}/apps/galejo.png" "$width" 264 "$work/theme-$size.png"
    theme+=(-label "${size}x${size}" "$work/theme-$size.png")
done
montage -background '#ececec' -fill '#303030' -pointsize 12 "${theme[@]}" \
    -tile x1 -geometry '+4+4' "$work/theme.png"

ico=()
for image in $(python3 resources/icon/make_icon.py --list ico); do
    size=${image%-*} bpp=${image#*-}
    # The ICO previews are drawn eight times larger; back to one pixel each.
    convert "$work/ico/icon-${size}-${bpp}bpp.png" -sample "${size}x${size}" "$work/ico-$image-1.png"
    tile "$work/ico-$image-1.png" 96 56 "$work/ico-$image.png"
    ico+=(-label "${size}x${size} ${bpp} bpp" "$work/ico-$image.png")
done
montage -background '#ececec' -fill '#303030' -pointsize 12 "${ico[@]}" \
    -tile x1 -geometry '+4+4' "$work/ico.png"

convert -background '#ececec' "$work/theme.png" "$work/ico.png" -gravity center -append \
    -depth 8 -define png:exclude-chunks=date,time -strip docs/icon-sizes.png
echo "docs/icon-sizes.png"
