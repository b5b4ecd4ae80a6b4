#!/usr/bin/env bash
# Times the whole of .ci/run cold: a fresh clone, no compiler cache, pinned to the given cores.
# Usage: bench/ci_time.sh [CPUS] [REVISION] [WORK-FOLDER]
#   CPUS        cores for taskset (default 0,1: two cores; "all" for every core)
#   REVISION    what to clone (default HEAD of this repository)
#   WORK-FOLDER where the clone goes (default a new folder under /var/tmp, on disk: the clone
#               and its build trees take several GB, more than a /tmp kept in memory may
#               hold; the suite passes wherever the checkout lies); the clone and its build
#               trees are removed after a run that passed
# BUSY=N (in the environment) runs N busy loops beside it for the whole run, on the cores
# BUSY_CPUS names (default every core), and ends them afterwards: the suite must hold with the
# machine loaded to four times its cores (BUSY=32 on 8 cores). The 40 minutes on two cores are
# the quiet run's; beside the loops it takes as long as the cores it has left take.
# Prints each stage's wall and CPU time (from .ci/run) and the whole run's, and keeps the log
# in WORK-FOLDER/ci.log.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cpus=${1:-0,1}
revision=$(git -C "$root" rev-parse "${2:-HEAD}")
work=${3:-$(mktemp -d /var/tmp/drivlet-ci-time.XXXXXX)}
[ "$cpus" = all ] && cpus=0-$(($(nproc --all) - 1))
# Tests run programs and scripts of the tree as other users, as CI's checkout allows: a folder
# from mktemp is private to its owner.
chmod 755 "$work"

git clone -q --no-hardlinks "$root" "$work/src"
git -C "$work/src" checkout -q --detach "$revision"
echo "Timing .ci/run of $(git -C "$work/src" log --oneline -1) on cores $cpus (load $(cut -d' ' -f1-3 /proc/loadavg))"
busy=()
end_busy() { [ ${#busy[@]} -eq 0 ] || kill "${busy[@]}" 2>/dev/null || true; }
trap end_busy EXIT
for _ in $(seq 1 "${BUSY:-0}"); do
    taskset -c "${BUSY_CPUS:-0-$(($(nproc --all) - 1))}" sh -c 'while :; do :; done' &
    busy+=($!)
done
[ ${#busy[@]} -eq 0 ] || echo "beside ${#busy[@]} busy loops on cores ${BUSY_CPUS:-all}"
status=0
(cd "$work/src" && CI=true CCACHE_DISABLE=1 taskset -c "$cpus" \
  /usr/bin/time -f "== whole run: %e s, CPU %U s user + %S s system" bash .ci/run) \
  >"$work/ci.log" 2>&1 || status=$?
grep -E '^== (CI stage|whole run)|tests passed|tests failed|Fuzzing found' "$work/ci.log"
[ "$status" -ne 0 ] || rm -rf "$work/src"
echo "exit status $status; load afterwards $(cut -d' ' -f1-3 /proc/loadavg); log in $work/ci.log"
exit "$status"
