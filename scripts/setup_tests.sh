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
# tests); the Python NMEA 0183 library pynmea2 (an independent peer of the NMEA 0183 tests);
# curl, the client of the HTTP interface's tests; nc (netcat-openbsd), the README's
# first-data walk-through's sender and reader; zip and unzip (firmware archives: the daemon
# unzips them, the tests build them); the libraries gpsd's gpsdecode and gpspipe link (see
# below). Node.js and npm come with them unless a node with its own npm came from
# elsewhere; that one is kept. Like every package setup.sh installs, without the packages
# they only recommend.
node_packages=""
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  node_packages="nodejs npm"
fi
"$top/scripts/setup.sh" libgtest-dev libgmock-dev sqlite3 iproute2 util-linux geographiclib-tools \
  python3-nmea2 curl netcat-openbsd zip unzip libusb-1.0-0 libbluetooth3 libdbus-1-3 $node_packages

# gpsd's decoder gpsdecode (and gpspipe), an independent reader of the NMEA 0183 output.
# Debian ships them in gpsd-clients, whose graphical clients depend on GTK and matplotlib
# (about 170 packages): the two programs are taken out of that package instead, into
# /usr/local/lib/ozp-test-peers, and linked from /usr/local/bin. No gpsd service is
# installed or enabled. A gpsdecode already on the PATH (gpsd-clients) is kept.
if ! command -v gpsdecode >/dev/null 2>&1 || ! command -v gpspipe >/dev/null 2>&1; then
  echo "Installing: gpsdecode and gpspipe (from gpsd-clients, without its dependencies)"
  peers=/usr/local/lib/ozp-test-peers/gpsd-clients
  download=$(mktemp -d)
  # The package lists are fetched first when apt has none yet.
  (cd "$download" && apt-get download gpsd-clients >/dev/null 2>&1) ||
    { $SUDO apt-get update >/dev/null && (cd "$download" && apt-get download gpsd-clients >/dev/null 2>&1); }
  $SUDO mkdir -p "$peers"
  $SUDO dpkg-deb -x "$download"/gpsd-clients_*.deb "$peers"
  rm -rf "$download"
  for tool in gpsdecode gpspipe; do
    $SUDO ln -sf "$peers/usr/bin/$tool" "/usr/local/bin/$tool"
  done
fi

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
for tool in analyzerjs sqlite3 GeodSolve RhumbSolve gpsdecode gpspipe curl nc setsid zip zipnote unzip ping; do
  command -v "$tool" >/dev/null 2>&1 || { echo "setup_tests.sh: $tool is missing" >&2; exit 1; }
done
printf '$IIHDT,123.0,T*22\r\n' | gpsdecode -j | grep -q '"heading":123' ||
  { echo "setup_tests.sh: gpsdecode does not run" >&2; exit 1; }
/usr/bin/python3 -c 'import pynmea2' || { echo "setup_tests.sh: python3-nmea2 is missing" >&2; exit 1; }
node -e "require('$(npm root -g)/@signalk/nmea0183-signalk')" >/dev/null 2>&1 ||
  { echo "setup_tests.sh: @signalk/nmea0183-signalk is missing" >&2; exit 1; }
