#!/bin/sh
# Builds the daemon and runs it in the foreground on the default home inside
# the checkout (created and seeded on first run). Ctrl-C stops it.
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
cmake -S "$top" -B "$top/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DOZP_BUILD_TESTS=OFF >/dev/null
cmake --build "$top/build/release" --target ozprocessor
home="${OZP_HOME:-$top/home}"
mkdir -p "$home"
# Seed the home with what the daemon needs; files already there are kept.
(cd "$top/dist/home" && find . -type d) | while read -r d; do mkdir -p "$home/$d"; done
(cd "$top/dist/home" && find . -type f) | while read -r f; do
  [ -e "$home/$f" ] || cp "$top/dist/home/$f" "$home/$f"
done
cd "$home"
exec env HOME="$home" "$top/build/release/ozprocessor"
