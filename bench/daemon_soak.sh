#!/bin/sh
# Soak: the daemon under board-link traffic (2,000 CAN frames a second as link 'C'
# datagrams, bench/link_traffic) for a long period, sampled every interval: resident
# memory, open files and threads must stay flat after the warm-up (the first sample),
# and no error line may repeat.
#
#   bench/daemon_soak.sh [seconds (3600)] [sample interval seconds (60)] [daemon binary]
#
# Runs inside a private network namespace; the traffic stops by itself at the end.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/bench/daemon_common.sh"

if [ "$1" = "--inside" ]; then
  daemon=$2 traffic=$3 period=$4 interval=$5
  start_on_fresh_home "$daemon" soak
  log="$home/www/logs/EventLogs/EventLog_$(date -u +%d_%m_%Y).log"
  $sender "$traffic" send 2000 "$period" >"$home/sent" &
  tpid=$!
  elapsed=0
  echo "  seconds  VmRSS_kB  open_files  threads"
  while [ "$elapsed" -lt "$period" ]; do
    sleep "$interval"
    elapsed=$((elapsed + interval))
    kill -0 "$pid" 2>/dev/null || { echo "daemon ended during the soak" >&2; exit 1; }
    printf "  %7d  %8d  %10d  %7d\n" "$elapsed" "$(rss "$pid")" "$(ls /proc/"$pid"/fd | wc -l)" \
      "$(ls /proc/"$pid"/task | wc -l)"
  done | tee "$home/samples"
  kill -0 "$pid" 2>/dev/null || exit 1
  wait "$tpid" || true
  echo "  frames sent: $(cat "$home/sent")"
  # Flat: the last sample within 1 MB of resident memory, and the same files and threads,
  # as the first.
  awk 'NR == 2 {r = $2; f = $3; t = $4} NR > 2 {lr = $2; lf = $3; lt = $4}
       END { if (NR < 3) exit 0
             printf "  growth after warm-up: VmRSS %+d kB, open files %+d, threads %+d\n", lr - r, lf - f, lt - t
             if (lr - r > 1024 || lf != f || lt != t) { print "  NOT FLAT"; exit 1 } }' "$home/samples" || status=1
  repeated=$(grep " Error:" "$log" | sed 's/^\[[^]]*\]//' | sort | uniq -c | awk '$1 > 1' | wc -l)
  echo "  error lines: $(grep -c " Error:" "$log" || true), repeated: $repeated"
  [ "$repeated" -eq 0 ] || status=1
  kill -INT "$pid"
  wait "$pid" || true
  exit ${status:-0}
fi

period=${1:-3600}
interval=${2:-60}
build_daemon_and_traffic
daemon=${3:-"$build/ozprocessor"}
"$top/tests/integration/netns_run.sh" "$0" --inside "$(realpath "$daemon")" "$build/bench/link_traffic" "$period" "$interval"
