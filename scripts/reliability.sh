#!/bin/sh
# The reliability runs in one command, each printing its figures:
#   fuzz  - every fuzz target to OZP_FUZZ_RUNS inputs (10000000), scripts/fuzz.sh
#   kill  - the kill test with OZP_KILL_ROUNDS kills (50) at seeded moments, once per seed of
#           OZP_KILL_SEEDS (a space-separated list; OZP_KILL_SEED or a random seed when unset)
#   cpu   - bench/daemon_cpu.sh under the end-to-end load over OZP_CPU_SECONDS (60)
#   load  - bench/daemon_load.sh, the whole simulated boat, over OZP_LOAD_SECONDS (600)
#   soak  - bench/daemon_soak.sh, the whole simulated boat, over OZP_SOAK_SECONDS (3600)
#   scripts/reliability.sh [fuzz] [kill] [cpu] [load] [soak]      (all when none is named)
# Uses at most 2 cores for fuzzing and builds (the machine may be shared).
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
steps=${*:-"fuzz kill cpu load soak"}
failed=""
for step in $steps; do
  echo "== $step"
  case $step in
  fuzz)
    "$top/scripts/fuzz.sh" "${OZP_FUZZ_RUNS:-10000000}" || failed="$failed fuzz" ;;
  kill)
    build="$top/build/test"
    "$top/scripts/setup_tests.sh" >/dev/null
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOZP_SANITIZE=ON -DOZP_BUILD_TESTS=ON >/dev/null
    cmake --build "$build" -j2 --target ozprocessor ozp_tests_integration >/dev/null
    # Straight through the namespace wrapper (ctest's time limit is for the few kills of
    # CI), on two cores, once per seed of OZP_KILL_SEEDS (one random seed when unset).
    for seed in ${OZP_KILL_SEEDS:-${OZP_KILL_SEED:-random}}; do
      [ "$seed" = random ] && seed=""
      OZP_KILL_SEED=$seed OZP_KILL_ROUNDS=${OZP_KILL_ROUNDS:-50} OZP_DAEMON="$build/ozprocessor" \
        OZP_SOURCE_DIR="$top" taskset -c 0,1 "$top/tests/integration/netns_run.sh" \
        "$build/tests/ozp_tests_integration" --gtest_filter='KillDuringWritesTest.*' || failed="$failed kill${seed:+($seed)}"
    done ;;
  cpu)
    OZP_BENCH_BUILD="$top/build/bench" "$top/bench/daemon_cpu.sh" "${OZP_CPU_SECONDS:-60}" e2e || failed="$failed cpu" ;;
  load)
    OZP_BENCH_BUILD="$top/build/bench" "$top/bench/daemon_load.sh" "${OZP_LOAD_SECONDS:-600}" || failed="$failed load" ;;
  soak)
    OZP_BENCH_BUILD="$top/build/bench" "$top/bench/daemon_soak.sh" "${OZP_SOAK_SECONDS:-3600}" || failed="$failed soak" ;;
  *)
    echo "unknown step $step" >&2; exit 2 ;;
  esac
done
[ -z "$failed" ] || { echo "FAILED:$failed"; exit 1; }
echo "all passed"
