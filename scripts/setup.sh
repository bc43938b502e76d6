#!/bin/sh
# Installs the Debian packages that building and running the daemon need, and any
# further packages named as arguments (the test and benchmark set-ups name theirs),
# only those that are missing. Uses sudo when not run as root.
set -e
# unzip: the daemon unpacks the firmware archives uploaded through the web interface;
# iputils-ping: the daemon pings addresses for the web interface; sqlite3 and python3: the
# tool scripts/repair_database.sh writes the repaired configuration database with, and the
# language of its reader of a damaged file's pages (scripts/read_config_pages.py).
packages="cmake ninja-build g++ libsqlite3-dev libgeographiclib-dev rapidjson-dev unzip iputils-ping sqlite3 python3 $*"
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
