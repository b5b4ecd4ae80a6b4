#!/usr/bin/env bash
# Where scripts/uninstall keeps the record of the install's folders it had to leave (/Volumes
# while a folder in it stays): in a root that has no folder for it, it makes one, keeps it in the
# record and removes it with the last record, so that the root ends as it was; where the records'
# folder is not root's alone, is a symbolic link or is reached through one, it writes nothing
# there and says in one line why, and that a later run will not remove what it left. Needs root
# and a mount namespace of its own.
# Usage: uninstall_records_test.sh build-dir
set -euo pipefail
. "$(dirname "$0")/private_install_work.sh"
stand_in_build "$build" "$work/build"

fail() {
    echo "FAILED: $*"
    exit 1
}
# The whole tree below the root: type, owner, mode, path and where a link points.
snapshot() { (cd "$root" && find . -printf '%y %u %m %p %l\n' | sort); }
install() {
    "$tree/scripts/install" --root "$root" "$work/build" >"$work/out" 2>&1 ||
        { cat "$work/out"; fail "install failed"; }
}
uninstall() {
    "$tree/scripts/uninstall" --root "$root" >"$work/out" 2>&1 ||
        { cat "$work/out"; fail "uninstall failed"; }
}
says() {
    local out
    IFS= read -r -d '' out <"$work/out" || true
    [[ $'\n'$out == *$'\n'"uninstall: $1"$'\n'* ]] || fail "it did not say \"$1\": $(cat "$work/out")"
}
# A fresh root of the kind `1` names below, for the case `2`.
fresh_root() {
    root=$work/$2
    mkdir -p "$root/usr/local/bin" "$root/usr/local/share" "$root/etc/systemd/system"
    [ "$1" = without-var ] || mkdir -p "$root/var/lib"
    chmod -R 0755 "$root"
}

# A root without /var/lib: the first run makes the records' folder and the folders above it to
# note the /Volumes it leaves (an administrator's folder is in it); once that folder is gone the
# next run removes /Volumes, the record, and the folders it made for it.
fresh_root without-var scratch
before=$(snapshot)
install
mkdir "$root/Volumes/by-hand"
uninstall
says "left $root/Volumes: it still holds by-hand"
[ "$(stat -c '%u %a' "$root/var/lib/drivlet")" = "0 700" ] || fail "the records' folder is not root's alone"
rmdir "$root/Volumes/by-hand"
uninstall
[ "$(cat "$work/out")" = "uninstall: removed $root/Volumes
uninstall: removed $root/var/lib/drivlet
uninstall: removed $root/var/lib
uninstall: removed $root/var" ] || fail "the last uninstall said: $(cat "$work/out")"
after=$(snapshot)
[ "$before" = "$after" ] || {
    diff <(echo "$before") <(echo "$after") || true
    fail "the root is not as it was before installing"
}

# A records' folder that a record may not be kept in: uninstall says why in one line, and what
# that leaves, and writes nothing there.
mkdir -m 0755 "$work/elsewhere"
cases=(
    "another-users|chown 47001 \$root/var/lib/drivlet|\$root/var/lib/drivlet is not root's alone"
    "writable-by-all|chmod 0777 \$root/var/lib/drivlet|\$root/var/lib/drivlet is not root's alone"
    "a-link|rmdir \$root/var/lib/drivlet; ln -s \$work/elsewhere \$root/var/lib/drivlet|\$root/var/lib/drivlet is a symbolic link"
    "a-file|rmdir \$root/var/lib/drivlet; touch \$root/var/lib/drivlet|\$root/var/lib/drivlet is not a folder"
    "below-a-link|rm -r \$root/var/lib; ln -s \$work/elsewhere \$root/var/lib|\$root/var/lib is a symbolic link"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r name spoil why <<<"$entry"
    fresh_root with-var "$name"
    mkdir -m 0700 "$root/var/lib/drivlet"
    eval "$spoil"
    why=$(eval "echo \"$why\"")
    # A record of the install's folders planted there (through the link, where it is one) is no
    # record of Drivlet's: the new copy takes no folder from it as its own.
    planted=
    if [ -d "$root/var/lib/drivlet" ]; then
        printf '/usr/local/share\0' >"$root/var/lib/drivlet/installed-folders"
        planted=1
    fi
    install
    if [ -n "$planted" ]; then
        ! grep -qzx /usr/local/share "$root/Applications/Drivlet.app/Contents/installed-folders" ||
            fail "$name: the install took a folder from a record it may not believe"
        rm "$root/var/lib/drivlet/installed-folders"
    fi
    mkdir "$root/Volumes/by-hand"
    uninstall
    says "left $root/Volumes: it still holds by-hand"
    says "kept no record of what it left ($root/Volumes): $why, so a later run will not remove it"
    [ -z "$(ls -A "$work/elsewhere")" ] || fail "$name: a record was written through the link"
    if [ -d "$root/var/lib/drivlet" ] && [ -n "$(ls -A "$root/var/lib/drivlet")" ]; then
        fail "$name: a record was written: $(ls -A "$root/var/lib/drivlet")"
    fi
    # A later run indeed leaves it, and says so.
    rmdir "$root/Volumes/by-hand"
    uninstall
    says "left $root/Volumes: no record of an installed copy says that scripts/install made it"
done
echo "PASSED"
