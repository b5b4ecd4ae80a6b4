# Shared by scripts/install and scripts/uninstall (sourced, not run): their arguments, the
# installed layout of packaging/layout, and the checks both make before touching anything.

# The folder of the bundle the application trusts, and every path of the layout, below `root`.
installed_bundle=/Applications/Drivlet.app
# The installed copy's record of every file and folder scripts/install put in it (itself
# included), NUL-separated and sorted: what tells the copy apart from a folder of the same name
# that someone else put there, and all that scripts/uninstall may delete.
install_record=Contents/installed-files
# The folders outside the bundle that scripts/install made (paths below the root), and the
# names that /Volumes held before Drivlet was first installed; NUL-separated like the list
# above, so a name may hold any byte. scripts/uninstall removes no folder but the ones the
# first names, and leaves every mount folder the second names. A copy installed before these
# records were kept has neither: then no folder is known to be the install's own.
folder_record=Contents/installed-folders
volumes_record=Contents/volumes-before-install
# The mount-folder helper's own record of the folders it made under /Volumes (the daemon writes
# it, root's alone, NUL-separated like the records above). It outlives the installed copy:
# scripts/uninstall removes under /Volumes only folders it names, and takes a name out once its
# folder is gone. The daemon is built to keep it at the place these two lines name (the build
# reads them, so they stay plain words).
helper_record_folder=/var/lib/drivlet
helper_record_name=mount-folders
helper_record=$helper_record_folder/$helper_record_name
# The folders the install made that an uninstall had to leave (one still held something), kept
# beside the helper's record once the installed copy, which held the install's own list, is gone:
# a later uninstall removes them when they are empty. NUL-separated like the records above.
left_folder_record=$helper_record_folder/installed-folders

# Whether the helper's records' folder, and the record `1` (a path below the root) in it, are
# root's alone, as look_at last saw them (it must have been given both). Only such a record is
# believed: one that anyone else may have written says nothing of what Drivlet made.
records_folder_is_roots() {
    local folder=$root$helper_record_folder
    [ "${seen_owner[$folder]:-}" = 0 ] && [ $((8#${seen_mode[$folder]:-777} & 8#022)) -eq 0 ]
}
is_roots_record() { [ "${seen_owner[$root$1]:-}" = 0 ] && records_folder_is_roots; }

# Reads the record `2` beside the helper's (a path below the root) into the array named `1` when
# it is one to believe: a file, root's alone in a folder root's alone, reached through no link.
# False otherwise, and when there is none.
read_believed_record() {
    local -n believed=$1
    believed=()
    [ -f "$root$2" ] && ! linked_component "$2" && is_roots_record "$2" || return 1
    read_record "$1" "$root$2"
}

# Parses [--root DIR] and one optional further argument (left in `argument`).
parse_arguments() {
    root=/
    argument=
    while [ $# -gt 0 ]; do
        case $1 in
        --root)
            [ $# -ge 2 ] || usage
            root=$2
            shift 2
            ;;
        --root=*)
            root=${1#--root=}
            shift
            ;;
        -h | --help) usage ;;
        -*) usage ;;
        *)
            [ -z "$argument" ] || usage
            argument=$1
            shift
            ;;
        esac
    done
    case $root in
    /*) ;;
    *) fail "--root takes an absolute path" ;;
    esac
    [ -d "$root" ] || fail "$root is not a folder"
    root=${root%/}
}

script_name=${0##*/}

fail() {
    echo "$script_name: $*" >&2
    exit 1
}

note() { echo "$script_name: $*"; }

require_root() {
    [ "$EUID" -eq 0 ] || fail "it changes folders that only root may change; run it as root: sudo $0 $*"
}

# The entries of the layout, read once: kind, path and target of each in turn.
layout_entries=()
read_layout() {
    local kind path target
    while read -r kind path target; do
        case $kind in '' | '#'*) continue ;; esac
        layout_entries+=("$kind" "$path" "$target")
    done <"$layout"
}

# Calls `$1 kind path target` for every entry of the layout, in order.
each_entry() {
    local i
    [ ${#layout_entries[@]} -gt 0 ] || read_layout
    for ((i = 0; i < ${#layout_entries[@]}; i += 3)); do
        "$1" "${layout_entries[@]:i:3}"
    done
}

# True when systemd runs this computer and the layout goes to its own root.
systemd_manages_root() {
    [ -z "$root" ] && [ -d /run/systemd/system ] && command -v systemctl >/dev/null
}

# The units of the layout, by name.
unit_names() {
    local kind path target
    while read -r kind path target; do
        [ "$kind" = unit ] && printf '%s\n' "${path##*/}"
    done <"$layout"
}

# What look_at saw of each path it was last given, by path, without following a link: its type
# as find names it (d, f, l, ...), its owner's user ID, its mode in octal, and where it points
# when it is a symbolic link (empty otherwise). A path that was not there is in none of them.
declare -A seen_type=() seen_owner=() seen_mode=() seen_target=()
look_at() {
    local type owner mode path target
    seen_type=() seen_owner=() seen_mode=() seen_target=()
    [ $# -gt 0 ] || return 0
    while IFS= read -r -d '' type && IFS= read -r -d '' owner && IFS= read -r -d '' mode &&
        IFS= read -r -d '' path && IFS= read -r -d '' target; do
        seen_type[$path]=$type
        seen_owner[$path]=$owner
        seen_mode[$path]=$mode
        seen_target[$path]=$target
    done < <(find "$@" -maxdepth 0 -printf '%y\0%U\0%m\0%p\0%l\0' 2>/dev/null)
}

# True when `1` was a symbolic link into the installed bundle when look_at last saw it.
links_into_bundle() {
    case ${seen_target[$1]:-} in "$installed_bundle"/*) return 0 ;; esac
    return 1
}

# Whether `1` (a path below the root) or a folder above it, below the root, is a symbolic link;
# the first such path is left in `linked_path`. The scripts change nothing through such a link:
# it may lead out of the root, and even below the real root it may lead into a folder that is not
# the system's.
linked_component() {
    local rest=${1#/} prefix=$root part
    linked_path=
    while [ -n "$rest" ]; do
        part=${rest%%/*}
        prefix=$prefix/$part
        if [ -L "$prefix" ]; then
            linked_path=$prefix
            return 0
        fi
        case $rest in */*) rest=${rest#*/} ;; *) rest= ;; esac
    done
    return 1
}

# Stops the script when a path it may create, write or remove for a layout entry passes
# through a symbolic link. A link or unit entry is itself a link, so only its folders count.
refuse_linked_components() {
    local checked=$2
    case $1 in link | unit) checked=${2%/*} ;; esac
    linked_component "$checked" || return 0
    fail "$linked_path is a symbolic link (to $(readlink "$linked_path")), and" \
        "scripts/$script_name changes nothing through a link; make it a folder, then run" \
        "scripts/$script_name again"
}

# A name as a message shows it, in `shown`: as it is, or quoted as the shell writes it when it
# holds a control character (a line feed would vanish from a message, or split it).
shown_name() {
    if holds_control_character "$1"; then
        printf -v shown '%q' "$1"
    else
        shown=$1
    fi
}
holds_control_character() {
    local LC_ALL=C
    [[ $1 == *[[:cntrl:]]* ]]
}

# The first few of the names given, joined for a message, in `names_text`; never empty when
# there is a name.
some_names() {
    local name shown
    names_text=
    for name in "${@:1:3}"; do
        shown_name "$name"
        names_text=${names_text:+$names_text, }$shown
    done
    [ $# -le 3 ] || names_text="$names_text and $(($# - 3)) more"
}

# Reads the NUL-separated record `2` into the array named `1`; false when there is no record.
read_record() {
    local -n into=$1
    into=()
    [ -f "$2" ] && [ ! -L "$2" ] || return 1
    mapfile -d '' -t into <"$2"
}

# Adds to the array named `1` the folders among `2` (a path below the root) and those above it
# that do not exist yet, outermost first.
missing_folders() {
    local -n into=$1
    local rest=${2#/} prefix='' part
    while [ -n "$rest" ]; do
        part=${rest%%/*}
        prefix=$prefix/$part
        [ -e "$root$prefix" ] || [ -L "$root$prefix" ] || into+=("$prefix")
        case $rest in */*) rest=${rest#*/} ;; *) rest= ;; esac
    done
}

# The names the folder `1` holds, sorted byte by byte, in the array `names`. Only the folder
# itself is read: no entry is looked at, so a volume mounted there that does not answer holds
# nothing up.
names_in() {
    local LC_ALL=C
    local -a found
    shopt -s nullglob dotglob
    found=("$1"/*)
    shopt -u nullglob dotglob
    names=("${found[@]##*/}")
}

# Whether the entry `1` of a record of folders below the root is one to act on; when it is not,
# the reason is left in `entry_problem`. Each must be an absolute path without "." or ".." that
# reaches no symbolic link below the root, so that it names a folder below the root and nothing
# else.
is_sound_entry() {
    case $1 in
    /*) ;;
    *)
        entry_problem="it is not an absolute path"
        return 1
        ;;
    esac
    case $1/ in
    */./* | */../*)
        entry_problem="it holds . or .."
        return 1
        ;;
    esac
    if linked_component "$1"; then
        entry_problem="it reaches through the symbolic link $linked_path"
        return 1
    fi
}

# Keeps in the array named `1` only the entries is_sound_entry takes, and names each other one
# with its reason; `2` is the record's name for the message.
keep_sound_entries() {
    local -n entries=$1
    local entry
    local -a sound=()
    for entry in "${entries[@]}"; do
        if is_sound_entry "$entry"; then
            sound+=("$entry")
        else
            shown_name "$entry"
            note "ignored $shown in $2: $entry_problem"
        fi
    done
    entries=("${sound[@]}")
}

# Everything below the folder `1`, as paths relative to it, NUL-separated and sorted; further
# arguments go to find.
everything_in() {
    local folder=$1
    shift
    (cd "$folder" && find . -mindepth 1 "$@" -printf '%P\0' | LC_ALL=C sort -z)
}

# Why the folder `1` is not a copy that scripts/install put there, in `bundle_problem`, empty
# when it is one: such a copy holds its record, nothing that the record does not list, and only
# entries that belong to root and that nobody else may write (so that nobody else can have
# changed them).
bundle_not_installed() {
    local bundle=$1 record=$1/$install_record top=${1##*/} entry
    local -a entries foreign=() unlisted=()
    local -A listed=()
    bundle_problem=
    if [ -L "$bundle" ] || [ ! -d "$bundle" ]; then
        bundle_problem="it is not a folder"
        return
    fi
    # The whole tree in one look: each entry marked 1 when it is not root's alone, 0 when it is,
    # and last a word that says find read all of it. A tree that cannot be read whole counts as
    # not ours: what was not seen may be anyone's.
    mapfile -d '' -t entries < <(cd "${bundle%/*}" &&
        find "$top" \( ! -user 0 -o ! -type l -perm /022 \) -printf '1%p\0' -o -printf '0%p\0' &&
        printf 'whole\0')
    if [ ${#entries[@]} -eq 0 ] || [ "${entries[${#entries[@]} - 1]}" != whole ]; then
        bundle_problem="not all of it can be read"
        return
    fi
    unset 'entries[-1]'
    for entry in "${entries[@]}"; do
        [ "${entry::1}" = 0 ] || foreign+=("${entry:1}")
    done
    if [ ${#foreign[@]} -gt 0 ]; then
        some_names "${foreign[@]}"
        bundle_problem="it holds what is not root's alone ($names_text)"
        return
    fi
    if [ -L "$record" ] || [ ! -f "$record" ]; then
        bundle_problem="it holds no record of the files scripts/install puts in a copy"
        return
    fi
    while IFS= read -r -d '' entry || [ -n "$entry" ]; do
        [ -z "$entry" ] || listed[$entry]=1
    done <"$record"
    for entry in "${entries[@]}"; do
        entry=${entry:1}
        [ "$entry" != "$top" ] || continue
        entry=${entry#"$top"/}
        [ -n "${listed[$entry]+1}" ] || unlisted+=("$entry")
    done
    [ ${#unlisted[@]} -gt 0 ] || return 0
    mapfile -d '' -t unlisted < <(printf '%s\0' "${unlisted[@]}" | LC_ALL=C sort -z)
    some_names "${unlisted[@]}"
    bundle_problem="it holds what scripts/install did not put there ($names_text)"
}

# The mount points of the mount table, as it writes them (with four characters as octal
# escapes), in `mount_points`; read once, when is_mount_point is first asked.
declare -A mount_points=()
mount_table_read=
read_mount_table() {
    local point _
    mount_points=()
    while read -r _ _ _ _ point _; do mount_points[$point]=1; done </proc/self/mountinfo
    mount_table_read=1
}

# True when something was mounted on the folder `1` (a path below the root, on the way to which
# no folder is a link), as this mount namespace saw it when the table was read. The mount table
# is read rather than the folder, which a volume that does not answer would not let anyone read.
is_mount_point() {
    as_mount_table_writes "$1"
    [ -n "${mount_points[$table_path]+1}" ]
}

# The folder `1` (a path below the root) as the mount table of this mount namespace writes it, in
# `table_path`; the table is read first when it was not yet.
as_mount_table_writes() {
    [ -n "$mount_table_read" ] || read_mount_table
    [ -n "${physical_root+set}" ] || physical_root=$(cd "$root/" && pwd -P)
    table_path=${physical_root%/}${1#"$root"}
    # The mount table writes these four characters as octal escapes.
    table_path=${table_path//\\/\\134}
    table_path=${table_path// /\\040}
    table_path=${table_path//$'\t'/\\011}
    table_path=${table_path//$'\n'/\\012}
}
