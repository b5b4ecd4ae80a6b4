#!/bin/sh
# The application at rest beside healthy user-space SMB volumes: VOLUMES (30) volumes that rclone
# serves from local folders, named as the SMB route names them ("//alice@fileserver/VolN") and
# mounted at the Mount At folders of as many saved shares, so that the application shows every
# share as mounted. Each application given runs under `perf stat` (its threads and children
# counted with it) from its start; once every share shows as mounted and SETTLE (10) more seconds
# have passed, MEASURE (60) seconds are counted: the processes it started (tasks that are not
# threads) and the threads, its CPU time with its children, and its context switches (each
# wakeup of one of its threads ends in one). The applications take TURNS (2) turns, one after the
# other in each turn, so that the machine's load weighs on them alike. The goal: no more of any
# than the reference (the second application, when given). VOLUMES=0 measures the application
# with no volume and no share.
# Usage, as root, from the repository root (the namespaces keep the mounts and servers private):
#   tests/support/with_smbd.sh tests/platform/with_keyring.sh tests/cli/with_scratch_home.sh \
#       bench/volumes_at_rest.sh build/Drivlet.app [OTHER/Drivlet.app]
# Variables: VOLUMES, SETTLE, MEASURE, TURNS.
set -eu

volumes=${VOLUMES:-30}
settle=${SETTLE:-10}
measure=${MEASURE:-60}
turns=${TURNS:-2}
[ $# -ge 1 ] || { echo "usage: $0 APP.app [OTHER.app]" >&2; exit 2; }
[ -n "${DRIVLET_TEST_SMBD_PID:-}" ] ||
    { echo "run inside tests/support/with_smbd.sh (private mount and PID namespaces)" >&2; exit 2; }
[ -n "${DRIVLET_SCRATCH_HOME:-}" ] && [ "$HOME" = "$DRIVLET_SCRATCH_HOME" ] ||
    { echo "run inside tests/cli/with_scratch_home.sh" >&2; exit 2; }
command -v perf >/dev/null || { echo "perf is not installed" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/drivlet-at-rest.XXXXXX")
app=
cleanup() {
    [ -n "$app" ] && kill "$app" 2>/dev/null || true
    for point in "$HOME"/Mounts/Vol*; do
        grep -q " $point " /proc/self/mountinfo && fusermount3 -u -z "$point" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

# The volumes and the library that names them.
data=$HOME/.local/share/drivlet
mkdir -p "$data" "$HOME/Mounts"
chmod 0700 "$data" "$HOME/Mounts"
shares=
for index in $(seq 1 "$volumes"); do
    name=Vol$index
    mkdir -p "$work/$name" "$HOME/Mounts/$name"
    echo hello >"$work/$name/greeting.txt"
    rclone mount "$work/$name" "$HOME/Mounts/$name" --config /dev/null \
        --devname "//alice@fileserver/$name" --daemon
    id=$(tr a-f A-F </proc/sys/kernel/random/uuid)
    [ -n "$shares" ] && shares="$shares,"
    shares="$shares{\"autoReconnect\":false,\"id\":\"$id\",\"mountAtPath\":\"$HOME/Mounts/$name\",\
\"mountFolderName\":\"$name\",\"name\":\"$name\",\"server\":\"fileserver\",\"shareName\":\"$name\",\
\"username\":\"alice\"}"
done
printf '{"groups":[],"shares":[%s],"version":4}\n' "$shares" >"$data/library.json"
chmod 0600 "$data/library.json"
for point in "$HOME"/Mounts/Vol*; do
    [ -e "$point" ] || continue
    grep -q " $point " /proc/self/mountinfo || { echo "rclone did not mount $point" >&2; exit 1; }
done

# Every share shows as mounted in a status of the application whose bundle is $1.
all_mounted() {
    "$1/Contents/MacOS/drivlet-cli" status --json 2>/dev/null |
        awk -v want="$volumes" '{ n += gsub(/"state":"mounted"/, "") } END { exit n == want ? 0 : 1 }'
}

# One run of the application of bundle $1: sets processes, threads, cpu (ms) and switches.
measure_one() {
    bundle=$1
    counts=$work/perf.csv
    rm -f "$counts"
    start=$(date +%s.%N)
    QT_QPA_PLATFORM=offscreen perf stat -I 1000 -x, -o "$counts" \
        -e task-clock -e context-switches -e task:task_newtask \
        -e task:task_newtask --filter 'clone_flags & 0x10000' \
        -- "$bundle/Contents/MacOS/Drivlet" >"$work/app.log" 2>&1 &
    perf=$!
    for _ in $(seq 1 100); do
        app=$(pgrep -P "$perf" | head -1)
        [ -n "$app" ] && break
        sleep 0.05
    done
    # drivlet-cli would start a copy of its own while nothing listens: it is asked only once the
    # application serves its socket.
    for _ in $(seq 1 600); do
        [ -n "$(find "$HOME" "${XDG_RUNTIME_DIR:-$HOME}" -name control.sock -type s 2>/dev/null)" ] &&
            break
        sleep 0.1
    done
    for _ in $(seq 1 600); do all_mounted "$bundle" && break; sleep 0.1; done
    if ! all_mounted "$bundle"; then
        echo "the shares did not show as mounted" >&2
        cat "$work/app.log" >&2
        exit 1
    fi
    sleep "$settle"
    from=$(echo "$(date +%s.%N) $start" | awk '{ print $1 - $2 }')
    # The intervals that end within the MEASURE seconds after `from`: MEASURE whole seconds.
    sleep $((measure + 2))
    if ! kill "$app" 2>/dev/null; then
        echo "the application ended before it was measured whole:" >&2
        cat "$work/app.log" >&2
        exit 1
    fi
    wait "$perf" || true
    app=
    # Interval lines: time,count,unit,event[,...]; of the two task:task_newtask lines of an
    # interval, the second counts the threads.
    read -r processes threads cpu switches <<COUNTS
$(awk -F, -v from="$from" -v measure="$measure" '
        /^#/ || NF < 4 { next }
        $1 + 0 <= from || $1 + 0 > from + measure { next }
        $4 == "task-clock" { cpu += $2 }
        $4 == "context-switches" { switches += $2 }
        $4 == "task:task_newtask" { if (seen[$1]++) threads += $2; else tasks += $2 }
        END { printf "%d %d %.1f %d\n", tasks - threads, threads, cpu, switches }' "$counts")
COUNTS
}

echo "$volumes volumes, $measure s at rest after every share showed as mounted and $settle s more"
for turn in $(seq 1 "$turns"); do
    for bundle in "$@"; do
        measure_one "$bundle"
        printf 'turn %d %s: %d processes and %d threads started, CPU %.1f ms (%.3f %% of a core), %d context switches\n' \
            "$turn" "$bundle" "$processes" "$threads" "$cpu" \
            "$(echo "$cpu $measure" | awk '{ print $1 / 10 / $2 }')" "$switches"
    done
done
echo "load: $(cat /proc/loadavg)"
