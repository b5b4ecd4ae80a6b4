#!/bin/bash
# The real application from start to quit, on the offscreen platform, over a home that an earlier
# build left its files in (a library of three shares, the settings' property list and the SMB
# client settings, in the other platform's folders below the home): another user holding the
# abstract socket name that earlier versions locked with stops no start; it moves the earlier
# files to its own places once, drivlet-cli reaches it and lists the three shares, it takes the
# running-copy lock and becomes the desktop's drivlet URL handler, a URL opened through the
# desktop and later copies hand over to it and exit 0 (also a copy in a network namespace of its
# own), a URL too long to hand over is refused with the reason, and SIGTERM stops it, removing
# its sockets and freeing the lock; nothing is left under ~/Library. A process of the user that
# holds the lock without answering keeps a start from running beside it, and the start and
# drivlet-cli say so. Then a start over a library that cannot be read makes drivlet-cli status
# fail with the load's error.
#
# Runs in private mount, network and process namespaces: a tmpfs hides the real home folder (and
# the user's runtime folder, when there is one), the XDG folders are temporary, so nothing of the
# user's is read or written and no packet leaves the namespace. Needs root.
# Usage: run_end_to_end.sh <Drivlet> <drivlet-cli>
set -euo pipefail

app=$1
cli=$2
# shellcheck source-path=SCRIPTDIR source=private_namespaces.sh
. "$(dirname "$0")/private_namespaces.sh"
run_in_private_namespaces drivlet-shell-e2e "$@"

fail() {
    echo "FAIL: $*" >&2
    ls -laR "$home" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" >&2 2>/dev/null || true
    [ -f "$scratch/app.err" ] && sed 's/^/  app: /' "$scratch/app.err" >&2
    exit 1
}

home=$(getent passwd "$(id -u)" | cut -d: -f6)
mount -t tmpfs -o mode=0700 drivlet-e2e-home "$home"
runtime=/run/user/$(id -u)
if [ -d "$runtime" ]; then
    mount -t tmpfs -o mode=0700 drivlet-e2e-runtime "$runtime"
    control=$runtime/drivlet
else
    control=$home/.local/share/drivlet
fi
mkdir -p "$scratch/xdg-data" "$scratch/xdg-config"
export HOME=$home XDG_DATA_HOME=$scratch/xdg-data XDG_CONFIG_HOME=$scratch/xdg-config
data=$XDG_DATA_HOME/drivlet
config=$XDG_CONFIG_HOME/drivlet

# What an earlier build left.
old="$home/Library/Application Support/Pondrix"
mkdir -p "$old" "$home/Library/Preferences"
cat >"$old/library.json" <<'JSON'
{
  "version": 4,
  "groups": [],
  "shares": [
    {
      "id": "00000000-0000-4000-8000-000000000001",
      "name": "Media",
      "server": "127.0.0.1",
      "shareName": "media",
      "username": "alice",
      "mountFolderName": "Media",
      "autoReconnect": false
    },
    {
      "id": "00000000-0000-4000-8000-000000000002",
      "name": "Documents",
      "server": "127.0.0.2",
      "shareName": "docs",
      "username": "bob",
      "mountFolderName": "Documents",
      "autoReconnect": false
    },
    {
      "id": "00000000-0000-4000-8000-000000000003",
      "name": "Photos",
      "server": "127.0.0.3",
      "shareName": "photos",
      "username": "carol",
      "mountFolderName": "Photos",
      "autoReconnect": false
    }
  ]
}
JSON
cat >"$home/Library/Preferences/local.pondrix.Pondrix.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>appearance</key><string>dark</string></dict></plist>
PLIST
printf '[default]\nmc_on=yes\n' >"$home/Library/Preferences/nsmb.conf"
cp "$old/library.json" "$scratch/library.before"

unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM PONDRIX_UNIT_TESTS DBUS_SESSION_BUS_ADDRESS

# Another user binds and listens on the abstract name that earlier versions held as their lock
# (the user id and a digest of the data folder's path, both public).
squatter_pid=
setpriv --reuid 65534 --regid 65534 --clear-groups /usr/bin/python3 -c '
import hashlib, os, signal, socket, sys
name = "\0local.pondrix.Pondrix/%s/%s" % (sys.argv[1], hashlib.sha256(sys.argv[2].encode()).hexdigest()[:32])
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(name)
s.listen(4)
signal.pause()' "$(id -u)" "$old" &
squatter_pid=$!
# Abstract names are listed with an "@" in this network namespace.
wait_until 10 "the other user's program did not take the former name" \
    grep -q "@local.pondrix.Pondrix/$(id -u)/" /proc/net/unix

"$app" 2>"$scratch/app.err" &
pid=$!
cleanup() {
    kill -KILL "$pid" 2>/dev/null || true
    [ -z "$squatter_pid" ] || kill -KILL "$squatter_pid" 2>/dev/null || true
}
trap cleanup EXIT

# The running copy's lock: a lock on "running.lock" in the data folder, the library's own, which a
# shared lock cannot share.
holds_name() { ! flock --nonblock --shared "$data/running.lock" true 2>/dev/null; }
started() {
    kill -0 "$pid" 2>/dev/null || fail "the application ended at start"
    [ -S "$control/control.sock" ] && [ -S "$data/handover.sock" ] && holds_name &&
        [ -f "$XDG_CONFIG_HOME/mimeapps.list" ]
}
wait_until 20 "no control socket, forwarding socket or URL handler" started
grep -q "offscreen\|no display" "$scratch/app.err" || fail "no line about the offscreen platform"


# The earlier build's files came over once, intact, and nothing is left in its folders.
cmp -s "$scratch/library.before" "$data/library.json" || fail "the library did not arrive intact"
grep -q '"appearance": "dark"' "$config/settings.json" || fail "the settings were not converted"
[ "$(cat "$config/nsmb.conf")" = "$(printf '[default]\nmc_on=yes')" ] ||
    fail "the SMB client settings did not arrive"
[ ! -e "$home/Library" ] || fail "~/Library is still there: $(find "$home/Library")"
grep -q "Moved $old/library.json to $data/library.json." "$scratch/app.err" ||
    fail "the move was not said"

# Only the first copy may hold the lock.
"$cli" status >"$scratch/status.out" || fail "drivlet-cli status exited $?"
for name in Media Documents Photos; do
    grep -q "$name" "$scratch/status.out" || fail "status does not list $name"
done
holds_name || fail "the running-copy lock is not held"

# The desktop opens the URL with a second copy, which hands it over and exits.
entry=$XDG_DATA_HOME/applications/local.pondrix.Pondrix.desktop
grep -qx 'MimeType=x-scheme-handler/drivlet;' "$entry" || fail "no scheme in the desktop entry"
grep -q 'x-scheme-handler/drivlet=local.pondrix.Pondrix.desktop' "$XDG_CONFIG_HOME/mimeapps.list" ||
    fail "the app is not the scheme's default handler"
gio open 'drivlet://connect?share=Media' || fail "gio open failed"

# The copy the desktop started hands over and ends (the process namespace is the test's own).
one_copy() { [ "$(pgrep -x Drivlet | wc -l)" = 1 ]; }
wait_until 10 "the copy started through the desktop did not end" one_copy
# The first copy acts on the URL: with no saved password the connect leaves its error on the share.
share_has_error() {
    "$cli" status --json >"$scratch/status.json" 2>/dev/null &&
        grep -q '"last_error":"' "$scratch/status.json"
}
wait_until 10 "the URL's connect left no error on the share" share_has_error
grep -q 'No password is saved for this share. Choose Edit… and enter it under Password.' "$scratch/status.json" || fail "the share's error is not the saved-password one: $(cat "$scratch/status.json")"
"$app" 'drivlet://connect?share=Media' 2>"$scratch/second.err" || fail "a second copy exited $?"
"$app" 2>>"$scratch/second.err" || fail "a second copy without URLs exited $?"
kill -0 "$pid" || fail "the first copy ended"

# A URL longer than the running copy takes is refused here, saying so.
long="drivlet://connect?share=$(head -c 70000 /dev/zero | tr '\0' a)"
status=0
"$app" "$long" 2>"$scratch/long.err" || status=$?
[ "$status" = 1 ] || fail "a second copy with a 70,000-character URL exited $status"
grep -q "longer than it takes" "$scratch/long.err" || fail "the refusal does not say why: $(cat "$scratch/long.err")"

# A copy in a network namespace of its own finds the lock all the same and hands over.
status=0
timeout 15 unshare --net "$app" 'drivlet://connect?share=Media' 2>"$scratch/netns.err" || status=$?
[ "$status" = 0 ] || fail "a copy in another network namespace exited $status (124: it ran beside the first): $(cat "$scratch/netns.err")"
grep -q "already running for this user" "$scratch/netns.err" ||
    fail "the copy in another network namespace does not say why it ends: $(cat "$scratch/netns.err")"
[ "$(pgrep -x Drivlet | wc -l)" = 1 ] || fail "a second copy runs beside the first"
kill -0 "$pid" || fail "the first copy ended"

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" = 0 ] || fail "the application exited $status after SIGTERM"
[ ! -e "$control/control.sock" ] || fail "control.sock is still there"
[ ! -e "$data/handover.sock" ] || fail "handover.sock is still there"
holds_name && fail "the running-copy lock is still held"

# A process of this user, in a network namespace of its own, holds the lock and answers nothing:
# a start refuses to run beside it and says what it found, and drivlet-cli, which finds the lock
# held, does not start another copy.
unshare --net flock --close "$data/running.lock" sleep 60 &
pid=$!
wait_until 10 "the stand-in did not take the lock" holds_name
status=0
timeout 30 "$app" 2>"$scratch/held.err" || status=$?
[ "$status" = 1 ] || fail "a start beside a lock holder exited $status: $(cat "$scratch/held.err")"
grep -q "holds Drivlet's running-copy lock, but no running copy answers" "$scratch/held.err" ||
    fail "the start does not say what it found: $(cat "$scratch/held.err")"
status=0
"$cli" status >"$scratch/status.out" 2>"$scratch/status.err" || status=$?
[ "$status" = 4 ] || fail "status beside a lock holder exited $status"
grep -q "Drivlet is running but not accepting commands" "$scratch/status.err" ||
    fail "status beside a lock holder says: $(cat "$scratch/status.err")"
[ "$(pgrep -x Drivlet | wc -l)" = 0 ] || fail "a copy runs beside the lock holder"
kill -KILL "$pid"
wait "$pid" 2>/dev/null || true
trap - EXIT
[ ! -e "$home/Library" ] || fail "something made ~/Library: $(find "$home/Library")"
kill -KILL "$squatter_pid" 2>/dev/null || true

# A library that cannot be read: status fails with the load's error instead of listing nothing.
mkdir -p "$data"
head -c 4096 /dev/urandom >"$data/library.json"
"$app" 2>"$scratch/app.err" &
pid=$!
trap cleanup EXIT
wait_for_socket "$control/control.sock" "$pid" 20 "over a broken library"
status=0
"$cli" status >"$scratch/status.out" 2>"$scratch/status.err" || status=$?
[ "$status" = 4 ] || fail "status over a broken library exited $status: $(cat "$scratch/status.out")"
grep -q "^drivlet-cli: Drivlet could not read its saved shares: " "$scratch/status.err" ||
    fail "status does not tell why: $(cat "$scratch/status.err")"
[ ! -s "$scratch/status.out" ] || fail "status printed a list: $(cat "$scratch/status.out")"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
trap - EXIT
[ "$status" = 0 ] || fail "the application exited $status after SIGTERM"

echo ok
