#!/bin/sh
# Builds the daemon as the run command runs it: optimised, linked as one unit and, with
# GCC, laid out by a profile of the receive path (see docs/DEVELOPING.md), in
# build/release. Continuous integration builds it with this script too.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
cmake -S "$top" -B "$top/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DOZP_BUILD_TESTS=OFF >/dev/null
cmake --build "$top/build/release" --target ozprocessor
