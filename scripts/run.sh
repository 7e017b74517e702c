#!/bin/sh
# Installs what is missing, builds the project and starts the manager program.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTO_BUILD_TESTS=OFF
cmake --build build -j "$(nproc)"
exec ./build/bin/velto "$@"
