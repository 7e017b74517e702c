#!/bin/bash
# Builds the fuzz targets (tests/fuzz) with clang and libFuzzer if needed and
# runs each for a while, then says what each found: executions, coverage,
# and the inputs that crashed, broke a promise of the gate, ran too long or
# took too much memory. Each such input is copied into the target's
# regressions/ folder, which CTest replays in every build.
#
# usage: scripts/fuzz.sh [seconds] [target...]
#   seconds: how long each target runs (60 by default); targets: all by
#   default. FUZZ_BUILD names the build folder (build-fuzz, configured here
#   as RelWithDebInfo with VELTO_FUZZ=ON when it is missing), FUZZ_JOBS how
#   many targets run at once (1), CMAKE_BUILD_PARALLEL_LEVEL the build jobs
#   (as many as cores). Ends with 1 when anything was found.
set -eu
cd "$(dirname "$0")/.."

usage() { sed -n '8,13s/^# \{0,1\}//p' "$0"; }
case "${1:-}" in
    -h | --help) usage; exit 0 ;;
esac
seconds=${1:-60}
case "$seconds" in
    '' | *[!0-9]* | 0)
        echo "fuzz: seconds must be a whole number above 0, not '$seconds'" >&2
        usage >&2
        exit 2 ;;
esac
[ $# -eq 0 ] || shift
build=${FUZZ_BUILD:-build-fuzz}
jobs=${FUZZ_JOBS:-1}
# What the system's libraries keep for good is not the input's leak.
export LSAN_OPTIONS="suppressions=$PWD/tests/fuzz/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

if ! grep -qs '^VELTO_FUZZ:BOOL=ON' "$build/CMakeCache.txt"; then
    launcher=""
    if command -v ccache > /dev/null; then
        launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
    fi
    # shellcheck disable=SC2086
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTO_FUZZ=ON \
        -DVELTO_BUILD_BENCH=OFF -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
        $launcher > /dev/null
fi
cmake --build "$build" --target fuzz_targets -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" > "$build/fuzz-build.log" 2>&1 ||
    { tail -30 "$build/fuzz-build.log"; echo "fuzz: the build failed" >&2; exit 1; }

# One target for the time given: libFuzzer starts again after each finding
# (the input is kept, not added to the corpus) until the time is spent.
run_target() {
    name=$1 timeout=$2 rss=$3 malloc=$4 dir=$5
    work="$build/fuzz/$name"
    mkdir -p "$work/corpus" "$work/found"
    log="$work/log"
    : > "$log"
    start=$(date +%s)
    runs=0
    while :; do
        left=$((start + seconds - $(date +%s)))
        [ "$left" -gt 0 ] || break
        "$build/bin/fuzz_$name" -max_total_time="$left" -timeout="$timeout" \
            -rss_limit_mb="$rss" -malloc_limit_mb="$malloc" -print_final_stats=1 \
            -artifact_prefix="$work/found/" "$work/corpus" "$dir/seeds" >> "$log" 2>&1 || true
        runs=$((runs + 1))
        [ "$runs" -lt 20 ] || break
    done
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" |
        awk '{ n += $1 } END { print n + 0 }')
    coverage=$(grep -oE '^#[0-9]+.*cov: [0-9]+' "$log" | tail -1 | sed 's/.*cov: //')
    features=$(grep -oE '^#[0-9]+.*ft: [0-9]+' "$log" | tail -1 | sed 's/.*ft: //')
    found=""
    for input in "$work"/found/*; do
        [ -e "$input" ] || continue
        mkdir -p "$dir/regressions"
        mv "$input" "$dir/regressions/"
        found="$found ${input##*/}"
    done
    {
        printf '%s: %s executions in %s s, coverage %s edges, %s features' \
            "$name" "$executions" "$seconds" "${coverage:-?}" "${features:-?}"
        if [ -n "$found" ]; then
            printf '; FOUND (kept in %s/regressions, log %s):%s\n' "$dir" "$log" "$found"
        else
            printf '; nothing found\n'
        fi
    } > "$work/summary"
}

targets=$(cat "$build/fuzz-targets.txt")
if [ $# -gt 0 ]; then
    wanted=$(printf '%s\n' "$@")
    targets=$(printf '%s\n' "$targets" | awk 'NR == FNR { w[$1] = 1; next } w[$1]' \
        <(printf '%s\n' "$wanted") -)
    [ -n "$targets" ] || { echo "fuzz: no such target: $*" >&2; exit 2; }
fi

names=""
while read -r name timeout rss malloc dir; do
    [ -n "$name" ] || continue
    names="$names $name"
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
        wait -n || true
    done
    rm -f "$build/fuzz/$name/summary"
    run_target "$name" "$timeout" "$rss" "$malloc" "$dir" &
done <<< "$targets"
wait

status=0
for name in $names; do
    summary="$build/fuzz/$name/summary"
    if [ -f "$summary" ]; then
        cat "$summary"
        grep -q FOUND "$summary" && status=1
    else
        echo "$name: did not run"
        status=1
    fi
done
exit $status
