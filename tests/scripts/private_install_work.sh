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
    # A test that holds the device of a volume that does not answer (descriptor 7) lets it go
    # first: the volume then fails every request, and nothing waits in it.
    exec 7>&-
    umount -R -l "$work" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
mount -t tmpfs drivlet-install "$work"
chmod 0755 "$work"

# A small stand-in for the bundle of the build `1`, laid out in the folder `2`: every folder and
# link of it, its small files as they are, and each file of more than 64 KiB (the programs and
# libraries, with their debug information left out as the installed copy leaves it) replaced by
# a line of its own with the same mode. What the install scripts do with a bundle does not depend
# on what its programs hold, and the whole build costs seconds of copying at every install.
stand_in_build() {
    local from=$1/Drivlet.app to=$2/Drivlet.app type size path
    local -a folders=() small=() large=()
    while IFS= read -r -d '' type && IFS= read -r -d '' size && IFS= read -r -d '' path; do
        if [ "$type" = d ]; then
            folders+=("$to/$path")
        elif [ "$type" = f ] && [ "$size" -gt 65536 ]; then
            large+=("$path")
        else
            small+=("$path")
        fi
    done < <(cd "$from" && find . -mindepth 1 -name .debug -prune -o -printf '%y\0%s\0%P\0')
    mkdir -p "$to" "${folders[@]}"
    # The large files as empty files with their modes, then each with its line.
    (cd "$from" &&
        { [ ${#small[@]} -eq 0 ] || cp -P --preserve=mode --parents -- "${small[@]}" "$to"; } &&
        { [ ${#large[@]} -eq 0 ] ||
            cp --attributes-only --preserve=mode --parents -- "${large[@]}" "$to"; })
    for path in "${large[@]}"; do echo "stand-in for $path" >>"$to/$path"; done
}
