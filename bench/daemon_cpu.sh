#!/bin/sh
# CPU time and resident memory of the daemon, idle or under the simulated boat. Builds it
# with optimisation, starts it on a fresh home seeded with the shipped files inside a
# private network namespace (as the whole-process tests do), waits for the start-up to
# complete, then reads user plus system CPU time from /proc/<pid>/stat over the measuring
# period and VmRSS from /proc/<pid>/status at its end.
#
#   daemon_cpu.sh [seconds] [idle|boat]
#
# seconds: the measuring period, 60 unless given. boat: a speed board's paddle wheel at
# 50 pulses a second (bench/sim/speed_board_sim.cpp) runs next to the daemon in the same
# namespace, so the calculation thread has a boat speed and trip log to work on; the goal
# is under 2 % of one core.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
period=${1:-60}
mode=${2:-idle}
build="$top/build/bench"

if [ "$3" != "--inside" ]; then
  "$top/scripts/setup.sh" libbenchmark-dev iproute2
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOZP_BUILD_TESTS=OFF -DOZP_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" --target ozprocessor speed_board_sim >/dev/null
  exec "$top/tests/integration/netns_run.sh" sh "$0" "$period" "$mode" --inside
fi

home=$(mktemp -d /tmp/ozp-bench-home-XXXXXX)
trap 'rm -rf "$home"' EXIT
cp -R "$top/dist/home/." "$home/"
if [ "$mode" = boat ]; then
  printf '\n[SpeedSource0]\nSource=Speed Board\nPulseFreq=5.0\n' >> "$home/OZProc/conf/OZ_Config.cfg"
fi
cd "$home"
HOME="$home" "$build/ozprocessor" &
pid=$!

log="$home/www/logs/EventLogs/EventLog_$(date -u +%d_%m_%Y).log"
waited=0
until grep -q -- "- Start up completed OK -" "$log" 2>/dev/null; do
  waited=$((waited + 1))
  if [ "$waited" -gt 100 ] || ! kill -0 "$pid" 2>/dev/null; then
    echo "daemon did not start" >&2
    kill -KILL "$pid" 2>/dev/null || true
    exit 1
  fi
  sleep 0.2
done
sim=
if [ "$mode" = boat ]; then
  "$build/bench/sim/speed_board_sim" $((period + 10)) &
  sim=$!
fi
sleep 2 # past the first ticks

# Fields 14 and 15 of /proc/<pid>/stat (counted after the command name in brackets):
# user and system time of every thread, in clock ticks.
cpu_ticks() { sed 's/^.*) //' "/proc/$pid/stat" | awk '{print $12 + $13}'; }
hz=$(getconf CLK_TCK)
before=$(cpu_ticks)
sleep "$period"
after=$(cpu_ticks)
rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")
threads=$(awk '/^Threads:/ {print $2}' "/proc/$pid/status")
trip=$(sqlite3 "$home/OZProcessor.db" "SELECT value FROM tblConfig WHERE section='Settings' AND key='TripLog';" \
       2>/dev/null || true)

[ -n "$sim" ] && kill "$sim" 2>/dev/null || true
kill -INT "$pid"
wait "$pid" || true

awk -v t=$((after - before)) -v hz="$hz" -v p="$period" -v rss="$rss" -v th="$threads" -v mode="$mode" \
    -v trip="$trip" 'BEGIN {
  ms = t * 1000 / hz
  name = mode == "boat" ? "daemon under the simulated boat" : "idle daemon"
  printf "%s over %d s: CPU time %.0f ms (user + system, %.3f%% of one core), VmRSS %d kB, %d threads",
         name, p, ms, ms / (p * 10), rss, th
  if (mode == "boat") printf ", trip log %s m", trip
  printf "\n"
}'
