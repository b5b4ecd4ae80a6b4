#!/usr/bin/env bash
# scripts/uninstall after an install that came between: uninstall while mount folders of the
# helper's are mounted (it leaves them, and /Volumes), install again, unmount, uninstall. The
# second install does not count the helper's folders among what /Volumes held before Drivlet was
# installed, and takes over the folders the first install made that the uninstall had to leave;
# the second uninstall removes the helper's folders, its record and every folder the installs
# made, also when it is killed half-way and run again; and a further run says truly that it
# found nothing of Drivlet's, the root being as it was before the first install. In a root whose
# /Volumes was there before, holding a folder of a user's, that folder and /Volumes stay. Every
# check is made whatever an earlier one found, so the output names each step that went wrong.
# Needs root and a mount namespace of its own.
# Usage: uninstall_after_reinstall_test.sh build-dir
set -euo pipefail
. "$(dirname "$0")/private_install_work.sh"
stand_in_build "$build" "$work/build"
user=47001

failures=0
check() {
    local what=$1
    shift
    if ! "$@"; then
        echo "FAILED ($case): $what"
        sed 's/^/    /' "$work/out"
        failures=$((failures + 1))
    fi
}
# The whole tree below the root: type, owner, mode, path and where a link points.
snapshot() { (cd "$root" && find . -printf '%y %u %m %p %l\n' | sort); }
run() { "$tree/scripts/$1" --root "$root" "${@:2}" >"$work/out" 2>&1; }
says() {
    local out
    IFS= read -r -d '' out <"$work/out" || true
    [[ $'\n'$out == *$'\n'"$1"$'\n'* ]]
}
says_only() { [ "$(cat "$work/out")" = "$1" ]; }
# Whether the NUL-separated record `1` names `2`.
names() { [ -f "$1" ] && grep -qzxF -- "$2" "$1"; }
not() { ! "$@"; }
# Folders that the mount-folder helper makes for a user, as the daemon makes and records them.
helper_makes() {
    mkdir -p -m 0700 "$root/var/lib/drivlet"
    (cd "$root/Volumes" && mkdir -m 0700 -- "$@" && chown "$user:$user" -- "$@")
    printf '%s\0' "$@" >>"$root/var/lib/drivlet/mount-folders"
}
# An uninstall killed as it comes to remove the mount folder `1`.
mkdir "$work/bin"
cat >"$work/bin/rmdir" <<'SCRIPT'
#!/bin/sh
case " $* " in *"/Volumes/$DRIVLET_KILL_AT "*) kill -KILL 0 ;; esac
exec /bin/rmdir "$@"
SCRIPT
chmod 0755 "$work/bin/rmdir"
killed_uninstall() {
    # The shell's own word on the killed run goes where the run's output would not.
    { ! (DRIVLET_KILL_AT=$1 PATH=$work/bin:$PATH setsid --wait "$tree/scripts/uninstall" \
        --root "$root" >"$work/out" 2>&1); } 2>/dev/null
}

# Each case: its name, and what /Volumes holds before the first install ("-" for no /Volumes).
for case in "no-volumes -" "volumes-with-a-users-folder earlier"; do
    read -r case earlier <<<"$case"
    root=$work/$case
    mkdir -p "$root/usr/local/bin" "$root/usr/local/share" "$root/etc/systemd/system" \
        "$root/var/lib"
    chmod -R 0755 "$root"
    if [ "$earlier" != - ]; then
        mkdir -m 0755 "$root/Volumes"
        mkdir -m 0700 "$root/Volumes/$earlier"
        chown "$user:$user" "$root/Volumes/$earlier"
    fi
    before=$(snapshot)
    copy=$root/Applications/Drivlet.app/Contents

    run install "$work/build" || { cat "$work/out"; exit 1; }
    helper_makes Files Photos
    mount -t tmpfs drivlet-files "$root/Volumes/Files"
    mount -t tmpfs drivlet-photos "$root/Volumes/Photos"

    # 1. Uninstall while both are mounted: they stay, named in the helper's record.
    check "the first uninstall failed" run uninstall
    check "it did not leave Files as mounted" says "uninstall: left $root/Volumes/Files: it is mounted"
    check "the helper's record lost Files" names "$root/var/lib/drivlet/mount-folders" Files

    # 2. Install again: the helper's folders were not there before Drivlet, and /Volumes, which
    #    the first install made, is the install's.
    check "the second install failed" run install "$work/build"
    check "the new copy counts Files as there before Drivlet was installed" \
        not names "$copy/volumes-before-install" Files
    check "the new copy counts Photos as there before Drivlet was installed" \
        not names "$copy/volumes-before-install" Photos
    if [ "$earlier" = - ]; then
        check "the new copy does not count /Volumes as the install's" \
            names "$copy/installed-folders" /Volumes
    else
        check "the new copy no longer counts $earlier as there before Drivlet was installed" \
            names "$copy/volumes-before-install" "$earlier"
    fi

    # 3. Unmount, and uninstall: killed as it comes to Files, then run again, it finishes.
    umount "$root/Volumes/Files" "$root/Volumes/Photos"
    check "the uninstall that was to be killed ran to its end" killed_uninstall Files
    check "the uninstall after the killed one failed" run uninstall
    check "it did not remove Files" says "uninstall: removed $root/Volumes/Files"
    check "it did not remove the helper's record" says "uninstall: removed $root/var/lib/drivlet"
    check "it said a folder of the helper's was there before Drivlet was installed" \
        not grep -q "Volumes/[FP][a-z]*: it was there before" "$work/out"
    if [ "$earlier" = - ]; then
        check "it did not remove /Volumes" says "uninstall: removed $root/Volumes"
    else
        check "it did not leave $earlier" \
            says "uninstall: left $root/Volumes/$earlier: it was there before Drivlet was installed"
        check "it did not leave /Volumes" \
            says "uninstall: left $root/Volumes: it was there before Drivlet was installed"
    fi
    after=$(snapshot)
    check "the root is not as it was before the first install" [ "$before" = "$after" ]
    [ "$before" = "$after" ] || diff <(echo "$before") <(echo "$after") | sed 's/^/    /' || true

    # 4. A further run finds nothing, and says so (and why it leaves what was there before).
    check "a further uninstall failed" run uninstall
    check "a further uninstall did not say that it found nothing" \
        says "uninstall: found nothing of Drivlet's to remove below $root"
    check "a further uninstall removed something" not grep -q "^uninstall: removed" "$work/out"
    [ "$earlier" != - ] || check "a further uninstall spoke of something" \
        says_only "uninstall: found nothing of Drivlet's to remove below $root"
done
[ "$failures" -eq 0 ] || exit 1
echo "PASSED"
