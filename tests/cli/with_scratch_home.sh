#!/bin/sh
# Runs a command in a private mount namespace with an empty tmpfs over the home folder that the
# password database records for the current user, so that the tool's data folder, socket and
# lock are the test's own and nothing reaches the real home. Needs root (CI runs as root);
# otherwise the command runs as it is and the tests that need the scratch home skip.
# Usage: with_scratch_home.sh program [arguments...]
set -eu

for argument in "$@"; do
    case $argument in --gtest_list_tests) exec "$@" ;; esac
done

home=$(getent passwd "$(id -u)" | cut -d: -f6)
if [ "$(id -u)" != 0 ] || [ -z "$home" ] || [ ! -d "$home" ]; then
    exec "$@"
fi
exec unshare --mount --propagation private sh -c '
    mount -t tmpfs -o mode=0700 drivlet-scratch-home "$0" || exit 1
    DRIVLET_SCRATCH_HOME=$0 exec "$@"' "$home" "$@"
