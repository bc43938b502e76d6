# Shared by the daemon measurements (sourced).

# Waits until the daemon with pid $1, running on the home $2, has completed its start-up
# (at most 30 s), then a little more to be past its first ticks; exits when it does not.
wait_for_startup() {
  log="$2/www/logs/EventLogs/EventLog_$(date -u +%d_%m_%Y).log"
  waited=0
  until grep -q -- "- Start up completed OK -" "$log" 2>/dev/null; do
    waited=$((waited + 1))
    if [ "$waited" -gt 150 ] || ! kill -0 "$1" 2>/dev/null; then
      echo "daemon did not start" >&2
      kill -KILL "$1" 2>/dev/null || true
      exit 1
    fi
    sleep 0.2
  done
  sleep 2
}

# User plus system CPU time of every thread of process $1 in clock ticks: fields 14 and
# 15 of /proc/<pid>/stat, counted after the command name in brackets.
cpu_ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'; }

# CPU time of every thread of process $1 in nanoseconds (the first field of each thread's
# schedstat): finer than the clock ticks of stat.
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ns += $1} END {printf "%.0f\n", ns}'; }
