#!/bin/sh
# The test command's set-up: what building and running need (scripts/setup.sh), and the
# peers only the tests use. A peer that cannot be installed fails the set-up: no test
# is skipped for want of one.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi

# GoogleTest; the sqlite3 tool (the tests reach the configuration table from outside the
# process, as the web front end does); ip and unshare (and setsid) for the private network
# namespaces; GeographicLib's GeodSolve and RhumbSolve (reference values of the navigation
# tests); gpsd with its clients (gpsdecode and gpspipe) and the Python NMEA 0183 library
# pynmea2 (independent peers of the GNSS and NMEA 0183 tests); curl, the client of the HTTP
# interface's tests; nc (netcat-openbsd), the README's first-data walk-through's sender and
# reader; zip and unzip (firmware archives: the daemon unzips them, the tests build them);
# strace, whose fault injection fails the repair script's renames and links in its tests.
# Node.js and npm come with them unless a node with its own npm came from elsewhere; that
# one is kept. Like every package setup.sh installs, without the packages they only
# recommend; gpsd-clients still depends on its graphical clients' libraries (GTK, Python's
# matplotlib).
node_packages=""
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  node_packages="nodejs npm"
fi
"$top/scripts/setup.sh" libgtest-dev libgmock-dev sqlite3 iproute2 util-linux geographiclib-tools \
  gpsd gpsd-clients python3-nmea2 curl netcat-openbsd zip unzip strace $node_packages

# The independent NMEA 2000 decoder the codec tests check our bytes against: the analyzer
# of the canboat project, installed globally so that analyzerjs is on the PATH of every
# test. The version is pinned: the tests name the fields as this version decodes them,
# and it wants Node.js 20 or later.
if ! command -v analyzerjs >/dev/null 2>&1; then
  echo "Installing: @canboat/canboatjs"
  $SUDO npm install -g --no-audit --no-fund --loglevel=error @canboat/canboatjs@3.20.0 >/dev/null
fi

# The Signal K project's NMEA 0183 parser, an independent decoder of the sentences the NMEA
# 0183 output sends; installed globally, the tests find it under `npm root -g`. Pinned like
# the analyzer: the tests name the Signal K paths as this version gives them.
if ! node -e "require('$(npm root -g)/@signalk/nmea0183-signalk')" >/dev/null 2>&1; then
  echo "Installing: @signalk/nmea0183-signalk"
  $SUDO npm install -g --no-audit --no-fund --loglevel=error @signalk/nmea0183-signalk@3.20.1 >/dev/null
fi

# The Debian packages' programs, checked where the tests find them. pynmea2 is a module
# of Debian's own Python: the tests run /usr/bin/python3, not a python3 that comes first
# on the PATH.
for tool in analyzerjs sqlite3 GeodSolve RhumbSolve gpsdecode gpspipe curl nc setsid zip zipnote unzip ping strace; do
  command -v "$tool" >/dev/null 2>&1 || { echo "setup_tests.sh: $tool is missing" >&2; exit 1; }
done
[ -x /usr/sbin/gpsd ] || { echo "setup_tests.sh: gpsd is missing" >&2; exit 1; }
printf '$IIHDT,123.0,T*22\r\n' | gpsdecode -j | grep -q '"heading":123' ||
  { echo "setup_tests.sh: gpsdecode does not run" >&2; exit 1; }
/usr/bin/python3 -c 'import pynmea2' || { echo "setup_tests.sh: python3-nmea2 is missing" >&2; exit 1; }
node -e "require('$(npm root -g)/@signalk/nmea0183-signalk')" >/dev/null 2>&1 ||
  { echo "setup_tests.sh: @signalk/nmea0183-signalk is missing" >&2; exit 1; }
