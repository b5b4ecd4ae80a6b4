#!/bin/bash
# A start ended by SIGTERM at any moment, in a session without a bus (so that the start makes a
# session bus of its own) on a display (whose toolkit and keyring libraries would start a bus of
# their own through dbus-launch where none is named): whatever step the start was at, once it has
# ended no process it started is left, neither its own bus nor anything that bus started (the
# keyring), nor a bus a library started in its place (dbus-launch and its dbus-daemon).
#
# Eighty moments: forty evenly spread over the first 50 ms of a start, and forty over 50 ms or a
# quarter more than the time a start takes until it serves its control socket, as measured here
# first, where that is longer (a loaded machine): every step of the start, and the first moments
# of its event loop, fall among them either way.
#
# Runs in private mount, network and process namespaces, with an X server of its own, so that
# every process left in them but the X server is the start's; the script itself is their first
# process, to which a process left is handed. Needs root.
# Usage: run_start_ended_early.sh <Drivlet>
set -euo pipefail

app=$1
# shellcheck source-path=SCRIPTDIR source=private_namespaces.sh
. "$(dirname "$0")/private_namespaces.sh"
run_in_private_namespaces drivlet-start-ended "$@"

private_home drivlet-start-ended
mkdir -m 0700 "/run/user/$uid"

# The display: an X server of the test's own.
x_server=
trap 'kill_processes "$x_server"' EXIT
private_x_folders drivlet-start-ended
start_x_server
export DISPLAY=$x_display

/usr/bin/python3 - "$app" "$scratch" "$x_server" "/run/user/$uid/drivlet/control.sock" <<'PY' ||
import os, signal, subprocess, sys, time

app, scratch, server, socket = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
mine = {1, os.getpid(), server}


def left():
    """Every process of the namespaces but this script's own and the X server, but zombies
    (ended; their parent reaps them)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) in mine:
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                state = stat.read().rsplit(")", 1)[1].split()[0]
            with open(f"/proc/{entry}/cmdline", "rb") as line:
                command = line.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:
            continue
        if state != "Z":
            found.append(f"{entry} {command}")
    return found


def start():
    errors = open(os.path.join(scratch, "start.err"), "wb")
    return subprocess.Popen([app], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=errors), time.monotonic()


failures = []


def end(process, what):
    """Ends the start with SIGTERM; then everything it started must be gone (a process told to
    end as the start ended is given 5 s)."""
    process.send_signal(signal.SIGTERM)
    try:
        status = process.wait(timeout=60)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        failures.append(f"{what}: the start did not end within 60 s of SIGTERM")
        return
    deadline = time.monotonic() + 5
    while left() and time.monotonic() < deadline:
        time.sleep(0.05)
    remaining = left()
    if remaining:
        failures.append(f"{what} (status {status}): " + "; ".join(remaining))
        for line in remaining:
            try:
                os.kill(int(line.split()[0]), signal.SIGKILL)
            except OSError:
                pass
        time.sleep(0.1)


# How long a start takes here until it serves.
process, began = start()
while not os.path.exists(socket) and process.poll() is None and time.monotonic() - began < 60:
    time.sleep(0.001)
through = time.monotonic() - began
if not os.path.exists(socket):
    sys.exit(f"the start did not serve {socket} (status {process.poll()})")
end(process, f"once serving, after {through * 1000:.0f} ms")

# Forty moments in the first 50 ms, and forty more spread over the whole start.
span = max(0.05, 1.25 * through)
moments = [0.05 * index / 40 for index in range(40)] + [span * (index + 0.5) / 40
                                                         for index in range(40)]
for delay in moments:
    process, began = start()
    rest = delay - (time.monotonic() - began)
    if rest > 0:
        time.sleep(rest)
    end(process, f"{delay * 1000:.2f} ms into the start")
for failure in failures:
    print(failure, file=sys.stderr)
sys.exit(1 if failures else 0)
PY
    fail "processes of the start were left (above)"
echo "no start ended at any of 81 moments left a process behind"
