#!/usr/bin/env bash
# scripts/install and scripts/uninstall into a private root that looks like a fresh Debian
# system: the installed layout is complete, root's alone and not writable by a user; installing
# again replaces the copy in place; turning the helper off leaves the install's units in place;
# foreign files and masked units are left alone; uninstalling removes everything but the mount
# folders in use, and once those are gone the root is exactly as it was before. In a root that
# already has /Volumes and folders of its own, uninstalling leaves every folder that was there
# before the install. Needs root (it installs root-owned files) and a mount namespace of its own.
# Usage: install_test.sh build-dir
set -euo pipefail
. "$(dirname "$0")/private_install_work.sh"
root=$work/root
mkdir -p "$root/usr/local/bin" "$root/usr/local/share" "$root/etc/systemd/system" "$root/var/lib"
chmod -R 0755 "$root"

fail() {
    echo "FAILED: $*"
    exit 1
}
# The whole tree below the root: type, owner, mode, path and where a link points.
snapshot() { (cd "$root" && find . -printf '%y %u %m %p %l\n' | sort); }
before=$(snapshot)

# A build of our own, so that a second build can differ from the first.
stand_in_build "$build" "$work/build"
touch "$work/build/Drivlet.app/Contents/Resources/from-the-old-build"
# A program an earlier build made under a name the bundle no longer has, still in the build tree.
retired=Contents/Helpers/DrivletVolumeQuestion
echo "stand-in for $retired" >"$work/build/Drivlet.app/$retired"
chmod 0755 "$work/build/Drivlet.app/$retired"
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
        cmp -s "$at/Contents/MacOS/Drivlet" "$work/build/Drivlet.app/Contents/MacOS/Drivlet" ||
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
units=$root/usr/local/lib/systemd/system
[ "$(systemctl --root="$root" is-enabled "$socket" 2>/dev/null)" = disabled ] ||
    fail "the socket unit is $(systemctl --root="$root" is-enabled "$socket" 2>&1)"

# Installing again replaces the copy with the new build: what the old copy had and the new build
# lacks is gone, and nothing is left beside it.
[ -e "$root/Applications/Drivlet.app/Contents/Resources/from-the-old-build" ] ||
    fail "the copy lacks a file of its build"
[ ! -e "$root/Applications/Drivlet.app/$retired" ] || fail "the copy holds $retired"
! grep -qzx "$retired" "$root/Applications/Drivlet.app/Contents/installed-files" ||
    fail "the copy's record lists $retired"
rm "$work/build/Drivlet.app/Contents/Resources/from-the-old-build"
echo "<!-- rebuilt -->" >>"$work/build/Drivlet.app/Contents/Info.plist"
install || { cat "$work/out"; fail "installing again failed"; }
grep -q rebuilt "$root/Applications/Drivlet.app/Contents/Info.plist" || fail "not upgraded"
[ ! -e "$root/Applications/Drivlet.app/Contents/Resources/from-the-old-build" ] ||
    fail "the old copy's file stayed"
[ "$(ls -A "$root/Applications")" = Drivlet.app ] || fail "left beside: $(ls -A "$root/Applications")"
# The root as this install left it: the cases below that need an installed copy but do not test
# installing start from a copy of it.
cp -a "$root" "$work/installed"
restore_installed() {
    rm -rf "$root"
    cp -a "$work/installed" "$root"
}

# The helper turned on and off again, as the settings switch does it: off, systemd still knows
# the units, and the install's links stay. Then on again.
switch() {
    local from=/Applications/Drivlet.app/Contents/Library/LaunchDaemons
    if [ "$1" = enable ]; then
        systemctl --root="$root" enable "$from/$socket" "$from/$service" >/dev/null 2>&1
    else
        systemctl --root="$root" disable "$socket" "$service" >/dev/null 2>&1
    fi
    [ "$(systemctl --root="$root" is-enabled "$socket" 2>&1)" = "$2" ] ||
        fail "after $1 the socket unit is $(systemctl --root="$root" is-enabled "$socket" 2>&1)"
}
switch enable enabled
switch disable disabled
[ -L "$units/$socket" ] && [ -L "$units/$service" ] || fail "turning the helper off took its units"
switch enable enabled

# Folders that the mount-folder helper makes for a user, as the daemon makes and records them.
helper_makes() {
    local folders=("${@/#/$root/Volumes/}")
    mkdir -p -m 0700 "$root/var/lib/drivlet"
    mkdir -m 0700 "${folders[@]}"
    chown 47001:47001 "${folders[@]}"
    printf '%s\0' "$@" >>"$root/var/lib/drivlet/mount-folders"
}

# A mount folder made by the daemon and given to a user, one that holds a file, and one that is
# mounted; and an empty folder of a user's own that an administrator made as the helper does,
# which the helper's record does not name.
helper_makes Media Photos Busy
touch "$root/Volumes/Photos/kept.jpg"
mount -t tmpfs drivlet-busy "$root/Volumes/Busy"
mkdir -m 0700 "$root/Volumes/by-hand"
chown 47001:47001 "$root/Volumes/by-hand"

uninstall || { cat "$work/out"; fail "uninstall failed"; }
[ ! -e "$root/Applications" ] || fail "/Applications stayed"
[ ! -e "$root/Volumes/Media" ] || fail "an unused mount folder stayed"
[ -d "$root/Volumes/Photos" ] && [ -d "$root/Volumes/Busy" ] || fail "a folder in use was removed"
[ -z "$(find "$root" -type l)" ] || fail "links stayed: $(find "$root" -type l)"
# It names what it removed and each folder it left, with the reason.
says() {
    local out
    IFS= read -r -d '' out <"$work/out" || true
    [[ $'\n'$out == *$'\n'"uninstall: $1"$'\n'* ]] ||
        fail "it did not say \"$1\": $(cat "$work/out")"
}
says "removed $root/Applications/Drivlet.app"
says "removed $root/usr/local/bin/drivlet-cli"
says "removed $units/$socket"
says "removed $root/Volumes/Media"
says "left $root/Volumes/Busy: it is mounted"
says "left $root/Volumes/Photos: it is not empty"
says "left $root/Volumes/by-hand: the mount folder helper did not make it"
says "left $root/Volumes: it still holds Busy, Photos, by-hand"
[ "$(tr '\0' ' ' <"$root/var/lib/drivlet/mount-folders")" = "Busy Photos " ] ||
    fail "the helper's record holds: $(tr '\0' ' ' <"$root/var/lib/drivlet/mount-folders")"

# Run again, it removes the mount folders that were left, the helper's record with them, and
# /Volumes, which the install made (the first run kept that beside the helper's record when the
# installed copy went), and speaks of nothing else.
umount "$root/Volumes/Busy"
rm "$root/Volumes/Photos/kept.jpg"
rmdir "$root/Volumes/by-hand"
uninstall || { cat "$work/out"; fail "the second uninstall failed"; }
[ "$(grep -c . "$work/out")" = 4 ] || fail "the second uninstall said: $(cat "$work/out")"
says "removed $root/Volumes/Busy"
says "removed $root/Volumes/Photos"
says "removed $root/var/lib/drivlet"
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
# How long a whole uninstall takes on this machine now (in microseconds), which sets how long the
# one beside a hung volume below may take before it counts as hung.
started=$EPOCHREALTIME
uninstall || { cat "$work/out"; fail "uninstall failed beside a masked unit"; }
ended=$EPOCHREALTIME
uninstall_took=$((10#${ended//[.,]/} - 10#${started//[.,]/}))
[ "$(readlink "$root/etc/systemd/system/$socket")" = /dev/null ] || fail "uninstall took the mask"
rm "$root/etc/systemd/system/$socket"
[ "$before" = "$(snapshot)" ] || fail "the root is not as it was"

# Without root, neither changes anything.
if setpriv --reuid=65534 --regid=65534 --clear-groups -- "$tree/scripts/install" \
    --root "$root" "$work/build" >"$work/out" 2>&1; then
    fail "install ran without root"
fi
grep -q "sudo" "$work/out" || fail "install did not say to use sudo"

# A volume whose server does not answer, mounted in /Volumes (on a FUSE device that nobody
# reads): uninstall reads the mount table, never the volume, finishes, and leaves its folder.
restore_installed
helper_makes Media hung
exec 7<>/dev/fuse
mount -i -t fuse -o fd=7,rootmode=40000,user_id=0,group_id=0 drivlet-hung "$root/Volumes/hung" ||
    fail "no hung volume could be mounted"
# It does a little more than the uninstall above (it looks beneath the volumes); twenty times as
# long as that took, and at least 10 s, is far more than it needs at any load, and a wait in the
# volume would never end.
limit=$((uninstall_took * 20 / 1000000 + 1))
[ "$limit" -ge 10 ] || limit=10
timeout -k 2 "$limit" "$tree/scripts/uninstall" --root "$root" >"$work/out" 2>&1 ||
    { cat "$work/out"; fail "uninstall beside a hung volume did not finish within $limit s" \
        "(a whole uninstall took $((uninstall_took / 1000)) ms)"; }
says "left $root/Volumes/hung: it is mounted"
says "removed $root/Volumes/Media"
says "removed $root/Applications"
says "left $root/Volumes: it still holds hung"
exec 7>&-
umount -l "$root/Volumes/hung"
uninstall || { cat "$work/out"; fail "uninstall after the hung volume failed"; }
says "removed $root/Volumes/hung"
says "removed $root/Volumes"
[ "$before" = "$(snapshot)" ] || fail "the root is not as it was after the hung volume"

# An uninstall killed half-way (here as it comes to a mount folder) leaves the records it still
# needs: run again, it removes the rest, and the root is as it was before the install.
restore_installed
helper_makes Media
mkdir "$work/bin"
cat >"$work/bin/rmdir" <<'SCRIPT'
#!/bin/sh
case " $* " in *"/Volumes/Media "*) kill -KILL 0 ;; esac
exec /bin/rmdir "$@"
SCRIPT
chmod 0755 "$work/bin/rmdir"
if (PATH=$work/bin:$PATH setsid --wait "$tree/scripts/uninstall" --root "$root" >"$work/out" \
    2>&1) 2>/dev/null; then
    fail "the uninstall that was to be killed ran to its end: $(cat "$work/out")"
fi
uninstall || { cat "$work/out"; fail "the uninstall after an interrupted one failed"; }
says "removed $root/Volumes/Media"
says "removed $root/Applications/Drivlet.app"
says "removed $root/Volumes"
[ "$before" = "$(snapshot)" ] || {
    diff <(echo "$before") <(snapshot) || true
    fail "an uninstall after an interrupted one did not remove the rest"
}

# Records with empty names, as damage leaves them (a NUL at the start, two together, one alone):
# uninstall passes over each and does the whole job, at once, and the root is as it was.
for damaged in helper volumes; do
    restore_installed
    helper_makes Media
    case $damaged in
    helper) printf '\0Photos\0\0' >>"$root/var/lib/drivlet/mount-folders" ;;
    volumes) printf '\0' >"$root/Applications/Drivlet.app/Contents/volumes-before-install" ;;
    esac
    uninstall || { cat "$work/out"; fail "uninstall stopped at an empty name in the $damaged record"; }
    says "removed $root/Volumes/Media"
    says "removed $root/Applications"
    says "removed $root/Volumes"
    says "removed $root/var/lib/drivlet"
    [ "$before" = "$(snapshot)" ] || {
        diff <(echo "$before") <(snapshot) || true
        fail "an uninstall beside an empty name in the $damaged record did not remove everything"
    }
done

# An empty folder of an administrator's keeps /Volumes, which the install made, at the first
# run; once it is gone, the next run removes /Volumes, with no installed copy left to say so.
restore_installed
mkdir "$root/Volumes/by-hand"
uninstall || { cat "$work/out"; fail "uninstall beside a folder of an administrator's failed"; }
says "left $root/Volumes/by-hand: the mount folder helper did not make it"
says "left $root/Volumes: it still holds by-hand"
rmdir "$root/Volumes/by-hand"
uninstall || { cat "$work/out"; fail "the uninstall after the administrator's folder went failed"; }
[ "$(cat "$work/out")" = "uninstall: removed $root/Volumes
uninstall: removed $root/var/lib/drivlet" ] || fail "the last uninstall said: $(cat "$work/out")"
[ "$before" = "$(snapshot)" ] || fail "the root is not as it was after the administrator's folder"

# A root whose /Volumes was there before, holding an administrator's empty folder, a user's
# empty folder of the kind the helper makes, and an empty folder of the menu entries' own.
# Installed twice (the second copy keeps what the first recorded), then a folder of root's and
# one of a user's appear, as an administrator and the helper make them. Uninstalling removes the
# helper's and what the install made, and leaves every other folder, each with its reason.
mkdir -m 0755 "$root/Volumes" "$root/Volumes/admin-backup" "$root/usr/local/share/applications"
mkdir -m 0700 "$root/Volumes/earlier"
chown 47001:47001 "$root/Volumes/earlier"
before=$(snapshot)
install || { cat "$work/out"; fail "install beside /Volumes failed"; }
install || { cat "$work/out"; fail "installing again beside /Volumes failed"; }
mkdir -m 0755 "$root/Volumes/admin-later"
helper_makes Media
uninstall || { cat "$work/out"; fail "uninstall beside /Volumes failed"; }
says "removed $root/Volumes/Media"
says "removed $root/Applications"
says "removed $root/var/lib/drivlet"
says "left $root/Volumes/admin-backup: it was there before Drivlet was installed"
says "left $root/Volumes/earlier: it was there before Drivlet was installed"
says "left $root/Volumes/admin-later: the mount folder helper did not make it"
says "left $root/Volumes: it was there before Drivlet was installed"
rmdir "$root/Volumes/admin-later"
[ "$before" = "$(snapshot)" ] || {
    diff <(echo "$before") <(snapshot) || true
    fail "uninstall took what was there before the install"
}
echo "PASSED"
