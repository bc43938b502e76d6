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
