# shellcheck shell=bash
# Sourced by this folder's test scripts that run in private mount, network and process namespaces.
# run_in_private_namespaces PREFIX ARGUMENT...: skips the test (exit 0) when not root; outside the
# namespaces runs the script again inside them with the ARGUMENTs and a scratch folder
# PREFIX-XXXXXX in the temporary folder, removed when the run ends, and exits with its status;
# inside them sets `scratch` to that folder, makes it TMPDIR, and returns.
run_in_private_namespaces() {
    local prefix=$1
    shift
    if [ "$(id -u)" != 0 ]; then
        echo "needs root for a private mount namespace; skipped"
        exit 0
    fi
    if [ -z "${DRIVLET_IN_NAMESPACE:-}" ]; then
        scratch=$(mktemp -d "${TMPDIR:-/tmp}/$prefix-XXXXXX")
        trap 'rm -rf "$scratch"' EXIT
        DRIVLET_IN_NAMESPACE=1 DRIVLET_SCRATCH=$scratch \
            unshare --mount --net --pid --fork --mount-proc --propagation private "$0" "$@"
        exit $?
    fi
    scratch=$DRIVLET_SCRATCH
    # What the application makes in the temporary folder (Qt's runtime folder, where no
    # XDG_RUNTIME_DIR names one) goes with the scratch folder.
    export TMPDIR=$scratch
}

# wait_until SECONDS WHAT COMMAND...: runs COMMAND every tenth of a second until it succeeds;
# fails through the script's own `fail`, saying WHAT did not happen, when SECONDS pass first.
wait_until() {
    local seconds=$1 what=$2 tries=0
    shift 2
    until "$@"; do
        [ "$tries" -lt $((seconds * 10)) ] || fail "$what (waited $seconds s)"
        sleep 0.1
        tries=$((tries + 1))
    done
}

# wait_for_socket SOCKET PID SECONDS [CIRCUMSTANCE]: waits until the application started as PID
# serves its control socket at SOCKET; fails through the script's own `fail`, naming the
# CIRCUMSTANCE, when the application ends first or SECONDS pass.
wait_for_socket() {
    local socket=$1 pid=$2 circumstance=${4:+ $4}
    socket_or_end() {
        kill -0 "$pid" 2>/dev/null || fail "the application ended at start$circumstance"
        [ -S "$socket" ]
    }
    wait_until "$3" "no control socket$circumstance" socket_or_end
}

# private_home PREFIX: inside the namespaces, hides the home folder that the password database
# records, and /run/user, behind empty tmpfs mounts named PREFIX-home and PREFIX-run-user
# (PREFIX-run over /run where there is no /run/user), exports HOME, leaves no XDG, display or bus
# variable, and saves a library of one share, "Media", in the data folder. Sets uid, home and
# data; the runtime folder /run/user/$uid is left to the caller to make.
private_home() {
    local prefix=$1
    uid=$(id -u)
    home=$(getent passwd "$uid" | cut -d: -f6)
    mount -t tmpfs -o mode=0700 "$prefix-home" "$home"
    if [ -d /run/user ]; then
        mount -t tmpfs -o mode=0755 "$prefix-run-user" /run/user
    else
        mount -t tmpfs -o mode=0755 "$prefix-run" /run
        mkdir -m 0755 /run/user
    fi
    export HOME=$home
    unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR
    unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM PONDRIX_UNIT_TESTS DBUS_SESSION_BUS_ADDRESS
    data=$home/.local/share/drivlet
    mkdir -m 0700 "$home/.local" "$home/.local/share" "$data"
    cat >"$data/library.json" <<'JSON'
{"version": 4, "groups": [], "shares": [{"id": "00000000-0000-4000-8000-000000000001",
 "name": "Media", "server": "127.0.0.1", "shareName": "media", "username": "alice",
 "mountFolderName": "Media", "autoReconnect": false}]}
JSON
}

# private_system_log PREFIX LOG: inside the namespaces, puts a /dev of the test's own (a tmpfs
# named PREFIX-dev with the device nodes a start uses) over /dev, with a socket at /dev/log whose
# datagrams go to LOG, so that the system log a test reads is the application's alone. Sets
# private_logger to the reader's process.
private_system_log() {
    local prefix=$1 log=$2 node folder
    mkdir "$scratch/dev"
    mount --rbind /dev "$scratch/dev"
    mount -t tmpfs -o mode=0755 "$prefix-dev" /dev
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
        out.write(s.recv(65536) + b"\n")' "$log" &
    private_logger=$!
    wait_until 60 "the test's system log did not start" test -S /dev/log
}

# private_x_folders PREFIX: inside the namespaces, puts tmpfs mounts named PREFIX-x11 and
# PREFIX-xkb over the folder of X sockets and the X servers' keymap folder, so that no display of
# the machine's answers there and an X server of the test's own is alone. (An X server compiles
# its keymap into /var/lib/xkb under its display's number, at its start and whenever its last
# client leaves; in this process namespace it cannot see the other servers' lock files' owners,
# takes the number of one that runs on the machine, and the two would remove each other's keymap.)
private_x_folders() {
    local prefix=$1
    mkdir -p /tmp/.X11-unix
    mount -t tmpfs -o mode=1777 "$prefix-x11" /tmp/.X11-unix
    if [ -d /var/lib/xkb ]; then
        mount -t tmpfs -o mode=0755 "$prefix-xkb" /var/lib/xkb
    fi
}

# start_x_server: starts an X server of the test's own (after private_x_folders) and waits until it
# serves; sets x_server to its process and x_display to its display (":N").
start_x_server() {
    exec 3>"$scratch/display"
    Xvfb -displayfd 3 -nolisten tcp -auth /dev/null -screen 0 1280x800x24 </dev/null \
        >/dev/null 2>"$scratch/xvfb.err" &
    x_server=$!
    exec 3>&-
    wait_until 60 "Xvfb did not start" test -s "$scratch/display"
    x_display=:$(head -n1 "$scratch/display")
}

# fail MESSAGE: says MESSAGE and every log of the scratch folder (*.err, and the system log when
# private_system_log keeps one there), each line named by its file, and ends the test.
fail() {
    echo "FAIL: $*" >&2
    local log
    for log in "$scratch"/*.err "$scratch/syslog"; do
        [ -f "$log" ] && sed "s|^|  $(basename "$log"): |" "$log" >&2
    done
    exit 1
}

# kill_processes PID...: kills each process named (empty ones are skipped); for a test's EXIT
# trap, so that nothing it started outlives it.
kill_processes() {
    local process
    for process in "$@"; do
        [ -z "$process" ] || kill -KILL "$process" 2>/dev/null || true
    done
}

# The running copies of the application in the namespaces.
copies() { pgrep -x Drivlet | wc -l; }
no_copies() { [ "$(copies)" = 0 ]; }
milliseconds_since() { echo $((($(date +%s%N) - $1) / 1000000)); }
