#!/bin/sh
# Instructions of one thread of a benchmark under callgrind: builds the benchmark target
# (with optimisation), runs the given benchmark under callgrind, one output file per thread,
# collecting only inside the given function (callgrind's wildcards allowed), and prints the
# largest thread count, the thread's, with its share per pass.
# Usage: thread_callgrind.sh <target> <benchmark filter> <function> <passes> <label> [benchmark options]
set -e
target=$1 filter=$2 function=$3 passes=$4 label=$5
shift 5
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build/bench"
"$top/scripts/setup.sh" libbenchmark-dev valgrind
command -v valgrind >/dev/null || { echo "valgrind is needed (Debian package valgrind)" >&2; exit 1; }
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOZP_BUILD_TESTS=OFF -DOZP_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target "$target" >/dev/null

out=$(mktemp -d /tmp/ozp-callgrind-XXXXXX)
trap 'rm -rf "$out"' EXIT
valgrind --tool=callgrind --separate-threads=yes --toggle-collect="$function" \
         --callgrind-out-file="$out/cg.out" "$build/bench/$target" \
         --benchmark_filter="$filter" "$@" >/dev/null 2>&1
total=$(cat "$out"/cg.out-* | awk '/^totals:/ {if ($2 > max) max = $2} END {print max + 0}')
awk -v t="$total" -v p="$passes" -v l="$label" 'BEGIN {
  printf "%s: %d instructions (%.0f per pass)\n", l, t, t / p
}'
