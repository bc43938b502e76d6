#!/bin/bash
# Runs the README's "First data" walk-through as the README shows it: the commands of the
# fenced blocks marked "<!-- first-data: NAME -->" are taken from README.md and run
# verbatim in a copy of the checkout, so that the README and the example cannot drift
# apart. The checkout copy holds the real scripts/run.sh and dist/; only the Release
# build is replaced by this build's daemon (an empty build_release.sh and a link).
# Runs inside the private network namespace of netns_run.sh.
#
# usage: first_data_example.sh <source dir> <daemon>
set -u
src=$1
daemon=$2
work=$(mktemp -d /tmp/ozp-first-data-XXXXXX)
log_dir=$work/home/www/logs/EventLogs
daemon_group=
sender_group=

fail() {
    echo "first_data_example: $*" >&2
    echo "--- event log:" >&2
    cat "$log_dir"/EventLog_*.log >&2 2>/dev/null
    exit 1
}

cleanup() {
    status=$?
    # Only the process groups this script started.
    [ -n "$sender_group" ] && kill -TERM -- "-$sender_group" 2>/dev/null
    [ -n "$daemon_group" ] && kill -KILL -- "-$daemon_group" 2>/dev/null
    wait 2>/dev/null
    if [ "$status" -eq 0 ]; then rm -rf "$work"; else echo "kept for inspection: $work" >&2; fi
}
trap cleanup EXIT

# The commands of the README's block NAME: the fenced block after the line
# "<!-- first-data: NAME -->", without the indentation of its fence (a list item's).
block() {
    awk -v marker="<!-- first-data: $1 -->" '
        { line = $0; sub(/^[ \t]+/, "", line) }
        line == marker { armed = 1; next }
        armed && line ~ /^```/ {
            if (inside) exit
            inside = 1
            indent = length($0) - length(line)
            next
        }
        inside { print substr($0, indent + 1) }' "$src/README.md"
}

# Every line of the event logs, oldest day first (one file a UTC day, named
# EventLog_DD_MM_YYYY.log: a run may pass midnight, or the end of a month).
log_lines() {
    local name
    (cd "$log_dir" 2>/dev/null && ls EventLog_*.log 2>/dev/null) | sort -t_ -k4,4 -k3,3 -k2,2 |
        while read -r name; do cat "$log_dir/$name"; done
}

# Waits up to $2 seconds until the event log has a line holding $1 after its first $3 lines.
wait_log() {
    local deadline=$((SECONDS + $2))
    until log_lines | tail -n "+$(($3 + 1))" | grep -qF -- "$1"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}

# Runs a block in the checkout copy as a process group of its own (as a terminal runs a
# command), in the background; the group's id goes to the variable named $2.
start_group() {
    local commands
    commands=$(block "$1")
    [ -n "$commands" ] || fail "README.md has no block \"first-data: $1\""
    (cd "$work" && exec setsid bash -c "$commands") >>"$work/$1.out" 2>&1 &
    printf -v "$2" '%s' "$!"
}

# A start as the README shows it, and its start-up line after the log's first $1 lines.
start_daemon() {
    start_group start daemon_group
    wait_log "- Start up completed OK -" 180 "$1" || fail "no start-up line"
}

# Ctrl-C: SIGINT to the daemon's process group; it ends with status 0 and its exit line.
stop_daemon() {
    kill -INT -- "-$daemon_group"
    wait "$daemon_group"
    local status=$?
    daemon_group=
    [ "$status" -eq 0 ] || fail "the daemon ended with status $status"
    log_lines | tail -n 1 | grep -qF "Exit O+Z Processor!" || fail "no exit line"
}

mkdir -p "$work/scripts" "$work/build/release"
ln -s "$src/dist" "$work/dist"
ln -s "$src/scripts/run.sh" "$work/scripts/run.sh"
printf '#!/bin/sh\n' >"$work/scripts/build_release.sh"
chmod +x "$work/scripts/build_release.sh"
ln -s "$daemon" "$work/build/release/ozprocessor"

# The first start seeds the home; the example goes in with the daemon stopped.
start_daemon 0
stop_daemon
apply=$(block apply)
[ -n "$apply" ] || fail "README.md has no block \"first-data: apply\""
(cd "$work" && bash -e -c "$apply") || fail "the example could not be applied"
first_run=$(log_lines | wc -l)
start_daemon "$first_run"
wait_log "UDPReader() Opened Reader on 127.0.0.1:10110" 60 "$first_run" || fail "no UDP input"
wait_log "TCPServer accepting connections on port 10112" 60 "$first_run" || fail "no TCP server"

# The instrument: the README's sender loop, for as long as the reading takes.
start_group send sender_group

# Each command of the reading block, run until its output shows the values sent (the
# first reads may come before the first datagram); what each must show, in order.
expected=(
    "0x0500=123.00|0x0303=30.00|0x0306=15.00"
    "\$IIHDT,123.0,T*22|\$IIMWV,30.0,R,15.00,N,A*0A"
    "\$IIHDT,123.0,T*22|\$IIMWV,30.0,R,15.00,N,A*0A"
    "\"heading\":123.000"
)
mapfile -t reads < <(block read)
[ "${#reads[@]}" -eq "${#expected[@]}" ] ||
    fail "the reading block has ${#reads[@]} commands, the test knows ${#expected[@]}"
for i in "${!reads[@]}"; do
    deadline=$((SECONDS + 60))
    while :; do
        output=$(cd "$work" && timeout 20 bash -c "${reads[$i]}" 2>&1)
        IFS='|' read -r -a wanted <<<"${expected[$i]}"
        missing=
        for text in "${wanted[@]}"; do
            grep -qF -- "$text" <<<"$output" || missing=$text
        done
        [ -z "$missing" ] && break
        [ "$SECONDS" -lt "$deadline" ] || fail "'${reads[$i]}' never showed '$missing'; last output:
$output"
    done
    echo "ok: ${reads[$i]}"
done

kill -TERM -- "-$sender_group"
wait "$sender_group" 2>/dev/null
sender_group=
stop_daemon
echo "first data example: passed"
