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

# Inside the namespace: makes a fresh home seeded with the shipped files (removed on
# exit, named after $2), starts the daemon $1 there and waits for its start-up. The
# daemon runs on every CPU but the last, which $sender gives the traffic tool: the
# interface board is a device of its own, so a receiver woken by the first datagram of a
# burst never interrupts the rest of it. Sets home, pid, receivers and sender.
start_on_fresh_home() {
  home=$(mktemp -d "/tmp/ozp-$2-home-XXXXXX")
  trap 'rm -rf "$home"' EXIT
  cp -R "$top/dist/home/." "$home/"
  cd "$home"
  cpus=$(nproc)
  receivers="taskset -c 0-$((cpus - 2))" sender="taskset -c $((cpus - 1))"
  [ "$cpus" -ge 2 ] || receivers="" sender=""
  HOME="$home" $receivers "$1" >/dev/null 2>&1 &
  pid=$!
  wait_for_startup "$pid" "$home"
}

# Outside: builds the optimised daemon and bench/link_traffic into $build
# ($OZP_BENCH_BUILD, or build/bench of this tree).
build_daemon_and_traffic() {
  build=${OZP_BENCH_BUILD:-"$top/build/bench"}
  "$top/scripts/setup.sh" libbenchmark-dev iproute2
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOZP_BUILD_TESTS=OFF -DOZP_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" -j4 --target ozprocessor link_traffic >/dev/null
}
