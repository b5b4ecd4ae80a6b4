#!/usr/bin/env bash
# scripts/run against a stand-in build script: which folder it builds, which targets, how many
# jobs, and that every argument, a drivlet:// URL above all, reaches the application as given.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Relative folders a faulty script would build into land in the scratch folder.
cd "$work"
mkdir -p "$work/clone/scripts"
cp "$root/scripts/run" "$work/clone/scripts/run"
# The stand-in records what it was asked and builds an application that records its arguments.
cat >"$work/clone/scripts/build" <<'BUILD'
#!/usr/bin/env bash
set -eu
printf 'dir=%s targets=%s jobs=%s\n' "$1" "${BUILD_TARGET:-}" "${JOBS:-}" >"$RECORD"
mkdir -p "$1/Drivlet.app/Contents/MacOS"
printf '#!/bin/sh\nfor a in "$@"; do printf "arg=%%s\\n" "$a"; done >>"$RECORD"\n' \
  >"$1/Drivlet.app/Contents/MacOS/Drivlet"
chmod +x "$1/Drivlet.app/Contents/MacOS/Drivlet"
BUILD
chmod +x "$work/clone/scripts/build"
export RECORD=$work/record
run=$work/clone/scripts/run
url='drivlet://connect?share=Media&x=1'

fail() { echo "FAILED: $*"; cat "$RECORD" 2>/dev/null || true; exit 1; }
expect() {  # expect NAME EXPECTED-RECORD COMMAND...
  local name=$1 expected=$2
  shift 2
  rm -f "$RECORD"
  "$@" >"$work/out" 2>&1 || fail "$name: exit status $?: $(cat "$work/out")"
  [ "$(cat "$RECORD")" = "$expected" ] || fail "$name: got $(cat "$RECORD")"
}

expect "a URL is a URL" \
  "dir=$work/clone/build targets=bundle jobs=3
arg=$url" env -u BUILD_DIR -u CMAKE_BUILD_PARALLEL_LEVEL JOBS=3 "$run" "$url"
grep -q "first build" "$work/out" || fail "the first build does not say how long it takes"

expect "a later run says nothing about the first build" \
  "dir=$work/clone/build targets=bundle jobs=3
arg=$url" env -u BUILD_DIR JOBS=3 "$run" "$url"
! grep -q "first build" "$work/out" || fail "a later run announced a first build"

expect "the build folder by option, every other argument passed on" \
  "dir=$work/other targets=bundle jobs=3
arg=--flag
arg=two words" env JOBS=3 "$run" --build-dir "$work/other" --flag "two words"

expect "the build folder by variable" \
  "dir=$work/variable targets=bundle jobs=3
arg=$url" env BUILD_DIR="$work/variable" JOBS=3 "$run" "$url"

expect "CMake's parallel level when JOBS is not set" \
  "dir=$work/clone/build targets=bundle jobs=5" \
  env -u JOBS CMAKE_BUILD_PARALLEL_LEVEL=5 "$run"

expect "JOBS before CMake's parallel level" \
  "dir=$work/clone/build targets=bundle jobs=2" env JOBS=2 CMAKE_BUILD_PARALLEL_LEVEL=5 "$run"

rm -f "$RECORD"
if "$run" "$work/other" >"$work/out" 2>&1; then fail "a folder was taken as an argument"; fi
grep -q -- "--build-dir" "$work/out" || fail "the refusal does not say how to name the folder"
[ ! -e "$RECORD" ] || fail "a folder argument started a build"
echo "scripts/run passes URLs and names its build folder by option or variable"
