#!/bin/sh
# Builds the daemon as the run command runs it: optimised, linked as one unit and, with
# GCC, laid out by a profile of the receive path (see docs/DEVELOPING.md), in
# build/release. Continuous integration builds it with this script too.
#
# The first build takes about 11 minutes on 4 cores: an instrumented copy of the daemon
# is built and run for the profile, then the daemon is built with it. Each stage shows
# its progress and this script prints the time it ended.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
start=$(date +%s)
stage() { echo "build_release.sh: $1 ($(($(date +%s) - start)) s)"; }
if [ -x "$top/build/release/ozprocessor" ]; then
  stage "building the daemon in build/release"
else
  stage "first build of the daemon in build/release: about 11 minutes on 4 cores (an instrumented build, a profile run, then the optimised build)"
fi
cmake -S "$top" -B "$top/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DOZP_BUILD_TESTS=OFF >/dev/null
cmake --build "$top/build/release" --target ozprocessor
stage "daemon built"
