#!/usr/bin/env bash
# The soak of the long mode: the program autoplays many levels headless (1,000 by default) in a
# build with LeakSanitizer, which fails the run at exit on any leak; its resident memory once the
# first 100 levels are behind it (allocator pools and caches warmed up) must stay flat to the end.
set -euo pipefail
if [ "${TIPTOE_LONG:-}" != 1 ]; then
  echo "the soak runs in the long mode only (tools/test.sh --long)"
  exit 77
fi
tiptoe="$1"
levels="${2:-1000}"
warm=100
[ "$levels" -ge 300 ] || { echo "the soak compares the RSS over 300 levels at least"; exit 2; }
dir=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$dir"' EXIT
"$tiptoe" --headless --seed 11 --autoplay "$levels" --data-dir "$dir" >"$dir/out" 2>"$dir/err" &
pid=$!
rss() { awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null || true; }
# One sample a second: "<levels played> <RSS in KiB>".
while kill -0 "$pid" 2>/dev/null; do
  played=$(grep -c '^level ' "$dir/out" || true)
  now=$(rss)
  [ -n "$now" ] && echo "$played $now" >>"$dir/rss"
  sleep 1
done
status=0
wait "$pid" || status=$?
played=$(grep -c '^level ' "$dir/out" || true)
echo "played $played levels, exit status $status"
if [ "$status" -ne 0 ]; then
  echo "the run failed (a leak report ends it with a non-zero status):"
  tail -n 60 "$dir/err"
  exit 1
fi
[ "$played" -eq "$levels" ] || { echo "expected $levels levels"; tail -n 20 "$dir/err"; exit 1; }
# The median RSS of the 100 levels after the warm-up against that of the last 100: single
# heavier stages come and go, a leak or a cache that never stops growing shows as a trend.
median() { sort -n | awk '{a[NR] = $1} END {if (NR) print a[int((NR + 1) / 2)]}'; }
early=$(awk -v lo="$warm" -v hi=$((warm + 100)) '$1 >= lo && $1 < hi {print $2}' "$dir/rss" | median)
late=$(awk -v lo=$((levels - 100)) '$1 >= lo {print $2}' "$dir/rss" | median)
peak=$(awk '$1 >= w {print $2}' w="$warm" "$dir/rss" | sort -n | tail -n 1)
[ -n "$early" ] && [ -n "$late" ] || { echo "the run was too short to sample its RSS"; exit 1; }
echo "RSS (median) after $warm levels $((early / 1024)) MiB, over the last 100 $((late / 1024)) MiB; peak $((peak / 1024)) MiB"
# Noise: 8 MiB or 10 % of the early figure, whichever is more.
allowed=$(( early / 10 > 8192 ? early / 10 : 8192 ))
if [ $((late - early)) -gt "$allowed" ]; then
  echo "the resident memory grew by $(((late - early) / 1024)) MiB over the run"
  exit 1
fi
echo "soak passed"
