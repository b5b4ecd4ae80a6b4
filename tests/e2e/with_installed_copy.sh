#!/bin/sh
# Runs a command as root inside a private root that holds Drivlet as scripts/install lays it out,
# for the end-to-end test of the default mount location. Run inside with_smbd.sh, whose private
# mount namespace keeps every mount made here away from the machine.
#
# scripts/install installs the build into a staging root; the private root is that staging root
# laid over the machine's own files (an overlay whose writes go to a private tmpfs), so that
# /Applications/Drivlet.app, /Volumes, drivlet-cli, the menu entry and the helper's systemd
# units sit at their real paths while the machine's /Applications, /Volumes, /etc and /usr stay
# untouched. A copy installed on the machine itself must not show through: a layer between the
# two hides every path of packaging/layout that the install owns and every file systemd keeps
# for its units (the links `systemctl enable` makes in a unit's `.wants` folders, drop-ins), so
# that the test sees the same on any machine. To prove it on every machine, a layer below that
# one always holds an installed copy with its socket enabled, a mount folder in /Volumes and a
# file the staged bundle lacks; the script stops if any of it shows. The root gets private /tmp and /run, the source tree and the build at their own
# paths wherever they are, a FUSE device that any user may open (as desktop systems ship it; the
# machine's own stays as it is), and an account for the test to run the application as. The
# command sees:
#   DRIVLET_E2E_USER, DRIVLET_E2E_UID   the unprivileged account and its user and group ID
#   DRIVLET_E2E_INSTALL_LOG             what scripts/install said
# Usage: with_installed_copy.sh source-tree build-dir program [arguments...]
set -eu
tree=$1
build=$2
shift 2

for argument in "$@"; do
    case $argument in --gtest_list_tests) exec "$@" ;; esac
done
# Outside with_smbd.sh's namespaces (or without a server) the test skips by itself.
if [ -z "${DRIVLET_TEST_SMBD_PID:-}" ] || [ "$(id -u)" -ne 0 ]; then
    exec "$@"
fi

base=$(mktemp -d "${TMPDIR:-/tmp}/drivlet-installed.XXXXXX")
cleanup() {
    umount -R -l "$base" 2>/dev/null || true
    rmdir "$base" 2>/dev/null || true
}
trap cleanup EXIT
mount -t tmpfs -o mode=0755 drivlet-installed "$base"
mkdir -m 0755 "$base/stage" "$base/hide" "$base/upper" "$base/work" "$base/root" "$base/dev"

"$tree/scripts/install" --root "$base/stage" "$build" >"$base/install.log" 2>&1 || {
    cat "$base/install.log" >&2
    exit 1
}

# The copy the machine might hold, installed and enabled as `systemctl enable` leaves it.
machine=$base/machine
cp -al "$base/stage" "$machine"
units=$(awk '$1 == "unit" { sub(/.*\//, "", $2); print $2 }' "$tree/packaging/layout")
for unit in $units; do
    case $unit in *.socket) systemctl --root="$machine" --quiet enable "$unit" ;; esac
done
mkdir -m 0700 "$machine/Volumes/Elsewhere"
touch "$machine/Applications/Drivlet.app/Contents/left-by-another-copy"

# What hides them: a whiteout (a character device 0:0) at each path of the layout that is not
# the system's own, and at each file for one of its units in systemd's folders, the machine's or
# the copy's above. Only folders that are folders on the machine are gone through: a link there
# (/lib to /usr/lib) would otherwise give way to a folder of the layer.
hide=$base/hide
hidden=$(
    {
        awk '$1 !~ /^#/ && NF >= 2 && $1 != "system" { print $2 }' "$tree/packaging/layout"
        for folder in /etc/systemd/system /usr/local/lib/systemd/system /usr/lib/systemd/system \
            /lib/systemd/system; do
            [ "$(readlink -f "$folder")" = "$folder" ] || continue
            for unit in $units; do
                for below in "" "$machine"; do
                    [ -d "$below$folder" ] || continue
                    find "$below$folder" -mindepth 1 -maxdepth 2 \
                        \( -name "$unit" -o -name "$unit.d" \) | sed "s|^$below||"
                done
            done
        done
    } | LC_ALL=C sort -u | awk '
        # A path below one already hidden is hidden with it.
        { for (i = 1; i <= n; ++i) if (index($0, kept[i] "/") == 1) next; kept[++n] = $0; print }'
)
for path in $hidden; do
    mkdir -p "$hide${path%/*}"
    mknod "$hide$path" c 0 0
done

root=$base/root
mount -t overlay drivlet-root \
    -o "lowerdir=$base/stage:$hide:$machine:/,upperdir=$base/upper,workdir=$base/work" "$root"
# Below each hidden path the root shows what the staging root holds, and nothing else.
shown() {
    for path in $hidden; do
        find "$1$path" 2>/dev/null | sed "s|^$1||"
    done | sort
}
if [ "$(shown "$root")" != "$(shown "$base/stage")" ]; then
    echo "with_installed_copy.sh: files of another copy show in the private root:" >&2
    shown "$root" >"$base/shown-root"
    shown "$base/stage" >"$base/shown-stage"
    diff "$base/shown-stage" "$base/shown-root" >&2 || true
    exit 1
fi
mount --rbind /proc "$root/proc"
mount --rbind /sys "$root/sys"
mount --rbind /dev "$root/dev"
mknod -m 0666 "$base/dev/fuse" c 10 229
mount --bind "$base/dev/fuse" "$root/dev/fuse"
mount -t tmpfs -o mode=1777 drivlet-tmp "$root/tmp"
mount -t tmpfs -o mode=0755 drivlet-run "$root/run"
# The test reads the source tree and runs programs of the build at their own paths, which the
# overlay does not show when they lie under the fresh /tmp or /run, or on another file system.
for folder in "$tree" "$build"; do
    folder=$(cd "$folder" && pwd -P)
    mkdir -p "$root$folder"
    mount --bind "$folder" "$root$folder"
done
cp "$base/install.log" "$root/tmp/install.log"

user=drivlet-e2e
uid=47002
echo "$user:x:$uid:$uid:Drivlet test user:/home/$user:/bin/sh" >>"$root/etc/passwd"
echo "$user:x:$uid:" >>"$root/etc/group"
mkdir -p "$root/home/$user"
chown "$uid:$uid" "$root/home/$user"
chmod 0700 "$root/home/$user"

# What the guest share holds, for the test to read through its volume.
echo "guests welcome" >"$DRIVLET_TEST_SMB_GUEST_SHARE_PATH/welcome.txt"

status=0
DRIVLET_E2E_USER=$user DRIVLET_E2E_UID=$uid DRIVLET_E2E_INSTALL_LOG=/tmp/install.log \
    TMPDIR=/tmp chroot "$root" "$@" || status=$?
exit $status
