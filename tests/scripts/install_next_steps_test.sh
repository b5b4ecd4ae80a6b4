#!/usr/bin/env bash
# What scripts/install asks after an install, for each case of a private root, the helper on or
# off and a copy running or not; and how it tells whether a copy runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source-path=SCRIPTDIR source=../../scripts/lib/install_next_steps.sh
. "$root/scripts/lib/install_next_steps.sh"
work=$(mktemp -d)
copy=
cleanup() {
    [ -z "$copy" ] || kill "$copy" 2>/dev/null || true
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

# Whether a copy runs: a real process of that name, and what pgrep's answers mean.
mkdir -p "$work/run" "$work/bin"
cp "$(command -v sleep)" "$work/run/Drivlet"
"$work/run/Drivlet" 60 &
copy=$!
[ "$(drivlet_runs)" = running ] || fail "a running Drivlet process was not seen"
kill "$copy"
wait "$copy" 2>/dev/null || true
copy=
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

[ "$failures" -eq 0 ] || exit 1
echo "scripts/install says what to do next in every case"
