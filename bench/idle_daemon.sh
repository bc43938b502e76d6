#!/bin/sh
# CPU time and resident memory of the idle daemon over 60 s (or the seconds given):
# bench/daemon_cpu.sh without the simulated boat.
exec "$(dirname "$0")/daemon_cpu.sh" "${1:-60}" idle
