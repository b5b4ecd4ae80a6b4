#!/bin/bash
# The one-time move of an earlier build's files, through the real start, over homes planted the
# way a hostile local user or an old home leaves them: a symbolic link at each folder of the old
# places and in the place of a file (pointing at folders outside the home that hold the user's
# other files), files of another user, an old library newer than the current one, a move that a
# killed start left half done, an old running.lock, a binary settings property list with a NUL
# inside a key and one 100,000 levels deep. For each home the start must come up and serve, and
# afterwards nothing outside the home has changed, every library planted is still on disk byte
# for byte, drivlet-cli lists the shares it should, and the start said what it did.
#
# Runs in private mount, network and process namespaces: a tmpfs hides the real home folder and
# another the runtime folders (so that the control folder is the data folder, where an old
# running.lock would land), and the folders the links point to are the test's own. Needs root.
# Usage: old_places_homes.sh <Drivlet> <drivlet-cli> [CASE...]   (every case when none is named)
set -euo pipefail

app=$1
cli=$2
shift 2
# shellcheck source-path=SCRIPTDIR source=private_namespaces.sh
. "$(dirname "$0")/private_namespaces.sh"
run_in_private_namespaces drivlet-old-homes "$app" "$cli" "$@"

# What the app makes is private; so is what the test plants.
umask 077
home=$(getent passwd "$(id -u)" | cut -d: -f6)
[ ! -d /run/user ] || mount -t tmpfs -o mode=0755 drivlet-no-runtime /run/user
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM PONDRIX_UNIT_TESTS DBUS_SESSION_BUS_ADDRESS
export HOME=$home
data=$home/.local/share/drivlet
config=$home/.config/drivlet
old="$home/Library/Application Support/Pondrix"
prefs=$home/Library/Preferences
outside=$scratch/outside
pid=

fail() {
    echo "FAIL ($case): $*" >&2
    ls -laR "$home" "$outside" >&2 2>/dev/null || true
    [ -f "$scratch/app.err" ] && sed 's/^/  app: /' "$scratch/app.err" >&2
    exit 1
}
trap '[ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null || true' EXIT

# A library of shares with these names.
library() {
    local name comma= n=0
    printf '{"version": 4, "groups": [], "shares": ['
    for name in "$@"; do
        n=$((n + 1))
        printf '%s{"id": "00000000-0000-4000-8000-%012d", "name": "%s", "server": "127.0.0.%d", "shareName": "s%d", "username": "u", "mountFolderName": "%s", "autoReconnect": false}' \
            "$comma" "$n" "$name" "$n" "$n" "$name"
        comma=,
    done
    printf ']}\n'
}
# Writes a file (making its folder) and keeps its bytes, when it is a library, to be found again.
put() {
    mkdir -p "$(dirname "$1")"
    cat >"$1"
    case $1 in */library.json) cp "$1" "$scratch/libraries/$(ls "$scratch/libraries" | wc -l)" ;; esac
}
# A binary property list: {"appearance": "dark", "a<NUL>b": true}, or {"a": [[[ … ]]]} LEVELS deep.
binary_plist() {
    python3 - "$@" <<'PY'
import sys
def be(v, w): return v.to_bytes(w, "big")
def marker(kind, n): return bytes([(kind << 4) | n]) if n < 15 else bytes([(kind << 4) | 15, 0x12]) + be(n, 4)
def text(s): return marker(5, len(s)) + s
def refs(kind, items): return marker(kind, len(items) // (2 if kind == 0xD else 1)) + b"".join(be(i, 4) for i in items)
if sys.argv[1] == "nul-key":
    objects = [refs(0xD, [1, 2, 3, 4]), text(b"appearance"), marker(6, 3) + "a\0b".encode("utf-16-be"), text(b"dark"), b"\x09"]
else:
    objects = [refs(0xD, [1, 2]), text(b"a")]
    for _ in range(int(sys.argv[1])): objects.append(refs(0xA, [len(objects) + 1]))
    objects.append(text(b"x"))
# Joined once at the end: adding to one bytes object at a time copies it anew each time.
parts, offsets, size = [b"bplist00"], [], 8
for o in objects: offsets.append(size); parts.append(o); size += len(o)
parts += [be(o, 4) for o in offsets]
parts.append(b"\0" * 6 + bytes([4, 4]) + be(len(objects), 8) + be(0, 8) + be(size, 8))
sys.stdout.buffer.write(b"".join(parts))
PY
}
settings_plist() {
    printf '<?xml version="1.0"?><plist version="1.0"><dict><key>appearance</key><string>dark</string></dict></plist>\n'
}

# ---- the planted homes -------------------------------------------------------------------------
# Each plants the home and $outside, and names the shares the start must serve, what it must say
# (one line of sentences, each separated by "|"), and, if any, a further check.

plant_link_at_library() {
    library Media Docs Photos | put "$outside/lib/Application Support/Pondrix/library.json"
    echo thesis | put "$outside/lib/Application Support/Pondrix/thesis.txt"
    settings_plist | put "$outside/lib/Preferences/local.pondrix.Pondrix.plist"
    ln -s "$outside/lib" "$home/Library"
    shares=""
    said="Left $home/Library where it is: it is a symbolic link, which is not followed."
}
plant_link_at_application_support() {
    library Media Docs Photos | put "$outside/support/Pondrix/library.json"
    echo notes | put "$outside/support/Pondrix/notes.txt"
    mkdir -p "$home/Library"
    ln -s "$outside/support" "$home/Library/Application Support"
    printf '[default]\n' | put "$prefs/nsmb.conf"
    shares=""
    said="Left $home/Library/Application Support where it is: it is a symbolic link, which is not followed.|Moved $prefs/nsmb.conf to $config/nsmb.conf."
}
plant_link_at_data_folder() {
    library Media Docs Photos | put "$outside/pondrix/library.json"
    echo thesis | put "$outside/pondrix/thesis.txt"
    echo notes | put "$outside/pondrix/notes.txt"
    mkdir -p "$home/Library/Application Support"
    ln -s "$outside/pondrix" "$old"
    shares=""
    said="Left $old where it is: it is a symbolic link, which is not followed."
}
plant_link_at_preferences() {
    library Media Docs Photos | put "$old/library.json"
    settings_plist | put "$outside/prefs/local.pondrix.Pondrix.plist"
    printf '[default]\n' | put "$outside/prefs/nsmb.conf"
    ln -s "$outside/prefs" "$prefs"
    shares="Media Docs Photos"
    said="Left $prefs where it is: it is a symbolic link, which is not followed.|Moved $old/library.json to $data/library.json."
    check() { [ ! -e "$config/settings.json" ] || fail "settings came through the link"; }
}
plant_link_at_a_file() {
    library Media Docs Photos | put "$outside/library.json"
    printf '[default]\n' | put "$outside/nsmb.conf"
    mkdir -p "$old" "$prefs"
    ln -s "$outside/library.json" "$old/library.json"
    ln -s "$outside/nsmb.conf" "$prefs/nsmb.conf"
    shares=""
    said="Left $old/library.json where it is: it is a symbolic link, which is not followed.|Left $prefs/nsmb.conf where it is: it is a symbolic link, which is not followed."
}
plant_another_users_files() {
    library Media Docs Photos | put "$old/library.json"
    printf '[default]\nmc_on=yes\n' | put "$prefs/nsmb.conf"
    chown 65534:65534 "$old/library.json" "$prefs/nsmb.conf"
    shares=""
    said="Left $old/library.json where it is: it belongs to another user.|Left $prefs/nsmb.conf where it is: it belongs to another user."
    check() {
        [ "$(stat -c %u "$old/library.json" "$prefs/nsmb.conf" | sort -u)" = 65534 ] ||
            fail "the other user's files changed hands"
        [ ! -e "$data/library.json" ] && [ ! -e "$config/nsmb.conf" ] ||
            fail "the other user's files were taken in"
    }
}
plant_newer_old_library() {
    library One Two Three Four Five | put "$data/library.json"
    touch -d '1 hour ago' "$data/library.json"
    library Media Docs Photos | put "$old/library.json"
    shares="One Two Three Four Five"
    said="Left $old/library.json where it is: $data/library.json already exists, and the file there is kept."
}
plant_half_moved() {
    # A start killed while it copied the library across file systems: the activity file had
    # come over, the library's copy was half written.
    echo '{"version":1,"events":[]}' | put "$data/connection-events.json"
    library Media Docs Photos | put "$old/library.json"
    echo '{"pausedShareIDs":[]}' | put "$old/reconnection.json"
    partial=$data/.moved-0B0A7E1C-94E5-4C10-9F42-1D7E6B3C2A01.tmp
    head -c 1000000 /dev/zero | tr '\0' ' ' >"$partial"
    touch -d '1 minute ago' "$partial"
    shares="Media Docs Photos"
    said="Moved $old/library.json to $data/library.json.|Moved $old/reconnection.json to $data/reconnection.json."
    check() { [ ! -e "$partial" ] || fail "the half-written copy is still there"; }
}
plant_old_running_lock() {
    library Media Docs Photos | put "$old/library.json"
    : | put "$old/running.lock"
    shares="Media Docs Photos"
    said="Moved $old/library.json to $data/library.json."
    check() {
        [ -f "$old/running.lock" ] || fail "the old running.lock was moved"
        grep -q "running.lock" "$scratch/app.err" && fail "the start spoke of running.lock"
        # The running copy's lock is its own: a second start hands over to it.
        local status=0
        timeout 60 "$app" 2>"$scratch/second.err" || status=$?
        [ "$status" = 0 ] && grep -q "already running for this user" "$scratch/second.err" ||
            fail "a second start exited $status beside the first: $(cat "$scratch/second.err")"
    }
}
plant_nul_in_a_settings_key() {
    library Media Docs Photos | put "$old/library.json"
    binary_plist nul-key | put "$prefs/local.pondrix.Pondrix.plist"
    shares="Media Docs Photos"
    said="Converted $prefs/local.pondrix.Pondrix.plist to $config/settings.json.|Left out of $prefs/local.pondrix.Pondrix.plist 1 setting whose name holds a NUL character."
    check() { grep -q '"appearance": "dark"' "$config/settings.json" || fail "the settings were not converted"; }
}
plant_deep_settings() {
    library Media Docs Photos | put "$old/library.json"
    binary_plist 100000 | put "$prefs/local.pondrix.Pondrix.plist"
    shares="Media Docs Photos"
    said="Left $prefs/local.pondrix.Pondrix.plist where it is: its values are nested deeper than 64 levels."
    check() { [ -f "$prefs/local.pondrix.Pondrix.plist" ] && [ ! -e "$config/settings.json" ] || fail "the deep settings moved"; }
}

cases="link_at_library link_at_application_support link_at_data_folder link_at_preferences
    link_at_a_file another_users_files newer_old_library half_moved old_running_lock
    nul_in_a_settings_key deep_settings"
[ $# = 0 ] || cases="$*"

# Everything below a folder: kind, owner, mode, size and bytes of each entry.
snapshot() {
    (cd "$1" && find . -printf '%p %y %U %m %s %l\n' | sort && find . -type f -exec sha256sum {} + | sort)
}

for case in $cases; do
    # A process ended just now may still hold the last home for a moment.
    ! mountpoint -q "$home" || umount --lazy "$home"
    mount -t tmpfs -o mode=0700 drivlet-old-home "$home"
    rm -rf "$outside" "$scratch/libraries"
    mkdir -p "$outside" "$scratch/libraries"
    check() { :; }
    "plant_$case"
    snapshot "$outside" >"$scratch/outside.before"

    "$app" 2>"$scratch/app.err" &
    pid=$!
    wait_for_socket "$data/control.sock" "$pid" 60
    "$cli" status >"$scratch/status.out" 2>&1 || fail "drivlet-cli status exited $?: $(cat "$scratch/status.out")"
    check
    kill -TERM "$pid"
    status=0
    wait "$pid" || status=$?
    pid=
    [ "$status" = 0 ] || fail "the application exited $status"
    # The keyring daemon that the application's own session bus started usually ends a moment
    # after the application, once that bus is gone; one that stays is ended here, so that the
    # next home meets a fresh start alone (this script is the namespace's first process).
    waited=0
    while processes=(/proc/[0-9]*) && [ "${#processes[@]}" -gt 1 ] && [ "$waited" -lt 100 ]; do
        sleep 0.1
        waited=$((waited + 1))
    done
    for process in /proc/[0-9]*; do
        [ "${process#/proc/}" = 1 ] || kill -KILL "${process#/proc/}" 2>/dev/null || true
    done

    snapshot "$outside" | diff "$scratch/outside.before" - >&2 || fail "something outside the home changed"
    for kept in "$scratch"/libraries/*; do
        found=
        while IFS= read -r -d '' file; do
            cmp -s "$kept" "$file" && found=1
        done < <(find "$home" "$outside" -type f -print0)
        [ -n "$found" ] || fail "a library planted is gone: $(cat "$kept")"
    done
    served=$(awk 'NR > 1 && !/^Mount status/ { print $1 }' "$scratch/status.out" | sed '/^$/d' | sort | tr '\n' ' ')
    expected=$(printf '%s\n' $shares | sed '/^$/d' | sort | tr '\n' ' ')
    [ "$served" = "$expected" ] || fail "served [$served], not [$expected]: $(cat "$scratch/status.out")"
    IFS='|' read -r -a sentences <<<"$said"
    for sentence in "${sentences[@]}"; do
        grep -qxF "Drivlet: $sentence" "$scratch/app.err" || fail "the start did not say: $sentence"
    done
    echo "ok: $case"
done
echo ok
