#!/bin/sh
# Installs the Debian packages the build, the daemon and the tests need,
# only those that are missing.
set -e
packages="cmake ninja-build g++ libsqlite3-dev libgeographiclib-dev geographiclib-tools rapidjson-dev \
libgtest-dev libgmock-dev libbenchmark-dev sqlite3 iproute2 util-linux"
missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
if [ -n "$missing" ]; then
  echo "Installing:$missing"
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  $SUDO apt-get update
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
fi

# The independent NMEA 2000 decoder the codec tests check our bytes against: Node.js with
# npm, then the analyzer of the canboat project, installed globally so that analyzerjs
# is on the PATH of every test. A node that came from elsewhere with its own npm is kept.
# The version is pinned: the tests name the fields as this version decodes them, and it
# wants Node.js 20 or later.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "Installing: nodejs npm"
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null
fi
if ! command -v analyzerjs >/dev/null 2>&1; then
  echo "Installing: @canboat/canboatjs"
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  $SUDO npm install -g --no-audit --no-fund --loglevel=error @canboat/canboatjs@3.20.0 >/dev/null
fi
