#!/bin/sh
# Runs a command in a private mount namespace with an empty tmpfs over the home folder that the
# password database records for the current user (and over the user's runtime folder
# /run/user/<uid>, when there is one), with HOME naming that folder and no XDG_DATA_HOME,
# XDG_CONFIG_HOME or XDG_CACHE_HOME, so that the tool's data and settings folders, socket and
# lock are the test's own and nothing reaches the real home. With --own-network the command also
# gets a network namespace of its own (loopback only), whose abstract socket names, the running
# application's among them, no other test shares. Needs root (CI runs as root); otherwise the
# command runs as it is and the tests that need the scratch home skip.
# Usage: with_scratch_home.sh [--own-network] program [arguments...]
set -eu

network=
if [ "${1:-}" = --own-network ]; then
    network=--net
    shift
fi

for argument in "$@"; do
    case $argument in --gtest_list_tests) exec "$@" ;; esac
done

home=$(getent passwd "$(id -u)" | cut -d: -f6)
if [ "$(id -u)" != 0 ] || [ -z "$home" ] || [ ! -d "$home" ]; then
    exec "$@"
fi
runtime=/run/user/$(id -u)
exec unshare --mount $network --propagation private sh -c '
    mount -t tmpfs -o mode=0700 drivlet-scratch-home "$0" || exit 1
    if [ -d "$2" ]; then mount -t tmpfs -o mode=0700 drivlet-scratch-runtime "$2" || exit 1; fi
    [ -z "$1" ] || ip link set lo up || exit 1
    shift 2
    unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME
    HOME=$0 DRIVLET_SCRATCH_HOME=$0 exec "$@"' "$home" "$network" "$runtime" "$@"
