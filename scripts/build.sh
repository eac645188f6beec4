#!/usr/bin/env bash
# Configures and builds Kandrilox into build/ (the program folder is build/bin).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" test
# With the tests and benchmarks, also in a folder scripts/run.sh made without them.
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKANDRILOX_BUILD_TESTS=ON -DKANDRILOX_BUILD_BENCH=ON ${KANDRILOX_CMAKE_ARGS:-} >/dev/null
cmake --build "$root/build" -j"$(nproc)"
