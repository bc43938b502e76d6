#!/bin/sh
# Builds the libFuzzer targets of tests/fuzz with clang (address and undefined-behaviour
# sanitizers) into build/fuzz and runs each on its corpus of tests/fuzz/corpus.
#   scripts/fuzz.sh [runs per target] [target ...]
# Runs default to 10000000; targets to all. Each run prints its inputs per second and
# total; new inputs go to build/fuzz/corpus/<target>; a crash stops that target with its
# input in build/fuzz/artifacts. Minimise the stored corpus afterwards with
#   OZP_FUZZ_MERGE=1 scripts/fuzz.sh 0 <target>
# which merges build/fuzz/corpus/<target> into tests/fuzz/corpus/<target> (-merge=1).
# Targets run in parallel on OZP_FUZZ_CORES cores (default 2, from OZP_FUZZ_FIRST_CPU,
# default 0), one core each, pinned with taskset; OZP_FUZZ_SECONDS caps each target's run
# time (none by default). Each target's longest input suits its format (max_len below).
# UBSan's pointer-overflow check is left out for the RapidJSON headers only (its internal
# stack in Debian's 1.1.0 adds 0 to a null pointer on every parse, which clang reports):
# tests/fuzz/ubsan_ignore.txt. Everything else, our code included, keeps every check.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" clang-14 libclang-rt-14-dev
runs=${1:-10000000}
[ $# -gt 0 ] && shift
targets=${*:-"board_link n2k_frames mip_packet http_request ini_defaults backup_file nmea_lines fastnet_frames
  expedition_packets"}
cores=${OZP_FUZZ_CORES:-2}
build="$root/build/fuzz"

CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOZP_SANITIZE=ON -DOZP_BUILD_TESTS=OFF -DOZP_BUILD_BENCH=OFF -DOZP_BUILD_FUZZ=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link -fsanitize-ignorelist=$root/tests/fuzz/ubsan_ignore.txt" >/dev/null
fuzzers=""
for t in $targets; do fuzzers="$fuzzers fuzz_$t"; done
# shellcheck disable=SC2086
cmake --build "$build" -j "$cores" --target $fuzzers

first_cpu=${OZP_FUZZ_FIRST_CPU:-0}
# A short quarantine: freed memory is reused while its pages are still mapped, which at
# least doubles the inputs per second of the targets that allocate much per input; a use
# after free is still found within the last 16 MB freed, thousands of inputs back.
export ASAN_OPTIONS="${ASAN_OPTIONS:-quarantine_size_mb=16}"
mkdir -p "$build/artifacts"

# The longest input of each target, suited to its format: a board-link datagram, a CAN
# run of the longest fast packet and some, a MIP packet (at most 261 bytes) twice over,
# an HTTP head just past the 8 KB the server takes, whole INI and backup files of a few KB, a
# few NMEA 0183 lines, Fastnet frames (52 bytes each), a few Expedition packets.
max_len() {
  case $1 in
    board_link) echo 1500 ;;
    n2k_frames) echo 512 ;;
    mip_packet) echo 600 ;;
    nmea_lines | expedition_packets) echo 1024 ;;
    fastnet_frames) echo 256 ;;
    http_request) echo 8400 ;;
    *) echo 4096 ;;
  esac
}

# The stored corpora stay small: a merge keeps the first bytes of each input only, up to
# a length that still holds several lines, packets or frames of the format.
merge_len() {
  case $1 in
    http_request | ini_defaults | backup_file) echo 512 ;;
    nmea_lines | expedition_packets | n2k_frames) echo 256 ;;
    fastnet_frames) echo 128 ;;
    *) max_len "$1" ;;
  esac
}

# Leaks: checked after each input, except where the parser keeps state between inputs
# by design (the NMEA 2000 handler's fast-packet assemblies and address tables): there
# every input that adds an entry would cost a whole leak scan, so leaks are checked when
# the run ends (a leak then still fails the run), and growth by the RSS limit.
leak_option() {
  case $1 in
    n2k_frames) echo -detect_leaks=0 ;;
    *) echo -detect_leaks=1 ;;
  esac
}

# One target on one core.
run_target() {
  t=$1
  cpu=$2
  stored="$root/tests/fuzz/corpus/$t"
  found="$build/corpus/$t"
  mkdir -p "$stored" "$found"
  if [ "${OZP_FUZZ_MERGE:-0}" = 1 ]; then
    merged="$build/merged/$t"
    rm -rf "$merged" && mkdir -p "$merged"
    taskset -c "$cpu" "$build/tests/fuzz/fuzz_$t" -merge=1 -max_len="$(merge_len "$t")" "$merged" "$stored" "$found" \
      >"$build/$t.merge.log" 2>&1
    rm -f "$stored"/* && cp "$merged"/* "$stored"/
    echo "$t: $(ls "$stored" | wc -l) files, $(du -sb "$stored" | cut -f1) bytes stored"
    return 0
  fi
  [ "$runs" -gt 0 ] || return 0
  log="$build/$t.log"
  start=$(date +%s)
  status=0
  # -rss_limit_mb: a target that grows with its inputs is a finding too.
  taskset -c "$cpu" "$build/tests/fuzz/fuzz_$t" -runs="$runs" -max_len="$(max_len "$t")" "$(leak_option "$t")" \
    -timeout=10 -rss_limit_mb=1024 -max_total_time="${OZP_FUZZ_SECONDS:-0}" \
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
}

# The targets are dealt round to OZP_FUZZ_CORES lanes, one core each (from
# OZP_FUZZ_FIRST_CPU on); each lane runs its targets one after another.
lane=0
while [ "$lane" -lt "$cores" ]; do
  (
    i=0
    for t in $targets; do
      [ $((i % cores)) -eq "$lane" ] && run_target "$t" $((first_cpu + lane))
      i=$((i + 1))
    done
  ) &
  lane=$((lane + 1))
done
wait
