#!/bin/sh
# Installs what is missing, builds everything with sanitizers and runs every test.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh test
jobs=$(nproc)
# The benchmarks are built, not run: a change that breaks one shows here.
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELTO_SANITIZE=ON -DVELTO_BUILD_BENCH=ON
cmake --build build-test -j "$jobs"
ctest --test-dir build-test --output-on-failure -j "$jobs" "$@"
