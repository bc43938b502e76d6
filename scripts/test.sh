#!/bin/sh
# Builds everything with warnings as errors and the address and undefined-behaviour
# sanitizers, then runs every test in parallel.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup_tests.sh"
build="$top/build/test"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DOZP_SANITIZE=ON -DOZP_WERROR=ON -DOZP_BUILD_TESTS=ON
cmake --build "$build"
jobs=$(nproc 2>/dev/null || echo 2)
cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 600
