#!/bin/sh
# Fails when a program's dynamic dependencies, direct and indirect, name a library it must not
# load at start.
# Usage: check_linkage.sh PROGRAM FORBIDDEN EXPECTED WHAT
#   FORBIDDEN  an extended regular expression for the libraries it must not load
#   EXPECTED   one for a library it does load, which shows that ldd listed its libraries at all
#   WHAT       the forbidden libraries in words, for the failure message
set -eu
program=$1 forbidden=$2 expected=$3 what=$4
libraries=$(ldd "$program")
if printf '%s\n' "$libraries" | grep -E "$forbidden" >/dev/null; then
    echo "$program loads $what:" >&2
    printf '%s\n' "$libraries" >&2
    exit 1
fi
printf '%s\n' "$libraries" | grep -Eq "$expected" || { echo "ldd listed nothing useful" >&2; exit 1; }
