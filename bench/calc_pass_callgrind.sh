#!/bin/sh
# Instructions of the calculation thread for 1000 passes with every task active: runs
# bench/calc_thread_bench.cpp (built with optimisation) under callgrind, one output file
# per thread, collecting only inside CalcThread::CalculationThread, and prints the count
# of the calculation thread and its share per pass.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build/bench"
"$top/scripts/setup.sh" libbenchmark-dev
command -v valgrind >/dev/null || { echo "valgrind is needed (Debian package valgrind)" >&2; exit 1; }
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOZP_BUILD_TESTS=OFF -DOZP_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target calc_thread_bench >/dev/null

out=$(mktemp -d /tmp/ozp-callgrind-XXXXXX)
trap 'rm -rf "$out"' EXIT
valgrind --tool=callgrind --separate-threads=yes --toggle-collect='CalcThread::CalculationThread()' \
         --callgrind-out-file="$out/cg.out" "$build/bench/calc_thread_bench" \
         --benchmark_filter=BM_CalculationPasses1000 >/dev/null 2>&1
# Only the calculation thread's file has a count above 0.
total=$(cat "$out"/cg.out-* | awk '/^totals:/ {if ($2 > max) max = $2} END {print max + 0}')
awk -v t="$total" 'BEGIN {
  printf "calculation thread, 1000 passes, every task active: %d instructions (%.0f per pass)\n", t, t / 1000
}'
