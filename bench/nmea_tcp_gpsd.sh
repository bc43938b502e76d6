#!/bin/sh
# The daemon's CPU for NMEA 0183 over TCP beside Debian's gpsd fed the same stream in the
# same run: 200,000 sentences (HDG, MWV, GGA, RMC, VTG and XDR in turn) at 20,000 a second
# to the daemon's NMEA 0183 TCP server (its receive filter for the LAN inputs lists the six
# kinds) and to gpsd reading a TCP source, inside a private network namespace. The feeder
# (bench/nmea_tcp_feed.py) measures both processes' CPU time, all threads, from schedstat.
#
#   bench/nmea_tcp_gpsd.sh [sentences] [rate] [daemon binary]
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/bench/daemon_common.sh"

if [ "$1" != "--inside" ]; then
  count=${1:-200000}
  rate=${2:-20000}
  build="$top/build/bench"
  if [ -z "$3" ]; then
    "$top/scripts/setup.sh" libbenchmark-dev iproute2 gpsd sqlite3
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOZP_BUILD_TESTS=OFF -DOZP_BUILD_BENCH=ON >/dev/null
    cmake --build "$build" -j4 --target ozprocessor >/dev/null
  fi
  daemon=$(realpath "${3:-$build/ozprocessor}")
  exec "$top/tests/integration/netns_run.sh" sh "$0" --inside "$count" "$rate" "$daemon"
fi
count=$2 rate=$3 daemon=$4

home=$(mktemp -d /tmp/ozp-nmea-tcp-home-XXXXXX)
trap 'rm -rf "$home"' EXIT
cp -R "$top/dist/home/." "$home/"
sqlite3 "$home/OZProcessor.db" "
  INSERT INTO tblConfig (section, key, value) VALUES ('Distribution', 'NetworkConnections', 'tcp');
  INSERT INTO tblConfig (section, key, value) VALUES ('NetworkConnection:tcp', 'Enabled', '1');
  INSERT INTO tblConfig (section, key, value) VALUES ('NetworkConnection:tcp', 'ConnectionType', 'TCP Server');
  INSERT INTO tblConfig (section, key, value) VALUES ('NetworkConnection:tcp', 'Format', 'NMEA0183');
  INSERT INTO tblConfig (section, key, value) VALUES ('NetworkConnection:tcp', 'AdaptorAddress', '127.0.0.1');
  INSERT INTO tblConfig (section, key, value) VALUES ('NetworkConnection:tcp', 'Port', '10170');
  INSERT INTO tblConfig (section, key, value) VALUES ('NMEA', 'NmeaRxFilter0', 'HDG,MWV,GGA,RMC,VTG,XDR');"
cd "$home"
HOME="$home" "$daemon" >/dev/null 2>&1 &
pid=$!
wait_for_startup "$pid" "$home"
python3 "$top/bench/nmea_tcp_feed.py" "$pid" 10170 10171 "$count" "$rate" || status=$?
[ -z "$status" ] || tail -n 15 "$home"/www/logs/EventLogs/* 2>/dev/null || true
grep -h "Message queue full\|TCPServer.*dropped" "$home"/www/logs/EventLogs/* 2>/dev/null | tail -3 || true
kill -INT "$pid"
wait "$pid" || true
exit ${status:-0}
