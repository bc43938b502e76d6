#!/bin/sh
# CPU time and resident memory of the idle daemon. Builds it with optimisation, starts it
# on a fresh home seeded with the shipped files inside a private network namespace (as
# the whole-process tests do), waits for the start-up to complete, then reads user plus
# system CPU time from /proc/<pid>/stat over the measuring period (60 s unless given in
# seconds as the first argument) and VmRSS from /proc/<pid>/status at its end.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/bench/daemon_common.sh"
period=${1:-60}
build="$top/build/bench"
"$top/scripts/setup.sh"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOZP_BUILD_TESTS=OFF -DOZP_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target ozprocessor >/dev/null

home=$(mktemp -d /tmp/ozp-bench-home-XXXXXX)
trap 'rm -rf "$home"' EXIT
cp -R "$top/dist/home/." "$home/"
cd "$home"
# The wrapper execs the daemon in its own process: $! is the daemon.
HOME="$home" "$top/tests/integration/netns_run.sh" "$build/ozprocessor" &
pid=$!

wait_for_startup "$pid" "$home"

hz=$(getconf CLK_TCK)
before=$(cpu_ticks "$pid")
sleep "$period"
after=$(cpu_ticks "$pid")
rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")
threads=$(awk '/^Threads:/ {print $2}' "/proc/$pid/status")

kill -INT "$pid"
wait "$pid" || true

awk -v t=$((after - before)) -v hz="$hz" -v p="$period" -v rss="$rss" -v th="$threads" 'BEGIN {
  ms = t * 1000 / hz
  printf "idle daemon over %d s: CPU time %.0f ms (user + system, %.3f%% of one core), VmRSS %d kB, %d threads\n",
         p, ms, ms / (p * 10), rss, th
}'
