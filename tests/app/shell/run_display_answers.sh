#!/bin/bash
# A display that does not answer and a display that goes away, through the real application:
# 1. an X display whose socket takes every connection and never replies (a hung server, a stale
#    forwarded display), also named with a leading zero in its number, and one whose queue of
#    connections is full: each start ends with status 1 and its sentence, on its standard error
#    and in the system log, once its bound has passed and within 6 s; it lets go of the
#    running-copy lock;
# 2. a termination signal while that start waits: it ends at once, as a refused start does;
# 3. a start right after, on a private Xvfb, serves;
# 4. that Xvfb killed under the running copy: the copy ends with status 1 and Drivlet's own
#    sentence, on its standard error and in the system log, and its control socket goes with it.
#
# Runs in private mount, network and process namespaces (see private_namespaces.sh), with a
# folder of X sockets of its own. Needs root, Xvfb.
# Usage: run_display_answers.sh <Drivlet> <drivlet-cli>
set -euo pipefail

app=$1
cli=$2
# shellcheck source-path=SCRIPTDIR source=private_namespaces.sh
. "$(dirname "$0")/private_namespaces.sh"
run_in_private_namespaces drivlet-display-answers "$@"

private_home drivlet-display-answers
mkdir -m 0700 "/run/user/$uid"
control=/run/user/$uid/drivlet

pid=
silent=
x_server=
logger=
trap 'kill_processes "$pid" "$silent" "$x_server" "$logger"' EXIT

private_system_log drivlet-display-answers "$scratch/syslog"
logger=$private_logger
private_x_folders drivlet-display-answers

# The display that never answers: it takes every connection, notes it, and reads nothing.
/usr/bin/python3 -c '
import socket, sys
# Before it, display 78, whose queue of connections is full: it takes none, and one waits in its
# queue. Its socket is full before the silent one is there.
full = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
full.bind("/tmp/.X11-unix/X78")
full.listen(0)
waiting = []
while True:
    c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    c.setblocking(False)
    try:
        c.connect("/tmp/.X11-unix/X78")
    except BlockingIOError:
        break
    waiting.append(c)
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind("/tmp/.X11-unix/X77")
s.listen(64)
held = []
while True:
    held.append(s.accept()[0])
    with open(sys.argv[1], "a") as log:
        log.write("connected\n")' "$scratch/silent.connections" &
silent=$!
wait_until 60 "the silent display did not start" test -S /tmp/.X11-unix/X77
answer="Start Drivlet where that display answers, or with none of DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM set to run it without visible windows\."

# 1. Each start waits out its bound, then ends as every refused start does, in its own words,
#    within 6 s: the display that takes the connection and never answers; the same display named
#    with a leading zero, where the window system's library connects all the same; and a display
#    that takes no connection, its queue being full.
cases=(
    ":77|the window system could not be reached (DISPLAY=:77): the display at DISPLAY=:77 took the connection but did not answer within the first 5 seconds of the start\. $answer"
    ":077|the window system could not be reached (DISPLAY=:077): the display at DISPLAY=:077 took the connection but did not answer within the first 5 seconds of the start\. $answer"
    ":78|the window system could not be reached (DISPLAY=:78): the display at DISPLAY=:78 did not take the connection within the first 5 seconds of the start\. $answer"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r display sentence <<<"$entry"
    : >"$scratch/silent.connections"
    began=$(date +%s%N)
    status=0
    DISPLAY=$display timeout -s KILL 20 "$app" >/dev/null 2>"$scratch/silent.err" || status=$?
    took=$(milliseconds_since "$began")
    [ "$status" = 1 ] ||
        fail "the start beside DISPLAY=$display ended with status $status after $took ms"
    grep -q "^Drivlet: $sentence$" "$scratch/silent.err" ||
        fail "the start beside DISPLAY=$display did not say why it ended"
    echo "the start beside DISPLAY=$display ended after $took ms"
    [ "$took" -ge 5000 ] ||
        fail "the start beside DISPLAY=$display ended after $took ms, before its bound of 5 s"
    [ "$took" -le 6000 ] ||
        fail "the start beside DISPLAY=$display ended after $took ms, past 6 s"
    grep -aq "start refused: $sentence" "$scratch/syslog" ||
        fail "the system log has not the refusal beside DISPLAY=$display"
    case $display in
    :78) ;;
    *) [ -s "$scratch/silent.connections" ] || fail "the start never asked the display at $display" ;;
    esac
    [ ! -e "$data/handover.sock" ] || fail "the hand-over socket stayed beside DISPLAY=$display"
    ! pgrep -x dbus-daemon >/dev/null || fail "a session bus stayed: $(pgrep -ax dbus-daemon)"
    no_copies || fail "a copy runs on beside DISPLAY=$display"
done

# 2. A termination signal while the start waits for the display ends it there and then: its
#    sentence names the signal, not the display's bound.
: >"$scratch/silent.connections"
DISPLAY=:77 "$app" >/dev/null 2>"$scratch/signal.err" &
pid=$!
wait_until 60 "the start did not ask the silent display" test -s "$scratch/silent.connections"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
[ "$status" = 1 ] || fail "the start ended by SIGTERM exited with status $status"
grep -q "^Drivlet: the start was ended by SIGTERM before it was through\.$" "$scratch/signal.err" ||
    fail "the start ended by SIGTERM did not say so"
! grep -q "did not answer within" "$scratch/signal.err" || fail "the start waited out its bound"
[ ! -e "$data/handover.sock" ] || fail "the hand-over socket stayed after SIGTERM"
no_copies || fail "a copy runs on after SIGTERM"

# 3. A start right after, on a display that answers, serves.
start_x_server
display=$x_display
DISPLAY=$display QT_QPA_PLATFORM=xcb "$app" >/dev/null 2>"$scratch/running.err" &
pid=$!
wait_for_socket "$control/control.sock" "$pid" 60 "on an answering display after a silent one"
wait_until 60 "the copy on an answering display does not answer" timeout 5 "$cli" status

# 4. The display goes away under the running copy.
kill -KILL "$x_server"
wait "$x_server" 2>/dev/null || true
x_server=
status=0
timeout 60 tail --pid="$pid" -f /dev/null || fail "the copy runs on without its display"
wait "$pid" || status=$?
pid=
[ "$status" = 1 ] || fail "the copy that lost its display exited with status $status"
lost="the connection to the window system (DISPLAY=$display, QT_QPA_PLATFORM=xcb) was lost, so Drivlet ends\. Start it again where a display answers\."
grep -q "^Drivlet: $lost$" "$scratch/running.err" ||
    fail "the copy that lost its display did not say so in its own words"
wait_until 10 "the system log has not the lost display" grep -aq "ended: $lost" "$scratch/syslog"
[ ! -e "$control/control.sock" ] || fail "control.sock stayed after the display went"
[ ! -e "$data/handover.sock" ] || fail "the hand-over socket stayed after the display went"
no_copies || fail "a copy runs on after its display went"

echo ok
