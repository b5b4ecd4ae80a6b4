# shellcheck shell=bash
# What scripts/install asks of the person after an install (sourced, not run): the facts are
# gathered by the caller, the sentences chosen here, so that every case can be tried without
# installing anything.

# The account of the person who installs, however they became root: the account behind sudo
# (SUDO_UID) or pkexec (PKEXEC_UID), or else the owner of the login this runs in (the audit login
# ID that su, doas and a root shell leave as it was, as logname reads it); root itself only when
# none of them names another account.
installing_uid() {
    local uid login=
    if [ -r /proc/self/loginuid ]; then IFS= read -r login </proc/self/loginuid || true; fi
    # A login ID of 4294967295 (-1) means the process belongs to no login.
    for uid in "${SUDO_UID:-}" "${PKEXEC_UID:-}" "$login"; do
        case $uid in '' | *[!0-9]* | 0 | 4294967295) continue ;; esac
        echo "$uid"
        return
    done
    echo "$EUID"
}

# Whether the person who installs runs a copy of Drivlet now: "running", "stopped", or "unknown"
# where the process list cannot be asked. A copy that another account runs (root's from a build
# tree, say) is not theirs to quit.
drivlet_runs() {
    local status=0 uid
    command -v pgrep >/dev/null 2>&1 || {
        echo unknown
        return
    }
    uid=$(installing_uid)
    pgrep -x -u "$uid" Drivlet >/dev/null 2>&1 || status=$?
    case $status in
    0) echo running ;;
    1) echo stopped ;;
    *) echo unknown ;;
    esac
}

# Prints what to do next. ROOT is the private root given with --root ("" for the computer
# itself: nothing is said for a private root, which no one starts from); HELPER is "on" when the
# mount-folder helper's socket is enabled, else "off"; RUNNING is what drivlet_runs said.
# BUNDLE is the installed copy's folder.
install_next_steps() {
    local root=$1 helper=$2 running=$3 bundle=$4
    [ -z "$root" ] || return 0
    local program=$bundle/Contents/MacOS/Drivlet
    case $running in
    running)
        echo "Drivlet is running: quit it, then start it again from your desktop's menu, or run"
        echo "$program."
        ;;
    stopped)
        echo "Start Drivlet from your desktop's menu, or run $program."
        ;;
    *)
        echo "Quit Drivlet if it runs, and start it again from your desktop's menu, or run"
        echo "$program."
        ;;
    esac
    if [ "$helper" = on ]; then
        echo "\"Mount folder helper\" stays on and serves the copy installed now."
    else
        echo "Then turn on \"Mount folder helper\" in its Settings, so that shares can mount at"
        echo "their default locations under /Volumes."
    fi
}
