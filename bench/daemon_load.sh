#!/bin/sh
# CPU per received CAN frame of the daemon under board-link traffic, against the floor of
# receiving at all on this machine.
#
#   bench/daemon_load.sh [seconds] [daemon binary ...]
#
# For each daemon (default: the optimised build of this tree), inside a private network
# namespace: starts it on a fresh home seeded with the shipped files, waits for the
# start-up, measures its idle CPU over 10 s, then starts a bare receiver (bench/
# link_traffic floor: epoll and recvmmsg, no work) beside it and sends 2,000 CAN frames a
# second as link 'C' datagrams to 225.0.0.37:2030, in bursts every 10 ms, for the
# measuring period (60 s unless given). CPU time (user plus system, all threads) comes
# from /proc/<pid>/stat, resident memory from /proc/<pid>/status before the traffic and
# at its end.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/bench/daemon_common.sh"

if [ "$1" = "--inside" ]; then
  daemon=$2 traffic=$3 period=$4 rate=$5
  home=$(mktemp -d /tmp/ozp-load-home-XXXXXX)
  trap 'rm -rf "$home"' EXIT
  cp -R "$top/dist/home/." "$home/"
  cd "$home"
  HOME="$home" "$daemon" >/dev/null 2>&1 &
  pid=$!
  wait_for_startup "$pid" "$home"
  rss() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
  idle0=$(cpu_ticks "$pid")
  sleep 10
  idle1=$(cpu_ticks "$pid")
  rss_before=$(rss "$pid")
  "$traffic" floor >"$home/floor.out" &
  fpid=$!
  sleep 0.5 # the floor has joined
  d0=$(cpu_ticks "$pid")
  f0=$(cpu_ticks "$fpid")
  sent=$("$traffic" send "$rate" "$period")
  sleep 0.2 # the last burst is read
  d1=$(cpu_ticks "$pid")
  f1=$(cpu_ticks "$fpid")
  rss_after=$(rss "$pid")
  frss=$(rss "$fpid")
  kill -TERM "$fpid"
  wait "$fpid" || true
  floor_read=$(cat "$home/floor.out")
  kill -INT "$pid"
  wait "$pid" || true
  awk -v hz="$(getconf CLK_TCK)" -v p="$period" -v sent="$sent" -v fr="$floor_read" -v i0="$idle0" -v i1="$idle1" \
      -v d0="$d0" -v d1="$d1" -v f0="$f0" -v f1="$f1" -v rb="$rss_before" -v ra="$rss_after" -v frss="$frss" \
      -v name="$daemon" 'BEGIN {
    tick_us = 1e6 / hz
    idle_us_per_s = (i1 - i0) * tick_us / 10
    daemon_us = (d1 - d0) * tick_us
    floor_us = (f1 - f0) * tick_us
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
  exit 0
fi

period=${1:-60}
[ $# -gt 0 ] && shift
build=${OZP_BENCH_BUILD:-"$top/build/bench"}
"$top/scripts/setup.sh"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOZP_BUILD_TESTS=OFF -DOZP_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j4 --target ozprocessor link_traffic >/dev/null
[ $# -eq 0 ] && set -- "$build/ozprocessor"
for daemon in "$@"; do
  "$top/tests/integration/netns_run.sh" "$0" --inside "$(realpath "$daemon")" "$build/bench/link_traffic" "$period" 2000
done
