#!/bin/sh
# CPU per received CAN frame of the daemon under board-link traffic, against the floor of
# receiving at all on this machine.
#
#   bench/daemon_load.sh [seconds] [daemon binary ...]
#
# For each daemon (default: the optimised build of this tree), inside a private network
# namespace: starts it on a fresh home seeded with the shipped files, waits for the
# start-up, measures its idle CPU over the measuring period, then starts a bare receiver (bench/
# link_traffic floor: epoll and recvmmsg, no work) beside it and sends 2,000 CAN frames a
# second as link 'C' datagrams to 225.0.0.37:2030, in bursts every 10 ms, for the
# measuring period (60 s unless given). CPU time (all threads) comes from
# /proc/<pid>/task/*/schedstat (nanoseconds), resident memory from /proc/<pid>/status
# before the traffic and at its end. Also printed: each thread's CPU per frame beyond its own idle rate, which
# shows where the work of a frame lands (the idle CPU of the calculation thread varies by
# a few ms a second, which blurs the daemon's total over a short period).
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/bench/daemon_common.sh"

if [ "$1" = "--inside" ]; then
  daemon=$2 traffic=$3 period=$4 rate=$5
  start_on_fresh_home "$daemon" load
  threads() { for t in /proc/$1/task/*; do echo "$(basename "$t") $(tr ' ' _ <"$t/comm") $(cut -d' ' -f1 "$t/schedstat")"; done | sort; }
  threads "$pid" >"$home/threads0"
  idle0=$(cpu_ns "$pid")
  sleep "$period"
  idle1=$(cpu_ns "$pid")
  threads "$pid" >"$home/threads1"
  rss_before=$(rss "$pid")
  $receivers "$traffic" floor >"$home/floor.out" &
  fpid=$!
  sleep 0.5 # the floor has joined
  d0=$(cpu_ns "$pid")
  threads "$pid" >"$home/threads2"
  f0=$(cpu_ns "$fpid")
  sent=$($sender "$traffic" send "$rate" "$period")
  sleep 0.2 # the last burst is read
  d1=$(cpu_ns "$pid")
  threads "$pid" >"$home/threads3"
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
        idle = ($5 - $3) * ns_us / p
        work = ($9 - $7) * ns_us - idle * p
        if (idle >= 50 || work / sent >= 0.005 || work / sent <= -0.005)
          printf "  thread %-14s idle %5.1f ms/s, under traffic %.2f us per frame beyond that\n", $2, idle / 1000, work / sent }'
  exit 0
fi

period=${1:-60}
[ $# -gt 0 ] && shift
build_daemon_and_traffic
[ $# -eq 0 ] && set -- "$build/ozprocessor"
for daemon in "$@"; do
  "$top/tests/integration/netns_run.sh" "$0" --inside "$(realpath "$daemon")" "$build/bench/link_traffic" "$period" 2000
done
