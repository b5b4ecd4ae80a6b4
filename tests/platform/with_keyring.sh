#!/bin/sh
# Runs a command inside its own session bus with a fresh, unlocked gnome-keyring, so that the
# live Keychain tests never see the real user's bus or keyrings. HOME, XDG_RUNTIME_DIR and the
# XDG data folders point into a temporary folder that is removed afterwards. The bus can only
# start our stand-in prompter, which records each prompt in $DRIVLET_TEST_PROMPT_LOG and
# fails, so a prompt is visible to the tests and never waits for anyone.
# Usage: with_keyring.sh program [arguments...]
set -eu

# Listing the tests needs no keyring.
for argument in "$@"; do
    case $argument in --gtest_list_tests) exec "$@" ;; esac
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/drivlet-keyring.XXXXXX")
cleanup() { rm -rf "$tmp" 2>/dev/null || true; }
trap cleanup EXIT
mkdir -p "$tmp/home" "$tmp/run" "$tmp/services"
chmod 700 "$tmp/run"

cat >"$tmp/prompter" <<PROMPTER
#!/bin/sh
echo prompt >>"$tmp/prompts.log"
exit 1
PROMPTER
chmod 755 "$tmp/prompter"
for name in org.gnome.keyring.SystemPrompter org.gnome.keyring.PrivatePrompter; do
    printf '[D-BUS Service]\nName=%s\nExec=%s\n' "$name" "$tmp/prompter" \
        >"$tmp/services/$name.service"
done

cat >"$tmp/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$tmp/run</listen>
  <servicedir>$tmp/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF

cat >"$tmp/inside.sh" <<'INSIDE'
#!/bin/sh
# Inside the private bus: start the keyring with a throwaway password, wait until it owns the
# Secret Service name, run the command, then stop the keyring we started.
set -u
password=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
# The keyring runs in a session of its own. Tests stop it (SIGSTOP) to play a hung keyring; in
# the process group of whoever started this script it would be hung up (SIGHUP, and it exits)
# the moment that group lost its last parent outside it, as when the shell that started the
# tests in the background ends. A group of its own has no such parent to lose.
printf '%s' "$password" | setsid gnome-keyring-daemon --foreground --unlock --components=secrets \
    >/dev/null 2>&1 &
keyring=$!
# A keyring that ended is seen at once; one that runs is given at least 30 s, which only a fault
# takes even on a machine loaded to four times its cores (it starts in under a second there).
tries=0
until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
        grep -q 'boolean true'; do
    tries=$((tries + 1))
    if [ "$tries" -gt 600 ] || ! kill -0 "$keyring" 2>/dev/null; then
        echo "with_keyring.sh: gnome-keyring-daemon did not start" >&2
        kill "$keyring" 2>/dev/null
        exit 1
    fi
    sleep 0.05
done
DRIVLET_TEST_KEYRING_PID=$keyring
export DRIVLET_TEST_KEYRING_PID
"$@"
status=$?
kill -CONT "$keyring" 2>/dev/null
kill "$keyring" 2>/dev/null
wait "$keyring" 2>/dev/null
exit $status
INSIDE
chmod 755 "$tmp/inside.sh"

HOME=$tmp/home
XDG_RUNTIME_DIR=$tmp/run
XDG_DATA_HOME=$tmp/home/.local/share
XDG_CONFIG_HOME=$tmp/home/.config
XDG_CACHE_HOME=$tmp/home/.cache
DRIVLET_TEST_PROMPT_LOG=$tmp/prompts.log
export HOME XDG_RUNTIME_DIR XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME DRIVLET_TEST_PROMPT_LOG
unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL SSH_AUTH_SOCK DBUS_SESSION_BUS_ADDRESS

status=0
dbus-run-session --config-file="$tmp/bus.conf" -- "$tmp/inside.sh" "$@" 2>"$tmp/bus.log" || status=$?
grep -v -e 'Failed to set fd limit' -e 'Activating service' -e 'Activated service' \
    "$tmp/bus.log" >&2 || true
exit $status
