#!/usr/bin/env bash
# The sources of giflib and libwebp that the web page's build compiles to
# wasm, Debian's own (the versions and patches of the libraries the desktop
# program links), fetched with apt-get source under an apt configuration
# of their own: nothing of the system's apt is changed, no root is needed.
#   scripts/web-sources.sh DIR     (DIR/giflib and DIR/libwebp; once)
set -euo pipefail
dir=${1:?usage: scripts/web-sources.sh DIR}
[ -f "$dir/giflib/egif_lib.c" ] && [ -f "$dir/libwebp/CMakeLists.txt" ] && exit 0
mkdir -p "$dir/apt/lists/partial" "$dir/apt/cache/archives/partial"
dir=$(realpath "$dir")
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
{
  echo "deb-src [signed-by=$keyring] http://deb.debian.org/debian $codename main"
  echo "deb-src [signed-by=$keyring] http://deb.debian.org/debian $codename-updates main"
  echo "deb-src [signed-by=$keyring] http://deb.debian.org/debian-security $codename-security main"
} >"$dir/apt/sources.list"
opts=(-o "Dir::Etc::SourceList=$dir/apt/sources.list" -o Dir::Etc::SourceParts=/nonexistent
      -o "Dir::State::Lists=$dir/apt/lists" -o "Dir::Cache=$dir/apt/cache" -o Debug::NoLocking=1
      -o APT::Sandbox::User=root)
apt-get "${opts[@]}" -q update >/dev/null
# The versions of the libraries installed, so that both builds compress alike.
gif=$(dpkg-query -W -f='${source:Version}' libgif7)
webp=$(dpkg-query -W -f='${source:Version}' libwebp7)
(cd "$dir" && apt-get "${opts[@]}" -q source "giflib=$gif" "libwebp=$webp" >/dev/null)
rm -rf "$dir/giflib" "$dir/libwebp"
mv "$dir"/giflib-*/ "$dir/giflib"
mv "$dir"/libwebp-*/ "$dir/libwebp"
rm -rf "$dir"/*.tar.* "$dir"/*.dsc "$dir/apt"
