#!/bin/sh
# The helper loads the label library at start, before the C library, and finds it through a run
# path relative to its own folder, never through the build tree.
set -eu
helper=$1
dynamic=$(readelf -d "$helper")
needed=$(printf '%s\n' "$dynamic" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
runpath=$(printf '%s\n' "$dynamic" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
rpath=$(printf '%s\n' "$dynamic" | sed -n 's/.*(RPATH).*\[\(.*\)\]/\1/p')
fail() { echo "$helper: $1" >&2; printf '%s\n' "$dynamic" >&2; exit 1; }
[ "$runpath" = '$ORIGIN/../Frameworks' ] || fail "run path is '$runpath'"
[ -z "$rpath" ] || fail "has an old-style RPATH '$rpath'"
gate=$(printf '%s\n' "$needed" | grep -n '^libDrivletSMBLabel\.so$' | cut -d: -f1) || fail "does not need the label library"
libc=$(printf '%s\n' "$needed" | grep -n '^libc\.so' | cut -d: -f1) || fail "does not need the C library"
[ "$gate" -lt "$libc" ] || fail "loads the C library before the label library"
