#!/usr/bin/env bash
# The benchmarks (make bench): each figure of the program beside its floor, a
# bare program doing the same visible work, measured in the same run with the
# rounds interleaved (the two take turns going first), and printed as the
# ratio of each round, median (min-max), beside the goal it is held to.
#
#   the pattern reader on 10^7 lines     floor_reader: getline + strtod, one pass
#                                        (CPU time, peak memory)
#   -on recorded to GIF, headless        gifsicle -O3 on the same frames
#   -on recorded to WebP, headless,      img2webp -lossless on the same frames
#     both on 4 cores                    (time, size, peak memory)
#   -on in a window, scale 1 and 2,      floor_window: a bare XShm window putting
#     each renderer path                 the same rows at the same 60 frames a second
#                                        (the CPU while it plays); without shared
#                                        memory, the bare window with XPutImage
#   the software renderer                the default path, in the same round
#   -sync waiting for SHIFT              floor_sleeper: a 100 Hz absolute-deadline
#                                        sleeper (the CPU of all threads over 5 s)
#   SHIFT to the window's picture        floor_latency: a bare window on the same
#                                        tick and frames (median, p95, max)
#   recording memory over 1 and 10 min   how the peak grows (record_memory.sh)
#
# CPU is the kernel's count for the processes (getrusage, /proc schedstat),
# never wall time; a figure of time (the recordings') is wall time and its
# CPU is shown beside it. The window runs under Xvfb servers of the bench's
# own (-displayfd), one with shared memory and one without.
#   bench/run.sh BUILD_DIR
#   ROUNDS=N (5); ONLY="reader recording memory window sync" (all of them),
#   the parts to run; the google benchmarks of the scroller, the fit and a
#   frame's picture and drawing run with all of them only.
set -euo pipefail
b=${1:-build-bench}
rounds=${ROUNDS:-5}
tools=$b/bench
tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

want() { [ -z "${ONLY:-}" ] || [[ " $ONLY " == *" $1 "* ]]; }
if [ -z "${ONLY:-}" ]; then
  "$tools/bench_wave"
  "$tools/bench_fit"
  "$tools/bench_frame"
fi

# --- Helpers ---------------------------------------------------------------
# Values are kept one a line in $tmp/v/KEY, a line a round.
mkdir -p "$tmp/v"
put() { echo "$2" >>"$tmp/v/$1"; }
# median min max of the numbers on standard input.
stats() { sort -g | awk '{v[NR] = $1} END {m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print m, v[1], v[NR]}'; }
# The ratios of the rounds, KEY over FLOOR.
ratios() { paste -d' ' "$tmp/v/$1" "$tmp/v/$2" | awk '{printf "%.6f\n", ($2 > 0 ? $1 / $2 : 0)}'; }
median() { stats <"$tmp/v/$1" | awk '{print $1}'; }
# The p-th percentile (0..100) of the numbers in a file.
percentile() { sort -g "$1" | awk -v p="$2" '{v[NR] = $1} END {i = int((NR - 1) * p / 100 + 0.5) + 1; print v[i]}'; }
rows=()
section=""
# A row of the table: what, the program's median, the floor's, the ratio
# median (min-max) and the goal; FORMAT prints the medians.
row() {
  local what=$1 key=$2 floor=$3 fmt=$4 goal=$5
  local r
  r=$(ratios "$key" "$floor" | stats | awk '{printf "%.2f (%.2f-%.2f)", $1, $2, $3}')
  local line
  line=$(printf '%14s %14s   %-19s %s' "$(printf "$fmt" "$(median "$key")")" "$(printf "$fmt" "$(median "$floor")")" \
    "$r" "$goal")
  printf '  %-46s %s\n' "$what" "$line"
  rows+=("$(printf '%-48s %s' "$section: $what" "$line")")
}
header() {
  section=$2
  printf '\n%s\n  %-46s %14s %14s   %-19s %s\n' "$1" "" program floor "ratio" goal
}
# Runs a command under measure; its line's field FIELD (cpu, rss_kb, wall).
measured() {
  local out=$tmp/m.$RANDOM
  "$tools/measure" "$out" "$@" >/dev/null 2>&1 || true
  cat "$out"
  rm -f "$out"
}
field() { awk -v f="$1" '{for (i = 1; i < NF; ++i) if ($i == f) print $(i + 1)}'; }
# Runs A then B in odd rounds, B then A in even ones.
turns() {
  if [ $(($1 % 2)) -eq 1 ]; then "$2" && "$3"; else "$3" && "$2"; fi
}

# --- The pattern reader ----------------------------------------------------
if want reader; then
awk 'BEGIN {for (i = 0; i < 10000000; ++i) printf "%d.%02d %d.5 %d -%d.25\n", i, i % 100, i % 720, i % 360, i % 90}' \
  >"$tmp/pattern.txt"
read_ours() {
  local m
  m=$(measured "$tools/read_pattern" "$tmp/pattern.txt")
  put reader.cpu "$(field cpu <<<"$m")"
  put reader.rss "$(field rss_kb <<<"$m" | awk '{print $1 / 1024}')"
}
read_floor() {
  local m
  m=$(measured "$tools/floor_reader" "$tmp/pattern.txt")
  put reader_floor.cpu "$(field cpu <<<"$m")"
  put reader_floor.rss "$(field rss_kb <<<"$m" | awk '{print $1 / 1024}')"
}
for r in $(seq "$rounds"); do turns "$r" read_ours read_floor; done
header "The pattern reader on 10^7 lines, against getline + strtod" reader
row "CPU time (s)" reader.cpu reader_floor.cpu %.2f "<= 1.0"
row "peak memory (MB)" reader.rss reader_floor.rss %.1f "<= 1.1"
rm -f "$tmp/pattern.txt"
fi

# --- Recordings ------------------------------------------------------------
if want recording; then
cores=(taskset -c 0-3)
"$b/quelvorn" -on --headless --record "$tmp/on.gif" >/dev/null
# The GIF's frames whole, and their lengths, for img2webp.
mkdir -p "$tmp/frames"
convert "$tmp/on.gif" -coalesce "$tmp/frames/f%04d.png"
mapfile -t delays < <(identify -format '%T\n' "$tmp/on.gif")
webp_args=(-lossless)
i=0
for f in "$tmp"/frames/f*.png; do
  webp_args+=(-d "$((${delays[$i]} * 10))" "$f")
  i=$((i + 1))
done
rec() { # KEY FILE COMMAND...
  local key=$1 file=$2 m
  shift 2
  m=$(measured "$@")
  put "$key.wall" "$(field wall <<<"$m")"
  put "$key.cpu" "$(field cpu <<<"$m")"
  put "$key.rss" "$(field rss_kb <<<"$m" | awk '{print $1 / 1024}')"
  put "$key.size" "$(stat -c %s "$file")"
}
gif_ours() { rec gif "$tmp/r.gif" "${cores[@]}" "$b/quelvorn" -on --headless --record "$tmp/r.gif"; }
gif_floor() { rec gifsicle "$tmp/o3.gif" "${cores[@]}" gifsicle -O3 "$tmp/on.gif" -o "$tmp/o3.gif"; }
webp_ours() { rec webp "$tmp/r.webp" "${cores[@]}" "$b/quelvorn" -on --headless --record "$tmp/r.webp"; }
webp_floor() { rec img2webp "$tmp/i.webp" "${cores[@]}" img2webp "${webp_args[@]}" -o "$tmp/i.webp"; }
for r in $(seq "$rounds"); do
  turns "$r" gif_ours gif_floor
  turns "$r" webp_ours webp_floor
done
header "-on recorded to GIF on 4 cores, against gifsicle -O3 on its frames" GIF
row "time (s)" gif.wall gifsicle.wall %.3f "keep 0.10"
row "CPU (s)" gif.cpu gifsicle.cpu %.3f ""
row "size (bytes)" gif.size gifsicle.size %.0f "keep 0.99"
row "peak memory (MB)" gif.rss gifsicle.rss %.1f "keep 0.61"
header "-on recorded to WebP on 4 cores, against img2webp -lossless on the same frames" WebP
row "time (s)" webp.wall img2webp.wall %.3f "<= 0.33"
row "CPU (s)" webp.cpu img2webp.cpu %.3f ""
row "size (bytes)" webp.size img2webp.size %.0f "keep 1.01"
row "peak memory (MB)" webp.rss img2webp.rss %.1f "<= 2.0"
rm -rf "$tmp/frames"
fi

# --- Recording memory over a run's length ----------------------------------
if want memory; then
  echo
  echo "Recording memory over a run's length (record_memory.sh)"
  MINUTES="1 5" bench/record_memory.sh "$b"
fi

# --- The window ------------------------------------------------------------
if ! want window && ! want sync; then
  :
elif ! command -v Xvfb >/dev/null || [ ! -x "$tools/bench_window" ]; then
  echo "no Xvfb or no window in this build: the window is not measured"
else
# An X server of the bench's own: it picks a free display and says which.
xvfb() { # VAR [ARGS...]: the display's name in VAR
  local var=$1 f=$tmp/display.$RANDOM
  shift
  : >"$f"
  Xvfb -displayfd 3 -noreset -screen 0 1280x1024x24 -nolisten tcp "$@" 3>"$f" >/dev/null 2>&1 &
  pids+=($!)
  until [ "$(wc -l <"$f")" -ge 1 ]; do
    kill -0 "${pids[-1]}" || {
      echo "Xvfb did not start" >&2
      exit 1
    }
    sleep 0.05
  done
  printf -v "$var" ':%s' "$(head -1 "$f")"
}
xvfb shm_display
xvfb plain_display -extension MIT-SHM

if want window; then
# The screen of every tick of -on, for the bare window.
mkdir -p "$tmp/ticks"
captures=()
for t in $(seq 0 400); do captures+=(--capture "$t:$tmp/ticks/$t.png"); done
"$b/quelvorn" -on --headless "${captures[@]}" >/dev/null

# The default path is the GPU's where a GPU device is, else the surface.
default=surface
[ -e /dev/nvidiactl ] || [ -n "$(ls -A /dev/dri 2>/dev/null)" ] && default=gpu
cpu_of() { awk '{for (i = 1; i < NF; ++i) if ($i == "cpu") {sub("%", "", $(i + 1)); print $(i + 1)}}'; }
play() { # KEY DISPLAY RENDERER SCALE
  put "$1" "$(DISPLAY=$2 QUELVORN_RENDERER=$3 "$tools/bench_window" --scale "$4" | cpu_of)"
}
bare() { # KEY DISPLAY SCALE [--no-shm]
  local key=$1 display=$2
  shift 2
  put "$key" "$(DISPLAY=$display "$tools/floor_window" "$tmp/ticks" --scale "$@" | cpu_of)"
}
for r in $(seq "$rounds"); do
  for s in 1 2; do
    ours() {
      play "win$s.$default" "$shm_display" "$default" "$s"
      play "win$s.software" "$shm_display" software "$s"
      [ "$default" = gpu ] || play "win$s.gpu" "$shm_display" gpu "$s"
      [ "$default" = surface ] || play "win$s.surface" "$shm_display" surface "$s"
    }
    floor() { bare "floor$s" "$shm_display" "$s"; }
    turns "$r" ours floor
    plain_ours() { play "win$s.plain" "$plain_display" surface "$s"; }
    plain_floor() { bare "floor$s.plain" "$plain_display" "$s" --no-shm; }
    turns "$r" plain_ours plain_floor
  done
done
for s in 1 2; do
  goal="<= 1.3"
  [ "$s" = 2 ] && goal="<= 1.1"
  header "-on in a window at scale $s: CPU while it plays (% of a core), against the bare window" "window x$s"
  row "$default (the default path here)" "win$s.$default" "floor$s" %.2f "$goal"
  row "software" "win$s.software" "floor$s" %.2f ""
  row "software against the default path" "win$s.software" "win$s.$default" %.2f "<= 1.5"
  if [ "$default" = gpu ]; then
    row "surface" "win$s.surface" "floor$s" %.2f ""
  else
    row "gpu (emulated on the CPU)" "win$s.gpu" "floor$s" %.2f ""
  fi
  row "surface, no shared memory (XPutImage)" "win$s.plain" "floor$s.plain" %.2f ""
done
fi

# --- -sync waiting for SHIFT, and SHIFT to the picture ---------------------
if want sync; then
# The CPU of all threads of a process in nanoseconds.
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{n += $1} END {print n + 0}'; }
# Starts a window program in the background; its pid in $started and its
# window in $window once it is mapped.
start_window() { # COMMAND...
  "$@" >/dev/null 2>&1 &
  started=$!
  window=$(DISPLAY=$shm_display timeout 10 xdotool search --sync --onlyvisible --pid "$started" | head -1)
}
stop() {
  kill -TERM "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
idle() { # KEY WINDOW COMMAND...: the CPU over 5 s, from 1 s after it was
  # ready (its window mapped when WINDOW is 1), as % of a core
  local key=$1 has_window=$2 before after
  shift 2
  "$@" >/dev/null 2>&1 &
  local pid=$!
  [ "$has_window" = 1 ] && DISPLAY=$shm_display timeout 10 xdotool search --sync --onlyvisible --pid "$pid" >/dev/null
  sleep 1
  before=$(cpu_ns "$pid")
  sleep 5
  after=$(cpu_ns "$pid")
  stop "$pid"
  put "$key" "$(awk -v a="$after" -v b="$before" 'BEGIN {print (a - b) / 5e7}')"
}
sync_ours() { idle sync 1 env DISPLAY="$shm_display" "$b/quelvorn" -sync --scale 1; }
sync_floor() { idle sleeper 0 "$tools/floor_sleeper"; }
latency_ours() {
  start_window env DISPLAY="$shm_display" "$b/quelvorn" -sync --scale 1
  DISPLAY=$shm_display "$tools/latency_probe" "$window" 10 >>"$tmp/latency" || true
  stop "$started"
}
latency_floor() {
  start_window env DISPLAY="$shm_display" "$tools/floor_latency"
  DISPLAY=$shm_display "$tools/latency_probe" "$window" 10 >>"$tmp/latency_floor" || true
  stop "$started"
}
: >"$tmp/latency"
: >"$tmp/latency_floor"
for r in $(seq "$rounds"); do
  turns "$r" sync_ours sync_floor
  turns "$r" latency_ours latency_floor
done
header "-sync waiting for SHIFT: CPU (% of a core)" -sync
row "against a 100 Hz sleeper" sync sleeper %.3f "<= 1.2"
lat() { printf '%.1f / %.1f / %.1f' "$(percentile "$1" 50)" "$(percentile "$1" 95)" "$(percentile "$1" 100)"; }
printf '\n%-44s %s\n' "SHIFT to the window's picture (ms)" "median / p95 / max, of $(wc -l <"$tmp/latency") changes"
printf '  %-42s %s\n' "program" "$(lat "$tmp/latency")" "floor (same tick and frames)" "$(lat "$tmp/latency_floor")" \
  "ratio of the medians (keep <= 0.90)" \
  "$(awk -v a="$(percentile "$tmp/latency" 50)" -v b="$(percentile "$tmp/latency_floor" 50)" 'BEGIN {printf "%.2f", a / b}')" \
  "the limit: a tick and a frame" "26.7"
fi
fi

printf '\nAll ratios, %d rounds:\n' "$rounds"
printf '%s\n' "${rows[@]}"
