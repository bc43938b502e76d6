#!/bin/sh
# The daemon's CPU under load, against the floor of receiving the same traffic at all on
# this machine.
#
#   bench/daemon_load.sh [seconds] [daemon binary ...]
#
# For each daemon (default: the optimised build of this tree), inside a private network
# namespace, on a fresh home seeded with the shipped files (bench/daemon_common.sh's
# start-up). The traffic is chosen by OZP_LOAD_TRAFFIC:
#
# boat (default): the whole simulated boat (bench/sim/boat_sim) for the measuring period
# (600 s unless given): every input link at a boat's rates, about 2,000 board-link
# datagrams a second to 225.0.0.37:2030 among them (NMEA 2000 at 1,800 frames a second),
# every output on and read. Beside the daemon a bare receiver (bench/link_traffic floor:
# epoll and recvmmsg, no work) reads the same board-link datagrams (the LAN inputs, some
# ten datagrams a second, go to the daemon only). Printed: the CPU time of all the
# daemon's threads (goal: under 1 % of one core) and its ratio to the floor's, each
# thread's share, VmRSS (goal: under 30 MB) and what the simulator sent and each output
# received. Ends with status 1 when a goal is missed or an output stayed dead.
#
# can: measures the daemon's idle CPU over the measuring period (60 s unless given), then
# starts the bare receiver beside it and sends 2,000 CAN frames a second as link 'C'
# datagrams to 225.0.0.37:2030 (bench/link_traffic send), in bursts every 10 ms, for the
# measuring period. CPU time (all threads) comes from /proc/<pid>/task/*/schedstat
# (nanoseconds), resident memory from /proc/<pid>/status before the traffic and at its
# end. Also printed: each thread's CPU per frame beyond its own idle rate, which shows
# where the work of a frame lands (the idle CPU of the calculation thread varies by a few
# ms a second, which blurs the daemon's total over a short period).
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/bench/daemon_common.sh"

if [ "$1" = "--inside-boat" ]; then
  daemon=$2 traffic=$3 period=$4 sims=$5
  start_on_fresh_home "$daemon" load seed_boat
  $receivers "$traffic" floor >"$home/floor.out" &
  fpid=$!
  sleep 0.5 # the floor has joined
  $sender "$sims/boat_sim" run $((period + 2)) boat >"$home/sim.out" &
  sim=$!
  sleep 1 # the simulator's peers have connected
  t0=$(date +%s%N)
  thread_lines "$pid" >"$home/threads0"
  d0=$(cpu_ns "$pid")
  f0=$(cpu_ns "$fpid")
  sleep "$period"
  d1=$(cpu_ns "$pid")
  f1=$(cpu_ns "$fpid")
  t1=$(date +%s%N)
  thread_lines "$pid" >"$home/threads1"
  rss=$(rss "$pid")
  frss=$(rss "$fpid")
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  sim_status=0
  wait "$sim" || sim_status=$?
  kill -TERM "$fpid"
  wait "$fpid" || true
  floor_read=$(cat "$home/floor.out")
  running=1
  kill -0 "$pid" 2>/dev/null || running=0
  kill -INT "$pid" 2>/dev/null || true
  wait "$pid" || true
  awk -v p="$period" -v d=$((d1 - d0)) -v f=$((f1 - f0)) -v fr="$floor_read" -v rss="$rss" -v frss="$frss" \
      -v name="$daemon" -v load="$load" 'BEGIN {
    printf "%s under the whole simulated boat over %d s\n", name, p
    printf "  daemon: %.0f ms CPU (all threads), %.3f%% of one core, VmRSS %d kB\n", d / 1e6, d / 1e7 / p, rss
    printf "  floor (the same board-link datagrams, epoll + recvmmsg, no work): %.0f ms CPU, %.3f%% of one core, " \
           "%d datagrams read, VmRSS %d kB\n", f / 1e6, f / 1e7 / p, fr, frss
    if (f > 0) printf "  daemon / floor: %.2f\n", d / f
    printf "  machine load average (1, 5, 15 min) at the end: %s\n", load
  }'
  thread_report "$home/threads0" "$home/threads1" "$(((t1 - t0) / 1000000))" "$pid"
  cat "$home/sim.out"
  status=0
  if awk -v d=$((d1 - d0)) -v p="$period" 'BEGIN { exit !(d / 1e7 / p < 1) }'; then
    echo "  CPU below the goal of 1 % of one core"
  else
    echo "  CPU OVER the goal of 1 % of one core"; status=1
  fi
  if [ "$rss" -gt 0 ] && [ "$rss" -lt 30720 ]; then echo "  VmRSS below the goal of 30 MB"; else echo "  VmRSS OVER the goal of 30 MB"; status=1; fi
  [ "$running" -eq 1 ] || { echo "  the daemon ended during the load"; status=1; }
  [ "$sim_status" -eq 0 ] || { echo "  the simulated boat found a dead output"; status=1; }
  exit $status
fi

if [ "$1" = "--inside" ]; then
  daemon=$2 traffic=$3 period=$4 rate=$5
  start_on_fresh_home "$daemon" load
  thread_lines "$pid" >"$home/threads0"
  idle0=$(cpu_ns "$pid")
  sleep "$period"
  idle1=$(cpu_ns "$pid")
  thread_lines "$pid" >"$home/threads1"
  rss_before=$(rss "$pid")
  $receivers "$traffic" floor >"$home/floor.out" &
  fpid=$!
  sleep 0.5 # the floor has joined
  d0=$(cpu_ns "$pid")
  thread_lines "$pid" >"$home/threads2"
  f0=$(cpu_ns "$fpid")
  sent=$($sender "$traffic" send "$rate" "$period")
  sleep 0.2 # the last burst is read
  d1=$(cpu_ns "$pid")
  thread_lines "$pid" >"$home/threads3"
  f1=$(cpu_ns "$fpid")
  rss_after=$(rss "$pid")
  frss=$(rss "$fpid")
  kill -TERM "$fpid"
  wait "$fpid" || true
  floor_read=$(cat "$home/floor.out")
  kill -INT "$pid"
  wait "$pid" || true
  awk -v p="$period" -v sent="$sent" -v fr="$floor_read" -v i0="$idle0" -v i1="$idle1" \
      -v d0="$d0" -v d1="$d1" -v f0="$f0" -v f1="$f1" -v rb="$rss_before" -v ra="$rss_after" -v frss="$frss" \
      -v name="$daemon" 'BEGIN {
    ns_us = 1e-3
    idle_us_per_s = (i1 - i0) * ns_us / p
    daemon_us = (d1 - d0) * ns_us
    floor_us = (f1 - f0) * ns_us
    work_us = daemon_us - idle_us_per_s * p
    printf "%s\n", name
    printf "  frames sent %d, read by the floor %d, over %d s\n", sent, fr, p
    printf "  daemon: %.0f ms CPU, %.2f us per frame (%.2f us without its idle %.1f ms/s)\n",
           daemon_us / 1000, daemon_us / sent, work_us / sent, idle_us_per_s / 1000
    printf "  floor (epoll + recvmmsg, no work): %.0f ms CPU, %.2f us per frame, VmRSS %d kB\n",
           floor_us / 1000, floor_us / sent, frss
    if (floor_us > 0)
      printf "  daemon / floor: %.2f (%.2f without the idle CPU)\n", daemon_us / floor_us, work_us / floor_us
    printf "  daemon VmRSS before %d kB, after %d kB\n", rb, ra
  }'
  # Per thread (by id): CPU ns at the idle period's start and end, at the traffic's start and end.
  join "$home/threads0" "$home/threads1" | join - "$home/threads2" | join - "$home/threads3" |
    awk -v p="$period" -v sent="$sent" '
      { ns_us = 1e-3
        idle = ($7 - $3) * ns_us / p
        work = ($15 - $11) * ns_us - idle * p
        if (idle >= 50 || work / sent >= 0.005 || work / sent <= -0.005)
          printf "  thread %-14s idle %5.1f ms/s, under traffic %.2f us per frame beyond that\n", $2, idle / 1000, work / sent }'
  exit 0
fi

traffic=${OZP_LOAD_TRAFFIC:-boat}
case $traffic in boat) period=${1:-600} ;; can) period=${1:-60} ;; *) echo "unknown traffic $traffic" >&2; exit 2 ;; esac
[ $# -gt 0 ] && shift
build_daemon_and_traffic
[ $# -eq 0 ] && set -- "$build/ozprocessor"
status=0
for daemon in "$@"; do
  if [ "$traffic" = boat ]; then
    "$top/tests/integration/netns_run.sh" "$0" --inside-boat "$(realpath "$daemon")" "$build/bench/link_traffic" \
      "$period" "$sims" || status=1
  else
    "$top/tests/integration/netns_run.sh" "$0" --inside "$(realpath "$daemon")" "$build/bench/link_traffic" "$period" 2000
  fi
done
exit $status
