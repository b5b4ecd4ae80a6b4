#!/bin/bash
# What drivlet-cli and the system log hear of a start that fails, and of a running copy whose
# control place is taken, through the real application and the real drivlet-cli:
# - a start that fails after the control place was checked (a display that names no server: the
#   window system cannot be reached): drivlet-cli, which launched it, says why as soon as the
#   start does, and the system log has the refusal;
# - a start whose report pipe is full and read by nobody ends with its refusal at once;
# - a link put in the control folder's place while a copy runs: drivlet-cli names it at once,
#   and once it goes the copy serves there again;
# - another user's listener put at control.sock while a copy runs: drivlet-cli refuses it, and
#   once it goes the copy takes its place back.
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
fail() {
    echo "FAIL: $*" >&2
    for log in "$scratch"/*.err "$scratch/syslog"; do
        [ -f "$log" ] && sed "s|^|  $(basename "$log"): |" "$log" >&2
    done
    exit 1
}
cleanup() {
    for process in "$pid" "$helper" "$logger"; do
        [ -z "$process" ] || kill -KILL "$process" 2>/dev/null || true
    done
}
trap cleanup EXIT

copies() { pgrep -x Drivlet | wc -l; }
no_copies() { [ "$(copies)" = 0 ]; }
milliseconds_since() { echo $((($(date +%s%N) - $1) / 1000000)); }

# The system log: a /dev of the test's own, with the device nodes a start uses, and a socket at
# /dev/log whose datagrams go to $scratch/syslog.
mkdir "$scratch/dev"
mount --rbind /dev "$scratch/dev"
mount -t tmpfs -o mode=0755 drivlet-start-reports-dev /dev
for node in null zero full random urandom tty; do
    [ -e "$scratch/dev/$node" ] || continue
    touch "/dev/$node"
    mount --bind "$scratch/dev/$node" "/dev/$node"
done
for folder in pts shm; do
    [ -d "$scratch/dev/$folder" ] || continue
    mkdir "/dev/$folder"
    mount --rbind "$scratch/dev/$folder" "/dev/$folder"
done
/usr/bin/python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind("/dev/log")
with open(sys.argv[1], "ab", buffering=0) as out:
    while True:
        out.write(s.recv(65536) + b"\n")' "$scratch/syslog" &
logger=$!
wait_until 10 "the test's system log did not start" test -S /dev/log

# 1. A start that fails after its control place was checked: the display names no server (the
#    network namespace has no route to it), so Qt cannot reach the window system. drivlet-cli
#    launches it and says why as soon as the start does, not after its 10 s of waiting.
began=$(date +%s%N)
status=0
DISPLAY=127.0.0.1:4711 timeout 30 "$cli" status >"$scratch/cli.out" 2>"$scratch/cli.err" || status=$?
took=$(milliseconds_since "$began")
[ "$status" = 4 ] || fail "status beside an unreachable display exited $status"
grep -q "^drivlet-cli: the window system could not be reached: .*could not connect to display 127.0.0.1:4711" "$scratch/cli.err" ||
    fail "drivlet-cli does not say why the start failed: $(cat "$scratch/cli.err")"
[ "$took" -lt 9000 ] || fail "drivlet-cli took $took ms to say why the start failed"
wait_until 10 "the start that failed still runs" no_copies
grep -q '\[local.pondrix.Pondrix:control\] start refused: <private>' "$scratch/syslog" ||
    fail "the system log has no refusal"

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
rm "$control/control.sock"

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
serves_within 20 "the copy did not serve $control/control.sock"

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
serves_within 10 "the copy did not serve again once the link went"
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
wait_until 10 "the other user's listener did not start" test -S "$foreign/listener.sock"
mv "$foreign/listener.sock" "$control/control.sock"
wait_until 10 "the copy did not look at its place" test -s "$foreign/connections"
status=0
"$cli" status >"$scratch/cli.out" 2>"$scratch/cli.err" || status=$?
[ "$status" = 4 ] || fail "status beside another user's listener exited $status"
grep -qF "another user (user 65534) listens at $control/control.sock" "$scratch/cli.err" ||
    fail "drivlet-cli does not say whose listener it refused: $(cat "$scratch/cli.err")"
kill -KILL "$helper"
wait "$helper" 2>/dev/null || true
helper=
serves_within 10 "the copy did not take its place back once the other listener went"
[ "$(copies)" = 1 ] || fail "$(copies) copies run"

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
[ "$status" = 0 ] || fail "the copy exited $status after SIGTERM"
[ ! -e "$control/control.sock" ] || fail "control.sock is still there"

echo ok
