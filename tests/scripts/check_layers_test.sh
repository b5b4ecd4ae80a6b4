#!/usr/bin/env bash
# The layer check on a small tree with three includes that point up, one of them between two
# folders of the platform: it must fail and name exactly those lines, and pass once they are
# gone.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
check=$root/scripts/check-layers
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$root/tests/fixtures/layers/src" "$work/src"

fail() { echo "FAILED: $*"; exit 1; }

if "$check" "$work/src" >"$work/out"; then fail "an upward include passed the check"; fi
cat "$work/out"
expected="base/clock.hpp:6: 'base' includes \"mount/smb_mount_service.hpp\" from 'mount', a layer above it
helpers/smb/main.cpp:3: 'helpers/smb' includes \"mount/routes/connector.hpp\" from 'mount', a layer above it
platform/plist/property_list_reader.cpp:2: 'platform/plist' includes \"platform/oldplaces/old_settings_conversion.hpp\" from 'platform/oldplaces', a layer above it"
[ "$(cat "$work/out")" = "$expected" ] || fail "the check did not name exactly the three upward includes"

sed -i '/mount\//d' "$work/src/base/clock.hpp" "$work/src/helpers/smb/main.cpp"
sed -i '/oldplaces\//d' "$work/src/platform/plist/property_list_reader.cpp"
"$check" "$work/src" >"$work/out" || { cat "$work/out"; fail "a sound tree failed the check"; }

mkdir "$work/src/gadgets" && echo '#include "base/clock.hpp"' >"$work/src/gadgets/gadget.cpp"
if "$check" "$work/src" >"$work/out"; then fail "a folder outside the layers passed the check"; fi
grep -q "folder 'gadgets' has no place in the layers" "$work/out" || fail "unknown folder not named"
rm -r "$work/src/gadgets"
# A new folder of the platform takes its place among the platform's rows.
mkdir "$work/src/platform/gadgets" && echo '#include "base/clock.hpp"' >"$work/src/platform/gadgets/gadget.cpp"
if "$check" "$work/src" >"$work/out"; then fail "a platform folder outside the layers passed the check"; fi
grep -q "folder 'platform/gadgets' has no place in the layers" "$work/out" ||
  fail "unknown platform folder not named"
rm -r "$work/src/platform/gadgets"
echo '#include <QString>' >>"$work/src/mount/qt_leak.cpp"
mkdir -p "$work/src/app/smb/qt" && echo '#include <QWidget>' >"$work/src/app/smb/qt/view.cpp"
if "$check" "$work/src" >"$work/out"; then fail "Qt below the user interface passed the check"; fi
cat "$work/out"
[ "$(cat "$work/out")" = "mount/qt_leak.cpp:1: 'mount' includes Qt <QString>; only app and ui may" ] ||
  fail "the check did not name exactly the Qt include below the user interface"
rm "$work/src/mount/qt_leak.cpp"
"$check" "$work/src" >"$work/out" || { cat "$work/out"; fail "Qt in the app failed the check"; }
echo "layer check behaves"
