#!/usr/bin/env bash
# Installs the Debian packages that quelvorn needs and that are missing.
#   scripts/deps.sh run    to build and run
#   scripts/deps.sh test   to build and run every test as well
#   scripts/deps.sh mutants   the tests' and the mutant generator's (libclang for Python)
set -euo pipefail

run_pkgs=(cmake ninja-build g++ make pkg-config
          libsdl2-dev libx11-dev libxext-dev libgif-dev libwebp-dev libpng-dev libfreetype-dev libcairo2-dev fonts-dejavu-core xfonts-shinonome)
test_pkgs=(libgtest-dev libbenchmark-dev clang libclang-rt-14-dev clang-format
           xvfb xdotool x11-apps x11-utils openbox imagemagick libgl1-mesa-dri gifsicle webp libxtst-dev
           desktop-file-utils dpkg-dev lintian appstream libxml2-utils man-db emscripten chromium firefox-esr)

mode=${1:-run}
pkgs=("${run_pkgs[@]}")
[ "$mode" = test ] || [ "$mode" = mutants ] && pkgs+=("${test_pkgs[@]}")
[ "$mode" = mutants ] && pkgs+=(python3-clang-14 node-acorn)

# node and npm: Debian's, unless the machine has them already.
if [ "$mode" = test ] || [ "$mode" = mutants ]; then
  command -v node >/dev/null || pkgs+=(nodejs)
  command -v npm >/dev/null || pkgs+=(npm)
fi

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
