#!/usr/bin/env bash
# The layer check on a small tree with includes that point up (one between two folders of the
# platform, one from the platform's ground floor into a folder above it) or across (each end of
# control into the other): it must fail and name exactly those lines, and pass once they are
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
control/client/control_client.cpp:2: 'control/client' includes \"control/server/control_server.hpp\" from 'control/server', a layer above it
control/server/control_server.cpp:2: 'control/server' includes \"control/client/control_cli_runner.hpp\" from 'control/client', a layer above it
helpers/smb/main.cpp:3: 'helpers/smb' includes \"mount/routes/connector.hpp\" from 'mount', a layer above it
platform/plist/property_list_reader.cpp:2: 'platform/plist' includes \"platform/oldplaces/old_settings_conversion.hpp\" from 'platform/oldplaces', a layer above it
platform/system/unique_fd.hpp:3: 'platform/system' includes \"platform/places/session_places.hpp\" from 'platform/places', a layer above it"
[ "$(cat "$work/out")" = "$expected" ] || fail "the check did not name exactly the upward includes"

sed -i '/mount\//d' "$work/src/base/clock.hpp" "$work/src/helpers/smb/main.cpp"
sed -i '/oldplaces\//d' "$work/src/platform/plist/property_list_reader.cpp"
sed -i '/control\/server\//d' "$work/src/control/client/control_client.cpp"
sed -i '/control\/client\//d' "$work/src/control/server/control_server.cpp"
sed -i '/platform\/places\//d' "$work/src/platform/system/unique_fd.hpp"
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
# So does a new folder of control, and a module at the top of control belongs to no layer.
mkdir "$work/src/control/gadgets" && echo '#include "base/clock.hpp"' >"$work/src/control/gadgets/gadget.cpp"
echo '#include "control/wire/control_codec.hpp"' >"$work/src/control/control_facade.hpp"
if "$check" "$work/src" >"$work/out"; then fail "a control folder outside the layers passed the check"; fi
grep -q "folder 'control/gadgets' has no place in the layers" "$work/out" ||
  fail "unknown control folder not named"
grep -q "control/control_facade.hpp: folder 'control' has no place in the layers" "$work/out" ||
  fail "a module at the top of control not named"
rm -r "$work/src/control/gadgets" "$work/src/control/control_facade.hpp"
echo '#include <QString>' >>"$work/src/mount/qt_leak.cpp"
mkdir -p "$work/src/app/smb/qt" && echo '#include <QWidget>' >"$work/src/app/smb/qt/view.cpp"
if "$check" "$work/src" >"$work/out"; then fail "Qt below the user interface passed the check"; fi
cat "$work/out"
[ "$(cat "$work/out")" = "mount/qt_leak.cpp:1: 'mount' includes Qt <QString>; only app and ui may" ] ||
  fail "the check did not name exactly the Qt include below the user interface"
rm "$work/src/mount/qt_leak.cpp"
"$check" "$work/src" >"$work/out" || { cat "$work/out"; fail "Qt in the app failed the check"; }
echo "layer check behaves"
