#!/bin/sh
# Runs the whole suite several times in a row on an oversubscribed machine:
# beside each run, busy loops (one per core by default) compete with the
# tests, so that every wait in the suite is tried against a machine at twice
# its cores or more. Stops at the first run that fails.
#
# usage: scripts/test-busy.sh [runs] [build folder] [ctest arguments...]
#   runs: 3 by default; build folder: build-test (the sanitizer build of
#   scripts/test.sh, configured here if it is missing). HOGS=n in the
#   environment sets the number of busy loops (default: one per core, 0 for
#   none).
set -eu
cd "$(dirname "$0")/.."

usage() { sed -n '7,11s/^# \{0,1\}//p' "$0"; }
# A whole number of at least the given value.
is_count() {
    case "$1" in
        '' | *[!0-9]*) return 1 ;;
    esac
    [ "$1" -ge "$2" ]
}

case "${1:-}" in
    -h | --help) usage; exit 0 ;;
esac
runs=${1:-3}
build=${2:-build-test}
jobs=$(nproc)
hogs=${HOGS:-$jobs}
if ! is_count "$runs" 1; then
    echo "test-busy: runs must be a whole number of 1 or more, not '$runs'" >&2
    usage >&2
    exit 2
fi
case "$build" in
    -*)
        echo "test-busy: '$build' is not a build folder" >&2
        usage >&2
        exit 2
        ;;
esac
if ! is_count "$hogs" 0; then
    echo "test-busy: HOGS must be a whole number, not '$hogs'" >&2
    usage >&2
    exit 2
fi
[ $# -gt 0 ] && shift
[ $# -gt 0 ] && shift

if [ ! -f "$build/build.ninja" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELTO_SANITIZE=ON \
        -DVELTO_BUILD_BENCH=OFF
fi
cmake --build "$build" -j "$jobs"

pids=""
stop_hogs() {
    for pid in $pids; do
        kill "$pid" 2>/dev/null || true
    done
    pids=""
}
trap stop_hogs EXIT
trap 'exit 130' INT TERM
i=0
while [ "$i" -lt "$hogs" ]; do
    sh -c 'while :; do :; done' &
    pids="$pids $!"
    i=$((i + 1))
done

loadavg() { cut -d' ' -f1-3 /proc/loadavg; }
run=1
while [ "$run" -le "$runs" ]; do
    echo "test-busy: run $run of $runs in $build, $jobs jobs beside $hogs busy loops," \
        "load average $(loadavg)"
    start=$(date +%s)
    if ! ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"; then
        echo "test-busy: run $run failed after $(($(date +%s) - start)) s, load average $(loadavg)"
        exit 1
    fi
    echo "test-busy: run $run passed in $(($(date +%s) - start)) s, load average $(loadavg)"
    run=$((run + 1))
done
