#!/bin/bash
# Opens the share editor (Ctrl+N) OPENS times in the real application under openbox on a private
# 1366x768 Xvfb display, and counts the opens whose frame (title bar included) is not whole on
# the screen. Run as root: the application runs over an empty scratch home in private mount and
# network namespaces (tests/cli/with_scratch_home.sh), so it meets no other copy. Needs openbox
# and xdotool (scripts/setup installs them).
# Usage: bench/editor_placement.sh BUILD_DIR [OPENS]
set -euo pipefail
wrapper=$(cd "$(dirname "$0")/.." && pwd)/tests/cli/with_scratch_home.sh

inner() {
    set -euo pipefail
    scratch=$(mktemp -d /tmp/drivlet-placement-XXXXXX)
    exec 3>"$scratch/display"
    Xvfb -displayfd 3 -nolisten tcp -auth /dev/null -screen 0 1366x768x24 </dev/null \
        >/dev/null 2>&1 &
    server=$!
    exec 3>&-
    until [ -s "$scratch/display" ]; do sleep 0.1; done
    export DISPLAY=:$(head -n1 "$scratch/display") QT_QPA_PLATFORM=xcb
    unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
    openbox --sm-disable >/dev/null 2>&1 &
    wm=$!
    sleep 1
    "$build/Drivlet.app/Contents/MacOS/Drivlet" >"$scratch/app.log" 2>&1 &
    app=$!
    trap 'kill $app $wm $server 2>/dev/null; wait 2>/dev/null; rm -rf "$scratch"' EXIT
    main=$(xdotool search --sync --onlyvisible --name '^Drivlet$' | head -n1)
    sleep 2
    # A first-start sheet (the mount folder helper's guidance) goes first.
    xdotool windowactivate --sync "$main" 2>/dev/null || true
    xdotool key Escape
    sleep 0.5
    bad=0
    for i in $(seq 1 "$opens"); do
        xdotool windowactivate --sync "$main" 2>/dev/null || true
        xdotool key ctrl+n
        editor=$(xdotool search --sync --onlyvisible --name '^Add Share$' | head -n1)
        sleep 0.6
        eval "$(xwininfo -id "$editor" | awk -F: '
            /Absolute upper-left X/ {gsub(/ /,"",$2); print "x=" $2}
            /Absolute upper-left Y/ {gsub(/ /,"",$2); print "y=" $2}
            /Width/ {gsub(/ /,"",$2); print "w=" $2}
            /Height/ {gsub(/ /,"",$2); print "h=" $2}')"
        # left, right, top, bottom frame extents from the window manager.
        read -r fl fr ft fb < <(xprop -id "$editor" _NET_FRAME_EXTENTS |
            sed 's/.*= //; s/,//g')
        left=$((x - fl)) top=$((y - ft)) right=$((x + w + fr)) bottom=$((y + h + fb))
        whole=yes
        if [ "$left" -lt 0 ] || [ "$top" -lt 0 ] || [ "$right" -gt 1366 ] || [ "$bottom" -gt 768 ]; then
            whole=no
            bad=$((bad + 1))
        fi
        echo "open $i: frame ${left},${top} to ${right},${bottom} whole=$whole"
        xdotool windowactivate --sync "$editor" 2>/dev/null || true
        xdotool key Escape
        while xdotool search --onlyvisible --name '^Add Share$' >/dev/null 2>&1; do sleep 0.1; done
        sleep 0.3
    done
    echo "not whole on the screen: $bad of $opens opens"
}

if [ "${1:-}" = --inner ]; then build=$2 opens=$3; inner; exit; fi
exec "$wrapper" --own-network "$0" --inner "$(cd "$1" && pwd)" "${2:-25}"
