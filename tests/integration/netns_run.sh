#!/bin/sh
# Runs a command inside a fresh user and network namespace with only loopback,
# multicast routed to loopback, so whole-process tests never reach a real network.
set -e
exec unshare -rn sh -c '
  ip link set lo up
  ip route add 224.0.0.0/4 dev lo src 127.0.0.1
  exec "$@"' netns_run "$@"
