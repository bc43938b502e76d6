#!/bin/bash
# Repairs a damaged configuration database: writes a new <home>/OZProcessor.db with every
# row of tblConfig that can still be read from the damaged one, and keeps the damaged file
# beside it (renamed, never deleted). Run it with the daemon stopped:
#
#   scripts/repair_database.sh <home>
#
# The rows are read by ranges of their ids, and a range that meets a damaged page is read
# again in smaller ranges and then row by row, so one damaged page costs only the rows on
# it (a single scan of the table, as `.dump` makes, stops at the first error). A file cut
# short is read as far as it goes. The new file has the owner and mode
# of the old one and must pass SQLite's integrity check before it takes the old one's
# place. Ends with status 0 when the new file is in place; 1 when no row could be read
# or the new file could not be made (the damaged file is then left where it is); 2 when
# the daemon runs on the home or the arguments are wrong.
set -u

database_name=OZProcessor.db
lock_name=OZProcessor.lock
# A range of ids that fails is split into this many smaller ones, down to ranges of
# this many ids, which are read one id at a time.
split=16
smallest=1000

fail() {
  echo "repair_database: $1" >&2
  exit "${2:-1}"
}

[ $# -eq 1 ] || fail "usage: $0 <home>" 2
home=${1%/}
[ -d "$home" ] || fail "$home is not a folder" 2
command -v sqlite3 >/dev/null || fail "the sqlite3 tool is missing (apt-get install sqlite3)" 2
command -v flock >/dev/null || fail "flock is missing (apt-get install util-linux)" 2
database=$home/$database_name
[ -f "$database" ] || fail "there is no $database to repair" 2

# The daemon holds an exclusive flock on its lock file for as long as it runs. The lock is
# taken here for the whole repair, so a daemon started meanwhile ends at once. A lock file
# made here belongs to the database file's owner, as the daemon's own would.
lock=$home/$lock_name
if [ ! -e "$lock" ]; then
  : >"$lock" || fail "cannot make the lock file $lock" 2
  chown --reference="$database" "$lock" 2>/dev/null
  chmod 644 "$lock"
fi
exec 9<"$lock" || fail "cannot open the lock file $lock" 2
flock -n 9 || fail "the daemon is running on $home (it holds the lock on $lock): stop it first" 2

work=$(mktemp -d) || fail "cannot make a work folder"
new=""
# shellcheck disable=SC2317 # run by the trap
cleanup() {
  rm -rf "$work"
  [ -n "$new" ] && rm -f "$new" "$new-journal"
}
trap cleanup EXIT

# Everything is read from a copy (with the journal or write-ahead log of the last write,
# when one was left: SQLite applies it to the copy), so the damaged file stays as it is.
copy=$work/damaged.db
cp -p "$database" "$copy" || fail "cannot copy $database"
for suffix in -journal -wal; do
  [ -f "$database$suffix" ] && cp -p "$database$suffix" "$copy$suffix"
done

# The output of statements on the copy; failing statements write nothing on standard
# output, and the rows a failing scan read before the failure are whole rows. SQLite
# refuses a file shorter than its header says (cut short) unless the schema is open to
# writes: then it reads the pages that are there.
read_copy() {
  sqlite3 -batch -cmd "PRAGMA writable_schema = ON;" "$copy" "$@" 2>/dev/null
}

# The lowest and highest id a row can have, from any of the ways to them that can still
# be read (the table's first and last rows, the index's entries, the id counter, the rows
# a scan reads before a damaged page, either way round), in one run of the tool: a
# statement that fails writes nothing, and the tool goes on with the next.
ids=$(read_copy <<'EOF' | grep -E '^-?[0-9]+$' | sort -n
SELECT min(id) FROM tblConfig;
SELECT max(id) FROM tblConfig;
SELECT min(id) FROM tblConfig INDEXED BY tblConfigSectionKey;
SELECT max(id) FROM tblConfig INDEXED BY tblConfigSectionKey;
SELECT seq FROM sqlite_sequence WHERE name = 'tblConfig';
SELECT id FROM tblConfig;
SELECT id FROM tblConfig ORDER BY id DESC;
EOF
)
highest=$(echo "$ids" | tail -n 1)
lowest=$(printf '1\n%s\n' "$ids" | grep -E '^-?[0-9]+$' | sort -n | head -n 1)

rows=$work/rows.sql
: >"$rows"
damaged_ranges=0
# A row of the table is three texts; a text with a NUL byte in it was read from a page cut
# short or overwritten and is left out.
select="SELECT id, section, key, value FROM tblConfig WHERE typeof(section) = 'text' AND typeof(key) = 'text'
  AND typeof(value) = 'text' AND instr(section, char(0)) = 0 AND instr(key, char(0)) = 0
  AND instr(value, char(0)) = 0"

# Reads the rows of ids first..last: in one statement, or, when that fails, in smaller
# ranges, down to one statement per id.
read_range() {
  local first=$1 last=$2
  if read_copy -cmd ".mode insert tblConfig" "$select AND id BETWEEN $first AND $last ORDER BY id;" >>"$rows"; then
    return
  fi
  damaged_ranges=$((damaged_ranges + 1))
  local count=$((last - first + 1))
  if [ "$count" -le "$smallest" ]; then
    # One statement per id in one run of the tool: a statement that fails writes
    # nothing, and the tool goes on with the next.
    local id
    {
      echo ".mode insert tblConfig"
      for ((id = first; id <= last; id++)); do
        echo "$select AND id = $id;"
      done
    } | read_copy >>"$rows"
    return
  fi
  local step=$(((count + split - 1) / split)) start
  for ((start = first; start <= last; start += step)); do
    local end=$((start + step - 1))
    [ "$end" -gt "$last" ] && end=$last
    read_range "$start" "$end"
  done
}

# At most about a thousand ranges, of at least a thousand ids each.
if [ -n "$highest" ]; then
  range=$(((highest - lowest) / 1000 + 1))
  [ "$range" -lt "$smallest" ] && range=$smallest
  for ((start = lowest; start <= highest; start += range)); do
    read_range "$start" $((start + range - 1 > highest ? highest : start + range - 1))
  done
fi
sequence=$(read_copy "SELECT seq FROM sqlite_sequence WHERE name = 'tblConfig';" | grep -E '^-?[0-9]+$')

# The new file beside the old one, in the daemon's own layout; rows read twice (before a
# damaged page and then one by one) are kept once.
new=$(mktemp "$home/.$database_name.repair.XXXXXX") || fail "cannot make a new file in $home"
{
  echo "BEGIN;"
  cat <<'EOF'
CREATE TABLE IF NOT EXISTS "tblConfig" (         `id`	INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT UNIQUE,         `section`	TEXT NOT NULL,        `key`	TEXT NOT NULL,        `value`	TEXT NOT NULL        );
CREATE INDEX IF NOT EXISTS tblConfigSectionKey ON tblConfig (section COLLATE NOCASE, key COLLATE NOCASE);
EOF
  sed 's/^INSERT INTO /INSERT OR IGNORE INTO /' "$rows"
  if [ -n "$sequence" ]; then
    echo "UPDATE sqlite_sequence SET seq = max(seq, $sequence) WHERE name = 'tblConfig';"
  fi
  echo "COMMIT;"
} | sqlite3 -batch -bail "$new" >/dev/null || fail "cannot write the new file $new; $database is left as it was"

kept=$(sqlite3 -batch "$new" "SELECT count(*) FROM tblConfig;")
check=$(sqlite3 -batch "$new" "PRAGMA integrity_check;")
[ "$check" = "ok" ] || fail "the new file fails SQLite's integrity check ($check); $database is left as it was"
if [ "${kept:-0}" -eq 0 ]; then
  fail "no row of tblConfig could be read from $database: it is left as it was (restore a backup)"
fi

chown --reference="$database" "$new" || fail "cannot give the new file the owner of $database; it is left as it was"
chmod --reference="$database" "$new" || fail "cannot give the new file the mode of $database; it is left as it was"

# The damaged file keeps its name with the time of the repair added; the new file then
# takes its place in one step, so the home never lacks the file. A journal or write-ahead
# log left by the damaged file goes with it: the daemon would apply it to the new file.
damaged=$database.damaged-$(date -u +%Y%m%d-%H%M%S)
while [ -e "$damaged" ]; do
  damaged=$damaged-1
done
# (A file system without hard links gets the damaged file renamed, and the new one then.)
ln "$database" "$damaged" 2>/dev/null || mv "$database" "$damaged" ||
  fail "cannot keep the damaged file as $damaged; $database is left as it was"
for suffix in -journal -wal -shm; do
  [ -e "$database$suffix" ] && mv "$database$suffix" "$damaged$suffix"
done
mv -f "$new" "$database" || fail "cannot put the new file in place of $database (the damaged file is also $damaged)"
new=""
sync "$database" "$home" 2>/dev/null

echo "Repaired $database: kept $kept rows of tblConfig; the damaged file is kept as $damaged"
if [ "$damaged_ranges" -gt 0 ]; then
  echo "Rows on the damaged pages could not be read: compare the settings with the latest backup"
fi
exit 0
