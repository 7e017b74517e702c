#!/bin/sh
# Installs what is missing, builds the manager program and what is loaded
# beside it (the libraries, the skin plug-in, the sounds) and starts it. The
# tests and benchmarks are left out: ./scripts/test.sh builds those.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTO_BUILD_TESTS=OFF -DVELTO_BUILD_BENCH=OFF
cmake --build build -j "$(nproc)" --target velto core themest lookfolio
exec ./build/bin/velto "$@"
