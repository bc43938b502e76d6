#!/bin/bash
# Repairs a damaged configuration database: writes a new <home>/OZProcessor.db with every
# row of tblConfig that can still be read from the damaged one, keeps the damaged file
# beside it (renamed, never deleted) and lists, by section and key, every row the damaged
# file names that the new one lacks. Run it with the daemon stopped:
#
#   scripts/repair_database.sh <home>
#
# A damaged page can stop a scan of the table, or hold ids out of order, which ends a
# search by a range of ids early without an error. So the ids are gathered from every way
# that still reads them (the section/key index and the table, each scanned both ways, the
# id counter, and the ids next to the rows read), and each is then looked up on its own; the
# rows the table's scans read are kept too. No arithmetic runs over the span of the ids, so
# the repair takes seconds whatever they are. A file cut short is read as far as it goes.
# When <home>/OZProcessor.db is a symbolic link, the file it names is repaired and the link
# stays. The new file has the owner and mode of the old one and must pass SQLite's
# integrity check before it takes the old one's place.
#
# Ends with status 0 when the new file is in place and holds every row the damaged file
# names; 3 when it is in place but rows are missing from it (each is listed, with the
# count); 1 when no row could be read or the new file could not be made (the damaged file
# is then left where it is); 2 when the daemon runs on the home or the arguments are wrong.
set -u

database_name=OZProcessor.db
lock_name=OZProcessor.lock
# The ids this far either side of the rows read are looked up too: the rows of a damaged
# page that no scan reaches and the index does not name lie next to the ones read.
near=256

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
# The file itself, when the database is a symbolic link (to another disk, say): the new
# file takes its place there, and the link stays as it is.
file=$(readlink -f -- "$database") || fail "cannot follow the link $database" 2
links=""
[ -L "$database" ] && links=" (a link to $file)"

# The daemon holds an exclusive flock on its lock file for as long as it runs. The lock is
# taken here for the whole repair, so a daemon started meanwhile ends at once. A lock file
# made here belongs to the database file's owner, as the daemon's own would.
lock=$home/$lock_name
if [ ! -e "$lock" ]; then
  : >"$lock" || fail "cannot make the lock file $lock" 2
  chown --reference="$file" "$lock" 2>/dev/null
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
cp -p "$file" "$copy" || fail "cannot copy $file"
for suffix in -journal -wal; do
  [ -f "$file$suffix" ] && cp -p "$file$suffix" "$copy$suffix"
done

# Runs statements on the copy: their output, and the status of the tool (not 0 when a
# statement failed). A failing statement writes nothing, and the rows a failing scan read
# before the failure are whole rows. SQLite refuses a file shorter than its header says
# (cut short) unless the schema is open to writes: then it reads the pages that are there.
read_copy() {
  sqlite3 -batch -cmd "PRAGMA writable_schema = ON;" "$copy" "$@" 2>/dev/null
}

# What is found is gathered in a database of the work folder, as INSERT statements the
# tool writes for each row read (texts of any bytes come through whole):
#   found(id, section, key, value, problem): the rows read, the first read of an id kept;
#     problem is empty for a row that goes into the new file, and else says why it cannot;
#   named(id, section, key): the rows the section/key index names;
#   ids(id), ids_back(id): the ids the table's scans give, in the order they gave them;
#   counter(id): the id counter's;
#   seen(id): these three together.
found=$work/found.db
sqlite3 -batch "$found" "CREATE TABLE found (id INTEGER PRIMARY KEY, section, key, value, problem);
  CREATE TABLE named (id INTEGER, section, key); CREATE TABLE ids (id INTEGER); CREATE TABLE ids_back (id INTEGER);
  CREATE TABLE counter (id INTEGER);
  CREATE VIEW seen AS SELECT id FROM ids UNION ALL SELECT id FROM ids_back UNION ALL SELECT id FROM counter;" ||
  fail "cannot make a work file in $work"
# Runs statements on the work database in one transaction, which a crash may lose.
work_db() {
  {
    echo "PRAGMA synchronous = OFF;"
    echo "BEGIN;"
    cat
    echo "COMMIT;"
  } | sqlite3 -batch "$found" >/dev/null
}
gather() {
  sed 's/^INSERT INTO /INSERT OR IGNORE INTO /' | work_db
}

# A row of the table is three texts; one that is not, or holds a NUL byte, was read from
# a page cut short or overwritten, and is left out.
rows="SELECT id, section, key, value, CASE
    WHEN typeof(section) != 'text' OR typeof(key) != 'text' THEN 'its section or key is not a text'
    WHEN typeof(value) != 'text' THEN 'its value is not a text'
    WHEN instr(section, char(0)) OR instr(key, char(0)) OR instr(value, char(0)) THEN 'it holds a NUL byte'
    ELSE '' END FROM tblConfig"

# The index, both ways. It names every row unless it is damaged itself: it counts as
# whole when both scans end without an error and name the same rows.
read_copy -cmd ".mode insert named" "SELECT id, section, key FROM tblConfig INDEXED BY tblConfigSectionKey
  ORDER BY section COLLATE NOCASE, key COLLATE NOCASE;" >"$work/index"
index_status=$?
index_whole=1
read_copy -cmd ".mode insert named" "SELECT id, section, key FROM tblConfig INDEXED BY tblConfigSectionKey
  ORDER BY section COLLATE NOCASE DESC, key COLLATE NOCASE DESC;" >"$work/index-back" &&
  [ "$index_status" -eq 0 ] && [ -s "$work/index" ] &&
  [ "$(sort "$work/index")" = "$(sort "$work/index-back")" ] && index_whole=0
cat "$work/index" "$work/index-back" | work_db

# The table's ids, both ways (a scan of the ids alone goes on past a row it cannot
# decode), and the id counter; where a scan stops on an error, the last id it gave.
last_id() {
  tail -n 1 "$1" | sed -n 's/^INSERT INTO [a-z_]* VALUES(\(-\{0,1\}[0-9]*\));$/\1/p'
}
stopped=0
stopped_after=""
stopped_back=0
stopped_before=""
read_copy -cmd ".mode insert ids" "SELECT id FROM tblConfig NOT INDEXED;" >"$work/ids" ||
  { stopped=1 && stopped_after=$(last_id "$work/ids"); }
read_copy -cmd ".mode insert ids_back" "SELECT id FROM tblConfig NOT INDEXED ORDER BY id DESC;" >"$work/ids-back" ||
  { stopped_back=1 && stopped_before=$(last_id "$work/ids-back"); }
read_copy -cmd ".mode insert counter" "SELECT seq FROM sqlite_sequence WHERE name = 'tblConfig';" >"$work/counter"
cat "$work/ids" "$work/ids-back" "$work/counter" | work_db
sequence=$(last_id "$work/counter")

# Looks up each id the statements on the work database give, on its own (one statement
# per id, in one run of the tool).
look_up() {
  {
    echo "CREATE TEMP VIEW readable AS $rows;"
    echo ".mode insert found"
    sqlite3 -batch "$found" "$1" | sed 's/^.*$/SELECT * FROM readable WHERE id = &;/'
  } | read_copy | gather
}

# Every id found, and the rows the table's scans read, both ways: a search by id misses a
# row on a page whose ids are out of order, which a scan still reads.
look_up "SELECT id FROM seen WHERE typeof(id) = 'integer' UNION SELECT id FROM named WHERE typeof(id) = 'integer';"
read_copy -cmd ".mode insert found" "$rows NOT INDEXED;" | gather
read_copy -cmd ".mode insert found" "$rows NOT INDEXED ORDER BY id DESC;" | gather
# Then the ids near each row read (a damaged page's rows that nothing names lie next to
# the rows around it): those beyond either end of each run of ids read, counted without
# stepping past either end of the ids' 64-bit range.
look_up "WITH RECURSIVE step(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM step WHERE n < $near),
    high(id) AS (SELECT id FROM found WHERE id < 9223372036854775807 AND id + 1 NOT IN (SELECT id FROM found)),
    low(id) AS (SELECT id FROM found WHERE id > -9223372036854775807 - 1 AND id - 1 NOT IN (SELECT id FROM found))
  SELECT id + n FROM high, step WHERE id <= 9223372036854775807 - n
  UNION SELECT id - n FROM low, step WHERE id >= -9223372036854775807 - 1 + n
  EXCEPT SELECT id FROM found EXCEPT SELECT id FROM seen EXCEPT SELECT id FROM named;"

# A row whose bytes were overwritten in part (a write cut off in a page) reads as a whole
# text with noise in it. Every text the daemon and its web front end write is UTF-8, and
# noise almost never is: a row with a text that is not is left out too.
sqlite3 -batch "$found" "SELECT id || ' ' || replace(replace(section || key || value, char(10), ' '), char(13), ' ')
  FROM found WHERE problem = '';" | LC_ALL=C.UTF-8 grep -axv '.*' | cut -d ' ' -f 1 |
  sed "s/^-\{0,1\}[0-9]*$/UPDATE found SET problem = 'its text is not UTF-8 (overwritten)' WHERE id = &;/" | work_db

# The rows missing from the new file, one line each: the rows the index names that were
# not read or are left out; when the index is damaged, also the ids the table and the id
# counter give (with their section and key as read, when they were).
missing=$(sqlite3 -batch "$found" <<EOF
WITH
  lost(id, section, key, why) AS (
    SELECT DISTINCT named.id, named.section, named.key, coalesce(nullif(found.problem, ''), 'cannot be read')
    FROM named LEFT JOIN found ON found.id = named.id
    WHERE found.id IS NULL OR found.problem != ''
    UNION
    SELECT DISTINCT seen.id, found.section, found.key, coalesce(found.problem, 'cannot be read')
    FROM seen LEFT JOIN found ON found.id = seen.id
    WHERE $index_whole != 0 AND (found.id IS NULL OR found.problem != '')
      AND seen.id NOT IN (SELECT id FROM named))
SELECT CASE WHEN section IS NULL OR key IS NULL
         THEN 'id ' || id || ': ' || why || '; its section and key are unknown'
         ELSE '[' || replace(replace(CAST(section AS TEXT), char(10), ' '), char(13), ' ') || '] ' ||
           replace(replace(CAST(key AS TEXT), char(10), ' '), char(13), ' ') || ' (id ' || id || '): ' || why END
FROM lost ORDER BY section IS NULL, section COLLATE NOCASE, key COLLATE NOCASE, id;
EOF
)
lost=0
[ -n "$missing" ] && lost=$(printf '%s\n' "$missing" | wc -l)
# Where the index is damaged, the rows of a damaged page that it no longer names lie
# between rows that were kept: where a scan of the table went from a row kept to an id
# that no read gives (or stopped on an error), the rows between that row and the next
# one kept that way may be missing. How many, and their sections and keys, are unknown.
unnamed=""
if [ "$index_whole" -ne 0 ]; then
  unnamed=$(sqlite3 -batch "$found" <<EOF
CREATE TEMP TABLE kept (id INTEGER PRIMARY KEY);
INSERT INTO kept SELECT id FROM found WHERE problem = '';
WITH
  up(id) AS (
    SELECT a.id FROM ids AS a JOIN ids AS b ON b.rowid = a.rowid + 1
    WHERE a.id IN kept AND b.id NOT IN kept
    UNION SELECT NULL FROM ids WHERE rowid = 1 AND id NOT IN kept
    UNION SELECT CAST(nullif('$stopped_after', '') AS INTEGER) WHERE $stopped),
  down(id) AS (
    SELECT a.id FROM ids_back AS a JOIN ids_back AS b ON b.rowid = a.rowid + 1
    WHERE a.id IN kept AND b.id NOT IN kept
    UNION SELECT NULL FROM ids_back WHERE rowid = 1 AND id NOT IN kept
    UNION SELECT CAST(nullif('$stopped_before', '') AS INTEGER) WHERE $stopped_back),
  span(low, high) AS (
    SELECT id, (SELECT min(kept.id) FROM kept WHERE up.id IS NULL OR kept.id > up.id) FROM up
    UNION SELECT (SELECT max(kept.id) FROM kept WHERE down.id IS NULL OR kept.id < down.id), id FROM down)
SELECT 'Rows of tblConfig ' || CASE
    WHEN low IS NULL AND high IS NULL THEN 'of any id'
    WHEN low IS NULL THEN 'with ids below ' || high
    WHEN high IS NULL THEN 'with ids above ' || low
    ELSE 'with ids between ' || low || ' and ' || high END ||
  ' may be missing too: the damaged file does not say how many, nor their sections and keys'
FROM span WHERE low IS NULL OR high IS NULL OR high > low + 1 ORDER BY low, high;
EOF
  )
fi

# The new file beside the old one, in the daemon's own layout.
folder=$(dirname -- "$file")
new=$(mktemp "$folder/.$(basename -- "$file").repair.XXXXXX") || fail "cannot make a new file in $folder"
{
  echo "BEGIN;"
  cat <<'EOF'
CREATE TABLE IF NOT EXISTS "tblConfig" (         `id`	INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT UNIQUE,         `section`	TEXT NOT NULL,        `key`	TEXT NOT NULL,        `value`	TEXT NOT NULL        );
CREATE INDEX IF NOT EXISTS tblConfigSectionKey ON tblConfig (section COLLATE NOCASE, key COLLATE NOCASE);
EOF
  echo "ATTACH '$found' AS found;"
  echo "INSERT INTO main.tblConfig (id, section, key, value)
    SELECT id, section, key, value FROM found.found WHERE problem = '' ORDER BY id;"
  if [ -n "$sequence" ]; then
    echo "UPDATE sqlite_sequence SET seq = max(seq, $sequence) WHERE name = 'tblConfig';"
  fi
  echo "COMMIT;"
  echo "DETACH found;"
} | sqlite3 -batch -bail "$new" >/dev/null || fail "cannot write the new file $new; $database is left as it was"

kept=$(sqlite3 -batch "$new" "SELECT count(*) FROM tblConfig;")
check=$(sqlite3 -batch "$new" "PRAGMA integrity_check;")
[ "$check" = "ok" ] || fail "the new file fails SQLite's integrity check ($check); $database is left as it was"
if [ "${kept:-0}" -eq 0 ]; then
  fail "no row of tblConfig could be read from $database: it is left as it was (restore a backup)"
fi

chown --reference="$file" "$new" || fail "cannot give the new file the owner of $file; it is left as it was"
chmod --reference="$file" "$new" || fail "cannot give the new file the mode of $file; it is left as it was"

# The damaged file keeps its name with the time of the repair added; the new file then
# takes its place in one step, so the home never lacks the file. A journal or write-ahead
# log left by the damaged file goes with it: the daemon would apply it to the new file.
damaged=$file.damaged-$(date -u +%Y%m%d-%H%M%S)
while [ -e "$damaged" ]; do
  damaged=$damaged-1
done
# (A file system without hard links gets the damaged file renamed, and the new one then.)
ln "$file" "$damaged" 2>/dev/null || mv "$file" "$damaged" ||
  fail "cannot keep the damaged file as $damaged; $database is left as it was"
for suffix in -journal -wal -shm; do
  [ -e "$file$suffix" ] && mv "$file$suffix" "$damaged$suffix"
done
mv -f "$new" "$file" || fail "cannot put the new file in place of $file (the damaged file is also $damaged)"
new=""
sync "$file" "$folder" 2>/dev/null

echo "Repaired $database$links: kept $kept rows of tblConfig; the damaged file is kept as $damaged"
if [ "$lost" -eq 0 ] && [ -z "$unnamed" ]; then
  exit 0
fi
if [ "$lost" -gt 0 ]; then
  if [ "$lost" -eq 1 ]; then
    echo "1 row of tblConfig that the damaged file names is not in the new file; set it again (a backup holds it under the same section and key):"
  else
    echo "$lost rows of tblConfig that the damaged file names are not in the new file; set them again (a backup holds them under the same section and key):"
  fi
  # One line each, with no control character to upset the terminal.
  printf '%s\n' "$missing" | LC_ALL=C tr '\000-\011\013-\037\177' '?' | sed 's/^/  /'
fi
if [ -n "$unnamed" ]; then
  printf '%s\n' "$unnamed"
  echo "Compare the settings with the latest backup for these."
fi
exit 3
