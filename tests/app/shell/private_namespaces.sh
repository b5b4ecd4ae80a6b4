# shellcheck shell=bash
# Sourced by this folder's test scripts that run in private mount, network and process namespaces.
# run_in_private_namespaces PREFIX ARGUMENT...: skips the test (exit 0) when not root; outside the
# namespaces runs the script again inside them with the ARGUMENTs and a scratch folder
# /tmp/PREFIX-XXXXXX, removed when the run ends, and exits with its status; inside them sets
# `scratch` to that folder and returns.
run_in_private_namespaces() {
    local prefix=$1
    shift
    if [ "$(id -u)" != 0 ]; then
        echo "needs root for a private mount namespace; skipped"
        exit 0
    fi
    if [ -z "${DRIVLET_IN_NAMESPACE:-}" ]; then
        scratch=$(mktemp -d "/tmp/$prefix-XXXXXX")
        trap 'rm -rf "$scratch"' EXIT
        DRIVLET_IN_NAMESPACE=1 DRIVLET_SCRATCH=$scratch \
            unshare --mount --net --pid --fork --mount-proc --propagation private "$0" "$@"
        exit $?
    fi
    scratch=$DRIVLET_SCRATCH
}
