#!/usr/bin/env bash
# Peak memory of a long recording: headless -sync with SHIFT toggled every 25
# ticks, recorded to GIF and to WebP, and logged and plotted (csv), for 1, 10
# and 60 virtual minutes (or the minutes in MINUTES). What an output holds
# must not grow with its length: the peak resident size, the file's size and
# the time.
#   bench/record_memory.sh BUILD_DIR
set -euo pipefail
b=${1:-build-bench}
minutes=${MINUTES:-1 10 60}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

printf '%-5s %8s %14s %12s %10s\n' format minutes "peak RSS (MB)" "file (MB)" "wall (s)"
for m in $minutes; do
  # SHIFT down and up every 25 ticks from tick 100, the key at the end.
  awk -v end=$((m * 6000)) 'BEGIN {
    down = 1
    for (t = 100; t < end; t += 25) { print t, "shift", down ? "down" : "up"; down = !down }
    print end, "key"
  }' >"$tmp/in.txt"
  for format in gif webp csv; do
    # csv: the log and the plot of the run instead of a recording.
    out=(--record "$tmp/run.$format")
    [ "$format" = csv ] && out=(--log "$tmp/run.csv" --plot "$tmp/run.png")
    /usr/bin/time -f "%M %e" -o "$tmp/time" "$b/quelvorn" -sync --headless --input "$tmp/in.txt" --max-ticks $((m * 6000 + 100)) \
      "${out[@]}" >/dev/null 2>&1
    read -r rss wall <"$tmp/time"
    printf '%-5s %8d %14.1f %12.1f %10.1f\n' "$format" "$m" "$(awk "BEGIN {print $rss / 1024}")" \
      "$(awk "BEGIN {print $(stat -c %s "$tmp/run.$format") / 1e6}")" "$wall"
    rm -f "$tmp/run.$format"
  done
done
