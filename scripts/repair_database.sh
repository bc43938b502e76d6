#!/bin/bash -p
# Repairs a damaged configuration database: writes a new database file, in place of the one
# the daemon on <home> opens, with every row of tblConfig that can still be read from the
# damaged one, keeps the damaged file beside it (renamed, never deleted) and lists, by
# section and key, every row the damaged file names that the new one lacks. Run it with the
# daemon stopped:
#
#   scripts/repair_database.sh <home>
#
# The file is the one [Database] DatabasePath of <home>/OZProc/conf/OZ_Config.cfg names,
# relative to the home (OZProcessor.db in the shipped file), read as the daemon reads it, by
# a process that runs as the home's owner (the daemon's account: its uid and groups, no
# capability), so a file or folder that account cannot reach or read is refused, the same
# whether a name there exists or not; without that file, <home>/OZProcessor.db. A
# configuration file that cannot be read, or sets no path, is refused with its name. Before
# anything of it is opened for reading, it must be a regular file of at most 1 MiB, it and
# every folder and link on its way from the home the home's owner's or root's: a FIFO, a
# device, another account's file is refused unopened, and nothing of it is shown.
# Run as root on an account's home, it runs nothing the caller's environment chooses: its
# bash reads no $BASH_ENV and takes no function from the environment (-p), and it starts
# itself again with an environment of its own (the tools from the system's folders alone,
# $TMPDIR kept as it was given); python3 runs isolated (-I: no PYTHONPATH, no user's site
# folder) and sqlite3 reads no ~/.sqliterc. (Started as "bash repair_database.sh", the
# caller's bash has read $BASH_ENV before the first line, and takes the functions the
# caller exported, which run as root in place of the commands they are named after until it
# starts again: run it by its path.)
#
# The file's pages are read one by one (scripts/read_config_pages.py, beside this script),
# not through SQLite's own reads, which stop at the first damaged page: the rows of every
# intact leaf page of the table are kept whatever page above them is damaged (the table's
# root or an interior page, the schema on page 1), and a file cut short is read as far as
# it goes. A row is kept only when it reads as one whole record of three texts and its
# section and key are the ones the damaged file's section/key index names for its id (or
# no entry names it); any other row the file names, by the index or by its id, is listed
# as lost with the reason, and a row kept from a page that fails the checks, or from one
# that no tree of the file reaches and the whole section/key index does not name it on, is
# listed as one to compare with the backup. The listing names only rows the file held. (A write torn
# between its sectors can leave a value mixed from its old and new bytes that reads as a
# whole row of a page that passes every check, whether rewritten with the same length or
# another, or not rewritten but moved on a page the write changed: nothing in the file
# tells it apart.)
# It takes seconds whatever the ids.
# When the database's path (<home>/OZProcessor.db, say) is a symbolic link, the file it
# names when the repair begins is repaired and the link stays; if the link names another
# file (or its folder is another) when the new file is ready, nothing is replaced. The names are followed one at
# a time from the root, as the kernel follows them (".." after a link is the parent of
# the folder the link leads to), each exactly as it is (a name ending in a line end is that
# name); a folder on the whole way (the root, the home's path and the home among them), or
# a link, of another account than the file's owner or root is refused, and so is such a
# folder writable by its group or others without the sticky bit, and the file's own
# folder or the home writable so even with it, and a file that the home's owner (the
# daemon's account), by its own uid and groups, cannot reach (a folder on the way it cannot
# search) or whose folder it cannot write. The file is replaced only
# in a folder whose daemon lock the repair holds: the lock of the home and of the folder
# where the file lies are both taken, each on the lock file and on the folder itself, as
# the daemon holds them on its home and on the folder of its database (a lock file missing
# is made there, and removed again when nothing is replaced). A lock file is never
# followed through a link and must be a regular file. The new file has the owner and mode
# of the old one and must pass SQLite's integrity check before it takes the old one's
# place.
# The database's folder is writable by the daemon's account, which may swap any name in it
# for a link while the repair runs as root: the damaged file is found and copied, without
# following a link, by scripts/repair_files.py (beside this script), the new file is
# written by sqlite3 in a work folder of the repair's own outside it (made in $TMPDIR, /tmp
# when unset, only where no other account can change the way to it; removed at the end),
# and put in place by the same helper, which makes, writes and gives owner and mode to it
# through open files, never by name (see there); a swap it finds ends the repair with
# nothing replaced.
#
# Ends with status 0 when the new file is in place and holds every row the damaged file
# names, read from intact pages; 3 when it is in place and rows are listed (missing from
# it, or to compare with the backup); 1 when no row could be read or the new file could
# not be made or put in place (the damaged file is then left where it is, under its
# name); 2 when a daemon or another repair runs on the home or on the file's folder, the
# lock file, a folder or a link on the way (or on the way to $TMPDIR), or the configuration
# file that names the database, is refused (nothing is then made or replaced), or the
# arguments are wrong; 4 when the new file could not be put in place and the damaged file
# or its journal could not be moved back to its name (the line says where each is, and
# what to do).
set -u
fail() {
  echo "repair_database: $1" >&2
  exit "${2:-1}"
}
# The system's tools, from folders only root can write (not /usr/local, which a group may).
tools=/usr/sbin:/usr/bin:/sbin:/bin
# The environment it was started with, as the kernel gave it (with names no shell takes,
# which bash would pass on): unless it is that PATH and $TMPDIR alone, it starts again
# with just those.
[ -r "/proc/$$/environ" ] || fail "cannot read /proc/$$/environ (is /proc mounted?)" 2
own=1
while IFS= read -r -d '' entry; do
  case $entry in
    "PATH=$tools" | TMPDIR=*) ;;
    *) own=0 ;;
  esac
done <"/proc/$$/environ"
[ "${PATH-}" = "$tools" ] || own=0
if [ "$own" = 0 ]; then
  if [ -n "${TMPDIR+set}" ]; then
    exec /usr/bin/env -i PATH="$tools" TMPDIR="$TMPDIR" /bin/bash -p "$0" "$@"
  fi
  exec /usr/bin/env -i PATH="$tools" /bin/bash -p "$0" "$@"
fi

# For the repair's tests only, given before the home: a folder searched first for the
# tools it runs (--test-tools=<folder>), and a program run at each of the file steps of
# scripts/repair_files.py with the step's name (--test-hook=<program>). Never taken from
# the environment.
while [ $# -gt 1 ]; do
  case $1 in
    --test-tools=*) PATH=${1#*=}:$PATH ;;
    --test-hook=*) export OZP_REPAIR_TEST_HOOK="${1#*=}" ;;
    *) break ;;
  esac
  shift
done
[ $# -eq 1 ] || fail "usage: $0 <home>" 2
# The scripts beside this one. (Names are taken as they are, never through $(...), which
# drops the line ends a name may end with.)
case $0 in
  */*) scripts=${0%/*} ;;
  *) scripts=. ;;
esac
case $scripts in
  /*) ;;
  *) scripts=$PWD/$scripts ;;
esac
reader=$scripts/read_config_pages.py
files=$scripts/repair_files.py
command -v sqlite3 >/dev/null || fail "the sqlite3 tool is missing (apt-get install sqlite3)" 2
command -v python3 >/dev/null || fail "python3 is missing (apt-get install python3)" 2
[ -f "$reader" ] || fail "$reader is missing" 2
[ -f "$files" ] || fail "$files is missing" 2

# The work folder: a new folder of the repair's own in $TMPDIR (/tmp when unset), made by
# the helper only where the way to it is one no other account can change (see there), as
# the repair writes into it by name.
made=$(python3 -I "$files" --work "${TMPDIR:-/tmp}") || made="1 $files ended at once"
case $made in
  "0 "*) work=${made#0 } ;;
  [12]\ *) fail "${made#[0-9] }" "${made%% *}" ;;
  *) fail "${made#[0-9] }" 1 ;;
esac
# What sqlite3 and python3 make for themselves (the temporary files of a large sort, say)
# goes into the work folder too, never into a folder another account chose.
export TMPDIR="$work" SQLITE_TMPDIR="$work"
helper=""
# shellcheck disable=SC2317 # run by the trap
cleanup() {
  # The helper ends once its input does, leaving the folders as the repair leaves them
  # (a lock file it made goes when nothing was replaced): it is waited for.
  exec 7>&-
  [ -n "$helper" ] && wait "$helper" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The file is found, locked and copied by scripts/repair_files.py (see there), which
# follows the database's path one name at a time from the root: when it is a symbolic
# link (to another disk, say), the file it names is repaired there, and the link stays as
# it is; every folder and link on the way must be the file's owner's or root's, and no
# folder writable by other accounts unless sticky (and neither the file's own folder nor
# the home even then), or the repair is refused (another account could lead the way to a
# file not the repair's to replace, or make a journal beside it).
# The daemon holds an exclusive flock on its lock file and on the folder itself, of its
# home and of the folder its database lies in, for as long as it runs. The lock of
# the home, and of the folder the file lies in when it is another, is taken for the whole
# repair by the helper, which holds it until this script ends and later puts the new file
# in place; so a daemon (or another repair) that runs on either refuses the repair, and a
# daemon started meanwhile ends at once. It never opens a lock file through a link or
# waits on one that is no regular file. It then copies the file into the work folder, with
# the journal or write-ahead log of the last write, when one was left (SQLite applies it
# to the copy when it first reads it), so the damaged file stays as it is: none of them is
# read through a link (the folder's owner may put one in place of any name). It answers
# the names to show: the database's, and the file's when the way to it is not the path
# given. It ends when this script does (and its input with it).
coproc files_helper { exec python3 -I "$files" "$1" "$work"; }
# shellcheck disable=SC2154 # set by coproc
helper=$files_helper_PID
# (Its own descriptors, whatever bash does with the coprocess's once it ends; the
# coprocess's own are closed, so that closing 7 ends the helper's input.)
exec 7>&"${files_helper[1]}" 8<&"${files_helper[0]}"
eval "exec ${files_helper[1]}>&- ${files_helper[0]}<&-"
IFS= read -r held <&8 || held="2 $files ended at once"
case $held in
  "0 locked") ;;
  [12]\ *) fail "${held#[0-9] }" "${held%% *}" ;;
  *) fail "${held#[0-9] }" 2 ;;
esac
{ IFS= read -r database && IFS= read -r file; } <&8 || fail "$files ended at once" 2
database=${database#0 }
file=${file#0 }
links=""
[ -n "$file" ] && links=" ($file)"
copy=$work/damaged.db
# The sqlite3 tool with no start-up file of anyone's (~/.sqliterc, or one the environment
# would name).
sqlite() { sqlite3 -init /dev/null -batch "$@"; }
sqlite -cmd "PRAGMA writable_schema = ON;" "$copy" "SELECT count(*) FROM sqlite_master;" >/dev/null 2>&1

# The rows kept (kept.sql), the id counter to carry over (counter), and the listing: the
# rows lost (lost), the rows to compare with the backup (compare), and the spans of ids
# where rows no index names may be missing (unnamed).
python3 -I "$reader" "$copy" "$work" 2>"$work/errors" ||
  fail "cannot read the pages of $database$links ($(tail -n 1 "$work/errors")): it is left as it was"
sequence=$(cat "$work/counter")

# The new file, in the daemon's own layout, made in the work folder.
new=$work/new.db
{
  echo "BEGIN;"
  cat <<'EOF'
CREATE TABLE IF NOT EXISTS "tblConfig" (         `id`	INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT UNIQUE,         `section`	TEXT NOT NULL,        `key`	TEXT NOT NULL,        `value`	TEXT NOT NULL        );
CREATE INDEX IF NOT EXISTS tblConfigSectionKey ON tblConfig (section COLLATE NOCASE, key COLLATE NOCASE);
EOF
  cat "$work/kept.sql"
  if [ -n "$sequence" ]; then
    echo "UPDATE sqlite_sequence SET seq = max(seq, $sequence) WHERE name = 'tblConfig';"
  fi
  echo "COMMIT;"
} | sqlite -bail "$new" >/dev/null || fail "cannot write the new file $new; $database$links is left as it was"

kept=$(sqlite "$new" "SELECT count(*) FROM tblConfig;")
check=$(sqlite "$new" "PRAGMA integrity_check;")
[ "$check" = "ok" ] || fail "the new file fails SQLite's integrity check ($check); $database$links is left as it was"
if [ "${kept:-0}" -eq 0 ]; then
  fail "no row of tblConfig could be read from $database$links: it is left as it was (restore a backup)"
fi

# The new file, given the old one's owner and mode, takes the place of the file the
# database named when the repair began, in one step, so the home never lacks the file,
# when the way from the home still leads to it (else nothing is replaced); the damaged
# file keeps its name with the time of the repair added (with its journal or write-ahead
# log, which the daemon would apply to the new file).
# (In a subshell: were the helper gone, the write would end only that.)
(printf '%s\0' place "$new" >&7) 2>/dev/null
IFS= read -r placed <&8 || placed="1 $files ended before it put the new file in place"
case $placed in
  0\ *) ;;
  4\ *) fail "${placed#4 }" 4 ;;
  *) fail "${placed#[0-9] }" 1 ;;
esac

echo "Repaired $database$links: kept $kept rows of tblConfig; the damaged file is kept as ${placed#0 }"
# A listing: its heading, for one row or for the count, and a line a row, each named with
# no control character to upset the terminal (the reader writes them so).
listing() {
  local count
  count=$(wc -l <"$1")
  [ "$count" -eq 0 ] && return
  if [ "$count" -eq 1 ]; then
    echo "1 row of tblConfig $2"
  else
    echo "$count rows of tblConfig $3"
  fi
  sed 's/^/  /' "$1"
}
listing "$work/lost" \
  "that the damaged file names is not in the new file; set it again (a backup holds it under the same section and key):" \
  "that the damaged file names are not in the new file; set them again (a backup holds them under the same section and key):"
listing "$work/compare" "in the new file was read from a damaged page or one no tree reaches; compare it with the latest backup:" \
  "in the new file were read from a damaged page or one no tree reaches; compare them with the latest backup:"
if [ -s "$work/unnamed" ]; then
  cat "$work/unnamed"
  echo "Compare the settings with the latest backup for these."
fi
[ ! -s "$work/lost" ] && [ ! -s "$work/compare" ] && [ ! -s "$work/unnamed" ] && exit 0
exit 3
