#!/bin/bash
# One running copy per library, whatever the session's runtime folder says at each start, and a
# start or drivlet-cli that refuses, naming the path, what it cannot trust:
# - a copy started while /run/user/<uid> is missing, then the folder made (as a login does): a
#   second start hands over to it and drivlet-cli reaches it;
# - a copy started while the folder is there, then the folder removed (as a logout does): a
#   second start hands over to it;
# - starts with XDG_RUNTIME_DIR set and unset meet all the same;
# - drivlet-cli against another user's listener at control.sock: refused, exit 4, nothing sent;
# - the runtime folder removed and made again while a copy runs: drivlet-cli reaches it within
#   2 s of its return;
# - a control folder that is a link, not a folder or another user's, something other than a
#   socket at control.sock, running.lock or handover.sock, and a data folder of another user:
#   the start exits 1 and says what is wrong where, and drivlet-cli, which launches it, says the
#   same within 2 s;
# - another process holding library.json.lock: a start stops waiting for it and says which
#   process holds it.
#
# Runs in private mount, network and process namespaces, with a tmpfs over the home folder and
# one over /run/user, so that the test makes and removes its own /run/user/<uid>. Needs root.
# Usage: run_one_copy_per_library.sh <Drivlet> <drivlet-cli>
set -euo pipefail

app=$1
cli=$2
# shellcheck source-path=SCRIPTDIR source=private_namespaces.sh
. "$(dirname "$0")/private_namespaces.sh"
run_in_private_namespaces drivlet-one-copy "$@"

chmod 0711 "$scratch"  # the other user's listener lives below it
uid=$(id -u)
home=$(getent passwd "$uid" | cut -d: -f6)
mount -t tmpfs -o mode=0700 drivlet-one-copy-home "$home"
if [ -d /run/user ]; then
    mount -t tmpfs -o mode=0755 drivlet-one-copy-run-user /run/user
else
    mount -t tmpfs -o mode=0755 drivlet-one-copy-run /run
    mkdir -m 0755 /run/user
fi
runtime=/run/user/$uid
export HOME=$home
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM PONDRIX_UNIT_TESTS DBUS_SESSION_BUS_ADDRESS
data=$home/.local/share/drivlet
mkdir -p -m 0700 "$home/.local" "$home/.local/share" "$data"
cat >"$data/library.json" <<'JSON'
{"version": 4, "groups": [], "shares": [{"id": "00000000-0000-4000-8000-000000000001",
 "name": "Media", "server": "127.0.0.1", "shareName": "media", "username": "alice",
 "mountFolderName": "Media", "autoReconnect": false}]}
JSON

pid=
helper=
trap 'kill_processes "$pid" "$helper"' EXIT

# Starts the first copy and waits until it serves control.sock in `$1`.
start_first() {
    local control=$1
    shift
    "$@" "$app" 2>"$scratch/first.err" &
    pid=$!
    serving() {
        kill -0 "$pid" 2>/dev/null || fail "the first copy ended at start"
        [ -S "$control/control.sock" ] && "$cli" status >/dev/null 2>&1
    }
    wait_until 20 "the first copy did not serve $control/control.sock" serving
}

stop_first() {
    kill -TERM "$pid"
    local status=0
    wait "$pid" || status=$?
    pid=
    [ "$status" = 0 ] || fail "the first copy exited $status after SIGTERM"
}

# A second start ($1: what happened in between) hands over to the first one and ends.
second_hands_over() {
    local status=0
    shift_env=("${@:2}")
    timeout 20 env "${shift_env[@]}" "$app" 2>"$scratch/second.err" || status=$?
    [ "$status" = 0 ] ||
        fail "$1: a second start exited $status (124: it ran beside the first): $(cat "$scratch/second.err")"
    grep -q "already running for this user" "$scratch/second.err" ||
        fail "$1: the second start does not say that it handed over: $(cat "$scratch/second.err")"
    [ "$(copies)" = 1 ] || fail "$1: $(copies) copies run"
    kill -0 "$pid" || fail "$1: the first copy ended"
}

# 1. Started without /run/user/<uid>; then a login makes it.
rm -rf "$runtime"
start_first "$data"
mkdir -m 0700 "$runtime"
second_hands_over "runtime folder made after the first start"
"$cli" status >"$scratch/status.out" 2>"$scratch/status.err" ||
    fail "drivlet-cli status does not reach the first copy: $(cat "$scratch/status.err")"
grep -q Media "$scratch/status.out" || fail "status does not list the share: $(cat "$scratch/status.out")"
[ "$(copies)" = 1 ] || fail "drivlet-cli started another copy"
stop_first

# 2. Started with it; then a logout removes it, and a login makes it again: drivlet-cli reaches
#    the copy within 2 s of the folder's return, without a restart.
start_first "$runtime/drivlet"
rm -rf "$runtime"
second_hands_over "runtime folder removed after the first start"
# The keyring daemon the copy's session bus started may make it first.
install -d -m 0700 "$runtime"
began=$(date +%s%N)
status=0
"$cli" status >"$scratch/status.out" 2>"$scratch/status.err" || status=$?
took=$((($(date +%s%N) - began) / 1000000))
[ "$status" = 0 ] ||
    fail "drivlet-cli status exited $status once the runtime folder was back: $(cat "$scratch/status.err")"
[ "$took" -le 2000 ] || fail "drivlet-cli status took $took ms once the runtime folder was back"
grep -q Media "$scratch/status.out" || fail "status does not list the share: $(cat "$scratch/status.out")"
[ "$(copies)" = 1 ] || fail "drivlet-cli started another copy"
stop_first

# 3. XDG_RUNTIME_DIR set for one start and unset, or set elsewhere, for the next.
mkdir -m 0700 "$scratch/xdg-runtime" "$scratch/other-runtime"
start_first "$runtime/drivlet" env XDG_RUNTIME_DIR="$scratch/xdg-runtime"
second_hands_over "XDG_RUNTIME_DIR unset"
second_hands_over "XDG_RUNTIME_DIR elsewhere" XDG_RUNTIME_DIR="$scratch/other-runtime"
stop_first
[ "$(copies)" = 0 ] || fail "a copy is left"

# 4. drivlet-cli against another user's listener at control.sock: nothing is sent to it.
control=$runtime/drivlet
mkdir -p -m 0700 "$control"
mkdir -m 0755 "$scratch/foreign"
chown 65534:65534 "$scratch/foreign"
setpriv --reuid 65534 --regid 65534 --clear-groups /usr/bin/python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(sys.argv[1]); s.listen(4)
while True:
    c, _ = s.accept()
    c.settimeout(2)
    try:
        got = c.recv(4096)
    except OSError:
        got = b""
    with open(sys.argv[2], "ab") as log:
        log.write(got)
    try:
        c.sendall(b"{\"error\":null,\"ok\":true,\"result\":\"mounted\",\"schema\":1}\n")
    except OSError:
        pass
    c.close()' "$scratch/foreign/listener.sock" "$scratch/foreign/received" &
helper=$!
wait_until 10 "the other user's listener did not start" test -S "$scratch/foreign/listener.sock"
ln -s "$scratch/foreign/listener.sock" "$control/control.sock"
for command in "connect Media" "status" "connect Media --json"; do
    status=0
    # shellcheck disable=SC2086
    "$cli" $command >"$scratch/cli.out" 2>"$scratch/cli.err" || status=$?
    [ "$status" = 4 ] || fail "drivlet-cli $command against another user's listener exited $status: $(cat "$scratch/cli.out")"
    grep -q "another user (user 65534) listens at $control/control.sock" "$scratch/cli.out" "$scratch/cli.err" ||
        fail "drivlet-cli $command does not say whose listener it refused: $(cat "$scratch/cli.out" "$scratch/cli.err")"
done
[ ! -s "$scratch/foreign/received" ] || fail "the other user's listener received: $(cat "$scratch/foreign/received")"
[ "$(copies)" = 0 ] || fail "drivlet-cli started a copy"
kill -KILL "$helper"
wait "$helper" 2>/dev/null || true
helper=
rm -f "$control/control.sock"

# 5. A control folder, socket path, running-copy lock, hand-over socket or data folder that
#    cannot serve: the start ends and names it, and so does drivlet-cli within 2 s of the time
#    the start takes to refuse, whether it
#    finds the fault itself or the start it launched tells it (the build's drivlet-cli lies in
#    the build's bundle beside Drivlet, which it launches).
mkdir -m 0700 "$scratch/elsewhere"
fresh="rm -rf $control; mkdir -m 0700 $control"
refusals=(
    "link folder|rm -rf $control; ln -s $scratch/elsewhere $control|The control folder $control is a symbolic link (to $scratch/elsewhere)|"
    "file folder|rm -rf $control; touch $control|The control folder $control is a regular file, not a folder|"
    "foreign folder|$fresh; chown 65534 $control|The control folder $control belongs to user 65534|"
    "folder socket|$fresh; mkdir -m 0700 $control/control.sock|$control/control.sock is a folder, not a socket|"
    "file socket|$fresh; touch $control/control.sock|$control/control.sock is a regular file, not a socket|"
    "link socket|$fresh; ln -s $scratch/elsewhere/x.sock $control/control.sock|$control/control.sock is a symbolic link (to $scratch/elsewhere/x.sock), not a socket|"
    "folder lock|$fresh; rm -f $data/running.lock; mkdir $data/running.lock|The running-copy lock $data/running.lock is not a file|rmdir $data/running.lock"
    "file hand-over socket|$fresh; rm -f $data/handover.sock; touch $data/handover.sock|$data/handover.sock|rm $data/handover.sock"
    "foreign data folder|$fresh; chown 65534 $data|The data folder $data belongs to user 65534|chown 0 $data"
)
for entry in "${refusals[@]}"; do
    IFS='|' read -r name setup sentence undo <<<"$entry"
    sh -c "$setup"
    status=0
    began=$(date +%s%N)
    timeout 20 "$app" 2>"$scratch/refused.err" || status=$?
    start_took=$((($(date +%s%N) - began) / 1000000))
    [ "$status" = 1 ] || fail "$name: the start exited $status (124: it ran): $(cat "$scratch/refused.err")"
    grep -qF "$sentence" "$scratch/refused.err" ||
        fail "$name: the start does not say \"$sentence\": $(cat "$scratch/refused.err")"
    [ "$(copies)" = 0 ] || fail "$name: a copy runs"

    began=$(date +%s%N)
    status=0
    timeout 20 "$cli" connect Media >"$scratch/cli.out" 2>"$scratch/cli.err" || status=$?
    took=$((($(date +%s%N) - began) / 1000000))
    [ "$status" = 4 ] || fail "$name: drivlet-cli connect exited $status: $(cat "$scratch/cli.err")"
    grep -qF "drivlet-cli: " "$scratch/cli.err" && grep -qF "$sentence" "$scratch/cli.err" ||
        fail "$name: drivlet-cli does not say \"$sentence\": $(cat "$scratch/cli.err")"
    # The launched start takes as long to refuse as the direct one above (much longer in a
    # sanitizer build on a busy machine); drivlet-cli adds at most 2 s to it.
    [ "$took" -le $((start_took + 2000)) ] ||
        fail "$name: drivlet-cli took $took ms to say why (the start alone $start_took ms)"
    wait_until 5 "$name: a copy that drivlet-cli launched still runs" no_copies
    [ -z "$undo" ] || sh -c "$undo"
done
rm -rf "$control"
mkdir -m 0700 "$control"

# 6. Another process holds the library's lock: the start waits for it only so long, then says
#    which process holds it; once the holder lets go, the copy reads the library after all.
#    The store's wait for the lock comes from its header (tests/app/shell/extra.cmake).
lock_wait=${DRIVLET_LIBRARY_LOCK_WAIT_SECONDS:?the wait of the library store for its lock is not known}
# -o: flock itself holds the lock, not the command, so that killing flock frees it.
flock -o "$data/library.json.lock" sleep 120 &
helper=$!
library_held() { ! flock --nonblock --shared "$data/library.json.lock" true 2>/dev/null; }
library_read() {
    "$cli" status >"$scratch/status.out" 2>"$scratch/status.err" && grep -q Media "$scratch/status.out"
}
wait_until 10 "the stand-in did not take the library's lock" library_held
"$app" 2>"$scratch/first.err" &
pid=$!
wait_for_socket "$control/control.sock" "$pid" 20 "beside a held library lock"
began=$(date +%s)
status=0
"$cli" status >"$scratch/status.out" 2>"$scratch/status.err" || status=$?
took=$(($(date +%s) - began))
[ "$status" = 4 ] || fail "status beside a held library lock exited $status: $(cat "$scratch/status.out")"
grep -q "The lock $data/library.json.lock is held by process $helper (flock)" "$scratch/status.err" ||
    fail "status does not say what holds the library's lock: $(cat "$scratch/status.err")"
# The start's one wait for the lock, and at most 5 s for the start and the request around it.
[ "$took" -le $((lock_wait + 5)) ] || fail "status took $took s beside a held library lock"
kill -KILL "$helper"
wait "$helper" 2>/dev/null || true
helper=
# The load that waits now takes the lock as soon as it is free, within its one wait.
wait_until $((lock_wait + 5)) "the library was not read once its lock was free" library_read
stop_first

echo ok
