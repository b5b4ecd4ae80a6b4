#!/usr/bin/env bash
# scripts/install and scripts/uninstall beside what is not theirs, in private roots: a symbolic
# link in place of any folder they create, write or remove in (leading out of the root) makes
# both refuse, naming it, with nothing changed inside the root or where the link leads; a folder
# at /Applications/Drivlet.app that scripts/install did not put there, or a file in the
# installed copy that it did not put there, is never deleted: install refuses and uninstall
# leaves it, each naming it. Needs root (it installs root-owned files) and a mount namespace of
# its own. Every case runs, and each one that fails is named.
# Usage: install_foreign_test.sh build-dir
set -euo pipefail
umask 022
. "$(dirname "$0")/private_install_work.sh"
stand_in_build "$build" "$work/build"

user=47001
failures=()
failed() { failures+=("$case_name: $*"); }

run() { "$tree/scripts/$1" --root "$root" ${2:+"$2"} >"$work/out" 2>&1; }
install() { run install "$work/build"; }
uninstall() { run uninstall; }
said() {
    local out
    IFS= read -r -d '' out <"$work/out" || true
    [[ $out == *"$1"* ]]
}

# A root as a fresh Debian system has it, and an empty folder outside it; and the same with
# Drivlet installed by scripts/install, made once. Each case starts from a copy of its own of one
# of them, in `root` and `outside`.
mkdir -p "$work/fresh/root/usr/local/bin" "$work/fresh/root/usr/local/share" \
    "$work/fresh/root/etc/systemd/system" "$work/fresh/outside"
cp -a "$work/fresh" "$work/installed"
root=$work/installed/root
run install "$work/build" ||
    { cat "$work/out"; echo "FAILED: installing into a fresh root failed"; exit 1; }
cases=0
start_from() {
    cases=$((cases + 1))
    cp -a "$work/$1" "$work/case-$cases"
    root=$work/case-$cases/root
    outside=$work/case-$cases/outside
}

# Everything below those of the folders `2`... that are there, with each file's content, in the
# variable named `1`.
snapshot() {
    local -n into=$1
    local folder
    local -a present=()
    shift
    for folder; do [ ! -e "$folder" ] || present+=("$folder"); done
    into=
    [ ${#present[@]} -gt 0 ] || return 0
    find "${present[@]}" -printf '%y %u %m %p %l\n' -type f -exec md5sum {} + |
        sort >"$work/snapshot"
    IFS= read -r -d '' into <"$work/snapshot" || true
}
# The first differences between the snapshots `1` and `2` in what is below the folder `3`.
changes() {
    # A line of a file's content starts with its checksum, any other with a one-letter type.
    diff <(echo "$1") <(echo "$2") | awk -v folder="$3" '/^[<>]/ {
            path = length($2) > 1 ? $3 : $5
            if (path == folder || index(path, folder "/") == 1) print
        }' | head -n 3 | tr '\n' ' ' || true
}

# A symbolic link to a folder outside the root in place of `1` (below the root); what was there
# moves to the place the link leads to.
link_out() {
    local parent=
    case $1 in */*) parent=${1%/*} ;; esac
    if [ -d "$root/$1" ]; then
        [ -z "$parent" ] || mkdir -p "$outside/$parent"
        mv "$root/$1" "$outside/$1"
    else
        mkdir -p "$outside/$1" "$root/$parent"
    fi
    ln -s "$outside/$1" "$root/$1"
}

# `1` (install or uninstall) with `2` linked out of the root: it fails, names the link, and
# changes nothing on either side of it.
refuses_link() {
    local script=$1 component=$2 before after in_outside in_root
    case_name="$script with $component linked out of the root"
    if [ "$script" = uninstall ]; then start_from installed; else start_from fresh; fi
    link_out "$component"
    snapshot before "$root" "$outside"
    if "$script"; then
        failed "it succeeded: $(cat "$work/out")"
    fi
    said "$root/$component is a symbolic link" ||
        failed "it did not name the link: $(cat "$work/out")"
    snapshot after "$root" "$outside"
    [ "$before" != "$after" ] || return 0
    in_outside=$(changes "$before" "$after" "$outside")
    in_root=$(changes "$before" "$after" "$root")
    [ -z "$in_outside" ] || failed "it changed what the link leads to: $in_outside"
    [ -z "$in_root" ] || failed "it changed the root: $in_root"
    [ -n "$in_outside$in_root" ] || failed "it changed the root or what the link leads to"
}

for script in install uninstall; do
    for component in Applications Volumes usr/local/bin usr/local/share \
        usr/local/share/applications usr/local/share/icons usr/local/lib usr/local/lib/systemd \
        usr/local/lib/systemd/system etc/systemd etc/systemd/system; do
        refuses_link "$script" "$component"
    done
done

# The ways a folder at /Applications/Drivlet.app is not, or no longer wholly, what
# scripts/install put there; each leaves users-notes.txt somewhere in it. `1` names the case,
# and it leaves in `reason` the words of the reason that name what is not Drivlet's.
plant_foreign() {
    local bundle=$root/Applications/Drivlet.app
    case $1 in
    "a user's own folder")
        rm -rf "$bundle"
        mkdir -p "$bundle/Contents"
        echo "mine" >"$bundle/users-notes.txt"
        chown -R "$user:$user" "$bundle"
        reason="Drivlet.app/users-notes.txt"
        ;;
    "a copy made by hand")
        rm -rf "$bundle"
        cp -R "$work/build/Drivlet.app" "$bundle"
        echo "mine" >"$bundle/users-notes.txt"
        reason="no record"
        ;;
    "a user's file in the installed copy")
        echo "mine" >"$bundle/Contents/Resources/users-notes.txt"
        chown "$user:$user" "$bundle/Contents/Resources/users-notes.txt"
        reason="Drivlet.app/Contents/Resources/users-notes.txt"
        ;;
    "root's file in the installed copy")
        echo "mine" >"$bundle/Contents/users-notes.txt"
        reason="did not put there (Contents/users-notes.txt)"
        ;;
    "root's file named with a line feed in the installed copy")
        # The name is a line feed alone, which a name read through $(…) loses.
        echo "mine" >"$bundle/"$'\n'
        reason="did not put there (\$'\\n')"
        ;;
    esac
}
foreign_cases=("a user's own folder" "a copy made by hand" "a user's file in the installed copy"
    "root's file in the installed copy"
    "root's file named with a line feed in the installed copy")

# install refuses to replace it, and says which folder and why.
install_refuses_foreign() {
    local reason before after
    case_name="install over $1"
    start_from installed
    plant_foreign "$1"
    snapshot before "$root/Applications"
    if install; then failed "it replaced the folder: $(cat "$work/out")"; fi
    said "$root/Applications/Drivlet.app is not a copy that scripts/install put there" &&
        said "$reason" || failed "it did not say which folder and why: $(cat "$work/out")"
    snapshot after "$root/Applications"
    [ "$before" = "$after" ] || failed "/Applications changed"
}

# uninstall leaves it, says which and why, takes out the rest, and leaves /Applications for it:
# a copy that is not wholly the install's own is not believed about the folders the install
# made.
uninstall_leaves_foreign() {
    local reason before after
    case_name="uninstall beside $1"
    start_from installed
    plant_foreign "$1"
    snapshot before "$root/Applications"
    uninstall || failed "it failed: $(cat "$work/out")"
    snapshot after "$root/Applications"
    [ "$before" = "$after" ] || failed "/Applications changed"
    said "left $root/Applications/Drivlet.app: " && said "$reason" ||
        failed "it did not say which folder and why: $(cat "$work/out")"
    said "left $root/Applications: no record of an installed copy says that scripts/install" ||
        failed "it did not say why /Applications stays: $(cat "$work/out")"
    ! said "removed $root/Applications/Drivlet.app" || failed "it says it removed the folder"
    [ -z "$(find "$root" -type l)" ] || failed "links stayed: $(find "$root" -type l)"
}

for foreign in "${foreign_cases[@]}"; do
    install_refuses_foreign "$foreign"
    uninstall_leaves_foreign "$foreign"
done

# An installed copy whose record of the folders the install made was edited (only root can) to
# name empty folders outside the root: through "..", by a relative name (which the root's path
# would run into), and through a link in the middle of the path. uninstall removes none of them,
# names each entry and why, and still removes what the install made.
hostile_record_entries() {
    local record entry
    case_name="uninstall with hostile entries in the installed copy's record"
    start_from installed
    record=$root/Applications/Drivlet.app/Contents/installed-folders
    mkdir -p "$outside/through-dotdot" "$outside/through-link" "${root}relative"
    ln -s "$outside" "$root/usr/local/linked"
    local entries=("/../outside/through-dotdot" "relative" "/usr/local/linked/through-link")
    for entry in "${entries[@]}"; do printf '%s\0' "$entry" >>"$record"; done
    uninstall || failed "it failed: $(cat "$work/out")"
    [ -d "$outside/through-dotdot" ] || failed "it removed a folder through .."
    [ -d "$outside/through-link" ] || failed "it removed a folder through a link"
    [ -d "${root}relative" ] || failed "it removed a folder by a relative name"
    said "ignored /../outside/through-dotdot in $record: it holds . or .." &&
        said "ignored relative in $record: it is not an absolute path" &&
        said "ignored /usr/local/linked/through-link in $record: it reaches through the symbolic link $root/usr/local/linked" ||
        failed "it did not name each entry and why: $(cat "$work/out")"
    [ ! -e "$root/Applications" ] || failed "it left /Applications: $(cat "$work/out")"
    rm -rf "${root}relative"
}
hostile_record_entries

if [ ${#failures[@]} -gt 0 ]; then
    printf 'FAILED: %s\n' "${failures[@]}"
    exit 1
fi
echo "PASSED"
