#!/bin/sh
# Installs what is missing, builds the manager program velto (and nothing
# else: the libraries, the skin plug-in, the tests and the benchmarks are
# left out) and starts it in the foreground. The manager serves instance
# programs over its local socket; Ctrl+C stops it.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh run
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTO_BUILD_TESTS=OFF -DVELTO_BUILD_BENCH=OFF
cmake --build build -j "$(nproc)" --target velto
exec ./build/bin/velto "$@"
