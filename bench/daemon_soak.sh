#!/bin/sh
# Soak: the daemon under the whole simulated boat (bench/sim/boat_sim: every input link at a
# boat's rates, every output on and read) for a long period, sampled every interval:
# resident memory, open files and threads must stay flat after the warm-up (the first
# sample), no bus drop may happen and no error line may repeat.
#
#   bench/daemon_soak.sh [seconds (3600)] [sample interval seconds (60)] [daemon binary]
#
# Bus drops, as the daemon counts them: the message bus's "Message queue full - N items
# dropped" and the multicast reader's "Multicast Reader lost N datagrams on port P" event
# log lines (each written at most once a minute), and the system's drop count of every
# UDP socket the daemon holds (/proc/net/udp: a full receive buffer), sampled with the
# rest. Runs inside a private network namespace on a fresh home seeded with the shipped
# files and the simulated boat's settings; the simulator stops by itself at the end and
# reports what each output received (an output that stayed dead fails the soak).
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/bench/daemon_common.sh"

# Datagrams the system dropped on the UDP sockets of process $1 (full receive buffers).
socket_drops() {
  inodes=$(ls -l /proc/"$1"/fd 2>/dev/null | sed -n 's/.*socket:\[\([0-9]*\)\].*/\1/p' | tr '\n' ' ')
  awk -v list="$inodes" 'BEGIN { n = split(list, a, " "); for (i = 1; i <= n; i++) want[a[i]] = 1 }
    FNR > 1 && ($10 in want) { drops += $NF } END { print drops + 0 }' /proc/"$1"/net/udp
}

if [ "$1" = "--inside" ]; then
  daemon=$2 sims=$3 period=$4 interval=$5
  start_on_fresh_home "$daemon" soak seed_boat
  logs="$home/www/logs/EventLogs"
  bus_drops() { cat "$logs"/*.log 2>/dev/null | grep -c -e "Message queue full" -e "Multicast Reader lost" || true; }
  # The simulator outlives the last sample (its TCP clients are open files of the daemon).
  $sender "$sims/boat_sim" run $((period + interval)) boat >"$home/sim.out" &
  sim=$!
  elapsed=0
  echo "  started $(date -u '+%Y-%m-%d %H:%M:%S') UTC, $period s, a sample every $interval s"
  echo "  seconds  VmRSS_kB  open_files  threads  bus_drop_lines  socket_drops"
  while [ "$elapsed" -lt "$period" ]; do
    sleep "$interval"
    elapsed=$((elapsed + interval))
    kill -0 "$pid" 2>/dev/null || { echo "daemon ended during the soak" >&2; exit 1; }
    printf "  %7d  %8d  %10d  %7d  %14d  %12d\n" "$elapsed" "$(rss "$pid")" "$(ls /proc/"$pid"/fd | wc -l)" \
      "$(ls /proc/"$pid"/task | wc -l)" "$(bus_drops)" "$(socket_drops "$pid")"
  done | tee "$home/samples"
  kill -0 "$pid" 2>/dev/null || { echo "daemon ended during the soak" >&2; exit 1; }
  sim_status=0
  wait "$sim" || sim_status=$?
  cat "$home/sim.out"
  # Flat: the last sample within 1 MB of resident memory, and the same files and threads,
  # as the first; no bus drop in any sample. The position and log history fills for its
  # first three hours (10,860 s) by design: at the simulated boat's 20 records a second of
  # 56 bytes it may add 1.1 kB a second until then, which the memory budget allows for.
  awk 'NR == 1 {r = $2; f = $3; t = $4; s = $1} NR > 1 {lr = $2; lf = $3; lt = $4; ls = $1}
       {peak = $2 > peak ? $2 : peak} {drops = $5 + $6}
       END { if (NR < 2) exit (drops > 0)
             printf "  growth after warm-up: VmRSS %+d kB (peak %d kB), open files %+d, threads %+d\n", lr - r, peak,
                    lf - f, lt - t
             filling = (ls < 10860 ? ls : 10860) - (s < 10860 ? s : 10860)
             budget = 1024 + 1.1 * filling
             printf "  memory budget: %d kB (1 MB, and %d s of the history filling)\n", budget, filling
             printf "  bus drops: %d\n", drops
             bad = 0
             if (lr - r > budget || lf != f || lt != t) { print "  NOT FLAT"; bad = 1 }
             if (drops > 0) { print "  BUS DROPS"; bad = 1 }
             exit bad }' "$home/samples" || status=1
  errors=$(cat "$logs"/*.log | grep " Error:" | sed 's/^\[[^]]*\]//' || true)
  repeated=$(printf '%s\n' "$errors" | grep -v '^$' | sort | uniq -c | awk '$1 > 1' | wc -l)
  echo "  error lines: $(printf '%s\n' "$errors" | grep -vc '^$' || true), repeated: $repeated"
  printf '%s\n' "$errors" | grep -v '^$' | sort | uniq -c | sort -rn | head -10
  [ "$repeated" -eq 0 ] || status=1
  [ "$sim_status" -eq 0 ] || { echo "  the simulated boat found a dead output"; status=1; }
  kill -INT "$pid"
  wait "$pid" || true
  [ "${status:-0}" -eq 0 ] && echo "  soak passed" || echo "  SOAK FAILED"
  exit ${status:-0}
fi

period=${1:-3600}
interval=${2:-60}
build_daemon_and_traffic
daemon=${3:-"$build/ozprocessor"}
"$top/tests/integration/netns_run.sh" "$0" --inside "$(realpath "$daemon")" "$sims" "$period" "$interval"
