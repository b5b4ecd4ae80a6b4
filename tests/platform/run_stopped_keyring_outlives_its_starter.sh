#!/bin/bash
# The keyring of with_keyring.sh, stopped by a test (as the tests play a hung keyring), stays
# stopped and alive when the shell that started the tests ends meanwhile. That shell's end
# leaves the process group of the job it started without a parent outside it, and the kernel
# hangs up (SIGHUP, then SIGCONT) every process of a group so orphaned that holds a stopped one:
# a keyring in that group would be continued and would end.
# Usage: run_stopped_keyring_outlives_its_starter.sh path/to/with_keyring.sh
set -eu
with_keyring=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/drivlet-orphan.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkfifo "$scratch/stopped"
# Held open for reading and writing throughout, so that neither side's open of it blocks.
exec 3<>"$scratch/stopped"

# Inside with_keyring.sh: stop the keyring, tell the starter, wait until the starter has ended,
# then say in which state the keyring is, continue it and ask it for an answer.
cat >"$scratch/inside.sh" <<'INSIDE'
#!/bin/sh
set -u
keyring=$DRIVLET_TEST_KEYRING_PID
kill -STOP "$keyring" || { echo "the keyring could not be stopped"; exit 1; }
# A stop takes effect on the keyring's way back from the kernel, once the scheduler runs it; wait
# for it to show. Each wait here gives up only on a fault, long after a loaded machine is done.
tries=0
until [ "$(sed 's/.*) //' "/proc/$keyring/stat" | cut -c1)" = T ]; do
    tries=$((tries + 1))
    [ "$tries" -le 3000 ] || { echo "the keyring did not stop"; exit 1; }
    sleep 0.01
done
echo stopped >"$SCRATCH/stopped"
tries=0
while kill -0 "$STARTER" 2>/dev/null; do
    tries=$((tries + 1))
    [ "$tries" -le 600 ] || { echo "the starter did not end"; exit 1; }
    sleep 0.05
done
if [ -r "/proc/$keyring/stat" ]; then
    echo "state after the starter ended: $(sed 's/.*) //' "/proc/$keyring/stat" | cut -c1)"
else
    echo "state after the starter ended: gone"
fi
kill -CONT "$keyring" 2>/dev/null || echo "the keyring could not be continued"
if dbus-send --session --print-reply --reply-timeout=30000 --dest=org.freedesktop.secrets \
        /org/freedesktop/secrets org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1; then
    echo "the keyring answered"
else
    echo "the keyring did not answer"
fi
INSIDE
chmod 755 "$scratch/inside.sh"

# The starter runs with_keyring.sh as a job (a process group of its own, with the starter as its
# one parent outside it) and ends as soon as the keyring is stopped; this script reaps it.
started=$EPOCHREALTIME
SCRATCH=$scratch bash -c '
set -m
STARTER=$$ "$1" "$2/inside.sh" >"$2/result" 2>&1 &
echo $! >"$2/job"
read -r -t 60 _ <&3 || echo "the keyring was not stopped within 60 s" >&2
' starter "$with_keyring" "$scratch"

ended=$EPOCHREALTIME
# How long the start took here, now: a bus and a keyring started and the keyring stopped, in
# microseconds. The job's end (the keyring continued and asked, then it and the bus ended) is
# work of the same kind.
start_took=$((10#${ended//[.,]/} - 10#${started//[.,]/}))

# The job goes on after its starter; wait until it has ended, and its keyring with it: twenty
# times as long as the start took, and at least 60 s, which is more than the waits inside give
# the keyring before they say what failed.
limit=$((start_took * 20 / 1000000 + 1))
[ "$limit" -ge 60 ] || limit=60
job=$(cat "$scratch/job")
# Ended once gone or a zombie: whoever it was handed to reaps it.
running() { [ -r "/proc/$job/stat" ] && [ "$(sed 's/.*) //' "/proc/$job/stat" | cut -c1)" != Z ]; }
waited=$SECONDS
while running && [ $((SECONDS - waited)) -lt "$limit" ]; do
    sleep 0.05
done
if running; then
    echo "with_keyring.sh did not end within $limit s (its start took" \
        "$((start_took / 1000)) ms): $(cat "$scratch/result")" >&2
    exit 1
fi
result=$(cat "$scratch/result")
expected="state after the starter ended: T
the keyring answered"
if [ "$result" != "$expected" ]; then
    printf 'expected:\n%s\ngot:\n%s\n' "$expected" "$result" >&2
    exit 1
fi
echo ok
