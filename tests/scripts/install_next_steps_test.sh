#!/usr/bin/env bash
# What scripts/install asks after an install, for each case of a private root, the helper on or
# off and a copy running or not; and how it tells whether a copy of the installing person runs.
set -euo pipefail
# As root, the test runs in a PID namespace of its own, where it starts copies as two accounts.
inside_pid_namespace=${DRIVLET_INSIDE_PID_NAMESPACE:-}
if [ -z "$inside_pid_namespace" ] && [ "$(id -u)" -eq 0 ] &&
    unshare --pid --fork --mount-proc true 2>/dev/null; then
    DRIVLET_INSIDE_PID_NAMESPACE=1 exec unshare --pid --fork --mount-proc -- "$0" "$@"
fi
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source-path=SCRIPTDIR source=../../scripts/lib/install_next_steps.sh
. "$root/scripts/lib/install_next_steps.sh"
work=$(mktemp -d)
copies=()
cleanup() {
    [ ${#copies[@]} -eq 0 ] || kill "${copies[@]}" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

bundle=/Applications/Drivlet.app
program=$bundle/Contents/MacOS/Drivlet
quit="Drivlet is running: quit it, then start it again from your desktop's menu, or run
$program."
start="Start Drivlet from your desktop's menu, or run $program."
maybe="Quit Drivlet if it runs, and start it again from your desktop's menu, or run
$program."
stays='"Mount folder helper" stays on and serves the copy installed now.'
turn_on='Then turn on "Mount folder helper" in its Settings, so that shares can mount at
their default locations under /Volumes.'

check() {  # check ROOT HELPER RUNNING EXPECTED-TEXT
    local got
    got=$(install_next_steps "$1" "$2" "$3" "$bundle")
    [ "$got" = "$4" ] || fail "root '$1', helper $2, $3: got
$got
expected
$4"
}
check "" on running "$quit
$stays"
check "" on stopped "$start
$stays"
check "" on unknown "$maybe
$stays"
check "" off running "$quit
$turn_on"
check "" off stopped "$start
$turn_on"
check "" off unknown "$maybe
$turn_on"
# Nothing for a private root: no one starts Drivlet from there.
check /tmp/private on running ""
check /tmp/private off stopped ""

# What pgrep's answers mean, and a system without pgrep.
mkdir -p "$work/run" "$work/bin"
for status in 1 2 3; do
    printf '#!/bin/sh\nexit %s\n' "$status" >"$work/bin/pgrep"
    chmod +x "$work/bin/pgrep"
    expected=unknown
    [ "$status" != 1 ] || expected=stopped
    got=$(PATH=$work/bin drivlet_runs)
    [ "$got" = "$expected" ] || fail "pgrep exiting $status: got $got, expected $expected"
done
rm "$work/bin/pgrep"
got=$(PATH=$work/bin drivlet_runs)
[ "$got" = unknown ] || fail "without pgrep: got $got, expected unknown"

# Whose copy runs: real processes of that name, run by two accounts and by root, in a PID
# namespace of this test's own (where no one else's copy shows). Only a copy of the person who
# installs counts: the account behind sudo, or root for a root shell without sudo.
if [ -n "$inside_pid_namespace" ]; then
    cp "$(command -v sleep)" "$work/run/Drivlet"
    chmod 0755 "$work" "$work/run"
    "$work/run/Drivlet" 60 &
    copies+=($!)
    setpriv --reuid=47001 --regid=47001 --clear-groups -- "$work/run/Drivlet" 60 &
    copies+=($!)
    # Each counts once it runs the program (until then it runs the shell or setpriv).
    for copy in "${copies[@]}"; do
        for _ in $(seq 200); do
            [ "$(cat "/proc/$copy/comm" 2>/dev/null)" != Drivlet ] || break
            sleep 0.05
        done
        [ "$(cat "/proc/$copy/comm" 2>/dev/null)" = Drivlet ] || fail "copy $copy did not start"
    done
    runs_for() {  # runs_for SUDO_UID EXPECTED: SUDO_UID "-" for a root shell without sudo
        local got
        # In no login, whatever login this test runs in.
        got=$(
            unset SUDO_UID PKEXEC_UID
            [ "$1" = - ] || export SUDO_UID=$1
            echo 4294967295 >/proc/self/loginuid 2>/dev/null || true
            drivlet_runs
        )
        [ "$got" = "$2" ] || fail "with SUDO_UID $1 ($3): got $got, expected $2"
    }
    # Root reached another way: through pkexec (PKEXEC_UID), or through su or doas, which leave
    # the login's owner (its audit login ID) as it was; each as a process of its own, whose login
    # ID is set as a login sets it. LOGIN is "-" for a process of no login.
    runs_as() {  # runs_as PKEXEC_UID LOGIN EXPECTED WHAT
        local got
        got=$(
            unset SUDO_UID PKEXEC_UID
            [ "$1" = - ] || export PKEXEC_UID=$1
            login=$2
            [ "$login" != - ] || login=4294967295
            echo "$login" >/proc/self/loginuid || exit 9
            drivlet_runs
        ) || got="no login ID could be set (status $?)"
        [ "$got" = "$3" ] || fail "$4: got $got, expected $3"
    }
    both="copies of root and of 47001 run"
    runs_for 47001 running "$both"
    runs_for 47002 stopped "$both"
    runs_for - running "$both"
    runs_for not-a-number running "$both"
    runs_as 47001 - running "through pkexec from 47001, $both"
    runs_as 47002 - stopped "through pkexec from 47002, $both"
    runs_as - 47001 running "through su or doas in the login of 47001, $both"
    runs_as - 47002 stopped "through su or doas in the login of 47002, $both"
    runs_as 47002 47001 stopped "through pkexec from 47002 in the login of 47001, $both"
    runs_as - 0 running "in root's own login, $both"
    runs_as - - running "in no login, $both"
    kill "${copies[0]}"
    wait "${copies[0]}" 2>/dev/null || true
    other="a copy of 47001 runs"
    runs_for 47001 running "$other"
    runs_for - stopped "$other"
    runs_for 47002 stopped "$other"
    runs_as 47001 - running "through pkexec from 47001, $other"
    runs_as - 47001 running "through su or doas in the login of 47001, $other"
    runs_as - 47002 stopped "through su or doas in the login of 47002, $other"
    runs_as - - stopped "in no login, $other"
fi

[ "$failures" -eq 0 ] || exit 1
if [ -z "$inside_pid_namespace" ]; then
    echo "SKIPPED: whose copy runs needs root and a PID namespace of its own"
    exit 77
fi
echo "scripts/install says what to do next in every case"
