#!/usr/bin/env bash
# The web page: built with emscripten as `make web` builds it (into the
# native build's web/ folder), then tested in Debian's chromium and Firefox
# ESR at once, through puppeteer-core (web/web.test.mjs), two node
# processes a browser.
#   tests/web_test.sh BUILD_DIR SOURCE_DIR
# Status 0: every test passed; 1: a test failed; 2: the page could not be
# built, or the test tools installed, so that no test ran.
set -uo pipefail
build=$(realpath "$1")
src=$(realpath "$2")
cd "$src" || exit 2
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# A step that must work before any test can run: its output shown only when
# it fails, and said to be no test's failure.
before_tests() {
  local what=$1
  shift
  if ! "$@" >"$logs/step" 2>&1; then
    cat "$logs/step"
    echo "web_test.sh: $what failed (its output is above): no test of the page ran" >&2
    exit 2
  fi
}
before_tests "fetching giflib's and libwebp's sources" scripts/web-sources.sh "$build/web-sources"
before_tests "configuring the page's build" cmake --preset web -B "$build/web" \
  -DQUELVORN_GLYPH_TABLE_TOOL="$build/quelvorn_glyph_table" -DQUELVORN_WEB_SOURCES="$build/web-sources"
before_tests "building the page" env NODE_PATH=/usr/share/nodejs cmake --build "$build/web"
# The versions the lock file pins, installed once.
if [ ! -d web/node_modules/puppeteer-core ] || [ web/package-lock.json -nt web/node_modules/.package-lock.json ]; then
  before_tests "installing puppeteer-core" sh -c 'cd web && npm ci --no-audit --no-fund'
fi

export QUELVORN_WEB="$build/web/quelvorn.html" QUELVORN_BIN="$build/quelvorn" QUELVORN_SWEEP="$build/quelvorn_sweep"
# Each browser's suite in two halves, the four at once: the tests play in
# real time.
status=0
runs=()
for browser in chromium firefox; do
  for shard in 0/2 1/2; do
    log="$logs/$browser-${shard%/*}"
    QUELVORN_BROWSER=$browser QUELVORN_SHARD=$shard node --test web/ >"$log" 2>&1 &
    runs+=("$!:$browser:$shard:$log")
  done
done
for run in "${runs[@]}"; do
  IFS=: read -r pid browser shard log <<<"$run"
  wait "$pid" || status=1
  echo "=== the page in $browser, tests $shard"
  cat "$log"
done
exit $status
