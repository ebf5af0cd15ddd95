#!/usr/bin/env bash
# Builds the web page: the program and the machine's core with emscripten,
# the web front-end, and the glyphs as a table made by the native build's
# quelvorn_glyph_table; then one HTML file with the module inlined.
#   scripts/build-web.sh NATIVE_BUILD_DIR OUT_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
native=${1:-build}
out=${2:-build-web}
export NODE_PATH=/usr/share/nodejs  # emscripten's optimizer needs acorn from Debian's node modules
mkdir -p "$out/obj"
"$native/quelvorn_glyph_table" "$out/glyph_table.cpp"

sources=(shell/*.cpp wave/*.cpp motion/*.cpp measure/*.cpp
         platform/core.cpp platform/graphics.cpp platform/text.cpp platform/timer.cpp
         platform/keyboard.cpp platform/render.cpp platform/font_table.cpp platform/web.cpp
         "$out/glyph_table.cpp")
object() { echo "$out/obj/$(echo "$1" | tr / _).o"; }
# An object is made again when its source or any header it included (as
# its .d file lists them) is newer than it.
compile() {
  local o d f
  o=$(object "$1")
  d=${o%.o}.d
  if [ -f "$o" ] && [ -f "$d" ]; then
    local current=1
    for f in $(sed -e 's/\\$//' -e 's/^[^:]*://' "$d"); do
      if [ "$f" -nt "$o" ]; then
        current=0
        break
      fi
    done
    [ "$current" = 1 ] && return 0
  fi
  em++ -std=c++20 -O2 -ffp-contract=off -Wall -Wextra -Werror -I. -MMD -MF "$d" -c "$1" -o "$o"
}
export -f object compile
export out
printf '%s\n' "${sources[@]}" | xargs -P "$(nproc)" -n 1 bash -c 'compile "$1"' _
objs=()
for s in "${sources[@]}"; do objs+=("$(object "$s")"); done
em++ "${objs[@]}" -o "$out/quelvorn.js" -O2 \
  -sASYNCIFY -sMODULARIZE=1 -sEXPORT_NAME=QuelvornModule -sSINGLE_FILE=1 -sEXIT_RUNTIME=1 \
  -sALLOW_MEMORY_GROWTH=1 -sFORCE_FILESYSTEM=1 -sEXPORTED_RUNTIME_METHODS=FS \
  -sENVIRONMENT=web,node

# The same sweep as the native quelvorn_sweep, for node.
sweep=(platform/sweep_tool.cpp platform/console.cpp platform/sjis.cpp)
printf '%s\n' "${sweep[@]}" | xargs -P "$(nproc)" -n 1 bash -c 'compile "$1"' _
em++ $(for s in "${sources[@]}"; do case $s in *web.cpp | *main.cpp | *font_table.cpp | *glyph_table.cpp | *render.cpp) ;; *) object "$s" ;; esac; done) \
  $(for s in "${sweep[@]}"; do object "$s"; done) -o "$out/sweep.js" -O2 -sEXIT_RUNTIME=1 -sENVIRONMENT=node

python3 - "$out" <<'PY'
import sys
out = sys.argv[1]
page = open("web/quelvorn.html", encoding="utf-8").read()
module = open(out + "/quelvorn.js", encoding="utf-8").read()
assert "/*QUELVORN_MODULE*/" in page
open(out + "/quelvorn.html", "w", encoding="utf-8").write(page.replace("/*QUELVORN_MODULE*/", module.replace("</script", "<\\/script")))
PY
echo "$out/quelvorn.html: $(stat -c %s "$out/quelvorn.html") bytes"
