#!/bin/sh
# Builds the daemon and runs it in the foreground on its home, $OZP_HOME or ./home in
# the checkout (created and seeded on first run). Ctrl-C stops it.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/build_release.sh"
home="${OZP_HOME:-$top/home}"
mkdir -p "$home"
# Seed the home with what the daemon needs; files already there are kept. The defaults
# file holds the password handed to sudo: it is readable by the daemon's user only.
defaults=OZProc/conf/OZ_Config.cfg
(cd "$top/dist/home" && find . -type d) | while read -r d; do mkdir -p "$home/$d"; done
(cd "$top/dist/home" && find . -type f) | while read -r f; do
  [ -e "$home/$f" ] && continue
  if [ "$f" = "./$defaults" ]; then
    (umask 077 && cp "$top/dist/home/$f" "$home/$f")
  else
    cp "$top/dist/home/$f" "$home/$f"
  fi
done
cd "$home"
exec env HOME="$home" "$top/build/release/ozprocessor"
