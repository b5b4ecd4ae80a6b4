#!/bin/sh
# The private smbd of with_smbd.sh keeps signing its account in while the machine replaces its
# user database the way useradd and package installs do: a new /etc/passwd and /etc/group
# written aside and renamed into place. Such a rename unmounts, in every mount namespace,
# whatever is mounted on the file it replaces; a server whose account lived in a file mounted
# over /etc/passwd then finds no such user and signs it in as a guest that the share refuses.
#
# The machine's own /etc is never touched: the test runs in a mount namespace of its own whose
# /etc is a private copy on a tmpfs, and replaces the files of that copy while with_smbd.sh
# runs inside it. Needs root, smbd and smbclient; exits 77 (skipped) without them.
# Usage: smbd_account_test.sh [source-tree]   (default: the tree this script is in)
set -eu
tree=${1:-$(cd "$(dirname "$0")/../.." && pwd)}

if [ -z "${DRIVLET_ACCOUNT_TEST_INSIDE:-}" ]; then
    if [ "$(id -u)" -ne 0 ] || ! command -v smbclient >/dev/null || ! command -v smbd >/dev/null ||
        ! unshare --mount --fork true 2>/dev/null; then
        echo "smbd_account_test.sh: needs root, smbd, smbclient and mount namespaces" >&2
        exit 77
    fi
    DRIVLET_ACCOUNT_TEST_INSIDE=1 exec unshare --mount --propagation private -- "$0" "$tree"
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/drivlet-account.XXXXXX")
trap 'umount -R -l "$scratch" 2>/dev/null || true; rm -rf "$scratch"' EXIT
mount -t tmpfs -o mode=0755 drivlet-account "$scratch"
mkdir "$scratch/etc" "$scratch/steps"
cp -a /etc/. "$scratch/etc/"
mount --bind "$scratch/etc" /etc

# Inside with_smbd.sh: read the share's file as alice, say so, wait until the user database was
# replaced, and read it again. Each read's outcome and the server's sign-in lines go to steps/.
steps=$scratch/steps
cat >"$steps/probe.sh" <<'PROBE'
#!/bin/sh
set -u
steps=$1
read_greeting() {
    PASSWD=$DRIVLET_TEST_SMB_PASSWORD smbclient -s /dev/null \
        "//$DRIVLET_TEST_SMB_HOST/$DRIVLET_TEST_SMB_SHARE" -U "$DRIVLET_TEST_SMB_USER" \
        -c 'get greeting.txt -' 2>&1
}
read_greeting >"$steps/before" 2>&1
touch "$steps/ready"
tries=0
until [ -e "$steps/replaced" ]; do
    tries=$((tries + 1))
    [ "$tries" -le 600 ] || exit 3
    sleep 0.05
done
read_greeting >"$steps/after" 2>&1
cat "$DRIVLET_TEST_SMB_LOG"/log.* 2>/dev/null | grep 'Auth: \[' >"$steps/sign-ins" || true
PROBE
chmod 755 "$steps/probe.sh"

"$tree/tests/support/with_smbd.sh" "$steps/probe.sh" "$steps" &
server=$!
tries=0
until [ -e "$steps/ready" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 1200 ] || ! kill -0 "$server" 2>/dev/null; then
        echo "smbd_account_test.sh: the server did not start" >&2
        exit 1
    fi
    sleep 0.05
done

# What useradd does to the files (here without a change of their content).
for file in passwd group; do
    cp -p "/etc/$file" "/etc/$file+"
    mv "/etc/$file+" "/etc/$file"
done
touch "$steps/replaced"
wait "$server" || true

failed=0
for step in before after; do
    if ! grep -qx 'hello from the server' "$steps/$step"; then
        echo "smbd_account_test.sh: alice could not read the share $step the user database" \
            "was replaced:" >&2
        cat "$steps/$step" >&2
        failed=1
    fi
done
if grep -v 'NT_STATUS_OK' "$steps/sign-ins" >&2; then
    echo "smbd_account_test.sh: the server refused the sign-ins above" >&2
    failed=1
fi
[ "$(grep -c 'NT_STATUS_OK' "$steps/sign-ins")" -ge 2 ] || {
    echo "smbd_account_test.sh: the server logged fewer than two sign-ins" >&2
    failed=1
}
exit $failed
