#!/bin/sh
# Builds the unit tests of threads and shared state with ThreadSanitizer (-DOZP_TSAN=ON) in
# build/tsan and runs them, then prints the figures: tests run and passed, data races found
# and the code of each (the frames of ours in its report).
#   scripts/tsan.sh [ctest arguments ...]     e.g. scripts/tsan.sh -j3
# The selection is the bus, the thread base, the event log, the data store, the
# configuration and its write queue, the start timer, the field registries, the alarms and
# the thread-based handlers (calculation, distribution, loggers, value texts); not the
# whole-process tests. Reports go to build/tsan/reports. A race fails its test.
# ThreadSanitizer of GCC 12 cannot map its shadow memory under the address-space
# randomisation of newer kernels, so the tests run with it switched off (setarch -R).
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup_tests.sh"
build="$top/build/tsan"
folders="core config store model sensors calc distribution nmea0183 displays logging"
targets=""
for f in $folders; do targets="$targets ozp_tests_$f"; done
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOZP_TSAN=ON -DOZP_SANITIZE=OFF \
      -DOZP_WERROR=ON -DOZP_BUILD_TESTS=ON >/dev/null
jobs=${OZP_TSAN_JOBS:-$(nproc 2>/dev/null || echo 2)}
# shellcheck disable=SC2086
cmake --build "$build" -j "$jobs" --target $targets

select='^(MessageQueue|MessageQueueLifetime|IThread|InstancePointer|EventLogger|DataStore|DataStoreLifetime|'
select="${select}DataStorePublication|DataArrayLifetime|DatabaseAccess|ConfigManager|StartTimer|FieldLookup|"
select="${select}NmeaFieldRegistry|Alarm|CalcThread|DistributionThread|ValueTextThreads|DataLogger|FieldLogger|"
select="${select}RawDataLogger)(Test)?\\."
reports="$build/reports"
rm -rf "$reports"
mkdir -p "$reports"
export TSAN_OPTIONS="${TSAN_OPTIONS:-second_deadlock_stack=1 history_size=4} log_path=$reports/tsan"
cd "$build"
status=0
setarch "$(uname -m)" -R ctest --output-on-failure --timeout 600 -R "$select" "$@" >"$build/ctest.log" 2>&1 ||
  status=$?
grep -E "tests passed|tests failed|^[[:space:]]+[0-9]+ - " "$build/ctest.log" || true
races=$(cat "$reports"/tsan.* 2>/dev/null | grep -c "WARNING: ThreadSanitizer: data race" || true)
others=$(cat "$reports"/tsan.* 2>/dev/null | grep "WARNING: ThreadSanitizer:" | grep -vc "data race" || true)
echo "ThreadSanitizer: $races data race report(s), $others other report(s) in $reports"
# Each report's first frame in our sources, counted.
for f in "$reports"/tsan.*; do
  [ -e "$f" ] || continue
  awk '/WARNING: ThreadSanitizer/ { want = 1 }
       want && match($0, /\/(src|tests)\/[^ ]*/) { print substr($0, RSTART + 1, RLENGTH - 1); want = 0 }' "$f"
done | sort | uniq -c | sort -rn
exit $status
