#!/usr/bin/env bash
# Runs a command with a temporary folder of its own, and removes that folder with everything in it
# once the command has ended, however it ends (an interrupt included): what the command's tests
# make in the temporary folder, a test that forgets to remove it or one killed half-way included,
# never stays on the machine.
#   scripts/lib/with_own_temporary_folder.sh COMMAND [ARGUMENT...]
# The folder is made in the system's temporary folder ($TMPDIR, else /tmp) and becomes the
# command's TMPDIR. It is the running account's, mode 0755: an account a test drops to may enter
# it, and nobody else may write to it, so a folder below it is one the location rules accept. Its
# name is short: a UNIX socket's path holds at most 107 bytes.
# Exits with the command's status; where the folder cannot be removed whole, or a test left a
# mount in this mount namespace, it says so and exits 1 (or the command's status, where that
# failed).
set -uo pipefail
[ $# -ge 1 ] || {
  sed -n 6p "$0" | sed 's/^# *//' >&2
  exit 2
}

made=$(mktemp -d --tmpdir drivlet-tests.XXXXXX) || exit 1
# The path as the kernel names it (no link on the way), as the mount table and the location rules
# see it.
folder=$(cd -- "$made" && pwd -P) || exit 1
chmod 0755 "$folder" || exit 1

# The mount points at or below the folder in this mount namespace, each after the ones it lies
# below, each ended by a NUL. The table writes a space, a tab, a line feed and a backslash in a
# name as octal escapes.
mounts_below() {
  local point
  while read -r _ _ _ _ point _; do
    printf -v point '%b' "$point"
    case $point in "$folder" | "$folder"/*) printf '%s\0' "$point" ;; esac
  done </proc/self/mountinfo | LC_ALL=C sort -z
}

# Removes the folder; 0 once it is gone, 1 (having said why) where something stays or a test left
# a mount in this namespace.
remove_folder() {
  local point above left=() mounted=() detached=() status=0
  # Tests mount only in mount namespaces of their own, where nothing reaches this one. A mount
  # here is a test's fault, and a walk into it could wait for ever on a server that does not
  # answer: each is detached first, without looking at it (a lazy unmount that does not resolve
  # the path), together with what is mounted inside it, and the folder stays whole where one
  # cannot be.
  while IFS= read -r -d '' point; do mounted+=("$point"); done < <(mounts_below)
  if [ ${#mounted[@]} -gt 0 ]; then
    echo "A test left ${#mounted[@]} mount(s) below $folder in this mount namespace:" >&2
    for point in "${mounted[@]}"; do
      for above in "${detached[@]}"; do
        [[ $point == "$above"/* ]] && continue 2
      done
      if umount --lazy --no-canonicalize -- "$point"; then
        detached+=("$point")
        printf '  %q (detached)\n' "$point" >&2
      else
        printf '  %q (could not be detached)\n' "$point" >&2
      fi
    done
    if [ -n "$(mounts_below | tr -d '\0')" ]; then
      echo "$folder stays: something is still mounted below it." >&2
      return 1
    fi
    status=1
  fi
  # What the command's tests left: they should have removed it themselves.
  while IFS= read -r -d '' point; do left+=("${point#"$folder"/}"); done \
    < <(find "$folder" -mindepth 1 -maxdepth 1 -print0 | LC_ALL=C sort -z)
  if [ ${#left[@]} -gt 0 ]; then
    echo "Removing what was left in the temporary folder (${#left[@]}):" \
      "${left[@]:0:20}$([ ${#left[@]} -gt 20 ] && echo ' …')" >&2
  fi
  # Nothing here can make a walk wait (nothing is mounted below the folder in this namespace);
  # the bound only keeps a fault elsewhere from holding up the run. A folder its owner may not
  # enter or empty is opened to its owner first.
  timeout --kill-after=10 120 rm -rf -- "$folder" 2>/dev/null ||
    { timeout 60 chmod -R u+rwx -- "$folder" && timeout --kill-after=10 120 rm -rf -- "$folder"; }
  if [ -e "$folder" ]; then
    echo "$folder could not be removed whole; what stays:" >&2
    find "$folder" -maxdepth 3 >&2
    return 1
  fi
  return "$status"
}

status=0
# An interrupt reaches the command too: this waits for its end, then removes the folder.
trap 'status=130' INT
trap 'status=143' TERM
TMPDIR=$folder "$@" || status=$?
trap - INT TERM
remove_folder || { [ "$status" -ne 0 ] || status=1; }
exit "$status"
