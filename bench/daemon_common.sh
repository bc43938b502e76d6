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

# Resident memory (VmRSS, kB) of process $1; 0 when it is gone.
rss() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }

# One line per thread of process $1, sorted by thread id: id, name (blanks as _), CPU ns
# (the first field of its schedstat), CPU clock ticks (user + system from its stat) and
# voluntary context switches (each sleep ends in one wake-up; being preempted on a busy
# machine does not count).
thread_lines() {
  for t in /proc/"$1"/task/*; do
    printf '%s %s %s %s %s\n' "$(basename "$t")" "$(sed 's/ *$//' "$t/comm" | tr ' ' _)" \
      "$(cut -d' ' -f1 "$t/schedstat")" "$(sed 's/^.*) //' "$t/stat" | awk '{print $12 + $13}')" \
      "$(awk '/^voluntary_ctxt_switches:/ {print $2}' "$t/status")"
  done 2>/dev/null | sort
}

# Per thread present in both snapshots $1 and $2 (thread_lines) taken $3 ms apart, the
# process $4's first thread marked main: ms of CPU a second from ns and from ticks,
# wake-ups a second; then all threads.
thread_report() {
  join "$1" "$2" | awk -v p="$(($3))" -v hz="$(getconf CLK_TCK)" -v pid="$4" '
    BEGIN { p /= 1000 }
    { if ($1 == pid) $2 = $2 "(main)"
      ns_ms = ($7 - $3) / 1e6 / p
      ticks_ms = ($8 - $4) * 1000 / hz / p
      wakes = ($9 - $5) / p
      total += ns_ms
      printf "  thread %-17s %7.3f ms/s (ticks %6.2f ms/s), %7.1f wake-ups/s\n", $2, ns_ms, ticks_ms, wakes }
    END { printf "  all threads       %7.3f ms/s\n", total }'
}

# The simulated boat's settings (bench/sim/boat_sim config) added to the home $1's
# defaults file; $sims is the folder of the simulators.
seed_boat() { "$sims/boat_sim" config >>"$1/OZProc/conf/OZ_Config.cfg"; }

# Inside the namespace: makes a fresh home seeded with the shipped files (removed on
# exit, named after $2), runs the command $3 on it when given (seed_boat: the settings
# of the simulated boat), starts the daemon $1 there and waits for its start-up. The
# daemon runs on every CPU it may use but the last, which $sender gives the traffic tool: the
# interface board is a device of its own, so a receiver woken by the first datagram of a
# burst never interrupts the rest of it. Sets home, pid, receivers and sender.
start_on_fresh_home() {
  home=$(mktemp -d "/tmp/ozp-$2-home-XXXXXX")
  trap 'rm -rf "$home"' EXIT
  cp -R "$top/dist/home/." "$home/"
  [ -z "$3" ] || $3 "$home"
  cd "$home"
  # The CPUs this script may use (all, or those a taskset around it allows), one a line.
  allowed=$(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' |
            awk -F- '{ if (NF == 2) for (i = $1; i <= $2; i++) print i; else print $1 }')
  cpus=$(printf '%s\n' "$allowed" | wc -l)
  receivers="taskset -c $(printf '%s\n' "$allowed" | head -n $((cpus - 1)) | paste -sd, -)"
  sender="taskset -c $(printf '%s\n' "$allowed" | tail -n 1)"
  [ "$cpus" -ge 2 ] || receivers="" sender=""
  HOME="$home" $receivers "$1" >/dev/null 2>&1 &
  pid=$!
  wait_for_startup "$pid" "$home"
}

# Outside: builds the optimised daemon, bench/link_traffic and the simulators
# (bench/sim) into $build ($OZP_BENCH_BUILD, or build/bench of this tree); sets sims.
build_daemon_and_traffic() {
  build=${OZP_BENCH_BUILD:-"$top/build/bench"}
  sims="$build/bench/sim"
  "$top/scripts/setup.sh" libbenchmark-dev iproute2
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOZP_BUILD_TESTS=OFF -DOZP_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" -j2 --target ozprocessor link_traffic boat_sim speed_board_sim >/dev/null
}
