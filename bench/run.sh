#!/usr/bin/env bash
# Benchmarks, run by hand (make bench): the scroller against memcpy, the
# pattern reader on 1,000,000 lines, the screen drawn by area at a fraction,
# recording -on headless to GIF, and the window under Xvfb: -on's wall time
# and the CPU of the whole process as a share of one core (the mean of
# several runs), the time from the first tick to the final read-out against
# 4.00 s with the CPU meanwhile, and the CPU of -sync while it waits.
set -euo pipefail
b=${1:-build-bench}
runs=${RUNS:-5}
"$b/bench/bench_wave"
"$b/bench/bench_reader"
"$b/bench/bench_fit"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

calc() { awk "BEGIN {printf \"%.4f\", $1}"; }
# Mean of the "%e %U %S" lines in a file: wall, and CPU (user + system).
mean() { awk '{w += $1; c += $2 + $3} END {printf "%.3f %.3f\n", w / NR, c / NR}' "$1"; }

: >"$tmp/rec"
for _ in $(seq "$runs"); do
  /usr/bin/time -f "%e %U %S" -a -o "$tmp/rec" "$b/quelvorn" -on --headless --record "$tmp/on.gif" >/dev/null
done
read -r wall cpu < <(mean "$tmp/rec")
printf 'headless -on recorded to GIF: %.2f s (%.2f s of CPU), %d bytes\n' "$wall" "$cpu" "$(stat -c %s "$tmp/on.gif")"
# The same frames as gifsicle's best optimisation makes them: ours must not be larger.
if command -v gifsicle >/dev/null; then
  gifsicle -O3 "$tmp/on.gif" -o "$tmp/on-O3.gif"
  printf '  gifsicle -O3 on the same frames: %d bytes\n' "$(stat -c %s "$tmp/on-O3.gif")"
fi

if ! command -v Xvfb >/dev/null; then
  echo "no Xvfb: the window is not measured"
  exit 0
fi
Xvfb :77 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; rm -rf "$tmp"' EXIT
sleep 1
export DISPLAY=:77

for scale in 1 2; do
  : >"$tmp/win"
  for _ in $(seq "$runs"); do
    /usr/bin/time -f "%e %U %S" -a -o "$tmp/win" "$b/quelvorn" -on --scale "$scale" >/dev/null
  done
  read -r wall cpu < <(mean "$tmp/win")
  printf 'window -on at scale %d: %.2f s wall, CPU %.1f%% of one core over the whole run\n' \
    "$scale" "$wall" "$(calc "$cpu * 100 / $wall")"
  # While it plays: the figure asked of the window, its mean and range.
  for _ in $(seq "$runs"); do
    "$b/bench/bench_window" --scale "$scale" | tee -a "$tmp/play$scale" >/dev/null
  done
  tail -1 "$tmp/play$scale" | sed 's/^/  last run: /'
  sed 's/.*CPU \([0-9.]*\)%.*/\1/' "$tmp/play$scale" | sort -n |
    awk -v s="$scale" '{v[NR] = $1; t += $1} END {printf "  while it plays at scale %s: CPU %.2f%% of one core (mean of %d, %s-%s)\n", s, t / NR, NR, v[1], v[NR]}'
done

# -sync waiting for SHIFT: the CPU it takes over 8 s after it has started,
# in nanoseconds of all its threads (schedstat), not in clock ticks.
cpu_ns() { cat /proc/"$1"/task/*/schedstat | awk '{n += $1} END {print n}'; }
"$b/quelvorn" -sync >/dev/null 2>&1 &
pid=$!
sleep 1
before=$(cpu_ns "$pid")
sleep 8
after=$(cpu_ns "$pid")
kill -TERM "$pid"
wait "$pid" || true
printf -- '-sync waiting for SHIFT: CPU %.2f%% of one core\n' "$(calc "($after - $before) / 8e7")"
