#!/bin/sh
# Builds the libFuzzer targets of tests/fuzz with clang (address and undefined-behaviour
# sanitizers) into build/fuzz and runs each on its corpus of tests/fuzz/corpus.
#   scripts/fuzz.sh [runs per target] [target ...]
# Runs default to 10000000; targets to all. Each run prints its inputs per second and
# total; new inputs go to build/fuzz/corpus/<target>; a crash stops that target with its
# input in build/fuzz/artifacts. Minimise the stored corpus afterwards with
#   OZP_FUZZ_MERGE=1 scripts/fuzz.sh 0 <target>
# which merges build/fuzz/corpus/<target> into tests/fuzz/corpus/<target> (-merge=1).
# At most OZP_FUZZ_CORES cores (default 2) are used, pinned with taskset; OZP_FUZZ_SECONDS
# caps each target's run time (none by default).
# Pointer-overflow checks are off: RapidJSON's internal stack (Debian's 1.1.0) adds 0 to a
# null pointer on every parse, which clang reports; GCC's sanitizer in the test build does
# not, and the rest of UBSan stays on.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" clang-14 libclang-rt-14-dev
runs=${1:-10000000}
[ $# -gt 0 ] && shift
targets=${*:-"board_link n2k_frames mip_packet http_request ini_defaults backup_file"}
cores=${OZP_FUZZ_CORES:-2}
build="$root/build/fuzz"

CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOZP_SANITIZE=ON -DOZP_BUILD_TESTS=OFF -DOZP_BUILD_BENCH=OFF -DOZP_BUILD_FUZZ=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link -fno-sanitize=pointer-overflow" >/dev/null
fuzzers=""
for t in $targets; do fuzzers="$fuzzers fuzz_$t"; done
# shellcheck disable=SC2086
cmake --build "$build" -j "$cores" --target $fuzzers

cpus="0-$((cores - 1))"
mkdir -p "$build/artifacts"
for t in $targets; do
  stored="$root/tests/fuzz/corpus/$t"
  found="$build/corpus/$t"
  mkdir -p "$stored" "$found"
  if [ "${OZP_FUZZ_MERGE:-0}" = 1 ]; then
    merged="$build/merged/$t"
    rm -rf "$merged" && mkdir -p "$merged"
    taskset -c "$cpus" "$build/tests/fuzz/fuzz_$t" -merge=1 "$merged" "$stored" "$found" 2>&1 | tail -n 1
    rm -f "$stored"/* && cp "$merged"/* "$stored"/
    echo "$t: $(ls "$stored" | wc -l) files, $(du -sk "$stored" | cut -f1) KB stored"
    continue
  fi
  [ "$runs" -gt 0 ] || continue
  log="$build/$t.log"
  start=$(date +%s)
  status=0
  # -rss_limit_mb: a target that grows with its inputs is a finding too.
  taskset -c "$cpus" "$build/tests/fuzz/fuzz_$t" -runs="$runs" -max_len=4096 -timeout=10 -rss_limit_mb=1024 \
    -max_total_time="${OZP_FUZZ_SECONDS:-0}" \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$t-" "$found" "$stored" >"$log" 2>&1 || status=$?
  seconds=$(( $(date +%s) - start ))
  done_runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  if [ "$status" -ne 0 ]; then
    echo "$t: FAILED after ${done_runs:-?} inputs in ${seconds} s (see $log)"
    grep -m 5 -E "ERROR|fuzz check failed|SUMMARY" "$log" || true
  else
    echo "$t: ${done_runs:-?} inputs in ${seconds} s, ${rate:-?} inputs/s, 0 crashes"
  fi
done
