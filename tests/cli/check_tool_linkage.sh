#!/bin/sh
# The tool's dynamic dependencies, direct and indirect, name neither libsecret nor GLib (nor
# GIO, which pulls GLib in).
set -eu
tool=$1
libraries=$(ldd "$tool")
if printf '%s\n' "$libraries" | grep -E 'lib(secret|glib|gio|gobject)-' >/dev/null; then
    echo "$tool loads the Keychain layer's libraries:" >&2
    printf '%s\n' "$libraries" >&2
    exit 1
fi
# The check itself must see the tool's libraries.
printf '%s\n' "$libraries" | grep -q 'libplist-2\.0' || { echo "ldd listed nothing useful" >&2; exit 1; }
