#!/bin/bash
# Runs a command against a private Xvfb server, with a system tray (trayer) when the first
# argument is --tray, and stops both afterwards.
# Usage: with_display.sh [--tray] program [arguments...]
set -euo pipefail

tray=0
if [ "${1:-}" = --tray ]; then
    tray=1
    shift
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/drivlet-display-XXXXXX")
server=
panel=
finish() {
    set +e
    trap - EXIT
    for pid in $panel $server; do
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    rm -rf "$scratch"
}
trap finish EXIT

exec 3>"$scratch/display"
Xvfb -displayfd 3 -nolisten tcp -auth /dev/null -screen 0 1280x800x24 </dev/null \
    >/dev/null 2>"$scratch/xvfb.err" &
server=$!
exec 3>&-
# A server that ended is seen at once; one that runs is given a minute, which only a fault takes
# even on a machine loaded to four times its cores.
waited=0
until [ -s "$scratch/display" ]; do
    kill -0 "$server" 2>/dev/null || { cat "$scratch/xvfb.err" >&2; exit 1; }
    [ "$waited" -lt 600 ] || { echo "Xvfb did not start within 60 s" >&2; exit 1; }
    sleep 0.1
    waited=$((waited + 1))
done
export DISPLAY=:$(head -n1 "$scratch/display")
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY

if [ "$tray" = 1 ]; then
    trayer --edge top --align right --widthtype request --height 24 </dev/null \
        >"$scratch/trayer.log" 2>&1 &
    panel=$!
fi

status=0
"$@" || status=$?
if [ "$status" != 0 ] && [ "$tray" = 1 ]; then
    echo "trayer's output:" >&2
    cat "$scratch/trayer.log" >&2
fi
exit "$status"
