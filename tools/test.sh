#!/usr/bin/env bash
# Builds zelvan in BUILD_DIR (default: build) and runs the whole test suite,
# printing how long the build and the tests took.
#   tools/test.sh [BUILD_DIR] [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
t0=$(date +%s)
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELVAN_TESTS=ON "${launcher[@]}" "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
t1=$(date +%s)
ctest --test-dir "$dir" --output-on-failure -j"$(nproc)"
t2=$(date +%s)
echo "build: $((t1 - t0)) s, tests: $((t2 - t1)) s ($dir)"
