#!/usr/bin/env bash
# Installing as a desktop program: `cmake --install` into a fresh prefix,
# and the Debian package that `make deb` makes, its control fields, its
# files, and its binary run from where the package puts it.
#   tests/install_test.sh BUILD_DIR
set -euo pipefail
build=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "install test: $*" >&2
  exit 1
}

files=(bin/quelvorn share/man/man1/quelvorn.1 share/applications/quelvorn.desktop)
for n in 16 32 48 64 128 256; do files+=("share/icons/hicolor/${n}x${n}/apps/quelvorn.png"); done

# A plain install.
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
for f in "${files[@]}"; do [ -f "$tmp/prefix/$f" ] || fail "cmake --install left out $f"; done
desktop-file-validate "$tmp/prefix/share/applications/quelvorn.desktop" || fail "the desktop entry is not valid"
grep -qx 'Exec=quelvorn -on -wait' "$tmp/prefix/share/applications/quelvorn.desktop" || fail "the menu does not start -on -wait"
"$tmp/prefix/bin/quelvorn" -on --headless >/dev/null || fail "the installed binary does not run"

# The package.
cpack --config "$build/CPackConfig.cmake" -B "$tmp/deb" >/dev/null
deb=$(ls "$tmp"/deb/quelvorn_*_*.deb)
[ "$(dpkg-deb -f "$deb" Package)" = quelvorn ] || fail "package name"
[ -n "$(dpkg-deb -f "$deb" Version)" ] || fail "no version"
depends=$(dpkg-deb -f "$deb" Depends)
for d in xfonts-shinonome libsdl2-2.0-0 libpng16-16 libgif7 libwebp7 libfreetype6 libc6; do
  grep -q "\b$d\b" <<<"$depends" || fail "Depends lacks $d: $depends"
done
listing=$(dpkg-deb -c "$deb")
for f in "${files[@]}"; do grep -q " ./usr/$f\$" <<<"$listing" || fail "the package lacks /usr/$f"; done
dpkg-deb -x "$deb" "$tmp/root"
"$tmp/root/usr/bin/quelvorn" -on --headless >/dev/null || fail "the packaged binary does not run"
echo "install test: cmake --install and the package hold every file"
