#!/usr/bin/env bash
# Installing as a desktop program: `cmake --install` into a fresh prefix,
# and the Debian package that `make deb` makes: its control fields, every
# path it installs against the Filesystem Hierarchy, Debian's own checker
# (lintian) and AppStream's, and its binary run from where the package puts
# it against the build's own.
#   tests/install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "install test: $*" >&2
  exit 1
}

files=(bin/quelvorn share/man/man1/quelvorn.1.gz share/applications/quelvorn.desktop
       share/metainfo/org.quelvorn.quelvorn.metainfo.xml
       share/doc/quelvorn/copyright share/doc/quelvorn/changelog.gz)
for n in 16 32 48 64 128 256; do files+=("share/icons/hicolor/${n}x${n}/apps/quelvorn.png"); done

# A plain install.
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
for f in "${files[@]}"; do [ -f "$tmp/prefix/$f" ] || fail "cmake --install left out $f"; done
desktop-file-validate "$tmp/prefix/share/applications/quelvorn.desktop" || fail "the desktop entry is not valid"
# What the menu promises: the program named and filed under Graphics, its
# icon, -on -wait, and no terminal opened beside the window.
for line in 'Type=Application' 'Name=Quelvorn' 'Exec=quelvorn -on -wait' 'Icon=quelvorn' 'Terminal=false' \
  'Categories=Graphics;'; do
  grep -qx "$line" "$tmp/prefix/share/applications/quelvorn.desktop" || fail "the desktop entry lacks $line"
done
"$tmp/prefix/bin/quelvorn" -on --headless >/dev/null || fail "the installed binary does not run"

# The man page as man shows it: gzipped, and groff finds nothing wrong in it.
zcat "$tmp/prefix/share/man/man1/quelvorn.1.gz" | cmp -s - "$source/quelvorn.1" || fail "the man page is not quelvorn.1"
warnings=$(MANWIDTH=80 man --warnings -l "$tmp/prefix/share/man/man1/quelvorn.1.gz" 2>&1 >/dev/null || true)
[ -z "$warnings" ] || fail "man finds fault with the man page: $warnings"

# The package.
cpack --config "$build/CPackConfig.cmake" -B "$tmp/deb" >"$tmp/cpack.log" 2>&1 || fail "cpack failed: $(cat "$tmp/cpack.log")"
deb=$(ls "$tmp"/deb/quelvorn_*_*.deb)
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = quelvorn ] || fail "package name"
version=$(field Version)
[ -n "$version" ] || fail "no version"
[ "$(field Section)" = graphics ] || fail "Section: $(field Section)"
[ "$(field Priority)" = optional ] || fail "Priority: $(field Priority)"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture: $(field Architecture)"
[ -n "$(field Maintainer)" ] && [ -n "$(field Homepage)" ] || fail "no Maintainer or Homepage"
# (Read whole: a reader that stops early would make dpkg-deb fail on a closed pipe.)
description=$(field Description)
grep -q 'PC-9801' <<<"${description%%$'\n'*}" || fail "the short description does not say what it is"
depends=$(field Depends)
for d in libsdl2-2.0-0 libpng16-16 libgif7 libwebp7 libfreetype6 libcairo2 libc6; do
  grep -q "\b$d\b" <<<"$depends" || fail "Depends lacks $d: $depends"
done
# It runs without the fonts (the text screen stays empty, a warning says so).
grep -q "font" <<<"$depends" && fail "a font is a hard dependency: $depends"
for r in xfonts-shinonome fonts-dejavu-core; do
  grep -q "\b$r\b" <<<"$(field Recommends)" || fail "Recommends lacks $r"
done
desc_long=$(tail -n +2 <<<"$description")
awk 'length > 80 { exit 1 }' <<<"$desc_long" || fail "a line of the description is longer than 80 columns"

# Every path where the Filesystem Hierarchy and Debian put it, none else.
listing=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
for f in "${files[@]}"; do grep -qx "./usr/$f" <<<"$listing" || fail "the package lacks /usr/$f"; done
allowed='^\./(usr/(bin/quelvorn|share/(man/man1/quelvorn\.1\.gz|applications/quelvorn\.desktop|metainfo/org\.quelvorn\.quelvorn\.metainfo\.xml|icons/hicolor/[0-9]+x[0-9]+/apps/quelvorn\.png|doc/quelvorn/(copyright|changelog\.gz))))?$'
stray=$(grep -v '/$' <<<"$listing" | grep -Ev "$allowed" || true)
[ -z "$stray" ] || fail "files where they do not belong: $stray"
dpkg-deb -x "$deb" "$tmp/root"
mode=$(stat -c %a "$tmp/root/usr/bin/quelvorn")
[ "$mode" = 755 ] || fail "the binary's mode is $mode"

# The changelog and the copyright file in Debian's formats.
zcat "$tmp/root/usr/share/doc/quelvorn/changelog.gz" >"$tmp/changelog"
[ "$(dpkg-parsechangelog -l "$tmp/changelog" -S Version)" = "$version" ] ||
  fail "the changelog's version is not the package's ($version)"
head -1 "$tmp/root/usr/share/doc/quelvorn/copyright" |
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' || fail "the copyright file's format"

# The packaged binary draws what the build's does.
"$build/quelvorn" -on --headless --capture "300:$tmp/build.png" >/dev/null || fail "the build's binary does not run"
"$tmp/root/usr/bin/quelvorn" -on --headless --capture "300:$tmp/package.png" >/dev/null ||
  fail "the packaged binary does not run"
cmp -s "$tmp/build.png" "$tmp/package.png" || fail "the packaged binary's capture differs from the build's"

# Debian's checker: no error and no warning. AppStream's: the metadata and
# the tree it points into (the desktop entry, the icon).
if command -v lintian >/dev/null; then
  report=$(lintian --fail-on none "$deb" 2>&1 | grep -E '^[EW]: ' || true)
  [ -z "$report" ] || fail "lintian: $report"
else
  echo "install test: lintian is not installed; the package was not checked by it" >&2
fi
appstreamcli validate --no-net "$tmp/root/usr/share/metainfo/org.quelvorn.quelvorn.metainfo.xml" >/dev/null ||
  fail "appstreamcli: $(appstreamcli validate --no-net "$tmp/root/usr/share/metainfo/org.quelvorn.quelvorn.metainfo.xml")"
appstreamcli validate-tree --no-net "$tmp/root" >/dev/null || fail "appstreamcli: $(appstreamcli validate-tree --no-net "$tmp/root")"

# The metadata read back against what the package holds and what the
# program says: the AppStream entry's binary, desktop entry, release,
# homepage, name, categories and screenshots; the desktop entry's command
# and icon; the man page's version and name line against --help.
metainfo=$tmp/root/usr/share/metainfo/org.quelvorn.quelvorn.metainfo.xml
desktop=$tmp/root/usr/share/applications/quelvorn.desktop
xml() { xmllint --xpath "$1" "$metainfo" 2>/dev/null; }
entry() { sed -n "s/^$1=//p" "$desktop"; }
binary=$(xml 'string(//provides/binary)')
[ -n "$binary" ] && [ -x "$tmp/root/usr/bin/$binary" ] || fail "the AppStream entry names the binary '$binary', not in the package"
launchable=$(xml 'string(//launchable[@type="desktop-id"])')
[ -f "$tmp/root/usr/share/applications/$launchable" ] || fail "the AppStream entry launches '$launchable', not in the package"
release=$(xml 'string(//releases/release[1]/@version)')
[ "$release" = "${version%%-*}" ] || fail "the AppStream entry's release $release is not the package's version $version"
[ "$(xml 'string(//url[@type="homepage"])')" = "$(field Homepage)" ] || fail "the AppStream homepage is not the package's"
[ "$(xml 'string(/component/name)')" = "$(entry Name)" ] || fail "the AppStream name is not the menu's"
for c in $(entry Categories | tr ';' ' '); do
  [ "$(xml "count(//categories/category[text()='$c'])")" = 1 ] || fail "the AppStream entry lacks the menu's category $c"
done
# The screenshots, as big as the entry says, are the README's pictures.
for shot in $(xml '//screenshot/image/text()' | sed -n 's|.*/docs/||p'); do
  size=$(xml "string(//screenshot/image[contains(text(),'docs/$shot')]/@width)")x$(
    xml "string(//screenshot/image[contains(text(),'docs/$shot')]/@height)")
  [ "$(identify -format '%wx%h' "$source/docs/$shot")" = "$size" ] || fail "docs/$shot is not $size as the entry says"
  grep -q "(docs/$shot)" "$source/README.md" || fail "docs/$shot is not the README's"
done
# The menu's command, run from where the package puts it: a key starts it,
# a key ends it, status 0. Its icon is one the package installs.
read -r -a exec <<<"$(entry Exec)"
[ "${exec[0]}" = "$binary" ] || fail "the menu runs '${exec[0]}', not the packaged '$binary'"
printf '10 key\n500 key\n' >"$tmp/keys.txt"
"$tmp/root/usr/bin/${exec[0]}" "${exec[@]:1}" --headless --input "$tmp/keys.txt" >/dev/null ||
  fail "the menu's command '${exec[*]}' does not run as it should"
ls "$tmp/root/usr/share/icons/hicolor/"*/apps/"$(entry Icon).png" >/dev/null 2>&1 ||
  fail "the menu's icon $(entry Icon) is not in the package"
# The man page: its version is the package's, its name line --help's first.
th=$(zcat "$tmp/root/usr/share/man/man1/quelvorn.1.gz" | sed -n 's/^\.TH .*"quelvorn \([^"]*\)".*/\1/p')
[ "$th" = "${version%%-*}" ] || fail "the man page is of version '$th', the package $version"
name_line=$(zcat "$tmp/root/usr/share/man/man1/quelvorn.1.gz" | sed -n '/^\.SH NAME/{n;p}' | sed 's/\\-/-/g')
[ "$name_line" = "$("$tmp/root/usr/bin/quelvorn" --help | head -1)" ] ||
  fail "the man page's name line '$name_line' is not --help's first"
echo "install test: cmake --install and the package hold every file, lintian and appstreamcli find nothing"
