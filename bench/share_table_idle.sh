#!/bin/sh
# Memory and CPU of the application's main window at rest over 5,000 shares, read from /proc:
# the window is shown and then left for another application (inactive), left alone for SETTLE
# seconds (60), then its resident memory is read and its CPU time is measured over MEASURE more
# seconds (60). Targets: at most 60 MB and 0.1 % CPU. A fourth argument "active" keeps the window
# active, as when it is left in front.
# Usage: bench/share_table_idle.sh build/bench/bench_share_table [settle] [measure] [active]
set -eu
program=$1
settle=${2:-60}
measure=${3:-60}
mode=
[ "${4:-}" = active ] && mode=--active
out=$(mktemp)
scratch=
cleanup() {
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    # Only the bench's own scratch folder (its name starts "bench-share-table-").
    case $scratch in */bench-share-table-*) rm -rf "$scratch" ;; esac
    rm -f "$out"
}
trap cleanup EXIT
QT_QPA_PLATFORM=offscreen "$program" --idle $mode >"$out" &
pid=$!
for _ in $(seq 1 300); do grep -q '^ready' "$out" && break; sleep 0.1; done
grep -q '^ready' "$out" || { echo "the window did not come up"; exit 2; }
scratch=$(awk '/^ready/ { print $3 }' "$out")
ticks=$(getconf CLK_TCK)
cpu() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
sleep "$settle"
rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")
before=$(cpu)
sleep "$measure"
after=$(cpu)
echo "load: $(cat /proc/loadavg)"
echo "$rss $before $after $ticks $measure" | awk '{
    mb = $1 / 1024; percent = ($3 - $2) / $4 / $5 * 100
    printf "RSS %.1f MB (target 60), CPU %.3f %% over %d s (target 0.1)\n", mb, percent, $5
    exit (mb <= 60 && percent <= 0.1) ? 0 : 1 }'
