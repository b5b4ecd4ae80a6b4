#!/usr/bin/env bash
# scripts/uninstall against what one user can do to it, in a private root: the mount-folder
# helper's record names 20,000 folders, and uninstall removes them all in seconds of its own
# processor time; the user's volumes, FUSE volumes that every account may enter and that never
# answer, sit on recorded folders, one of them mounted after uninstall read the mount table, and
# uninstall neither waits in one nor removes a folder that has one, and keeps those in the
# record; where it cannot look beneath the volumes, it keeps every recorded folder. Needs root
# and a mount namespace of its own.
# Usage: uninstall_hostile_test.sh build-dir
set -euo pipefail
. "$(dirname "$0")/private_install_work.sh"
root=$work/root
mkdir -p "$root/usr/local/bin" "$root/usr/local/share" "$root/etc/systemd/system" "$root/var/lib"
stand_in_build "$build" "$work/build"
user=47001

fail() {
    echo "FAILED: $*"
    exit 1
}
install() {
    "$tree/scripts/install" --root "$root" "$work/build" >"$work/out" 2>&1 ||
        { cat "$work/out"; fail "install failed"; }
}
# Folders the helper made for the user, as the daemon makes and records them: the names on
# standard input, one a line.
helper_makes() {
    mkdir -p -m 0700 "$root/var/lib/drivlet"
    (cd "$root/Volumes" && xargs -d '\n' mkdir -m 0700 -- && cd "$root/Volumes" &&
        find . -mindepth 1 -maxdepth 1 -exec chown "$user:$user" {} +)
    find "$root/Volumes" -mindepth 1 -maxdepth 1 -printf '%P\0' >>"$root/var/lib/drivlet/mount-folders"
}
says() {
    local out
    IFS= read -r -d '' out <"$work/out" || true
    [[ $'\n'$out == *$'\n'"uninstall: $1"$'\n'* ]] ||
        fail "it did not say \"$1\": $(head -c 2000 "$work/out")"
}

# Now, in microseconds.
microseconds() {
    local now=$EPOCHREALTIME
    echo "${now//[.,]/}"
}
# How long uninstall may take, in whole seconds: `1` times the microseconds that the work `2`
# took just before on this machine, and at least `3` seconds. A bound picked on an idle machine
# fails on a loaded one; one measured beside uninstall grows with the load as uninstall does.
bound() {
    local seconds=$(($1 * 10#$2 / 1000000 + 1))
    echo $((seconds > $3 ? seconds : $3))
}

# 20,000 recorded folders, each named as long as a user might name a share.
install
made=$(microseconds)
seq -f "A share of someone's with a long name, number %05g" 1 20000 | helper_makes
made=$(($(microseconds) - made))
# Uninstall looks at each folder and removes it, work of the kind the making of them was: it
# takes a few times as long, however loaded the machine, and is given twenty times as long
# before it counts as hung. What it may cost is its own processor time, which the load hardly
# changes: 2.5 s here; one that went through the folders one process each, or compared each
# with every other, would take many times that.
limit=$(bound 20 "$made" 30)
TIMEFORMAT='%R %U %S'
{ time timeout -k 5 "$limit" "$tree/scripts/uninstall" --root "$root" >"$work/out" 2>&1 ||
    fail "uninstall of 20,000 recorded folders did not finish within $limit s" \
        "(making them took $((made / 1000)) ms; status $?): $(tail -n 3 "$work/out")"; } 2>"$work/took"
read -r took in_user in_system <"$work/took"
echo "uninstall of 20,000 recorded folders took $took s, CPU $in_user s user + $in_system s" \
    "system; making them $((made / 1000)) ms"
awk -v u="$in_user" -v s="$in_system" 'BEGIN { exit !(u + s <= 15) }' ||
    fail "uninstall of 20,000 recorded folders took $in_user s user + $in_system s system of" \
        "CPU, more than 15 s"
[ ! -e "$root/Volumes" ] || fail "/Volumes stayed: $(ls "$root/Volumes" | head -n 3)"
[ ! -e "$root/var/lib/drivlet" ] || fail "the helper's record stayed"
[ "$(grep -c "^uninstall: removed $root/Volumes/A share" "$work/out")" = 20000 ] ||
    fail "it did not name each folder it removed"

# A volume that comes after uninstall read the mount table: as uninstall first removes mount
# folders, the user mounts a FUSE volume that every account may enter and that never answers on
# one of them (a stand-in for rmdir does it, then runs the real one); another volume of the
# kind was there all along.
install
seq -f "Volume %g" 1 5 | helper_makes
exec 7<>/dev/fuse 8<>/dev/fuse
hung() {
    mount -i -t fuse -o "fd=$1,rootmode=40000,user_id=$user,group_id=$user,allow_other" \
        drivlet-hung "$2" || fail "no hung volume could be mounted on $2"
}
hung 7 "$root/Volumes/Volume 5"
mkdir "$work/bin"
cat >"$work/bin/rmdir" <<SCRIPT
#!/bin/sh
case " \$* " in
*" $root/Volumes/Volume 2 "*)
    if mkdir "$work/came" 2>/dev/null; then
        mount -i -t fuse -o "fd=8,rootmode=40000,user_id=$user,group_id=$user,allow_other" \\
            drivlet-hung "$root/Volumes/Volume 2"
    fi
    ;;
esac
exec $(command -v rmdir) "\$@"
SCRIPT
chmod 0755 "$work/bin/rmdir"
# Five folders are less work than the 20,000 above: twice as long as those took here counts as
# hung.
limit=$(bound 2 "${took//[.,]/}000" 30)
status=0
PATH=$work/bin:$PATH timeout -k 5 "$limit" "$tree/scripts/uninstall" --root "$root" \
    >"$work/out" 2>&1 || status=$?
[ "$status" = 0 ] || fail "uninstall beside a volume that came after it read the mount table did" \
    "not finish within $limit s (status $status): $(tail -n 3 "$work/out")"
[ -d "$work/came" ] || fail "no volume came: $(cat "$work/out")"
says "left $root/Volumes/Volume 5: it is mounted"
says "left $root/Volumes/Volume 2: Device or resource busy"
for name in 1 3 4; do says "removed $root/Volumes/Volume $name"; done
says "removed $root/Applications"
says "left $root/Volumes: it still holds Volume 2, Volume 5"
[ "$(tr '\0' ',' <"$root/var/lib/drivlet/mount-folders")" = "Volume 2,Volume 5," ] ||
    fail "the helper's record holds: $(tr '\0' ',' <"$root/var/lib/drivlet/mount-folders")"
# The volumes let go (their devices closed, they fail every request), uninstall finishes the job.
exec 7>&- 8>&-
umount -l "$root/Volumes/Volume 2" "$root/Volumes/Volume 5"
"$tree/scripts/uninstall" --root "$root" >"$work/out" 2>&1 || fail "the last uninstall failed"
says "removed $root/Volumes/Volume 2"
[ ! -e "$root/var/lib/drivlet" ] || fail "the helper's record stayed"

# Where no mount namespace can be made (a stand-in for unshare fails as it would there), nothing
# can be seen beneath the volumes: every recorded folder stays, with why, and in the record.
install
seq -f "Kept %g" 1 2 | helper_makes
printf '#!/bin/sh\nexit 1\n' >"$work/bin/unshare"
chmod 0755 "$work/bin/unshare"
PATH=$work/bin:$PATH "$tree/scripts/uninstall" --root "$root" >"$work/out" 2>&1 ||
    fail "uninstall without a mount namespace failed: $(cat "$work/out")"
for name in 1 2; do
    says "left $root/Volumes/Kept $name: no mount namespace of its own could be made to look at it without entering the volumes mounted in $root/Volumes"
done
[ "$(tr '\0' ',' <"$root/var/lib/drivlet/mount-folders")" = "Kept 1,Kept 2," ] ||
    fail "the helper's record holds: $(tr '\0' ',' <"$root/var/lib/drivlet/mount-folders")"
echo "PASSED"
