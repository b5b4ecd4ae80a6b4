#!/usr/bin/env bash
# scripts/lib/with_own_temporary_folder.sh, which gives the test runs a temporary folder of their
# own: whatever the command leaves there goes, however the command ends (its status, an
# interrupt, a folder its owner may not write to, as an ordinary account); a volume whose server
# never answers, left mounted there in the wrapper's own mount namespace, is detached without a
# question to it and makes the run fail with the reason; one in a mount namespace of the
# command's own, with a process stuck in it, holds up nothing. The mounts need root (skipped, 77,
# otherwise).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
wrapper=$root/scripts/lib/with_own_temporary_folder.sh
work=$(mktemp -d)
server=
cleanup() {
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
chmod 0755 "$work"
mkdir "$work/tmp"
chmod 0777 "$work/tmp"
export TMPDIR=$work/tmp

fail() {
  echo "FAILED: $*"
  cat "$work/err" 2>/dev/null || true
  exit 1
}
# Nothing of a run is left in the outer temporary folder.
expect_nothing_left() {
  [ -z "$(ls -A "$TMPDIR")" ] || fail "$1: left $(ls -A "$TMPDIR")"
}
# run EXPECTED-STATUS NAME COMMAND...: the wrapper around COMMAND, its status checked.
run() {
  local expected=$1 name=$2 status=0
  shift 2
  timeout 120 "$wrapper" "$@" >"$work/out" 2>"$work/err" || status=$?
  [ "$status" -eq "$expected" ] || fail "$name: status $status, not $expected"
}

# The command's temporary folder: new, directly in the outer one, without a link on the way, the
# running account's with mode 0755.
run 0 "the folder" sh -c 'printf "%s\n" "$TMPDIR"; stat -c "%u %a" "$TMPDIR"; realpath "$TMPDIR"'
{
  read -r inner
  read -r owner mode
  read -r real
} <"$work/out"
case $inner in "$TMPDIR"/drivlet-tests.*) ;; *) fail "the folder is $inner" ;; esac
[ "$inner" = "$real" ] || fail "the folder $inner is reached through a link ($real)"
[ "$owner $mode" = "$(id -u) 755" ] || fail "the folder is owner $owner, mode $mode"
expect_nothing_left "the folder"

# What the command leaves goes, and its status passes: a nested tree, a hidden file, and a folder
# nobody may enter or write to.
for status in 0 3; do
  run "$status" "status $status" sh -c '
    mkdir -p "$TMPDIR/a/b/c" "$TMPDIR/locked/inner" && touch "$TMPDIR/.hidden" "$TMPDIR/a/b/c/f" &&
      chmod 0 "$TMPDIR/locked" && exit '"$status"
  grep -q "(3): .hidden a locked" "$work/err" || fail "status $status: the leftovers are not named"
  expect_nothing_left "status $status"
done

# A link the command leaves is removed, never what it leads to outside the folder.
mkdir -p "$work/outside/kept" && touch "$work/outside/kept/file"
run 0 "links" sh -c 'mkdir "$TMPDIR/a" && ln -s "$1" "$TMPDIR/folder" &&
  ln -s "$1/file" "$TMPDIR/a/file" && ln -s ../.. "$TMPDIR/a/up"' sh "$work/outside/kept"
[ -f "$work/outside/kept/file" ] || fail "links: the removal followed a link out of the folder"
expect_nothing_left "links"

# Two runs at once: each removes its own folder alone. The first ends while the second still
# works in its folder, which stays whole until the second ends.
timeout 60 "$wrapper" sh -c 'touch "$TMPDIR/mine" && echo "$TMPDIR" >"$1.new" && mv "$1.new" "$1" &&
  while [ ! -e "$2" ]; do sleep 0.05; done && [ -f "$TMPDIR/mine" ]' \
  sh "$work/second" "$work/first-ended" >/dev/null 2>"$work/err-second" &
second=$!
for _ in $(seq 600); do [ -e "$work/second" ] && break; sleep 0.05; done
[ -e "$work/second" ] || fail "two at once: the second run did not start"
run 0 "two at once" sh -c 'touch "$TMPDIR/mine"'
[ -f "$(cat "$work/second")/mine" ] || fail "two at once: the first run removed the second's folder"
touch "$work/first-ended"
wait "$second" || fail "two at once: the second run ended with $? ($(cat "$work/err-second"))"
expect_nothing_left "two at once"

# An interrupt or a termination of the whole group (the terminal's Ctrl+C, scripts/fuzz's stop):
# the wrapper waits for the command's end, then removes the folder. The wrapper leads a process
# group of its own; its command notes the wrapper's process ID once it has made a file.
for signal in INT TERM; do
  rm -f "$work/started"
  timeout -s KILL 60 setsid "$wrapper" sh -c '
    touch "$TMPDIR/made" && echo $PPID >'"$work/started"' && exec sleep 600' \
    >"$work/out" 2>"$work/err" &
  runner=$!
  for _ in $(seq 300); do [ -s "$work/started" ] && break || sleep 0.1; done
  [ -s "$work/started" ] || fail "$signal: the command never started"
  group=$(cat "$work/started")
  kill "-$signal" -- "-$group"
  status=0
  wait "$runner" || status=$?
  kill -KILL -- "-$group" 2>/dev/null && fail "$signal: the wrapper did not end"
  [ "$status" -ne 0 ] || fail "$signal: an interrupted run says it succeeded"
  expect_nothing_left "$signal"
done

if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  # An account a test drops to may enter the folder and read in it, but not write to it.
  run 0 "another account" sh -c 'touch "$TMPDIR/f" &&
    setpriv --reuid=65534 --regid=65534 --clear-groups -- sh -c "
      test -r \"\$TMPDIR/f\" && ! touch \"\$TMPDIR/g\" 2>/dev/null"'
  # Run by an ordinary account, whose command leaves a folder it may no longer write to.
  chmod 1777 "$TMPDIR"
  status=0
  setpriv --reuid=65534 --regid=65534 --clear-groups -- timeout 120 "$wrapper" sh -c '
    mkdir -p "$TMPDIR/kept/inner" && touch "$TMPDIR/kept/inner/f" &&
      chmod 0500 "$TMPDIR/kept/inner" "$TMPDIR/kept"' >"$work/out" 2>"$work/err" || status=$?
  [ "$status" -eq 0 ] || fail "the wrapper as an ordinary account: status $status"
  expect_nothing_left "the wrapper as an ordinary account"
  chmod 0777 "$TMPDIR"
fi

[ "$(id -u)" -eq 0 ] && [ -c /dev/fuse ] || {
  echo "the volumes need root and /dev/fuse"
  exit 77
}

# A FUSE server that answers the kernel's opening handshake, then reads each request and never
# answers it: a process waiting for one cannot be killed out of its wait. It serves the device
# on its descriptor 3 and notes every request after the handshake in its log.
silent_server() {
  exec /usr/bin/python3 -c '
import os, struct, sys
log = open(sys.argv[1], "a", buffering=1)
while True:
    request = os.read(3, 1 << 21)
    length, opcode, unique = struct.unpack_from("<IIQ", request)
    if opcode == 26:  # the handshake: protocol 7, the kernel minor, nothing more asked for
        minor = struct.unpack_from("<I", request, 44)[0]
        reply = struct.pack("<IIIIHHIIHHI28x", 7, minor, 0, 0, 1, 1, 4096, 1, 1, 0, 0)
        os.write(3, struct.pack("<IiQ", 16 + len(reply), 0, unique) + reply)
    else:
        log.write("request %d\n" % opcode)' "$1"
}
# mount_silent FOLDER LOG: a silent volume at FOLDER (in this mount namespace), its server in the
# background.
mount_silent() {
  exec 3<>/dev/fuse
  mount -i -t fuse -o fd=3,rootmode=40000,user_id=0,group_id=0 drivlet-silent "$1"
  silent_server "$2" &
  exec 3>&-
}
export -f silent_server mount_silent

# Left mounted in the wrapper's own namespace (a test that mounted outside a namespace of its
# own): detached without a question to it, named, and the run fails; the folder goes.
: >"$work/requests"
status=0
timeout 120 unshare -m --propagation private -- "$wrapper" bash -c '
  mkdir "$TMPDIR/volume" && mount_silent "$TMPDIR/volume" '"$work/requests"' &&
    echo $! >'"$work/server"' && touch "$TMPDIR/beside"' >"$work/out" 2>"$work/err" || status=$?
server=$(cat "$work/server")
[ "$status" -eq 1 ] || fail "a volume left in the wrapper's namespace: status $status, not 1"
grep -q "^A test left 1 mount(s) below $TMPDIR/drivlet-tests\." "$work/err" &&
  grep -q "^  $TMPDIR/drivlet-tests\.[^/]*/volume (detached" "$work/err" ||
  fail "the volume left mounted is not named"
[ ! -s "$work/requests" ] || fail "the removal asked the volume: $(cat "$work/requests")"
expect_nothing_left "a volume left in the wrapper's namespace"
# The detached volume's connection ends once nothing holds it, and its server with it.
kill "$server" 2>/dev/null || true
server=

# Left mounted in a namespace of the command's own, with a process stuck in the volume (killed
# while the server holds its request, it waits there until the server ends): nothing of it
# reaches the wrapper, which removes the folder as any other and passes the status.
: >"$work/requests"
rm -f "$work/stuck"
run 0 "a volume in the command's own namespace" bash -c '
  mkdir "$TMPDIR/volume" && unshare -m --propagation private -- bash -c "
    mount_silent \"\$TMPDIR/volume\" '"$work/requests"' && echo \$! >'"$work/server"' &&
      { stat \"\$TMPDIR/volume/x\" >/dev/null 2>&1 & echo \$! >'"$work/stuck"'; }"
  for _ in $(seq 300); do [ -s '"$work/requests"' ] && break || sleep 0.1; done
  kill -KILL "$(cat '"$work/stuck"')"'
server=$(cat "$work/server")
[ -s "$work/requests" ] || fail "the stuck process never reached the volume"
stuck() { [ "$(awk '{ print $3 }' "/proc/$(cat "$work/stuck")/stat")" = D ]; }
for _ in $(seq 100); do stuck && break || sleep 0.1; done
stuck || fail "the process in the volume is not stuck there"
grep -q "mount" "$work/err" && fail "a volume in the command's own namespace was named"
expect_nothing_left "a volume in the command's own namespace"
kill "$server" 2>/dev/null || true
server=
echo "passed"
