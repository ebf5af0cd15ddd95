#!/usr/bin/env bash
# Benchmarks, run by hand (make bench): the scroller against memcpy, the
# pattern reader on 1,000,000 lines, recording -on headless to GIF, and -on
# in a window under Xvfb (wall time against 4.00 s, CPU as a share of a core).
set -euo pipefail
b=${1:-build-bench}
"$b/bench/bench_wave"
"$b/bench/bench_reader"

tmp=$(mktemp -d)
start=$(date +%s.%N)
"$b/quelvorn" -on --headless --record "$tmp/on.gif" >/dev/null
end=$(date +%s.%N)
printf 'headless -on recorded to GIF: %.3f s, %d bytes\n' "$(echo "$end - $start" | bc)" "$(stat -c %s "$tmp/on.gif")"

if command -v Xvfb >/dev/null; then
  Xvfb :77 -screen 0 1280x1024x24 >/dev/null 2>&1 &
  xvfb=$!
  sleep 1
  for scale in 1 2; do
    /usr/bin/time -f "%e %U %S" -o "$tmp/time" env DISPLAY=:77 "$b/quelvorn" -on --scale "$scale" >/dev/null
    read -r wall user sys <"$tmp/time"
    printf 'window -on at scale %d: %.2f s wall (4.00 s of play), CPU %.1f%% of one core\n' \
      "$scale" "$wall" "$(echo "($user + $sys) * 100 / $wall" | bc -l)"
  done
  kill "$xvfb"
fi
rm -rf "$tmp"
