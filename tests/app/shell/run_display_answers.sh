#!/bin/bash
# A display that does not answer and a display that goes away, through the real application:
# 1. an X display whose socket takes every connection and never replies (a hung server, a stale
#    forwarded display), also named with a leading zero in its number, and one whose queue of
#    connections is full: each start ends with status 1 and its sentence, on its standard error
#    and in the system log, once its bound has passed since it asked and within 6 s of asking;
#    it lets go of the running-copy lock;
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
ending=
trap 'kill_processes "$pid" "$silent" "$x_server" "$logger" "$ending"' EXIT

private_system_log drivlet-display-answers "$scratch/syslog"
logger=$private_logger
private_x_folders drivlet-display-answers

# The display that never answers: it takes every connection, notes it, and reads nothing.
/usr/bin/python3 -c '
import socket, sys, time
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
        log.write("%d\n" % time.time_ns())' "$scratch/silent.connections" &
silent=$!
wait_until 60 "the silent display did not start" test -S /tmp/.X11-unix/X77
# note_end PID FILE: writes to FILE the moment the process PID ends, in nanoseconds since the
# epoch as date +%s%N gives them, as the kernel tells it: a descriptor of the process that becomes
# readable at its exit, waited on from before it ends. The time the test itself takes to reap the
# process and to run its clocks afterwards, which grows with every other process on a busy machine,
# is not the start's. Sets ending to the waiting process.
note_end() {
    /usr/bin/python3 -c '
import os, select, sys, time
process = os.pidfd_open(int(sys.argv[1]))
select.select([process], [], [])
with open(sys.argv[2], "w") as out:
    out.write("%d\n" % time.time_ns())' "$1" "$2" &
    ending=$!
}

answer="Start Drivlet where that display answers, or with none of DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM set to run it without visible windows\."

# 1. Each start waits out its bound, then ends as every refused start does, in its own words,
#    within 6 s of its question (what it did before, on a busy machine, is not the display's
#    bound): the display that takes the connection and never answers; the same display named
#    with a leading zero, where the window system's library connects all the same; and a display
#    that takes no connection, its queue being full.
cases=(
    ":77|the window system could not be reached (DISPLAY=:77): the display at DISPLAY=:77 took the connection but did not answer within 5 seconds\. $answer"
    ":077|the window system could not be reached (DISPLAY=:077): the display at DISPLAY=:077 took the connection but did not answer within 5 seconds\. $answer"
    ":78|the window system could not be reached (DISPLAY=:78): the display at DISPLAY=:78 did not take the connection within 5 seconds\. $answer"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r display sentence <<<"$entry"
    : >"$scratch/silent.connections"
    began=$(date +%s%N)
    DISPLAY=$display "$app" >/dev/null 2>"$scratch/silent.err" &
    pid=$!
    note_end "$pid" "$scratch/ended"
    # When the start asked: the silent display notes when it took the connection; the start
    # asking the display whose queue is full waits in the kernel for a place in that queue.
    asked=
    while kill -0 "$pid" 2>/dev/null && [ -z "$asked" ]; do
        if [ "$display" = :78 ]; then
            [ "$(cat "/proc/$pid/wchan" 2>/dev/null)" != unix_wait_for_peer ] || asked=$(date +%s%N)
        else
            asked=$(head -n1 "$scratch/silent.connections")
        fi
        [ -n "$asked" ] || sleep 0.01
        [ "$(milliseconds_since "$began")" -lt 60000 ] || fail "the start beside DISPLAY=$display never asked it"
    done
    [ -n "$asked" ] || fail "the start beside DISPLAY=$display ended before it asked the display"
    # Waited for as it ends (a watch that polls would add its own period); a start that runs on
    # is ended after a minute, and fails below.
    (sleep 60 && kill -KILL "$pid") 2>/dev/null &
    watchdog=$!
    status=0
    wait "$pid" || status=$?
    pid=
    kill "$watchdog" 2>/dev/null || true
    wait "$ending" || fail "the end of the start beside DISPLAY=$display was not seen: it ended before it was watched"
    ending=
    ended=$(cat "$scratch/ended")
    took=$(((ended - began) / 1000000))
    since_asked=$(((ended - asked) / 1000000))
    [ "$status" = 1 ] ||
        fail "the start beside DISPLAY=$display ended with status $status after $took ms"
    grep -q "^Drivlet: $sentence$" "$scratch/silent.err" ||
        fail "the start beside DISPLAY=$display did not say why it ended"
    echo "the start beside DISPLAY=$display ended after $took ms, $since_asked ms after it asked"
    # The moment seen is at or after the question: the bound is checked from the launch.
    [ "$took" -ge 5000 ] ||
        fail "the start beside DISPLAY=$display ended after $took ms, before its bound of 5 s"
    [ "$since_asked" -le 6000 ] ||
        fail "the start beside DISPLAY=$display ended $since_asked ms after it asked, past 6 s"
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
