#!/usr/bin/env bash
# A copy of Drivlet that runs while scripts/install puts a new copy in its place is told so. A
# probe that answers as the application decides for itself stands in for the bundle's program;
# it runs from the installed copy of a private root, the real scripts/install replaces that copy
# (it sets the old bundle aside and removes it), and the running probe says it was installed
# again, while one started from the new copy is the installed copy. A copy whose bundle was
# uninstalled, or one removed from anywhere else, is another copy. Needs root and a mount
# namespace of its own: the private root lies on a tmpfs over /srv, so that every folder above
# the installed copy is root's alone, as the check of an installed copy asks.
# Usage: install_over_running_copy_test.sh build-dir probe
set -euo pipefail
probe=$2
. "$(dirname "$0")/../../scripts/private_install_work.sh"
tree=$(cd "$(dirname "$0")/../../.." && pwd)

fail() {
    echo "FAILED: $*"
    exit 1
}

top=/srv
if [ ! -d "$top" ] || [ -L "$top" ]; then
    echo "SKIPPED: there is no folder $top to lay a private root over"
    exit 77
fi
mount -t tmpfs -o mode=0755 drivlet-running-copy "$top"
root=$top/root
mkdir -p "$root/usr/local/bin" "$root/usr/local/share" "$root/etc/systemd/system"
stand_in_build "$build" "$top/build"
cp "$probe" "$top/build/Drivlet.app/Contents/MacOS/Drivlet"
bundle=$root/Applications/Drivlet.app
program=$bundle/Contents/MacOS/Drivlet

run() {
    "$tree/scripts/$1" --root "$root" ${2:+"$2"} >"$work/out" 2>&1 ||
        { cat "$work/out"; fail "$1 failed"; }
}

# Starts the program `2` as the probe named `1`, with pipes to ask it through.
declare -A ask_fd=() answer_fd=() pid_of=()
start_probe() {
    local in=$work/$1.in out=$work/$1.out fd
    mkfifo "$in" "$out"
    "$2" "$bundle" <"$in" >"$out" &
    pid_of[$1]=$!
    exec {fd}>"$in"
    ask_fd[$1]=$fd
    exec {fd}<"$out"
    answer_fd[$1]=$fd
}
# What the probe `1` says now of itself, in `answer`.
ask() {
    echo >&"${ask_fd[$1]}"
    IFS= read -r -t 20 answer <&"${answer_fd[$1]}" || fail "the probe $1 did not answer"
}
expect() {
    local answer
    ask "$1"
    [ "$answer" = "$2" ] || fail "$1 ($3) says $answer, not $2; its program is" \
        "$(readlink "/proc/${pid_of[$1]}/exe")"
}

run install "$top/build"
start_probe first "$program"
expect first installed "started from the installed copy"

# Installed again while it runs: its file is gone, and a sound copy stands in its place.
run install "$top/build"
expect first replacedSinceStart "running while the copy was installed again"
start_probe second "$program"
expect second installed "started from the copy installed again"

# Uninstalled: no copy stands at the installed place any more.
run uninstall
expect second other "running while the copy was uninstalled"

# Removed while it ran from anywhere but the installed place, with a sound copy installed.
run install "$top/build"
mkdir "$top/elsewhere"
cp -a "$top/build/Drivlet.app" "$top/elsewhere/Drivlet.app"
start_probe third "$top/elsewhere/Drivlet.app/Contents/MacOS/Drivlet"
expect third other "started from another bundle"
rm -rf "$top/elsewhere"
expect third other "started from another bundle that was then removed"
expect first replacedSinceStart "still running, and asked again"
echo "PASSED"
