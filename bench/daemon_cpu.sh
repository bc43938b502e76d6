#!/bin/sh
# CPU time and resident memory of the daemon, idle or under the simulated boat. Builds it
# with optimisation, starts it on a fresh home seeded with the shipped files inside a
# private network namespace (as the whole-process tests do), waits for the start-up to
# complete, then reads user plus system CPU time from /proc/<pid>/stat over the measuring
# period and VmRSS from /proc/<pid>/status at its end. Each thread's share follows: its CPU
# time from /proc/<pid>/task/<tid>/stat (clock ticks) and, finer, from the first field of
# its schedstat (nanoseconds), and how often it woke: its voluntary context switches from
# /proc/<pid>/task/<tid>/status (each sleep ends in one wake-up; being preempted on a
# busy machine does not count).
#
#   daemon_cpu.sh [seconds] [idle|boat] [daemon binary]
#
# seconds: the measuring period, 60 unless given. daemon binary: measure that one instead
# of the optimised build of this tree (an earlier build, for a before-and-after figure). boat: a speed board's paddle wheel at
# 50 pulses a second (bench/sim/speed_board_sim.cpp) runs next to the daemon in the same
# namespace, so the calculation thread has a boat speed and trip log to work on; the goal
# is under 2 % of one core.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/bench/daemon_common.sh"
build="$top/build/bench"

if [ "$1" != "--inside" ]; then
  period=${1:-60}
  mode=${2:-idle}
  if [ -z "$3" ] || [ "$mode" = boat ]; then
    "$top/scripts/setup.sh" libbenchmark-dev iproute2
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOZP_BUILD_TESTS=OFF -DOZP_BUILD_BENCH=ON >/dev/null
    cmake --build "$build" -j4 --target ozprocessor speed_board_sim >/dev/null
  fi
  daemon=$(realpath "${3:-$build/ozprocessor}")
  exec "$top/tests/integration/netns_run.sh" sh "$0" --inside "$period" "$mode" "$daemon"
fi
period=$2 mode=$3 daemon=$4

home=$(mktemp -d /tmp/ozp-bench-home-XXXXXX)
trap 'rm -rf "$home"' EXIT
cp -R "$top/dist/home/." "$home/"
if [ "$mode" = boat ]; then
  printf '\n[SpeedSource0]\nSource=Speed Board\nPulseFreq=5.0\n' >> "$home/OZProc/conf/OZ_Config.cfg"
fi
cd "$home"
HOME="$home" "$daemon" &
pid=$!

wait_for_startup "$pid" "$home"
sim=
if [ "$mode" = boat ]; then
  "$build/bench/sim/speed_board_sim" $((period + 10)) &
  sim=$!
fi

# One line per thread: id, name, CPU ticks (user + system), CPU ns and sleeps so far.
thread_lines() {
  for t in /proc/"$pid"/task/*; do
    printf '%s %s %s %s\n' "$(basename "$t")" "$(sed 's/ *$//' "$t/comm" | tr ' ' _)" \
      "$(sed 's/^.*) //' "$t/stat" | awk '{print $12 + $13}')" "$(cut -d' ' -f1 "$t/schedstat") $(awk '/^voluntary_ctxt_switches:/ {print $2}' "$t/status")"
  done | sort
}
hz=$(getconf CLK_TCK)
thread_lines >"$home/threads0"
before=$(cpu_ticks "$pid")
sleep "$period"
after=$(cpu_ticks "$pid")
thread_lines >"$home/threads1"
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
# Per thread (by id, present at both ends; the process's first thread marked main): ms of
# CPU a second from ticks and from ns, wake-ups a second.
join "$home/threads0" "$home/threads1" |
  awk -v p="$period" -v hz="$hz" -v pid="$pid" '
    { if ($1 == pid) $2 = $2 "(main)"
      ticks_ms = ($7 - $3) * 1000 / hz / p
      ns_ms = ($8 - $4) / 1e6 / p
      wakes = ($9 - $5) / p
      total += ns_ms
      printf "  thread %-15s %7.3f ms/s (ticks %6.2f ms/s), %7.1f wake-ups/s\n", $2, ns_ms, ticks_ms, wakes }
    END { printf "  all threads     %7.3f ms/s\n", total }'
