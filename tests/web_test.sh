#!/usr/bin/env bash
# The web page: built with emscripten (make web does the same), then tested
# in Debian's chromium through puppeteer-core (web/web.test.mjs).
#   tests/web_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(realpath "$1")
src=$(realpath "$2")
cd "$src"
scripts/build-web.sh "$build" "$build/web" >/dev/null
# The versions the lock file pins, installed once.
if [ ! -d web/node_modules/puppeteer-core ] || [ web/package-lock.json -nt web/node_modules/.package-lock.json ]; then
  (cd web && npm ci --no-audit --no-fund >/dev/null)
fi
QUELVORN_WEB="$build/web/quelvorn.html" QUELVORN_BIN="$build/quelvorn" QUELVORN_SWEEP="$build/quelvorn_sweep" \
  node --test web/
