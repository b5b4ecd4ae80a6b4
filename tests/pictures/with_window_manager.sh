#!/usr/bin/env bash
# Runs a test program on a private X server of one 1366 x 768 screen with a window manager
# (openbox), so that windows get the frames, and the placements, that a desktop gives them; exit
# 77 (a skip) where either is missing. The server is started without listening on the network,
# and it and the window manager end with the test.
# Usage: with_window_manager.sh PROGRAM [ARGUMENTS...]
set -euo pipefail
for tool in Xvfb openbox; do
    command -v "$tool" >/dev/null 2>&1 || {
        echo "SKIPPED: no $tool here"
        exit 77
    }
done
scratch=$(mktemp -d)
server= manager=
cleanup() {
    [ -z "$manager" ] || kill "$manager" 2>/dev/null || true
    [ -z "$server" ] || kill "$server" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT
# Whether a process of this script still runs (one that ended stays a zombie until waited for).
alive() { ps -o stat= -p "$1" 2>/dev/null | grep -qv '^Z'; }
exec 3>"$scratch/display"
# Without -noreset the server resets as its last client leaves, dropping any client that is
# connecting meanwhile: the window manager, when a look below for it came and went first.
Xvfb -displayfd 3 -nolisten tcp -noreset -auth /dev/null -screen 0 1366x768x24 </dev/null \
    >"$scratch/xvfb.log" 2>&1 &
server=$!
exec 3>&-
# Waited for as long as it runs (a loaded machine starts it slowly), but no longer than a minute.
for _ in $(seq 600); do
    [ ! -s "$scratch/display" ] || break
    alive "$server" || break
    sleep 0.1
done
[ -s "$scratch/display" ] || {
    alive "$server" || {
        echo "SKIPPED: the X server cannot start here"
        exit 77
    }
    echo "with_window_manager.sh: the X server did not start within a minute" >&2
    exit 1
}
export DISPLAY=:$(head -n1 "$scratch/display") QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY
# No session bus: with none named, a library of the test or of a chooser would start one for the
# display (one for each account a chooser runs as), which outlives the test in /tmp.
export DBUS_SESSION_BUS_ADDRESS=disabled:
openbox --sm-disable >"$scratch/openbox.log" 2>&1 &
manager=$!
# The window manager has taken the screen once it has set its name on the root window. Without
# it the tests would run on bare windows, which nobody frames or activates: then they fail at
# once, saying so, rather than on a step that waits for the window manager. It is waited for as
# long as it runs (a loaded machine starts it slowly), but no longer than a minute.
for _ in $(seq 600); do
    ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' || break
    alive "$manager" || break
    sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' || {
    echo "with_window_manager.sh: openbox did not take display $DISPLAY; it said:" >&2
    cat "$scratch/openbox.log" >&2
    alive "$server" && echo "The X server runs; it said:" >&2 || echo "The X server ended; it said:" >&2
    cat "$scratch/xvfb.log" >&2
    echo "A client now:" >&2
    xprop -root _NET_SUPPORTING_WM_CHECK 2>&1 | head -n3 >&2 || true
    echo "The X servers' sockets:" >&2
    ls -la /tmp/.X11-unix >&2 || true
    grep -a 'X11-unix' /proc/net/unix >&2 || true
    exit 1
}
"$@"
