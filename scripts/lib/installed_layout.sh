# Shared by scripts/install and scripts/uninstall (sourced, not run): their arguments, the
# installed layout of packaging/layout, and the checks both make before touching anything.

# The folder of the bundle the application trusts, and every path of the layout, below `root`.
installed_bundle=/Applications/Drivlet.app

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

fail() {
    echo "$(basename "$0"): $*" >&2
    exit 1
}

note() { echo "$(basename "$0"): $*"; }

require_root() {
    [ "$(id -u)" -eq 0 ] || fail "it changes folders that only root may change; run it as root: sudo $0 $*"
}

# The path of an installed path below the chosen root.
at() { printf '%s%s' "$root" "$1"; }

# Calls `$1 kind path target` for every entry of the layout, in order.
each_entry() {
    local kind path target
    while read -r kind path target; do
        case $kind in '' | '#'*) continue ;; esac
        "$1" "$kind" "$path" "$target"
    done <"$layout"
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

# True when `path` is a symbolic link into the installed bundle.
links_into_bundle() {
    [ -L "$1" ] || return 1
    case $(readlink "$1") in "$installed_bundle"/*) return 0 ;; esac
    return 1
}
