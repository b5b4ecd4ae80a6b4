#!/bin/bash
# What drivlet-cli and the system log hear of a start that fails, and of a running copy whose
# control place is taken, through the real application and the real drivlet-cli:
# - a start that fails after the control place was checked (a display that names no server: the
#   window system cannot be reached): drivlet-cli, which launched it, says why as soon as the
#   start does, and the system log has the refusal;
# - a start whose window system cannot be reached, in each way that comes about, ends with
#   status 1 and its sentence, never by a signal, and leaves nothing behind;
# - a start whose report pipe is full and read by nobody ends with its refusal at once;
# - a link put in the control folder's place while a copy runs: drivlet-cli names it at once,
#   and once it goes the copy serves there again;
# - a copy started with its standard streams closed opens them on /dev/null first;
# - another user's listener put at control.sock while a copy runs: drivlet-cli refuses it, and
#   once it goes the copy takes its place back; once one no longer accepts (it stopped
#   listening, or lets its queue fill) while its process lives on, the copy takes the place back
#   at once.
#
# Runs in private mount, network and process namespaces: tmpfs over the home folder and
# /run/user, and a /dev of the test's own whose /dev/log is a socket the test reads, so that the
# system log it checks is the application's alone. Needs root.
# Usage: run_start_reports.sh <Drivlet> <drivlet-cli>
set -euo pipefail

app=$1
cli=$2
# shellcheck source-path=SCRIPTDIR source=private_namespaces.sh
. "$(dirname "$0")/private_namespaces.sh"
run_in_private_namespaces drivlet-start-reports "$@"

private_home drivlet-start-reports
mkdir -m 0700 "/run/user/$uid"
control=/run/user/$uid/drivlet

pid=
helper=
logger=
trap 'kill_processes "$pid" "$helper" "$logger"' EXIT

# The system log: the application's alone, in $scratch/syslog.
private_system_log drivlet-start-reports "$scratch/syslog"
logger=$private_logger

# 1. A start that fails after its control place was checked: the display names no server (the
#    network namespace has no route to it), so Qt cannot reach the window system. drivlet-cli
#    launches it and says why as soon as the start does, not after its 10 s of waiting.
began=$(date +%s%N)
status=0
DISPLAY=127.0.0.1:4711 timeout 30 "$cli" status >"$scratch/cli.out" 2>"$scratch/cli.err" || status=$?
took=$(milliseconds_since "$began")
[ "$status" = 4 ] || fail "status beside an unreachable display exited $status"
display_sentence="the window system could not be reached (DISPLAY=127.0.0.1:4711): .*could not connect to display 127.0.0.1:4711.*Start Drivlet where that display answers, or with none of DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM set to run it without visible windows\.$"
grep -q "^drivlet-cli: $display_sentence" "$scratch/cli.err" ||
    fail "drivlet-cli does not say why the start failed: $(cat "$scratch/cli.err")"
# The words are Drivlet's: no advice to reinstall for a display that is not there.
! grep -q "Reinstall" "$scratch/cli.err" || fail "drivlet-cli passes on Qt's advice: $(cat "$scratch/cli.err")"
[ "$took" -lt 9000 ] || fail "drivlet-cli took $took ms to say why the start failed"
wait_until 60 "the start that failed still runs" no_copies
# The system log has the sentence in full.
grep -q "\[local.pondrix.Pondrix:control\] start refused: $display_sentence" "$scratch/syslog" ||
    fail "the system log has not the refusal's sentence: $(grep -a 'start refused' "$scratch/syslog")"

# 1b. A start whose window system cannot be reached, however that comes about, ends as every
#     refused start does: with status 1, never by a signal (Qt ends the process with abort() once
#     the handler of its fatal message returns), with Drivlet's sentence on its standard error
#     and in the system log, and with nothing of it left behind: no hand-over socket, no session
#     bus of its own. Its standard streams closed, it ends the same way. The test's own folder of
#     X sockets: no display of this machine's answers here.
mkdir -p /tmp/.X11-unix
mount -t tmpfs -o mode=1777 drivlet-start-reports-x11 /tmp/.X11-unix
refusals() { grep -ac "start refused: the window system could not be reached" "$scratch/syslog" || true; }
for entry in "DISPLAY=:77|open" "WAYLAND_DISPLAY=wayland-77|open" "QT_QPA_PLATFORM=xcb|open" \
    "QT_QPA_PLATFORM=nonesuch|open" "DISPLAY=:77|closed"; do
    IFS='|' read -r choice streams <<<"$entry"
    logged=$(refusals)
    status=0
    if [ "$streams" = open ]; then
        env "$choice" timeout -s KILL 60 "$app" >/dev/null 2>"$scratch/window.err" || status=$?
        grep -q "^Drivlet: the window system could not be reached ($choice): .*\. Start Drivlet where that display answers, or with none of DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM set to run it without visible windows\.$" "$scratch/window.err" ||
            fail "$choice: the start did not say why it ended: $(cat "$scratch/window.err")"
    else
        env "$choice" timeout -s KILL 60 "$app" <&- >&- 2>&- || status=$?
    fi
    [ "$status" = 1 ] || fail "$choice, streams $streams: the start ended with status $status"
    wait_until 10 "$choice: the refusal did not reach the system log" \
        test "$(refusals)" -gt "$logged"
    grep -aq "start refused: the window system could not be reached ($choice): " "$scratch/syslog" ||
        fail "$choice: the system log does not name the choice"
    [ ! -e "$data/handover.sock" ] || fail "$choice: the hand-over socket stayed"
    ! pgrep -x dbus-daemon >/dev/null || fail "$choice: a session bus stayed: $(pgrep -ax dbus-daemon)"
    no_copies || fail "$choice: a copy runs on"
done

# 2. A start whose report pipe is full and read by nobody: the report never holds it up, and it
#    ends at once with its refusal (something other than a socket at control.sock).
[ -d "$control" ] || mkdir -m 0700 "$control"
touch "$control/control.sock"
/usr/bin/python3 - "$app" "$scratch/full.err" <<'PY' || fail "a start beside a full report pipe: $?"
import os, subprocess, sys
read_end, write_end = os.pipe()
os.set_blocking(write_end, False)
try:
    while True:
        os.write(write_end, b"x" * 4096)
except BlockingIOError:
    pass
os.set_blocking(write_end, True)
environment = dict(os.environ, PONDRIX_START_REPORT_FD=str(write_end))
with open(sys.argv[2], "wb") as errors:
    try:
        started = subprocess.run([sys.argv[1]], env=environment, pass_fds=(write_end,),
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=errors, timeout=30)
    except subprocess.TimeoutExpired:
        sys.exit(10)  # held up by the pipe
sys.exit(0 if started.returncode == 1 else 11)
PY
grep -qF "$control/control.sock is a regular file, not a socket" "$scratch/full.err" ||
    fail "the start beside a full report pipe does not say why: $(cat "$scratch/full.err")"
grep -qF "start refused: At the control socket's place $control/control.sock is a regular file, not a socket" "$scratch/syslog" ||
    fail "the system log has not the refusal's sentence: $(grep -a 'start refused' "$scratch/syslog")"
rm "$control/control.sock"

# A copy started with its standard streams closed: they are open on /dev/null before the start
# opens a file, so that nothing it or Qt writes there lands in its lock's record or elsewhere,
# and it serves as any copy does.
"$app" <&- >&- 2>&- &
pid=$!
wait_for_socket "$control/control.sock" "$pid" 60 "with its streams closed"
wait_until 60 "the copy with closed streams does not answer" timeout 5 "$cli" status
for descriptor in 0 1 2; do
    [ "$(readlink "/proc/$pid/fd/$descriptor")" = /dev/null ] ||
        fail "descriptor $descriptor of a copy started without it is $(readlink "/proc/$pid/fd/$descriptor")"
done
[ "$(cat "$data/running.lock")" = "$control" ] ||
    fail "the running-copy lock's record holds $(head -c 300 "$data/running.lock")"
kill -TERM "$pid"
wait "$pid" || fail "the copy with closed streams exited $? after SIGTERM"
pid=

# A copy that serves.
"$app" 2>"$scratch/first.err" &
pid=$!
# Once the copy holds its lock (it has a socket by then): drivlet-cli reaches it, and never starts
# another copy. A drivlet-cli that does not reach it within 5 s is not waited for.
serving() {
    kill -0 "$pid" 2>/dev/null || fail "the copy ended"
    [ -S "$control/control.sock" ] && timeout 5 "$cli" status >/dev/null 2>&1
}
# serves_within SECONDS WHAT: waits until the copy serves, failing with WHAT when SECONDS of
# wall time pass first.
serves_within() {
    local deadline=$(($(date +%s) + $1))
    until serving; do
        [ "$(date +%s)" -lt "$deadline" ] || fail "$2 (waited $1 s)"
        sleep 0.1
    done
}
serves_within 60 "the copy did not serve $control/control.sock"

# 3. A link takes the control folder's place while the copy runs (exchanged in one step, so that
#    the place is never empty): drivlet-cli names it at once; once it goes, the copy serves again.
mkdir -m 0700 "$scratch/elsewhere"
ln -s "$scratch/elsewhere" "$control.link"
/usr/bin/python3 -c '
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
AT_FDCWD, RENAME_EXCHANGE = -100, 2
if libc.renameat2(AT_FDCWD, sys.argv[1].encode(), AT_FDCWD, sys.argv[2].encode(), RENAME_EXCHANGE):
    sys.exit(os.strerror(ctypes.get_errno()))' "$control.link" "$control"
[ -L "$control" ] || fail "the link is not in the control folder's place"
began=$(date +%s%N)
status=0
"$cli" status >"$scratch/cli.out" 2>"$scratch/cli.err" || status=$?
took=$(milliseconds_since "$began")
[ "$status" = 4 ] || fail "status beside a link in the control folder's place exited $status"
grep -qF "drivlet-cli: The control folder $control is a symbolic link (to $scratch/elsewhere)" "$scratch/cli.err" ||
    fail "drivlet-cli does not name the link: $(cat "$scratch/cli.err")"
[ "$took" -lt 5000 ] || fail "drivlet-cli took $took ms to name the link"
kill -0 "$pid" || fail "the copy ended"
rm "$control"
serves_within 60 "the copy did not serve again once the link went"
if [ ! -d "$control" ] || [ -L "$control" ]; then fail "the control folder was not made again"; fi

# 4. Another user's listener takes control.sock's place while the copy runs (moved there in one
#    step, within the file system): drivlet-cli refuses it; once it goes, the copy takes its
#    place back.
foreign=/run/user/foreign
mkdir -m 0755 "$foreign"
chown 65534:65534 "$foreign"
# It takes every connection and holds it, unread, noting each one: the copy's look at its place
# connects to it.
setpriv --reuid 65534 --regid 65534 --clear-groups /usr/bin/python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(sys.argv[1])
s.listen(64)
held = []
while True:
    held.append(s.accept()[0])
    with open(sys.argv[2], "a") as log:
        log.write("connected\n")' "$foreign/listener.sock" "$foreign/connections" &
helper=$!
wait_until 60 "the other user's listener did not start" test -S "$foreign/listener.sock"
mv "$foreign/listener.sock" "$control/control.sock"
wait_until 60 "the copy did not look at its place" test -s "$foreign/connections"
status=0
"$cli" status >"$scratch/cli.out" 2>"$scratch/cli.err" || status=$?
[ "$status" = 4 ] || fail "status beside another user's listener exited $status"
grep -qF "another user (user 65534) listens at $control/control.sock" "$scratch/cli.err" ||
    fail "drivlet-cli does not say whose listener it refused: $(cat "$scratch/cli.err")"
kill -KILL "$helper"
wait "$helper" 2>/dev/null || true
helper=
serves_within 60 "the copy did not take its place back once the other listener went"
[ "$(copies)" = 1 ] || fail "$(copies) copies run"

# 5. Another user's listener that no longer accepts, while its process lives on: one that stops
#    listening once it holds the copy's connections, and one that never accepts, so that its
#    queue fills. The copy takes its place back, and drivlet-cli is served without waiting out
#    its ten seconds for a socket.
other_listener() {  # other_listener STOP: listens at $foreign/listener.sock as user 65534
    rm -f "$foreign/listener.sock" "$foreign/connections" "$foreign/stopped"
    setpriv --reuid 65534 --regid 65534 --clear-groups /usr/bin/python3 -c '
import os, select, socket, sys, time
folder, stop = sys.argv[1], sys.argv[2]
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(folder + "/listener.sock")
held = []
if stop == "listening":
    s.listen(64)
    # The copy looks at its place and holds a connection: both are taken, then no more.
    held.append(s.accept()[0])
    open(folder + "/connections", "a").write("connected\n")
    while select.select([s], [], [], 0.5)[0]:
        held.append(s.accept()[0])
    s.close()
else:
    # A queue of one, filled at once: it accepts nothing more.
    s.listen(0)
    filler = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    filler.connect(folder + "/listener.sock")
open(folder + "/stopped", "w").write(stop + "\n")
while True:
    time.sleep(3600)' "$foreign" "$1" &
    helper=$!
    wait_until 60 "the other user's listener did not start" test -S "$foreign/listener.sock"
}
for stop in listening accepting; do
    other_listener "$stop"
    if [ "$stop" = accepting ]; then
        wait_until 60 "the listener's queue did not fill" test -s "$foreign/stopped"
    fi
    mv "$foreign/listener.sock" "$control/control.sock"
    wait_until 60 "the listener that stops $stop did not stop" test -s "$foreign/stopped"
    began=$(date +%s%N)
    status=0
    "$cli" status >"$scratch/cli.out" 2>"$scratch/cli.err" || status=$?
    took=$(milliseconds_since "$began")
    [ "$status" = 0 ] || fail "status beside another user's listener that stopped $stop exited $status: $(cat "$scratch/cli.err")"
    [ "$took" -lt 9000 ] || fail "drivlet-cli took $took ms beside a listener that stopped $stop"
    kill -0 "$helper" || fail "the other user's listener ended"
    [ "$(stat -c %u "$control/control.sock")" = "$uid" ] ||
        fail "control.sock is not the copy's own after a listener that stopped $stop"
    kill -KILL "$helper"
    wait "$helper" 2>/dev/null || true
    helper=
done
[ "$(copies)" = 1 ] || fail "$(copies) copies run"

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
[ "$status" = 0 ] || fail "the copy exited $status after SIGTERM"
[ ! -e "$control/control.sock" ] || fail "control.sock is still there"

echo ok
