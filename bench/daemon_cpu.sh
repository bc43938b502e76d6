#!/bin/sh
# CPU time and resident memory of the daemon, idle or under a simulated boat. Builds it
# with optimisation, starts it on a fresh home seeded with the shipped files inside a
# private network namespace (as the whole-process tests do; the start-up of
# bench/daemon_common.sh: the daemon pinned to every CPU but the last, the simulator to the
# last), waits for the start-up to complete, then reads the CPU time of every thread over
# the measuring period (nanoseconds from /proc/<pid>/task/*/schedstat, clock ticks from
# /proc/<pid>/stat) and VmRSS from /proc/<pid>/status at its end. Each thread's share
# follows, with how often it woke: its voluntary context switches a second.
#
#   daemon_cpu.sh [seconds] [idle|boat|e2e|whole] [daemon binary]
#
# seconds: the measuring period, 60 unless given. daemon binary: measure that one instead
# of the optimised build of this tree (an earlier build, for a before-and-after figure).
#   idle:  nothing but the daemon.
#   boat:  a speed board's paddle wheel at 50 pulses a second (bench/sim/speed_board_sim),
#          so the calculation thread has a boat speed and trip log to work on.
#   e2e:   the end-to-end load: heading, boat speed, apparent wind and a GNSS fix as board
#          (speed and wind board) and NMEA 0183 input (a board port and the LAN), every
#          output on and read by its peer (bench/sim/boat_sim run <s> e2e).
#   whole: the whole simulated boat (bench/sim/boat_sim run <s> boat).
# Goals under a simulated boat (boat, e2e, whole): under 2 % of one core, VmRSS under
# 30 MB; the script ends with status 1 when one is missed or an output of the simulated
# boat stayed dead.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/bench/daemon_common.sh"

if [ "$1" != "--inside" ]; then
  period=${1:-60}
  mode=${2:-idle}
  case $mode in idle | boat | e2e | whole) ;; *) echo "unknown mode $mode" >&2; exit 2 ;; esac
  build_daemon_and_traffic
  daemon=$(realpath "${3:-$build/ozprocessor}")
  exec "$top/tests/integration/netns_run.sh" sh "$0" --inside "$period" "$mode" "$daemon" "$sims"
fi
period=$2 mode=$3 daemon=$4 sims=$5

seed_speed_board() { printf '\n[SpeedSource0]\nSource=Speed Board\nPulseFreq=5.0\n' >>"$1/OZProc/conf/OZ_Config.cfg"; }
case $mode in
boat) seed=seed_speed_board ;;
e2e | whole) seed=seed_boat ;;
*) seed= ;;
esac
start_on_fresh_home "$daemon" cpu $seed

sim=
case $mode in
boat) $sender "$sims/speed_board_sim" $((period + 10)) & sim=$! ;;
e2e) $sender "$sims/boat_sim" run $((period + 2)) e2e >"$home/sim.out" & sim=$! ;;
whole) $sender "$sims/boat_sim" run $((period + 2)) boat >"$home/sim.out" & sim=$! ;;
esac
[ -z "$sim" ] || sleep 1 # the simulator's peers have connected

t0=$(date +%s%N)
thread_lines "$pid" >"$home/threads0"
before=$(cpu_ns "$pid")
sleep "$period"
after=$(cpu_ns "$pid")
t1=$(date +%s%N)
thread_lines "$pid" >"$home/threads1"
rss=$(rss "$pid")
load=$(cut -d' ' -f1-3 /proc/loadavg)
threads=$(awk '/^Threads:/ {print $2}' "/proc/$pid/status")
trip=$(sqlite3 "$home/OZProcessor.db" "SELECT value FROM tblConfig WHERE section='Settings' AND key='TripLog';" \
  2>/dev/null || true)

sim_status=0
case $mode in
boat) kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true ;;
e2e | whole) wait "$sim" || sim_status=$? ;;
esac
kill -INT "$pid"
wait "$pid" || true

awk -v ns=$((after - before)) -v p="$period" -v rss="$rss" -v th="$threads" -v mode="$mode" -v trip="$trip" 'BEGIN {
  ms = ns / 1e6
  name["idle"] = "idle daemon"; name["boat"] = "daemon under the simulated speed board"
  name["e2e"] = "daemon under the end-to-end load"; name["whole"] = "daemon under the whole simulated boat"
  printf "%s over %d s: CPU time %.0f ms (all threads, %.3f%% of one core), VmRSS %d kB, %d threads",
         name[mode], p, ms, ms / (p * 10), rss, th
  if (mode == "boat") printf ", trip log %s m", trip
  printf "\n"
}'
echo "  machine load average (1, 5, 15 min) at the end: $load on $(nproc) CPUs"
thread_report "$home/threads0" "$home/threads1" "$(((t1 - t0) / 1000000))" "$pid"
[ ! -f "$home/sim.out" ] || cat "$home/sim.out"

[ "$mode" != idle ] || exit 0
status=0
if awk -v ns=$((after - before)) -v p="$period" 'BEGIN { exit !(ns / 1e6 / (p * 10) < 2) }'; then
  echo "  CPU below the goal of 2 % of one core"
else
  echo "  CPU OVER the goal of 2 % of one core"; status=1
fi
if [ "$rss" -lt 30720 ]; then echo "  VmRSS below the goal of 30 MB"; else echo "  VmRSS OVER the goal of 30 MB"; status=1; fi
[ "$sim_status" -eq 0 ] || { echo "  the simulated boat found a dead output"; status=1; }
exit $status
