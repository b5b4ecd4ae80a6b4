# Sourced by the install scripts' tests, with their arguments: as root, runs the test again in a
# mount namespace of its own (exit 77, a skip, where that cannot be), and gives it an empty
# tmpfs folder `work`, removed when it ends. Sets `tree` (the source tree) and `build` (the
# build folder, the test's first argument).
tree=$(cd "$(dirname "$0")/../.." && pwd)
build=$1

if [ -z "${DRIVLET_INSIDE_INSTALL_NAMESPACE:-}" ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "SKIPPED: installing needs root"
        exit 77
    fi
    if ! unshare --mount --propagation private true 2>/dev/null; then
        echo "SKIPPED: no mount namespace can be created here"
        exit 77
    fi
    DRIVLET_INSIDE_INSTALL_NAMESPACE=1 exec unshare --mount --propagation private -- "$0" "$@"
fi

work=$(mktemp -d)
cleanup() {
    umount -R "$work" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
mount -t tmpfs drivlet-install "$work"
chmod 0755 "$work"
