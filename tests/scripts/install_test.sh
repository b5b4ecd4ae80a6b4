#!/usr/bin/env bash
# scripts/install and scripts/uninstall into a private root that looks like a fresh Debian
# system: the installed layout is complete, root's alone and not writable by a user; installing
# again replaces the copy in place; foreign files and masked units are left alone; uninstalling
# removes everything but the mount folders in use, and once those are gone the root is exactly
# as it was before. Needs root (it installs root-owned files) and a mount namespace of its own.
# Usage: install_test.sh build-dir
set -euo pipefail
. "$(dirname "$0")/private_install_work.sh"
root=$work/root
mkdir -p "$root/usr/local/bin" "$root/usr/local/share" "$root/etc/systemd/system"
chmod -R 0755 "$root"

fail() {
    echo "FAILED: $*"
    exit 1
}
# The whole tree below the root: type, owner, mode, path and where a link points.
snapshot() { (cd "$root" && find . -printf '%y %u %m %p %l\n' | sort); }
before=$(snapshot)

# A build of our own, so that a second build can differ from the first.
mkdir "$work/build"
cp -R "$build/Drivlet.app" "$work/build/Drivlet.app"
touch "$work/build/Drivlet.app/Contents/Resources/from-the-old-build"
install() { "$tree/scripts/install" --root "$root" "$work/build" >"$work/out" 2>&1; }
uninstall() { "$tree/scripts/uninstall" --root "$root" >"$work/out" 2>&1; }

install || { cat "$work/out"; fail "install failed"; }

# Every entry of the layout is in place.
while read -r kind path target; do
    case $kind in '' | '#'*) continue ;; esac
    at=$root$path
    case $kind in
    folder | system)
        [ -d "$at" ] && [ ! -L "$at" ] || fail "$path is not a folder"
        [ "$(stat -c '%u %a' "$at")" = "0 755" ] || fail "$path is $(stat -c '%u %a' "$at")"
        ;;
    bundle)
        cmp -s "$at/Contents/MacOS/Drivlet" "$build/Drivlet.app/Contents/MacOS/Drivlet" ||
            fail "$path does not hold the built application"
        ;;
    link | unit)
        [ -L "$at" ] || fail "$path is not a link"
        [ "$(readlink "$at")" = "/Applications/Drivlet.app/$target" ] ||
            fail "$path points to $(readlink "$at")"
        [ -f "$root/Applications/Drivlet.app/$target" ] || fail "$path points to nothing"
        ;;
    *) fail "unknown kind $kind" ;;
    esac
done <"$tree/packaging/layout"

# Root's alone: no file of the installed copy or folder above it belongs to anyone else or is
# writable by anyone else, and a user can change nothing in it.
[ -z "$(find "$root/Applications" ! -user root -o ! -group root)" ] || fail "a file is not root's"
[ -z "$(find "$root/Applications" -perm /022 ! -type l)" ] || fail "a file is writable by others"
[ -z "$(find "$root/Applications" -perm /6000)" ] || fail "a file is set-user-ID"
[ -x "$root/Applications/Drivlet.app/Contents/Library/HelperTools/DrivletMountFolderHelper" ] ||
    fail "the daemon is not executable"
as_user() { setpriv --reuid=65534 --regid=65534 --clear-groups -- "$@" 2>/dev/null; }
if as_user sh -c "echo x >>'$root/Applications/Drivlet.app/Contents/MacOS/Drivlet'" ||
    as_user touch "$root/Applications/Drivlet.app/Contents/MacOS/planted" ||
    as_user mkdir "$root/Volumes/planted"; then
    fail "a user could write into the installed layout"
fi
# The menu entry (the links point into the root's own /Applications) starts the installed copy,
# and names the icon the layout installs.
entry=$root/Applications/Drivlet.app/Contents/Resources/local.pondrix.Drivlet.desktop
grep -qx 'Exec=/Applications/Drivlet.app/Contents/MacOS/Drivlet' "$entry" || fail "menu entry"
grep -qx 'Icon=local.pondrix.Drivlet' "$entry" || fail "menu icon"
[ -f "$root/Applications/Drivlet.app/Contents/Resources/local.pondrix.Drivlet.svg" ] ||
    fail "no icon"
# systemd knows the helper's units and leaves them off until the helper is turned on.
socket=local.pondrix.Pondrix.MountFolderHelper.socket
service=local.pondrix.Pondrix.MountFolderHelper.service
[ "$(systemctl --root="$root" is-enabled "$socket" 2>/dev/null)" = linked ] ||
    fail "the socket unit is $(systemctl --root="$root" is-enabled "$socket" 2>&1)"

# Installing again replaces the copy with the new build: what the old copy had and the new build
# lacks is gone, and nothing is left beside it.
[ -e "$root/Applications/Drivlet.app/Contents/Resources/from-the-old-build" ] ||
    fail "the copy lacks a file of its build"
rm "$work/build/Drivlet.app/Contents/Resources/from-the-old-build"
echo "<!-- rebuilt -->" >>"$work/build/Drivlet.app/Contents/Info.plist"
install || { cat "$work/out"; fail "installing again failed"; }
grep -q rebuilt "$root/Applications/Drivlet.app/Contents/Info.plist" || fail "not upgraded"
[ ! -e "$root/Applications/Drivlet.app/Contents/Resources/from-the-old-build" ] ||
    fail "the old copy's file stayed"
[ "$(ls -A "$root/Applications")" = Drivlet.app ] || fail "left beside: $(ls -A "$root/Applications")"

# The helper turned on (as the settings switch does), a mount folder made by the daemon and
# given to a user, one that holds a file, and one that is mounted.
systemctl --root="$root" enable "$socket" "$service" >/dev/null 2>&1
[ "$(systemctl --root="$root" is-enabled "$socket")" = enabled ] || fail "could not enable"
mkdir -m 0700 "$root/Volumes/Media" "$root/Volumes/Photos" "$root/Volumes/Busy"
chown 47001:47001 "$root/Volumes/Media" "$root/Volumes/Photos" "$root/Volumes/Busy"
touch "$root/Volumes/Photos/kept.jpg"
mount -t tmpfs drivlet-busy "$root/Volumes/Busy"

uninstall || { cat "$work/out"; fail "uninstall failed"; }
[ ! -e "$root/Applications" ] || fail "/Applications stayed"
[ ! -e "$root/Volumes/Media" ] || fail "an unused mount folder stayed"
[ -d "$root/Volumes/Photos" ] && [ -d "$root/Volumes/Busy" ] || fail "a folder in use was removed"
[ -z "$(find "$root" -type l)" ] || fail "links stayed: $(find "$root" -type l)"
# It names what it removed and each folder it left, with the reason.
says() {
    grep -qxF "uninstall: $1" "$work/out" || fail "it did not say \"$1\": $(cat "$work/out")"
}
says "removed $root/Applications/Drivlet.app"
says "removed $root/usr/local/bin/drivlet-cli"
says "removed $root/etc/systemd/system/$socket"
says "removed $root/Volumes/Media"
says "left $root/Volumes/Busy: it is mounted"
says "left $root/Volumes/Photos: it is not empty"
says "left $root/Volumes: it still holds Busy, Photos"

# Run again, it removes what was left and speaks of nothing else.
umount "$root/Volumes/Busy"
rm "$root/Volumes/Photos/kept.jpg"
uninstall || { cat "$work/out"; fail "the second uninstall failed"; }
[ "$(grep -c . "$work/out")" = 3 ] || fail "the second uninstall said: $(cat "$work/out")"
says "removed $root/Volumes/Busy"
says "removed $root/Volumes/Photos"
says "removed $root/Volumes"
after=$(snapshot)
[ "$before" = "$after" ] || {
    diff <(echo "$before") <(echo "$after") || true
    fail "the root is not as it was before installing"
}
uninstall || { cat "$work/out"; fail "the third uninstall failed"; }
[ "$(cat "$work/out")" = "uninstall: found nothing of Drivlet's to remove below $root" ] ||
    fail "the third uninstall said: $(cat "$work/out")"

# A file of the same name that is not Drivlet's is never replaced, and install says why.
echo "someone else's" >"$root/usr/local/bin/drivlet-cli"
if install; then fail "install replaced a foreign file"; fi
grep -q "drivlet-cli exists and is not Drivlet's" "$work/out" || fail "no reason: $(cat "$work/out")"
[ "$(cat "$root/usr/local/bin/drivlet-cli")" = "someone else's" ] || fail "foreign file changed"
rm "$root/usr/local/bin/drivlet-cli"

# A unit the administrator masked stays masked, and install says how to allow it.
ln -s /dev/null "$root/etc/systemd/system/$socket"
install || { cat "$work/out"; fail "install failed beside a masked unit"; }
grep -q "left $socket masked" "$work/out" || fail "no word on the masked unit"
[ "$(readlink "$root/etc/systemd/system/$socket")" = /dev/null ] || fail "the mask was lifted"
uninstall || { cat "$work/out"; fail "uninstall failed beside a masked unit"; }
[ "$(readlink "$root/etc/systemd/system/$socket")" = /dev/null ] || fail "uninstall took the mask"
rm "$root/etc/systemd/system/$socket"
[ "$before" = "$(snapshot)" ] || fail "the root is not as it was"

# Without root, neither changes anything.
if setpriv --reuid=65534 --regid=65534 --clear-groups -- "$tree/scripts/install" \
    --root "$root" "$work/build" >"$work/out" 2>&1; then
    fail "install ran without root"
fi
grep -q "sudo" "$work/out" || fail "install did not say to use sudo"
echo "PASSED"
