#!/bin/sh
# Runs a command beside a private SMB server: the real smbd, started from a temporary smb.conf
# inside new network, mount and PID namespaces, listening only on the namespace's own loopback
# at 127.0.0.1:445. Nothing reaches the machine's network, no mount leaves the namespace, and
# when the command ends every process of the namespace (smbd, FUSE daemons) ends with it.
# nmbd is never started: NetBIOS is off and only smbd runs.
#
# The command sees:
#   DRIVLET_TEST_SMB_HOST, DRIVLET_TEST_SMB_USER, DRIVLET_TEST_SMB_PASSWORD
#   DRIVLET_TEST_SMB_SHARE (registered users only, at DRIVLET_TEST_SMB_SHARE_PATH)
#   DRIVLET_TEST_SMB_GUEST_SHARE (guests welcome, at DRIVLET_TEST_SMB_GUEST_SHARE_PATH)
#   DRIVLET_TEST_SMBD_PID, DRIVLET_TEST_SMB_CONF
#   DRIVLET_TEST_SMB_LOG (the server's log folder; every sign-in is logged there as a line
#   "Auth: ... status [NT_STATUS_...]", see tests/support/smbd_log.hpp)
# or, where this machine cannot host the server, DRIVLET_TEST_SMB_UNAVAILABLE with the reason.
# Usage: with_smbd.sh program [arguments...]
set -eu

# Listing the tests needs no server.
for argument in "$@"; do
    case $argument in --gtest_list_tests) exec "$@" ;; esac
done

if [ -z "${DRIVLET_INSIDE_SMB_NAMESPACE:-}" ]; then
    reason=
    if [ "$(id -u)" -ne 0 ]; then
        reason="the private SMB server needs root for its namespaces and FUSE mounts"
    elif [ ! -c /dev/fuse ]; then
        reason="/dev/fuse is missing"
    elif ! command -v smbd >/dev/null || ! command -v smbpasswd >/dev/null; then
        reason="smbd is not installed (scripts/setup installs samba)"
    elif ! unshare --net --mount --pid --fork true 2>/dev/null; then
        reason="network, mount and PID namespaces cannot be created here"
    fi
    if [ -n "$reason" ]; then
        DRIVLET_TEST_SMB_UNAVAILABLE=$reason
        export DRIVLET_TEST_SMB_UNAVAILABLE
        exec "$@"
    fi
    DRIVLET_INSIDE_SMB_NAMESPACE=1
    export DRIVLET_INSIDE_SMB_NAMESPACE
    exec unshare --net --mount --pid --fork --mount-proc --propagation private -- "$0" "$@"
fi

# Inside the namespaces, as their first process.
tmp=$(mktemp -d "${TMPDIR:-/tmp}/drivlet-smbd.XXXXXX")
smbd_pid=
cleanup() {
    if [ -n "$smbd_pid" ]; then
        kill "$smbd_pid" 2>/dev/null || true
        wait "$smbd_pid" 2>/dev/null || true
    fi
    # FUSE mounts left by a failed test would keep their folders busy.
    awk -v root="$tmp/" 'index($5, root) == 1 { print $5 }' /proc/self/mountinfo |
        sort -r | while read -r point; do umount -l "$point" 2>/dev/null || true; done
    rm -rf "$tmp" 2>/dev/null || true
}
trap cleanup EXIT

ip link set lo up

# A throwaway account for the registered share, in a copy of /etc that lives only in this mount
# namespace (on a tmpfs, so that nothing of it outlives the namespace). The whole folder is
# laid over /etc, not the two files: a file mounted over /etc/passwd is unmounted in every
# namespace as soon as the machine replaces its own /etc/passwd (useradd, a package that adds a
# system account, anything that writes the file aside and renames it into place). smbd would
# then no longer find the account, and sign alice in as a guest that the share refuses.
user=alice
uid=47001
password=$(od -An -tx1 -N12 /dev/urandom | tr -d ' \n')
mkdir -p "$tmp/etc" "$tmp/private" "$tmp/state" "$tmp/cache" "$tmp/lock" "$tmp/pid" \
    "$tmp/ncalrpc" "$tmp/log" "$tmp/shares/share" "$tmp/shares/public"
mount -t tmpfs -o mode=0755 drivlet-etc "$tmp/etc"
# A file that the machine replaces or removes while it is copied may be missed; the two the
# server needs are copied again on their own, and must be.
cp -a /etc/. "$tmp/etc/" 2>"$tmp/log/etc-copy.err" || true
cp -p /etc/passwd /etc/group "$tmp/etc/"
echo "$user:x:$uid:$uid::/nonexistent:/usr/sbin/nologin" >>"$tmp/etc/passwd"
echo "$user:x:$uid:" >>"$tmp/etc/group"
mount --bind "$tmp/etc" /etc
chmod 0755 "$tmp" "$tmp/shares"
chown "$user:$user" "$tmp/shares/share"
chmod 0700 "$tmp/shares/share"
chmod 0777 "$tmp/shares/public"
echo "hello from the server" >"$tmp/shares/share/greeting.txt"
chown "$user:$user" "$tmp/shares/share/greeting.txt"

conf=$tmp/smb.conf
cat >"$conf" <<CONF
[global]
    workgroup = DRIVLET
    netbios name = DRIVLETTEST
    server role = standalone server
    interfaces = lo
    bind interfaces only = yes
    smb ports = 445
    disable netbios = yes
    disable spoolss = yes
    load printers = no
    printcap name = /dev/null
    server min protocol = SMB2_02
    passdb backend = tdbsam:$tmp/private/passdb.tdb
    private dir = $tmp/private
    state directory = $tmp/state
    cache directory = $tmp/cache
    lock directory = $tmp/lock
    pid directory = $tmp/pid
    ncalrpc dir = $tmp/ncalrpc
    log file = $tmp/log/log.%m
    log level = 1 auth_audit:3
    max log size = 1000
    map to guest = Bad User
    guest account = nobody
    usershare path =
    registry shares = no
    include system krb5 conf = no
    kernel oplocks = no

[share]
    path = $tmp/shares/share
    read only = no
    valid users = $user
    comment = Files of the registered user

[public]
    path = $tmp/shares/public
    read only = no
    guest ok = yes
    comment = Guests welcome
CONF

printf '%s\n%s\n' "$password" "$password" | smbpasswd -c "$conf" -s -a "$user" >"$tmp/log/smbpasswd.out" 2>&1

smbd --foreground --configfile="$conf" </dev/null >"$tmp/log/smbd.out" 2>&1 &
smbd_pid=$!

# Ready when a socket listens on 127.0.0.1:445 (0100007F:01BD, state 0A). An smbd that ended is
# seen at once; one that runs is given a minute, which only a fault takes even on a machine
# loaded to four times its cores.
listening() {
    awk '$2 == "0100007F:01BD" && $4 == "0A" { found = 1 } END { exit !found }' /proc/net/tcp
}
tries=0
until listening; do
    tries=$((tries + 1))
    if [ "$tries" -gt 1200 ] || ! kill -0 "$smbd_pid" 2>/dev/null; then
        echo "with_smbd.sh: smbd did not start" >&2
        cat "$tmp/log/smbd.out" "$tmp"/log/log.* >&2 2>/dev/null || true
        exit 1
    fi
    sleep 0.05
done

DRIVLET_TEST_SMB_HOST=127.0.0.1
DRIVLET_TEST_SMB_USER=$user
DRIVLET_TEST_SMB_PASSWORD=$password
DRIVLET_TEST_SMB_SHARE=share
DRIVLET_TEST_SMB_SHARE_PATH=$tmp/shares/share
DRIVLET_TEST_SMB_GUEST_SHARE=public
DRIVLET_TEST_SMB_GUEST_SHARE_PATH=$tmp/shares/public
DRIVLET_TEST_SMBD_PID=$smbd_pid
DRIVLET_TEST_SMB_CONF=$conf
DRIVLET_TEST_SMB_LOG=$tmp/log
export DRIVLET_TEST_SMB_LOG DRIVLET_TEST_SMB_HOST DRIVLET_TEST_SMB_USER DRIVLET_TEST_SMB_PASSWORD \
    DRIVLET_TEST_SMB_SHARE DRIVLET_TEST_SMB_SHARE_PATH DRIVLET_TEST_SMB_GUEST_SHARE \
    DRIVLET_TEST_SMB_GUEST_SHARE_PATH DRIVLET_TEST_SMBD_PID DRIVLET_TEST_SMB_CONF
unset DRIVLET_INSIDE_SMB_NAMESPACE

status=0
"$@" || status=$?
exit $status
