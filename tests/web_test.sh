#!/usr/bin/env bash
# The web page: built with emscripten as `make web` builds it (into the
# native build's web/ folder), then tested in Debian's chromium through
# puppeteer-core (web/web.test.mjs).
#   tests/web_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(realpath "$1")
src=$(realpath "$2")
cd "$src"
scripts/web-sources.sh "$build/web-sources"
cmake --preset web -B "$build/web" -DQUELVORN_GLYPH_TABLE_TOOL="$build/quelvorn_glyph_table" \
  -DQUELVORN_WEB_SOURCES="$build/web-sources" >/dev/null
NODE_PATH=/usr/share/nodejs cmake --build "$build/web" >/dev/null
# The versions the lock file pins, installed once.
if [ ! -d web/node_modules/puppeteer-core ] || [ web/package-lock.json -nt web/node_modules/.package-lock.json ]; then
  (cd web && npm ci --no-audit --no-fund >/dev/null)
fi
QUELVORN_WEB="$build/web/quelvorn.html" QUELVORN_BIN="$build/quelvorn" QUELVORN_SWEEP="$build/quelvorn_sweep" \
  node --test web/
