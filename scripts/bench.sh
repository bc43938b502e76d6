#!/bin/sh
# Builds the benchmarks with optimisation and runs them.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh" libbenchmark-dev gpsd-clients
build="$top/build/bench"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DOZP_BUILD_TESTS=OFF -DOZP_BUILD_BENCH=ON >/dev/null
cmake --build "$build"
for b in "$build"/bench/*; do
  [ -x "$b" ] && [ -f "$b" ] && "$b" "$@"
done
