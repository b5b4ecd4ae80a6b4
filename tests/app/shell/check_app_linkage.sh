#!/bin/sh
# The application's dynamic dependencies, direct and indirect, do not name libcurl: the updater
# loads it on its first download, so that a start that downloads nothing never maps it and the
# TLS, name-resolution and compression libraries it brings.
set -eu
app=$1
libraries=$(ldd "$app")
if printf '%s\n' "$libraries" | grep -E 'libcurl' >/dev/null; then
    echo "$app loads libcurl at start:" >&2
    printf '%s\n' "$libraries" >&2
    exit 1
fi
# The check itself must see the application's libraries.
printf '%s\n' "$libraries" | grep -q 'libQt6Widgets' || { echo "ldd listed nothing useful" >&2; exit 1; }
