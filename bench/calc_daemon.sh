#!/bin/sh
# CPU time of the daemon over 60 s (or the seconds given) under the simulated boat of the
# whole-process test, against the goal of under 2 % of one core: bench/daemon_cpu.sh boat.
exec "$(dirname "$0")/daemon_cpu.sh" "${1:-60}" boat
