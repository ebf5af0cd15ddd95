#!/usr/bin/env bash
# Draws the icons in data/icons/ from the program's own screen: -on at tick
# 120, bands still apart, a 256x256 square of it scaled to each size.
#   scripts/make-icons.sh [path/to/quelvorn]    (needs ImageMagick)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/quelvorn}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$bin" -on --headless --capture "120:$tmp/screen.png" >/dev/null
for n in 16 32 48 64 128 256; do
  convert "$tmp/screen.png" -crop 256x256+192+72 +repage -filter Box -resize "${n}x${n}" "data/icons/quelvorn-$n.png"
done
