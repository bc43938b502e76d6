#!/bin/sh
# The daemon under the review's flood: random and crafted board-link traffic (bench/
# link_traffic flood) for a measuring period, in a private network namespace.
#
#   bench/daemon_flood.sh [seconds] [daemon binary ...]
#
# For each daemon (default: the optimised build of this tree): starts it on a fresh home
# seeded with the shipped files, waits for the start-up, then sends 17,000 datagrams a
# second (the review's 5.2 million over 300 s; set OZP_FLOOD_RATE to change it) to
# 225.0.0.37:2030 in bursts every 10 ms for the period (300 s unless given). Printed:
# resident memory (VmRSS) before the flood, its peak (sampled each second) and at the
# end; the growth of the event logs, of the database (OZProcessor.db with its journal)
# and of the whole home over the flood; the daemon's CPU time (all threads, from
# schedstat) over the flood and per datagram; the event-log lines the flood brought, by
# their most frequent texts; and whether the daemon was still running at the end.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/bench/daemon_common.sh"

if [ "$1" = "--inside" ]; then
  daemon=$2 traffic=$3 period=$4 rate=$5
  start_on_fresh_home "$daemon" flood
  bytes() { du -sb "$1" 2>/dev/null | cut -f1; }
  database() { cat "$home"/OZProcessor.db* 2>/dev/null | wc -c; }
  logs="$home/www/logs/EventLogs"
  cat "$logs"/* >"$home/log0" 2>/dev/null || true
  rss0=$(rss "$pid") log0=$(bytes "$logs") db0=$(database) home0=$(bytes "$home")
  cpu0=$(cpu_ns "$pid")
  echo "$rss0" >"$home/peak"
  (
    peak=$rss0
    while kill -0 "$pid" 2>/dev/null && [ ! -e "$home/done" ]; do
      now=$(rss "$pid")
      [ "${now:-0}" -gt "$peak" ] && peak=$now && echo "$peak" >"$home/peak"
      sleep 1
    done
  ) &
  sampler=$!
  sent=$($sender "$traffic" flood "$rate" "$period" 1)
  sleep 1 # the last bursts are read
  alive=yes
  kill -0 "$pid" 2>/dev/null || alive=no
  cpu1=$(cpu_ns "$pid" || echo "$cpu0")
  rss1=$(rss "$pid")
  touch "$home/done"
  wait "$sampler" || true
  log1=$(bytes "$logs") db1=$(database) home1=$(bytes "$home")
  cat "$logs"/* >"$home/log1" 2>/dev/null || true
  kill -INT "$pid" 2>/dev/null || true
  wait "$pid" || true
  awk -v name="$daemon" -v p="$period" -v sent="$sent" -v alive="$alive" -v r0="$rss0" -v r1="$rss1" \
      -v peak="$(cat "$home/peak")" -v l0="$log0" -v l1="$log1" -v d0="$db0" -v d1="$db1" -v h0="$home0" \
      -v h1="$home1" -v c0="$cpu0" -v c1="$cpu1" 'BEGIN {
    printf "%s\n", name
    printf "  datagrams sent %d over %d s; daemon running at the end: %s\n", sent, p, alive
    printf "  VmRSS before %d kB, peak %d kB, at the end %d kB\n", r0, peak, r1
    printf "  event logs %+d bytes, database %+d bytes, whole home %+d bytes\n", l1 - l0, d1 - d0, h1 - h0
    printf "  CPU %.0f ms (%.1f%% of one core), %.2f us per datagram\n", (c1 - c0) / 1e6,
           (c1 - c0) / 1e7 / p, (sent > 0 ? (c1 - c0) / 1e3 / sent : 0)
  }'
  # The lines the flood added, grouped by their text without numbers.
  lines=$(($(wc -l <"$home/log1") - $(wc -l <"$home/log0")))
  echo "  event-log lines added: $lines; the most frequent:"
  tail -n "+$(($(wc -l <"$home/log0") + 1))" "$home/log1" | sed 's/[0-9][0-9]*/N/g' |
    sort | uniq -c | sort -rn | head -8 | cut -c 1-150 | sed 's/^/    /'
  exit 0
fi

period=${1:-300}
[ $# -gt 0 ] && shift
rate=${OZP_FLOOD_RATE:-17000}
build_daemon_and_traffic
[ $# -eq 0 ] && set -- "$build/ozprocessor"
for daemon in "$@"; do
  "$top/tests/integration/netns_run.sh" "$0" --inside "$(realpath "$daemon")" "$build/bench/link_traffic" "$period" "$rate"
done
