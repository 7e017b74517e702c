#!/bin/sh
# Installs what is missing, builds everything and runs every test: in the
# sanitizer build (build-test, Debug) by default; with --release first, in a
# Release build of its own (build-rel-test, without the benchmarks), where
# the optimiser and the timing differ. Other arguments go to ctest.
set -eu
cd "$(dirname "$0")/.."
build=build-test
# The benchmarks are built, not run: a change that breaks one shows here.
options="-DCMAKE_BUILD_TYPE=Debug -DVELTO_SANITIZE=ON -DVELTO_BUILD_BENCH=ON"
if [ "${1:-}" = --release ]; then
    shift
    build=build-rel-test
    options="-DCMAKE_BUILD_TYPE=Release -DVELTO_SANITIZE=OFF -DVELTO_BUILD_BENCH=OFF"
fi
./scripts/install-deps.sh test
jobs=$(nproc)
# shellcheck disable=SC2086
cmake -S . -B "$build" -G Ninja $options
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"
