#!/usr/bin/env python3
"""The file steps of scripts/repair_database.sh, on open files rather than by name.

The repair runs as root in a folder that another account (the daemon's) can write: that
account may put a link, a FIFO, or a folder of its own, in place of any name in it at any
moment. So nothing here opens a name of the folder following a link or waiting on it, and
nothing is created, written, given an owner or a mode by name there.

    repair_files.py <home> <work>

finds the database file the daemon on <home> opens, <home>/OZProcessor.db or the path
relative to the home that [Database] DatabasePath of its configuration file
(<home>/OZProc/conf/OZ_Config.cfg) names, read as the daemon reads it (see
database_setting), by the home's owner's rights (see owners_way), one name at a time from
the root, the home's names first, each opened
without following a link (a link's target is read and its
names followed in turn, ".." taken from the folder reached, as the kernel does), so that
every name is used exactly as it is, whatever bytes it holds. Every folder on the whole way
from the root (the root, the home's own path and the home among them) and every link
followed must belong to the file's owner or root, and no such folder may be writable by its
group or by others unless it has the sticky bit (as OpenSSH asks of the way to a user's
files; a group with no one in it but the owner is not told apart): a name another account
can change leads to a file that is not the repair's to replace, and the repair is refused.
The configuration file, and every folder and link on the way to it from the home, must be
the home's owner's or root's (another account could name a file there that is not its
own); before it is opened for reading, it must be a regular file (see read_config). The
configuration file is found and read, and the way to the database file followed, first by
a process that runs as the home's owner, the daemon's account (its uid and groups, no
capability: see as_owner), so that the kernel decides what that account can reach and read,
as for the daemon: a name in a folder it cannot search is never looked up, and a file it
cannot read never read. The way the repair then follows must meet the same folders, links
and file. The folder the file lies in, and the home (where the lock is made), may not be
writable by other accounts even with the sticky bit, which keeps them from moving or
removing a name but not from making a missing one, such as a journal of the file that
SQLite would roll into it; and the home's owner must be able to write that folder.
It then takes the daemon's lock (an exclusive flock on OZProcessor.lock, and one on the folder
itself, as the daemon holds them on its home and on the folder its database lies in for as
long as it runs; a move of the lock file's name cannot take the folder's away) of the folder
the home leads to and of the folder the file lies in, when it is another, and holds them for
as long as the repair runs (until its standard input ends). A lock file is opened only as
a regular file, through a descriptor of its name that follows no link and opens nothing
for reading (O_PATH, O_NOFOLLOW; see open_regular), so a FIFO there is never opened, or
made as a new file (O_CREAT, O_EXCL) given the database file's owner through its
descriptor; once locked, its name must still lead to it (else it is opened again, a few
times at most). One it made is removed, while still locked, when it ends without having put
a new file in place. Holding the locks, it copies the file, and its -journal and -wal where
it has them, into <work> (the repair's own folder) as damaged.db (damaged.db-journal,
damaged.db-wal), each opened so, only as a regular file.

It puts the new file in place when the repair asks, by the two fields "place" and <new> on
standard input, each ended by a NUL, once the path from the home still leads to the file
the repair began with: the file <new> (outside the folder) takes the place of the file, with
its owner and mode, and the file (with its -journal, -wal and -shm) is kept beside it as
<name>.damaged-<UTC date and time>. The new file is made, written and given its owner and
mode through its descriptor, in a folder of the repair's own (made in the database's folder,
so on the same file system, writable by the repair's user alone and reached through its
descriptor), and moved from there into place by one rename; the damaged file is checked,
through a descriptor opened without following a link, to be the file the repair began with.
Whatever fails after that, what was kept aside is moved back, never over a name the folder's
owner made meanwhile.

Each answer is a line on standard output: a status and the reason, every name in it with
its control characters (and bytes that are not UTF-8) written as escapes. To the start: 0
"locked" and then two lines, the database's path and, when the way to the file is not that
path (a link, or ".." after one), "a link to <file>" or "which is <file>" (else an empty
line); or 2 and why the repair is refused, or 1 and why the file
cannot be copied. To a request to place the file: 0 and the path it was kept aside as, when
the new file is in place; 1 when it is not, with the folder's names as they were (what was
kept aside or moved is moved back); 4 when what was moved could not all be moved back: the
reason then says where the damaged file and its journal files are and what to do.

    repair_files.py --work <folder>

makes the repair's work folder in <folder> (its TMPDIR) and answers 0 and its path, only
when the way to it is one no other account can change (see make_work); else 2 and why,
with nothing made (1 when the folder cannot be made).

OZP_REPAIR_TEST_HOOK is for the repair's tests only: when set (by repair_database.sh, from
its --test-hook option; the repair keeps nothing of the environment it was started with),
the program it names runs at each step with the step's name, as a hostile owner of the
folder would act then.
"""

import ctypes
import errno
import fcntl
import grp
import os
import pwd
import secrets
import select
import signal
import stat
import subprocess
import sys
import time

LOCK_NAME = "OZProcessor.lock"
DATABASE_NAME = "OZProcessor.db"
# The daemon's configuration file, by its names from the home, and the most of it read.
CONFIG_NAMES = ("OZProc", "conf", "OZ_Config.cfg")
CONFIG_MOST = 1 << 20
# The blanks the daemon's reader trims from a key and a value.
INI_BLANKS = b" \t\n\v\f\r"
# As many links as the kernel follows in one path.
MOST_LINKS = 40


class Refused(Exception):
    """The repair cannot go on, for the reason given; nothing was replaced."""

    status = 1


class Forbidden(Refused):
    """The repair is refused before anything is read (a daemon runs, a name of another
    account's, the arguments)."""

    status = 2


class Unsearchable(Forbidden):
    """A folder on the way that the process following it cannot search (its path and
    what it is), so the name after it was not looked up; last when that name was the
    way's last, so that the folder is the one the file lies in, as far as can be told."""

    def __init__(self, refused, where, info, last=False, name=None, acl=False):
        super().__init__(str(refused))
        self.where = where
        self.info = info
        # Whether the folder has an access control list (see has_acl).
        self.acl = acl
        self.last = last
        # The name that was not looked up.
        self.name = name


class Unrestored(Exception):
    """The new file is not in place, and what was kept aside or moved is not all back."""


def step(name):
    """Test only: lets the tests act at this step (see OZP_REPAIR_TEST_HOOK)."""
    hook = os.environ.get("OZP_REPAIR_TEST_HOOK")
    if hook:
        subprocess.run([hook, name], check=False, stdin=subprocess.DEVNULL, stdout=sys.stderr)


def printable(text):
    """A name as the operator is shown it: a control character (a line end, an escape
    that would upset the terminal) or a byte that is not UTF-8 written as an escape."""
    named = {"\n": "\\n", "\r": "\\r", "\t": "\\t"}
    shown_text = []
    for character in text:
        code = ord(character)
        if 0xDC80 <= code <= 0xDCFF:
            shown_text.append("\\x%02x" % (code - 0xDC00))
        elif character.isprintable():
            shown_text.append(character)
        else:
            shown_text.append(named.get(character, "\\x%02x" % code if code < 0x100 else "\\u%04x" % code))
    return "".join(shown_text)


def joined(where, name):
    return where.rstrip("/") + "/" + name


def identity(info):
    return "%d:%d %d %d" % (info.st_dev, info.st_ino, info.st_size, int(info.st_mtime))


class Location:
    """Where the home's database file lies: the home as given (made absolute) and the
    folder it leads to (its path as the kernel names it, and an open descriptor), the
    folder the file lies in (likewise), the file's name in it and what it was when found,
    whether the way to it differs from the path given, and each folder and link on the
    whole way from the root, in the order they were met, with its path and what it was."""

    def __init__(self, home, path=DATABASE_NAME, search_only=False):
        self.home = home
        # The database's path from the home.
        self.path = path
        # Folders are entered by descriptors that open nothing for reading (O_PATH), as the
        # home's owner follows a way: only its search right counts, as for the daemon.
        self.search_only = search_only
        # The home's owner (an Owner), and whether it can write the folder the file lies
        # in and the home, as its process found (see owners_way).
        self.owner = None
        self.writable = b""
        self.home_writable = b""
        self.home_where = "/"
        self.home_folder = None
        self.folder = None
        self.where = "/"
        self.name = DATABASE_NAME
        self.info = None
        self.linked = False
        self.moved = False
        self.links = 0
        self.passed = []
        # The file's own descriptor, which opens nothing for reading (O_PATH), when follow
        # is asked to keep it.
        self.entry = None

    def database(self):
        return joined(self.home, self.path)

    def file(self):
        return joined(self.where, self.name)

    def shown(self, name):
        """A name of the folder as the operator sees it: with the folder's path."""
        return printable(joined(self.where, name))

    def close(self):
        for fd in (self.home_folder, self.folder, self.entry):
            if fd is not None:
                os.close(fd)
        self.home_folder = self.folder = self.entry = None

    def folder_flags(self):
        return os.O_PATH if self.search_only else os.O_RDONLY

    def enter(self, fd, where, info):
        os.close(self.folder)
        self.folder, self.where = fd, where
        self.passed.append(("folder", where, info))

    def unfollowed(self, why, file_wanted):
        if file_wanted:
            return Forbidden("cannot follow %s%s (%s)" % ("the link " if self.linked else "",
                                                          printable(self.database()), why))
        return Forbidden("%s is not a folder (%s)" % (printable(self.home), why))

    def follow(self, pending, file_wanted, keep=False):
        """Follows the names, from the folder it is in, as the kernel resolves a path: each
        name opened without following a link (O_PATH, O_NOFOLLOW), a link's target read
        from the link opened so and its names put before the rest (from the root when it
        begins with "/"), a folder entered through the descriptor of its name, ".." taken
        from the folder reached, after the links before it. The last name is the file when
        file_wanted, else a folder, entered; with keep, the file's descriptor (O_PATH, so
        nothing of it was opened for reading) is kept as entry."""
        while pending:
            name = pending.pop(0)
            try:
                entry = os.open(name, os.O_PATH | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=self.folder)
            except OSError as error:
                if error.errno == errno.EACCES:
                    # (Whether the name is there or not: a name is not looked up in a
                    # folder that cannot be searched.)
                    raise Unsearchable(self.unfollowed("%s: %s" % (self.shown(name), error.strerror), file_wanted),
                                       self.where, os.fstat(self.folder), file_wanted and not pending, name,
                                       has_acl(self.folder)) from error
                if file_wanted and not self.linked and not pending:
                    raise Forbidden("there is no %s to repair" % printable(self.database())) from error
                raise self.unfollowed("%s: %s" % (self.shown(name), error.strerror), file_wanted) from error
            try:
                info = os.fstat(entry)
                here = joined(self.where, name)
                if stat.S_ISLNK(info.st_mode):
                    self.links += 1
                    if self.links > MOST_LINKS:
                        raise self.unfollowed("too many links", file_wanted)
                    target = os.readlink("", dir_fd=entry)
                    self.passed.append(("link", here, info))
                    self.moved = True
                    if file_wanted:
                        self.linked = True
                    if target.startswith("/"):
                        root = os.open("/", self.folder_flags() | os.O_DIRECTORY | os.O_CLOEXEC)
                        self.enter(root, "/", os.fstat(root))
                    names = names_of(target)
                    if not names and not pending and file_wanted:
                        raise Forbidden("%s names a folder, not a file" % printable(here))
                    pending[:0] = names
                elif file_wanted and not pending:
                    self.name, self.info = name, info
                    if keep:
                        self.entry, entry = entry, None
                elif stat.S_ISDIR(info.st_mode):
                    if self.search_only:
                        inside, entry = entry, None
                    else:
                        inside = os.open(".", os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC, dir_fd=entry)
                    if name in (".", ".."):
                        # A parent is named by the path the kernel keeps for it.
                        here = os.readlink("/proc/self/fd/%d" % inside)
                        self.moved = self.moved or name == ".."
                    self.enter(inside, here, info)
                else:
                    raise self.unfollowed("%s is not a folder" % printable(here), file_wanted)
            finally:
                if entry is not None:
                    os.close(entry)


def has_acl(fd):
    """Whether the file or folder (a descriptor, O_PATH or not) has an access control list
    that gives rights beyond its mode: one whose group bits are its mask, which a chmod of
    the group's rights would change for every account and group the list names."""
    try:
        return "system.posix_acl_access" in os.listxattr("/proc/self/fd/%d" % fd)
    except OSError:
        return False


def names_of(path):
    """The names of a path, in order; one that ends in "/" ends in "." (a folder)."""
    names = [part for part in path.split("/") if part]
    if names and path.endswith("/"):
        names.append(".")
    return names


def database_setting(text):
    """The value of [Database] DatabasePath in the bytes of an INI file, exactly as the
    daemon's reader takes it (ConfigManagerImplementation): lines split at each line feed,
    each cut at its first NUL; an empty one, or one beginning with '#', '/' or ';', skipped;
    then every carriage return taken out; a line beginning with '[' names the section, all
    of it but its brackets (blanks kept); any other is a key and a value split at its first
    '=', each with the blanks at its ends trimmed. Names compare ignoring ASCII letter case,
    a pair with an empty section or key is dropped, and the last pair of a name counts.
    None when no pair sets it."""
    section = b"generic"
    value = None
    for line in text.split(b"\n"):
        line = line.split(b"\0", 1)[0]
        if not line or line[:1] in (b"#", b"/", b";"):
            continue
        line = line.replace(b"\r", b"")
        if line.startswith(b"["):
            section = line.replace(b"[", b"").replace(b"]", b"")
            continue
        key, equals, rest = line.partition(b"=")
        key = key.strip(INI_BLANKS)
        if equals and section and key and section.lower() == b"database" and key.lower() == b"databasepath":
            value = rest.strip(INI_BLANKS)
    return value


def read_config(way, owner):
    """The database's path from the home (bytes) that the home's configuration file names,
    or None without the file (a name on the way missing, no link followed: the daemon
    reads no configuration, and the path stays the shipped one). Run in the home's owner's
    process (see as_owner), on its Location of the home: the file's names are followed from
    there as the kernel follows them, by the owner's rights, so a folder it cannot search
    or a file it cannot read is refused as the daemon, running as that account, could not
    read it, whether the name is there or not, and nothing of it is read. Before anything of
    it is opened for reading, the file and its way are checked on the descriptors the way
    was followed with (O_PATH, which read nothing and wait on nothing, so no FIFO or device
    is ever opened; see config_refusal); the file is then opened through its own
    descriptor, so what is read is the file checked. Raises Forbidden, naming the file and
    nothing that a refused one holds, when it is refused, cannot be read as a whole regular
    file or sets no path; where the line says what is wrong with the way, the file or the
    account's rights, it also says what to change."""
    shown = printable(joined(way.home, "/".join(CONFIG_NAMES)))

    def refusal(why):
        why, todo = why if isinstance(why, tuple) else (why, None)
        return Forbidden("cannot read the configuration file %s, which names the database (%s): nothing was read%s"
                         % (shown, why, "; " + todo if todo else ""))

    config = Location(way.home, "/".join(CONFIG_NAMES), search_only=True)
    config.folder = os.dup(way.home_folder)
    config.where = way.home_where
    account = "the home's owner (%d), the daemon's account," % owner.uid
    try:
        try:
            config.follow(list(CONFIG_NAMES), True, keep=True)
        except Forbidden as refused:
            if isinstance(refused.__cause__, FileNotFoundError) and not config.linked:
                return None
            # A way that passed a name of another account's is refused for that, not for
            # what was (or was not) found behind it.
            why = config_refusal(config, owner.uid, way.home_folder, way.home_where, shown)
            if why is None and isinstance(refused, Unsearchable):
                # The home, where the lock is made, is written as well as searched.
                home = os.fstat(way.home_folder)
                rights = "wx" if (refused.info.st_dev, refused.info.st_ino) == (home.st_dev, home.st_ino) else "x"
                # (A folder of root's in the home whose group others need goes to the
                # account, keeping its group, with what it holds that is not the account's
                # named to move out first: the repair writes that out as root, who sees
                # the folder's names; see completed.)
                what, todo = owner.remedy(refused.info, rights, printable(refused.where), moved=GIVEN_MARK,
                                          acl=refused.acl, path=refused.where)
                if todo and refused.info.st_uid != owner.uid:
                    # (Search, or the folder, given only on the way to a file of the
                    # account's own, which root looks at; see completed.)
                    todo = OWNED_MARK + todo
                why = ("%s cannot search the folder %s: %s" % (account, printable(refused.where), what), todo)
                if todo and (GIVEN_MARK in todo or OWNED_MARK in todo or SEARCH_MARK in todo):
                    marked = refusal(why)
                    marked.fields = [os.fsencode(path) for path in (joined(way.home, "/".join(CONFIG_NAMES)),
                                                                    refused.where, refused.name or "",
                                                                    way.home_where)] + met_fields(way, config)
                    raise marked from refused
            raise refusal(why or refused) from refused
        why = config_refusal(config, owner.uid, way.home_folder, way.home_where, shown)
        if why is not None:
            raise refusal(why)
        text = b""
        try:
            fd = opened_through(config.entry)
            try:
                while why is None:
                    block = os.read(fd, 65536)
                    if not block:
                        break
                    text += block
                    if len(text) > CONFIG_MOST:
                        why = "larger than %d bytes" % CONFIG_MOST
            finally:
                os.close(fd)
        except OSError as error:
            why = error.strerror
            if error.errno == errno.EACCES:
                what, todo = owner.remedy(config.info, "r", shown, "file", acl=has_acl(config.entry),
                                          path=None if config.linked else config.file())
                if config.linked and config.info.st_uid != owner.uid:
                    # (Not a command on the name shown, which would act on the file the
                    # link leads to, another account's.)
                    todo = ("it is reached through a link: let the link lead to a file the account can read, or put "
                            "such a file in its place")
                why = ("%s cannot read it: %s" % (account, what), todo)
        if why is not None:
            raise refusal(why)
        value = database_setting(text)
        if not value:
            raise Forbidden("the configuration file %s %s: the daemon opens no database file on this home; nothing "
                            "was read" % (shown, "sets no [Database] DatabasePath" if value is None
                                          else "sets [Database] DatabasePath to nothing"))
        return value
    finally:
        config.close()


def config_refusal(way, account, home_folder, home, shown):
    """Why the configuration file the way reached (or the way so far, when it was not
    reached) is not to be read, or None: a file that is not a regular one or is larger than
    CONFIG_MOST, or a file, a folder on its way from the home or a link followed that
    belongs to another account than the home's (the daemon's) or root, or a folder there
    that other accounts can write without the sticky bit (see foreign), each of the last
    two with what to change (as a pair). All from what fstat told of descriptors that
    opened nothing for reading. (home_folder and home: the home's descriptor and path; shown:
    the file's path as the operator is shown it.)"""
    passed = list(way.passed)
    if way.info is not None:
        passed.append(("file", None, way.info))
    found = foreign(passed, account)
    if found is not None:
        kind, path, info, of_another = found
        whose = "it" if kind == "file" else "the way to it passes the %s %s, which" % (kind, printable(path))
        if of_another:
            if account == 0:
                # A home of root's with the files of the account the daemon runs as in it:
                # the repair takes root for the daemon's account, which owns the home.
                todo = home_given(home_folder, home, info)
            else:
                todo = ("the daemon's configuration file, and every folder and link on the way to it from the home, "
                        "must be the home's owner's or root's")
            return ("%s belongs to another account (%d) than the home's (%d) or root" % (whose, info.st_uid, account),
                    todo)
        return ("%s other accounts than its owner can write (mode %04o, without the sticky bit)"
                % (whose, stat.S_IMODE(info.st_mode)), writable_by_owner_alone(way, account, path, info, home))
    if way.info is None:
        return None
    if not stat.S_ISREG(way.info.st_mode):
        return "not a regular file"
    if way.info.st_size > CONFIG_MOST:
        return "larger than %d bytes" % CONFIG_MOST
    return None


def writable_by_owner_alone(way, account, path, info, home):
    """What to change for a folder on the way to the configuration file that other accounts
    than its owner can write: a folder of the account's in its home, reached by no link,
    made writable by it alone, by commands on names no other account can change meanwhile
    (see within); any other, which a link leads to or whose right others have, is not the
    repair's to change: it says what is wrong."""
    links = [link for kind, link, _ in way.passed if kind == "link"]
    if info.st_uid == account and not links and (path + "/").startswith(home.rstrip("/") + "/"):
        try:
            return "make it writable by its owner alone (%s)" % within(home, ["chmod go-w %s" % printable(path)],
                                                                        [path])
        except Unguarded as unguarded_way:
            return str(unguarded_way)
    return ("no command is given: %s is %s%s, and a change of its rights would take them from the accounts that have "
            "them; let the configuration's way pass only folders of the account's own, or root's, that no other "
            "account can write" % (printable(path), "the account's" if info.st_uid == account else
                                   "root's" if info.st_uid == 0 else "another account's (%d)" % info.st_uid,
                                   ", reached through the link %s" % printable(links[0]) if links else ""))


def daemons_own(name, info):
    """Whether a name in a home of root's is one of the daemon's own files there that are
    root's (its database, with the database's journal files, and its lock file, by their
    names): a regular file, or a link of root's in its place (the service's
    OZProcessor.db -> card/OZProcessor.db), which goes with the home, never out of it."""
    return name in DAEMON_FILES and info.st_uid == 0 and (stat.S_ISREG(info.st_mode) or stat.S_ISLNK(info.st_mode))


def home_given(home_folder, home, info):
    """What to change for a home of root's that holds the files of another account (info:
    one of them), the one the daemon runs as: give that account its home, with the group of
    its files when it has no entry in /etc/passwd (its process takes the home's group, never
    root's); the home's group rights taken away where that group may hold other accounts
    too. The daemon's own files in it that are root's (see daemons_own) go to the account
    before the home, as the daemon run as that account must write them, each keeping its
    group, and each given itself, never what a link leads to (chown -h): while the home is
    still root's, no name in it can change. Whatever else the home holds that is not that
    account's is moved out first, each named (its owner could rename or replace anything
    in it). A folder of root's in the home that a link of root's there at the database's
    name leads through (the service's card/) is one of the daemon's own too, with the
    daemon's files in it, so the table stays where the daemon finds it; what else it holds
    is moved out first. The home's name, and those of the folders above it, must be ones no
    account but root can change (see way_fixed), else it says what to change. Run as root,
    on the home's descriptor (O_PATH)."""
    uid, gid = info.st_uid, info.st_gid
    shown = printable(home)
    try:
        way_fixed(home, home)
    except Unguarded as unguarded_way:
        return str(unguarded_way)
    try:
        pwd.getpwuid(uid)
        given = "chown -h %d %s" % (uid, shown)
    except KeyError:
        if gid == 0:
            # (No command names a group not known: its files' group is root's.)
            return ("the repair takes the home's owner for the daemon's account: when the daemon runs as %d, give it "
                    "its home with the group the daemon runs with, which its unit names (Group=) and no other account "
                    "is in; no command is given, as the account's files here are of root's group and that group is "
                    "not known: give the account's files that group (chgrp, by its number), then run the repair "
                    "again, which then gives the commands" % uid)
        given = "chown -h %d:%d %s" % (uid, gid, shown)
        if not group_alone(gid, uid, None):
            given += group_closed(os.fstat(home_folder).st_mode, shown)
    others = []
    folders = list(dict.fromkeys(daemons_folders_of(home, uid)))
    # The daemon's own, by the folder that holds them: each given while that folder is
    # still root's (the files in a folder before it, the folders, deepest first, before the
    # home's own files, and those before the home).
    held = {}
    for where in [home.rstrip("/")] + folders:
        for name in sorted(os.listdir(where)):
            path = joined(where, name)
            entry = os.lstat(path)
            if entry.st_uid == uid or path in folders:
                continue
            if daemons_own(name, entry):
                held.setdefault(where, []).append(printable(path))
            else:
                others.append(printable(path))
    daemons = []
    for folder in reversed(folders):
        daemons += held.get(folder, []) + [printable(folder)]
    daemons += held.get(home.rstrip("/"), [])
    first = ""
    if others:
        first = ("move out of it first what it holds that is neither that account's nor the daemon's own (%s), which "
                 "that account could rename or replace in a home of its own; then " % ", ".join(others))
    if daemons:
        given = "chown -h %d %s && %s" % (uid, " ".join(daemons), given)
    return ("the repair takes the home's owner for the daemon's account: when the daemon runs as %d, %sgive it its home"
            "%s (%s)" % (uid, first, " and the daemon's own files in it" if daemons else "", given))


def daemons_folders(home, target, uid):
    """The folders of root's inside the home (its path as the kernel names it) that a link
    of root's at the daemon's names there leads through (target: what it holds), from the
    home down: a target from the home with no "..", through folders alone."""
    names = [name for name in target.split("/") if name and name != "."]
    if target.startswith("/") or ".." in names:
        return []
    found = []
    where = home.rstrip("/")
    for name in names[:-1]:
        where = joined(where, name)
        try:
            info = os.lstat(where)
        except OSError:
            break
        if not stat.S_ISDIR(info.st_mode):
            break
        if info.st_uid == 0 != uid:
            found.append(where)
    return found


def daemons_folders_of(home, uid):
    """The folders of root's that the daemon's own links of root's in the home lead
    through (see daemons_folders)."""
    found = []
    for name in DAEMON_FILES:
        path = joined(home, name)
        try:
            info = os.lstat(path)
        except OSError:
            continue
        if stat.S_ISLNK(info.st_mode) and daemons_own(name, info):
            found += daemons_folders(home, os.readlink(path), uid)
    return found


def group_closed(mode, shown):
    """The command that takes from a folder's group the rights that others lack, " && "
    before it ("" when there are none): what a group given to it would gain."""
    letters = "".join(letter for letter, _, bit in RIGHTS if mode & (bit >> 3) and not mode & (bit >> 6))
    return " && chmod g-%s %s" % (letters, shown) if letters else ""


def group_alone(gid, uid, name):
    """Whether no other account than the one given (its uid, and its name in /etc/passwd,
    None without an entry) is known to be in the group: none with it in /etc/passwd, none
    named in its entry of /etc/group. Root's group (0) never is."""
    if gid == 0:
        return False
    if any(entry.pw_gid == gid and entry.pw_uid != uid for entry in pwd.getpwall()):
        return False
    try:
        members = grp.getgrgid(gid).gr_mem
    except KeyError:
        return True
    return all(member == name for member in members)


def group_holds_others(gid, uid, name):
    """Whether the group is known to hold another account than the one given (its uid, and
    its name in /etc/passwd, None without an entry) and root: one with it in /etc/passwd,
    or one named in its entry of /etc/group."""
    if any(entry.pw_gid == gid and entry.pw_uid not in (uid, 0) for entry in pwd.getpwall()):
        return True
    try:
        members = grp.getgrgid(gid).gr_mem
    except KeyError:
        return False
    return any(member not in (name, "root") for member in members)


def unused_name(parent, base):
    """A name in the folder parent (its path) that names nothing yet, as far as the process
    that asks can see: base, else base-2, base-3, ..."""
    for number in range(1, 1000):
        name = base if number == 1 else "%s-%d" % (base, number)
        try:
            os.lstat(joined(parent, name))
        except FileNotFoundError:
            return name
        except OSError:
            break
    return base


def moved_with(path, uid):
    """The file's path and those of its journal files beside it of its owner's (uid), which
    go where it goes."""
    found = [path]
    for suffix in COMPANIONS:
        try:
            info = os.lstat(path + suffix)
        except OSError:
            continue
        if stat.S_ISREG(info.st_mode) and info.st_uid == uid:
            found.append(path + suffix)
    return found


class Unguarded(Exception):
    """No commands can be given for a remedy: a name they act on could be changed by an
    account other than root while they run, and they cannot make it otherwise; what to do,
    in words."""


def root_only(info):
    """Whether no account but root can change a name in the folder: root's, and writable
    neither by its group nor by others (with an access control list, its group's bits are
    its mask, which no entry of the list passes)."""
    return stat.S_ISDIR(info.st_mode) and info.st_uid == 0 and not info.st_mode & (stat.S_IWGRP | stat.S_IWOTH)


def has_acl_at(path):
    """Whether the file or folder at path (no link followed) has an access control list."""
    try:
        return "system.posix_acl_access" in os.listxattr(path, follow_symlinks=False)
    except OSError:
        return False


def who_writes(folder, info):
    """Who, besides root, can change a name in the folder, in words."""
    if info.st_uid != 0:
        return "its owner, %d," % info.st_uid
    mode = stat.S_IMODE(info.st_mode)
    if info.st_mode & stat.S_IWOTH:
        return "every account (mode %04o)" % mode
    if has_acl_at(folder):
        return "each account and group its access control list names (mode %04o)" % mode
    return "its group, %d (mode %04o)," % (info.st_gid, mode)


def unguarded(folder, info, path):
    """The refusal of commands on a name in or below a folder in which an account other than
    root can change names (see root_only): the folder and the right that is wrong. A folder
    of root's with the sticky bit that others can write (as /tmp) is one every account uses:
    not to be changed; what lies in it is to be moved out."""
    if info.st_uid == 0 and info.st_mode & stat.S_ISVTX and info.st_mode & (stat.S_IWGRP | stat.S_IWOTH):
        return Unguarded("no command is given, as the account could lead root's commands to another's files: the way "
                         "to %s passes the folder %s, in which %s can make a name, and the owner of a name there can "
                         "rename or replace it (the sticky bit keeps no account from its own names); leave that "
                         "folder as it is, which other accounts use, and move the home into a folder of root's that "
                         "only root can write (as /srv), then run the repair again on the home there, and start the "
                         "daemon on it once the repair passes"
                         % (printable(path), printable(folder), who_writes(folder, info)))
    return Unguarded("no command is given, as the account could lead root's commands to another's files: the way to "
                     "%s passes the folder %s, in which %s can rename or replace a name; let that folder be root's and "
                     "writable by root alone (a home that lies in a folder of an account's, such as a checkout's, "
                     "moved first into one of root's, as /srv), then run the repair again"
                     % (printable(path), printable(folder), who_writes(folder, info)))


def root_only_check(folder):
    """The command that goes on only where the folder is, as it runs, one in which no account
    but root can change a name (see root_only), no link."""
    return "find %s -maxdepth 0 -type d -user 0 ! -perm /022 | grep -q ." % printable(folder)


def very_check(path, info, root_only_too=False):
    """The command that goes on only where the name is, as it runs, the very object the
    line was made for (info: what it was): of its kind (a folder, a regular file or a
    link, never followed), of its owner, with one link where it is no folder (no second
    name of another file, which a hard link would be), and of its inode; a folder of
    root's, with root_only_too, also one in which no account but root can change a name.
    A name's inode is unique in its folder's file system, and the folder holding it is one
    whose names no account but root can change when it runs (see out_of_reach)."""
    kind = "d" if stat.S_ISDIR(info.st_mode) else "l" if stat.S_ISLNK(info.st_mode) else "f"
    return "find %s -maxdepth 0 -type %s -user %d%s -inum %d%s | grep -q ." % (
        printable(path), kind, info.st_uid, "" if kind == "d" else " -links 1", info.st_ino,
        " ! -perm /022" if root_only_too else "")


def absent_check(path):
    """The command that goes on only where nothing has the name (a folder to make there:
    a mkdir that would fail is found before anything is changed)."""
    return "[ ! -e %s ] && [ ! -h %s ]" % (printable(path), printable(path))


class Changed(Unguarded):
    """What the repair looks at (as root) is not what the home's owner's process met there:
    the account changed it while the repair looked; no command is given (see
    changed_words)."""

    def __init__(self, path):
        super().__init__(changed_words(path))


# What the home's owner's process met on its way (see owners_way): each folder and link by
# its path, as the kernel named it then, to its device and inode. The repair's own look at
# such a path must find the same, else the account changed it meanwhile (see looked).
MET = {}


def looked(path):
    """What the name at path is (no link followed), as root looks at it now: the object the
    home's owner's process met there, where it met one (MET), else Changed."""
    try:
        info = os.lstat(path)
    except OSError as error:
        if path in MET:
            raise Changed(path) from error
        raise
    met = MET.get(path)
    if met is not None and met != (info.st_dev, info.st_ino):
        raise Changed(path)
    return info


def changed_words(path):
    """The words in place of a remedy when what the repair looked at changed (see Changed)."""
    return ("no command is given: %s changed while the repair looked at it (it is not what the home's owner's "
            "process met there); run the repair again once nothing changes it" % printable(path))


def way_fixed(path, home):
    """Checks that no account but root can change a name on the way from the root to path
    (as the kernel names it), to the home for a path inside it (the commands take the
    folders below; see out_of_reach): every folder on it root's and writable by root alone,
    or, where it has the sticky bit (as /tmp), the name that follows root's, which no
    other account can rename there. The folder that holds a path outside the home may be
    root's and writable by others yet, made so by a remedy's commands before (its group's
    rights taken down to search): the command that checks it as it runs is returned.
    Raises Unguarded where no commands can make it hold. (Each folder is looked at as the
    process that asks sees it.)"""
    path = path.rstrip("/") or "/"
    inside = home is not None and (path + "/").startswith(home.rstrip("/") + "/")
    if inside:
        path = home.rstrip("/") or "/"
    names = [name for name in path.split("/") if name]
    checks = []
    folder = "/"
    for at, name in enumerate(names):
        following = joined(folder, name)
        try:
            info = os.lstat(folder)
        except OSError as error:
            raise Unguarded("no command is given: the folder %s on the way to %s cannot be looked at (%s)"
                            % (printable(folder), printable(path), error.strerror)) from error
        if not root_only(info):
            try:
                fixed = info.st_uid == 0 and info.st_mode & stat.S_ISVTX and os.lstat(following).st_uid == 0
            except OSError:
                fixed = False
            if not fixed:
                if not inside and at == len(names) - 1 and stat.S_ISDIR(info.st_mode) and info.st_uid == 0:
                    checks.append(root_only_check(folder))
                else:
                    raise unguarded(folder, info, path)
        folder = following
    return checks


def out_of_reach(home, walked, link=None):
    """For commands run as root on the paths walked (each as the kernel names it; in the
    home, the names they act on): the commands that first make every folder whose names
    they follow one in which no account but root can change a name, and check it, and
    those that give each back to its owner (see taken). Outside the home, the way to each
    path is one already (see way_fixed). Inside, the home is taken first, then each folder
    below it on the way, the deepest last, each once the folder holding it is: one of
    root's that no other account can write is checked to be that very folder and so as the
    commands run (the account could have put a folder of its own, or another of root's, in
    its place before); one of the account's (or root's, writable by a group that holds the
    account alone) is checked to be the very folder of the owner it had, given to root and
    its group's and others' write taken, whatever it has (which also takes an access
    control list's write: its mask), and then checked to be one no account but root can
    write, and given back to its owner in the end, the home last (its write to others not:
    the next repair refuses a folder on the daemon's way that others can write); another
    account's folder, or one of root's whose write other accounts have, is never changed
    (Unguarded). Each name acted on is then checked, in the folder taken, to be the very
    object the line was made for (see very_check), link, a name the commands lead anew (ln
    -sfT), a link still; one not there yet (a folder to make) to be missing still. What
    root looks at is what the home's owner's process met there (see looked). Raises
    Unguarded (Changed where what was met changed)."""
    before, after = [], []
    inside = None if home is None else home.rstrip("/") + "/"
    entered = set()
    outside = []
    for path in walked + ([link] if link is not None else []):
        path = path.rstrip("/")
        before += [check for check in way_fixed(path, home) if check not in before]
        if inside is None or not path.startswith(inside):
            outside.append(path)
        while inside is not None and path.startswith(inside):
            entered.add(path)
            path = os.path.dirname(path)
    link = None if link is None else link.rstrip("/")

    def name_check(path):
        try:
            info = looked(path)
        except FileNotFoundError:
            return absent_check(path)
        except OSError as error:
            raise Unguarded("no command is given: %s cannot be looked at (%s)"
                            % (printable(path), error.strerror)) from error
        if (path == link) != stat.S_ISLNK(info.st_mode):
            raise Unguarded("no command is given: %s is %s a link; run the repair again"
                            % (printable(path), "no longer" if path == link else "now"))
        return very_check(path, info)

    if not entered:
        return before + [name_check(path) for path in outside], after
    folders = {home.rstrip("/")} | {os.path.dirname(path) for path in entered}

    def take(folder):
        try:
            info = looked(folder)
        except OSError as error:
            raise Unguarded("no command is given: the folder %s cannot be looked at (%s)"
                            % (printable(folder), error.strerror)) from error
        if not stat.S_ISDIR(info.st_mode):
            raise Unguarded("no command is given: %s is not a folder but %s, which the commands would follow; let it "
                            "be the folder the daemon's files are in" % (printable(folder), "a link" if
                                                                         stat.S_ISLNK(info.st_mode) else "a file"))
        if root_only(info):
            before.append(very_check(folder, info, root_only_too=True))
            return
        if info.st_uid == 0 and (info.st_mode & stat.S_IWOTH or has_acl_at(folder) or
                                 not group_alone(info.st_gid, account, account_name)):
            # (Its write would be taken from the accounts that have it.)
            raise unguarded(folder, info, folder)
        if info.st_uid not in (0, account):
            raise Unguarded("no command is given: the folder %s is another account's (%d), and no command changes a "
                            "folder that is neither root's nor the account's; let the daemon's files, and the way to "
                            "them, be the account's own or root's" % (printable(folder), info.st_uid))
        shown = printable(folder)
        before.append(very_check(folder, info))
        if info.st_uid != 0:
            before.append("chown -h 0 %s" % shown)
            after.insert(0, "chown -h %d %s" % (info.st_uid, shown))
        # Whatever write its owner gave its group, others or an access control list after
        # the line was printed is taken too (a chmod of the group's bits is the list's mask,
        # which every entry of the list passes), and the folder then checked to be one no
        # account but root can write. None is given back: a folder on the daemon's way
        # that others can write is one the next repair refuses.
        before.append("chmod go-w %s" % shown)
        before.append(root_only_check(folder))

    # The home's owner, the account, and its name (None without an entry).
    account, account_name = None, None
    try:
        account = looked(home.rstrip("/")).st_uid
        account_name = pwd.getpwuid(account).pw_name
    except (OSError, KeyError):
        pass
    take(home.rstrip("/"))
    names = []
    for path in sorted(entered, key=lambda entry: (entry.count("/"), entry)):
        if path in folders:
            take(path)
        else:
            names.append(path)
    return before + [name_check(path) for path in names + outside], after


def within(home, commands, walked, link=None):
    """The commands, joined to run each once the one before succeeded, inside those that
    make the ways to the names they act on ones no account but root can change and give
    the folders taken back (see out_of_reach; link: a link they lead anew). Raises
    Unguarded."""
    before, after = out_of_reach(home, list(walked), link)
    return " && ".join(before + list(commands) + after)


def link_at(database, home):
    """The path, as the kernel names it, of the link the database's path ends in when it
    lies in the home, else None. Run as root."""
    try:
        path = joined(os.path.realpath(os.path.dirname(database)), os.path.basename(database))
        if stat.S_ISLNK(os.lstat(path).st_mode) and (path + "/").startswith(home.rstrip("/") + "/"):
            return path
    except OSError:
        pass
    return None


def own_folder_made(uid, parent, files, name, home, link=None):
    """The commands that make a folder of the account's own in parent, under a name that
    names nothing there yet (and only while it does not: each command runs once the one
    before it succeeded), move the files into it and then give it to the account (never a
    folder the account could fill first), inside those that keep the folders of the
    account's they pass out of its reach meanwhile (see within); then the link the
    database's path ends in, where there is one in the home, led to the file there (so the
    configuration stays as it is), else the path from the home the configuration is to be
    pointed to."""
    folder = joined(parent, unused_name(parent, OWN_FOLDER))
    moved = joined(folder, name)
    commands = ["mkdir -m 0700 %s" % printable(folder),
                "mv %s %s/" % (" ".join(printable(path) for path in files), printable(folder)),
                "chown -h %d %s" % (uid, printable(folder))]
    walked = [folder] + list(files)
    if link is not None:
        commands += ["ln -sfT %s %s" % (printable(os.path.relpath(moved, os.path.dirname(link))), printable(link)),
                     "chown -h %d %s" % (uid, printable(link))]
        return "%s)" % within(home, commands, walked, link)
    return ("%s), then let the account point [Database] DatabasePath to %s"
            % (within(home, commands, walked), printable(os.path.relpath(moved, home))))


def kept_in_own_folder(uid, where, name, home, database):
    """For a file (name) in a folder of another's (where) that the account cannot write,
    which is never given to it: the file, with its journal files, kept in a new folder of
    its own beside it, which only the account can use, and the configuration pointed
    there (or the link in the home the database's path ends in led there). Run as root,
    who sees the folder's names."""
    link = link_at(database, home)
    return ("keep the file in a folder of its own, never one that holds files of others: make one beside it that only "
            "the account can use and move the file into it%s (%s"
            % (", and let the link %s lead to it there" % printable(link) if link else "",
               own_folder_made(uid, where, moved_with(joined(where, name), uid), name, home, link)))


def kept_in_home(uid, database, home, file):
    """For a database the account can reach only through a folder of root's whose group
    others need: the file the database's path leads to (file: through every link, as root
    followed it once, below the folder the account's way ended in), with its journal files
    beside it, moved into a new folder of its own in its home, and the configuration
    pointed there (or the link in the home the database's path ends in led there). Run as
    root."""
    link = link_at(database, home)
    return ("move the file where the account reaches it, into a folder of its own in its home, which only the account "
            "can use%s (%s" % (", and let the link %s lead to it there" % printable(link) if link else "",
                               own_folder_made(uid, home, moved_with(file, uid), os.path.basename(file), home, link)))


def folder_given(uid, where, home):
    """For a folder of root's inside the home on the way to the configuration that the
    account cannot search, whose group others need: the folder given to the account
    (keeping its group), once each name it holds that is neither the account's nor the
    daemon's own is moved out of it, into a new folder of root's beside the home (in the
    folder above it, root's), all in one run of commands that keeps the folders of the
    account's on the way out of its reach meanwhile (see out_of_reach), so that no step runs
    once one before it failed. Run as root, who sees the folder's names."""
    others = []
    try:
        for name in sorted(os.listdir(where)):
            entry = os.lstat(joined(where, name))
            if entry.st_uid != uid and not daemons_own(name, entry):
                others.append(joined(where, name))
    except OSError:
        pass
    commands = []
    if others:
        parent = os.path.dirname(home.rstrip("/")) or "/"
        kept = joined(parent, unused_name(parent, os.path.basename(home.rstrip("/")) + ".moved-out"))
        commands = ["mkdir -m 0700 %s" % printable(kept),
                    "mv %s %s/" % (" ".join(printable(path) for path in others), printable(kept))]
        walked = [kept] + others
    else:
        walked = [where]
    commands.append("chown -h %d %s" % (uid, printable(where)))
    return ("give it to the account%s (%s)"
            % (", once what it holds that is neither the account's nor the daemon's own, each name the commands move, "
               "is moved out of it into a new folder of root's beside the home" if others else "",
               within(home, commands, walked)))


def home_moved(home, where):
    """For a home the account can reach only through a folder of root's (where) whose group
    others need: the home moved out of it, under a name that names nothing yet in the
    folder above it, which the account searched on its way; run in the account's process,
    which looks the name up there."""
    parent = os.path.dirname(where.rstrip("/")) or "/"
    names = [name for name in names_of(home) if name not in (".", "..")]
    moved = joined(parent, unused_name(parent, names[-1] if names else "home"))
    return ("move the home out of it, where the account reaches it (mv -T %s %s), then run the repair again on %s, "
            "and start the daemon there once the repair passes" % (printable(home), printable(moved), printable(moved)))


# In an answer of the home's owner's process, where the remedy that the repair completes
# (as root, who sees what the account cannot) is to stand: a file kept in a folder of its
# own beside it (see kept_in_own_folder), or moved into the home (see kept_in_home), or a
# folder of root's given to the account (see folder_given). Characters that no name shown
# holds (printable writes them as escapes).
KEPT_MARK = "\x01"
MOVED_MARK = "\x02"
GIVEN_MARK = "\x03"
# Before a remedy that gives a right, or a folder, of another's (root's) on the way to a
# file: given only where that file is the account's own (see completed).
OWNED_MARK = "\x04"
# Before a remedy that gives search on a folder of root's: given only where that opens the
# account nothing but its own (see completed).
SEARCH_MARK = "\x05"


# The most names opened_by_search looks at below a folder; beyond it, the folder is taken
# as one that opens what is not the account's.
SEARCHED_MOST = 10000


def opened_by_search(where, owner):
    """The names in the folder (its path; run as root, who sees them) that search on it
    would open to the account (owner): each that is not its own and gives it a right, by
    its mode (its owner's, its group's where the account is in that group, else others'),
    or has an access control list, and, through each folder of the account's own in it
    (which the account searches and may open further), each such name below that, however
    deep; a link opens nothing the way it leads to does not. All of them where a folder
    cannot be looked at, or holds more names than are looked at."""
    opened = []
    pending = [where]
    looked_at = 0
    while pending:
        folder = pending.pop(0)
        try:
            names = sorted(os.listdir(folder))
        except OSError:
            opened.append(folder)
            continue
        looked_at += len(names)
        if looked_at > SEARCHED_MOST:
            return opened + [folder]
        for name in names:
            path = joined(folder, name)
            try:
                info = os.lstat(path)
            except OSError:
                opened.append(path)
                continue
            if stat.S_ISLNK(info.st_mode):
                continue
            if info.st_uid == owner.uid:
                if stat.S_ISDIR(info.st_mode):
                    pending.append(path)
                continue
            rights = (info.st_mode >> 3 if info.st_gid in owner.groups else info.st_mode) & 0o7
            if rights or has_acl_at(path):
                opened.append(path)
    return opened


def completed(text, owner, fields):
    """The refusal of the home's owner's process with the remedies it marked written out:
    fields, the path of the file it was on the way to (the database, the configuration
    file, or the home), the folder where the account's way ended, the name it did not look
    up there and the home's path. A remedy marked to give a right, or a folder, of
    another's (root's) on the way is given only where that file, as root follows its way,
    is the account's own; else the refusal says so in its place (see not_owned). Search on
    a folder of root's is given only where it opens to the account nothing but its own
    (see opened_by_search); else the refusal says what it would open in its place."""
    uid = owner.uid
    target, where, name, home = (os.fsdecode(field) for field in fields)
    # The folder where the account's way ended, as root looks at it now, must be the one the
    # account's process met, and the file its way was to reach (followed by root once, here)
    # one that lies below it: else the account changed a name on the way meanwhile (flipped
    # a link between its own object and root's, say), and nothing is given.
    marks = [text.index(mark) for mark in (KEPT_MARK, MOVED_MARK, GIVEN_MARK, OWNED_MARK, SEARCH_MARK) if mark in text]
    file = os.path.realpath(target)
    try:
        looked(where)
        if OWNED_MARK in text and not (file + "/").startswith(where.rstrip("/") + "/"):
            raise Changed(target)
        if KEPT_MARK in text and (os.path.dirname(file) != where.rstrip("/") or os.path.basename(file) != name):
            # (The file kept in a folder of its own is the one the account's way met.)
            raise Changed(target)
    except (Unguarded, OSError) as error:
        if marks:
            # (The words in place of the whole remedy, which begins after the last "; "
            # before the first mark.)
            head = text[:min(marks)]
            head = head[:head.rindex("; ") + 2] if "; " in head else head
            return head + (str(error) if isinstance(error, Unguarded) else changed_words(where))
    if OWNED_MARK in text:
        head, _, todo = text.partition(OWNED_MARK)
        try:
            info = os.lstat(file)
        except OSError:
            info = None
        if info is None or not stat.S_ISREG(info.st_mode) or info.st_uid != uid:
            return head + not_owned(file, uid)
        text = head + todo
    if SEARCH_MARK in text:
        head, _, todo = text.partition(SEARCH_MARK)
        opened = opened_by_search(where, owner)
        text = head + (todo if not opened else
                       "no command is given: search on %s would open to the account what it holds that is not its "
                       "own (%s); move that out of it into a folder of root's, or the account's own files out of it "
                       "into a folder of its own, then run the repair again"
                       % (printable(where), ", ".join(printable(path) for path in opened)))
    if KEPT_MARK in text:
        text = text.replace(KEPT_MARK, remedied(kept_in_own_folder, uid, where, name, home, target))
    if MOVED_MARK in text:
        text = text.replace(MOVED_MARK, remedied(kept_in_home, uid, target, home, file))
    if GIVEN_MARK in text:
        text = text.replace(GIVEN_MARK, remedied(folder_given, uid, where, home))
    return text


def remedied(remedy, *arguments):
    """The remedy's words and commands, or, where no commands can be given (Unguarded),
    why, and what to do."""
    try:
        return remedy(*arguments)
    except Unguarded as unguarded_way:
        return str(unguarded_way)


def not_owned(file, uid):
    """The words in place of a remedy that would give the account a right on a folder, or
    move into its reach, a file that is not its own (or nothing), which a configuration or
    a link names."""
    # (The same words whether there is such a file or not, of whoever's it is.)
    return ("nothing is given, opened or moved, as the way leads to %s, which is no file of the account's (%d): no "
            "file that is not the account's, "
            "nor a folder on its way, is opened to it, given to it or moved into its reach because its configuration "
            "or a link names it; let [Database] DatabasePath of the home's configuration file, and each link on the "
            "way, name a file of the account's own" % (printable(file), uid))


# The longest the home's owner's process may take to follow the ways and read the
# configuration file (on a file system that hangs, or stopped by the account), in seconds.
OWNER_SECONDS = 20


# The folder of its own a remedy names for a database file in a folder of another's.
OWN_FOLDER = "ozprocessor"
# The files that go with a database file where they are.
COMPANIONS = ("-journal", "-wal", "-shm")
# The daemon's own files in its home, by their names: its database with those, its lock.
DAEMON_FILES = (DATABASE_NAME,) + tuple(DATABASE_NAME + suffix for suffix in COMPANIONS) + (LOCK_NAME,)

# The rights a remedy names, by the letter chmod gives them, in the order it writes them.
RIGHTS = (("r", "read", stat.S_IRUSR), ("w", "write", stat.S_IWUSR), ("x", "search", stat.S_IXUSR))


class Owner:
    """The home's owner, the daemon's account: its uid and groups, those of its entry in
    the account database, or, for an account without one, the home's group alone: a group
    that root gave the home, or that a process of the account's held when it gave the home
    that group (no other account's process can). Root's group (0) is not taken so: it is
    the group a home made by root keeps when only its owner is changed (chown <uid>), and
    would let the account's process read what root's group can, so such a home of an
    account without an entry is refused (Forbidden)."""

    def __init__(self, home, home_info):
        self.uid = home_info.st_uid
        try:
            entry = pwd.getpwuid(self.uid)
            self.name = entry.pw_name
            self.gid = entry.pw_gid
            self.groups = os.getgrouplist(entry.pw_name, entry.pw_gid)
        except KeyError:
            self.name = None
            self.gid = home_info.st_gid
            self.groups = [self.gid]
            if self.uid != 0 and self.gid == 0:
                # (Its group's rights on the home go too: the group given may hold others.)
                closed = group_closed(home_info.st_mode, printable(home))
                # (No command names the group, which is not known.)
                todo = ("%sgive the home the group the daemon runs with, by the number its unit names (Group=), "
                        "with chgrp" % ("take from the home's group the rights others lack (%s), then "
                                        % closed[len(" && "):] if closed else ""))
                try:
                    way_fixed(os.path.realpath(home), os.path.realpath(home))
                except Unguarded as unguarded_way:
                    todo = str(unguarded_way)
                raise Forbidden("the home %s belongs to an account (%d) with no entry in /etc/passwd, and its group is "
                                "root's (0), which that account is not known to have: the repair follows the way as "
                                "the account with the home's group, never with root's: nothing was read; %s, or give "
                                "the account an entry in /etc/passwd" % (printable(home), self.uid, todo)) from None
        # The account's groups that no other account is in, its own first: the only ones a
        # right of root's may be given to.
        self.own_groups = [gid for gid in dict.fromkeys([self.gid] + list(self.groups))
                           if group_alone(gid, self.uid, self.name)]
        # The home as the kernel names it, once found: a remedy's commands on names inside
        # it keep the folders of the account's they pass out of its reach (see within).
        self.home = None

    def become(self):
        """Takes the account's uid and groups for good, with no capability (root's home
        is followed as root, as its daemon runs)."""
        if self.uid == 0:
            return
        os.setgroups(self.groups)
        os.setresgid(self.gid, self.gid, self.gid)
        os.setresuid(self.uid, self.uid, self.uid)

    def remedy(self, info, rights, shown, kind="folder", kept=None, moved=None, acl=False, path=None):
        """What the account's rights on a folder (or a file) of the way take, of those
        named ("r", "w", "x") that it lacks: what the folder is, and what to change (the
        folder's path as shown). For one of its own, each right it lacks, by its mode. For
        another's (root's), search or read alone given to a group that holds the account
        alone (see shared), never to all; write never, as the folder the file lies in and
        the home, which are written, must be writable by their owner alone (see
        check_owners), and a folder of root's given to the account would let it rename or
        replace whatever else the folder holds: the file goes into a folder of its own (kept:
        what to do for that, see kept_in_own_folder). Where its group would be changed and
        holds other accounts that it gives a right, which the change would take from them,
        or where it has an access control list (acl), whose mask a change of its group's
        rights would change: moved, what takes the account's files where it reaches them
        instead (for a file, the file given to the account). The commands on a path
        (path: as the kernel names it) inside the home run with the folders of the
        account's on the way to it out of its reach (see within), and a file is given
        itself, never what a link in its place leads to (chown -h)."""
        try:
            return self.remedy_given(info, rights, shown, kind, kept, moved, acl, path)
        except Unguarded as unguarded_way:
            mode = stat.S_IMODE(info.st_mode)
            if info.st_uid == self.uid:
                return "the %s is its own, of mode %04o" % (kind, mode), str(unguarded_way)
            return "the %s's owner is %d, its mode %04o" % (kind, info.st_uid, mode), str(unguarded_way)

    def remedy_given(self, info, rights, shown, kind, kept, moved, acl, path):
        """The remedy (see remedy), its commands on the names the path leads to. Raises
        Unguarded."""
        if path is not None:
            shown = printable(path)

        def run(*commands):
            return within(self.home, commands, [] if path is None else [path])

        mode = stat.S_IMODE(info.st_mode)
        named = [(letter, verb, bit) for letter, verb, bit in RIGHTS if letter in rights]
        # The rights the owner's bits lack (all named, where they lack none: an ACL).
        lacking = [(letter, verb) for letter, verb, bit in named if not mode & bit] or \
            [(letter, verb) for letter, verb, _ in named]
        letters = "".join(letter for letter, _ in lacking)
        verbs = " and ".join(verb for _, verb in sorted(lacking, key=lambda right: right[0] != "x"))
        if info.st_uid == self.uid:
            return ("the %s is its own, of mode %04o" % (kind, mode),
                    "let it %s the %s (%s)" % (verbs, kind, run("chmod u+%s %s" % (letters, shown))))
        what = "the %s's owner is %d, its mode %04o" % (kind, info.st_uid, mode)
        if info.st_uid != 0:
            # (Nor a file moved out of it or a folder made in it: it is that account's.)
            return what, ("no command is given: the %s is another account's (%d), and no command changes a %s that "
                          "is neither root's nor the account's; let the way to the daemon's files pass only folders "
                          "of the account's own or root's (the home there, and [Database] DatabasePath of its "
                          "configuration file and each link on the way leading through them)"
                          % (kind, info.st_uid, kind))
        if acl:
            taken = ("the %s has an access control list, which a change of its group's rights would change for every "
                     "account it names; " % kind)
        else:
            taken = ("the %s's group, %d, gives a right to other accounts too, which a change of its group would "
                     "take from them; " % (kind, info.st_gid))
        if "w" in rights:
            if "x" not in rights:
                return what, kept
            search = None if acl else self.shared(info, "x", shown, kind, run)
            return what, ("%s, and %s" % (search, kept) if search is not None else taken + moved)
        letters = "".join(letter for letter, _, _ in named)
        todo = None if acl else self.shared(info, letters, shown, kind, run)
        if kind == "file":
            # Or owned, which lets the account write its own configuration too: first where
            # no group of its holds it alone, alone where a change of group would take.
            owned = "give it to the account (%s)" % run("chown -h %d %s" % (self.uid, shown))
            if todo is None:
                todo = taken + owned
            else:
                todo = "%s, or %s" % ((todo, owned) if self.own_groups else (owned, todo))
        elif todo is None:
            todo = taken + moved
        return what, todo

    def shared(self, info, letters, shown, kind, run):
        """Read or search (letters), and nothing more, of another's file or folder given to
        the account alone: to its group where that holds no other account, or to a group of
        the account's own given to it, unless its old group gives a right to other accounts,
        which the change would take from them (None then). Its group's rights become those
        alone (chmod g=), before the group is changed: none is given to all, and no right
        the group had before, to read or write, comes to the account with the group, not
        even for a moment. (run: joins the commands, see remedy.)"""
        verbs = " and ".join(verb for letter, verb, _ in RIGHTS if letter in letters)
        exact = "chmod g=%s %s" % (letters, shown)
        # (Search on a folder of root's: only where it opens nothing but the account's own,
        # which root looks at; see completed.)
        mark = SEARCH_MARK if kind == "folder" and "x" in letters and info.st_uid == 0 else ""
        if info.st_gid in self.own_groups:
            return mark + "let its group, the account's alone, %s it and nothing more (%s)" % (verbs, run(exact))
        if info.st_mode & stat.S_IRWXG and group_holds_others(info.st_gid, self.uid, self.name):
            return None
        if self.own_groups:
            return mark + ("let the account %s it and nothing more through a group of its own, which no other account "
                           "is in (%s)" % (verbs, run(exact, "chgrp %d %s" % (self.own_groups[0], shown))))
        # (No command names a group the account does not have yet.)
        return mark + ("let the account %s it and nothing more through a group of its own: no group of its holds it "
                       "alone, %d holds other accounts too, and would let them %s the %s; give the account a group of "
                       "its own, which no other account is in, then run the repair again, which then gives the "
                       "commands that let that group %s the %s" % (verbs, self.gid, verbs, kind, verbs, kind))


def as_owner(owner, work, most):
    """The bytes work() returns, run in a child process that has taken the owner's uid and
    groups (Owner.become), so that the kernel's own checks decide what it reaches and reads.
    It keeps no descriptor of the repair's but standard error, and, its rights changed, the
    account cannot trace it or read its memory. None when it ends without an answer, answers
    more than `most` bytes, or takes longer than OWNER_SECONDS (it is then ended)."""
    reading, writing = os.pipe()
    pid = os.fork()
    if pid == 0:
        status = 1
        try:
            os.close(reading)
            null = os.open(os.devnull, os.O_RDWR)
            os.dup2(null, 0)
            os.dup2(null, 1)
            os.closerange(3, writing)
            os.closerange(writing + 1, max(os.sysconf("SC_OPEN_MAX"), writing + 2))
            owner.become()
            view = memoryview(work())
            while view:
                view = view[os.write(writing, view):]
            status = 0
        except BaseException as error:
            print("repair_files: the home's owner's process failed: %r" % error, file=sys.stderr, flush=True)
        finally:
            os._exit(status)
    os.close(writing)
    answer = b""
    try:
        poller = select.poll()
        poller.register(reading, select.POLLIN)
        deadline = time.monotonic() + OWNER_SECONDS
        while True:
            left = deadline - time.monotonic()
            if left <= 0 or not poller.poll(left * 1000):
                return None
            block = os.read(reading, 65536)
            if not block:
                break
            answer += block
            if len(answer) > most:
                return None
    finally:
        os.close(reading)
        # Ended, whether it is still running or not (not yet waited for, its pid is not
        # another's).
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
    return answer


def owners_way(location, owner, home_info):
    """In the home's owner's process: the home followed from the root, as the account,
    and checked to be the folder the repair found; the database's path its configuration
    file names (read_config), followed from there. The answer: fields ended by NULs, "0",
    the path read ("" when there is none), whether the account can write the database's
    folder and the home (each "w", "" when it cannot, "r" when its file system is mounted
    read-only), and each folder, link and the file met on the way from the root (ways_met);
    or the status and why it is refused. The account's refusals name only what it reaches
    itself."""
    way = Location(location.home, search_only=True)
    try:
        try:
            way.folder = os.open("/", os.O_PATH | os.O_DIRECTORY | os.O_CLOEXEC)
            way.passed.append(("folder", "/", os.fstat(way.folder)))
            way.follow(names_of(location.home), False)
        except Unsearchable as refused:
            unreached = Forbidden("the home's owner (%d), the daemon's account, cannot search the folder %s on the way "
                                  "to its home %s (%s): nothing was made; %s"
                                  % ((owner.uid, printable(refused.where), printable(location.home))
                                     + owner.remedy(refused.info, "x", printable(refused.where),
                                                    moved=home_moved(location.home, refused.where), acl=refused.acl,
                                                    path=refused.where)))
            # (Search given only where it opens nothing but the account's own, which root
            # looks at; see completed.)
            unreached.fields = [os.fsencode(path) for path in (location.home, refused.where, refused.name or "",
                                                               location.home)] + met_fields(way)
            raise unreached from refused
        reached = os.fstat(way.folder)
        if (reached.st_dev, reached.st_ino) != (home_info.st_dev, home_info.st_ino):
            raise Forbidden("%s changed while the repair began: nothing was made; run the repair again"
                            % printable(location.home))
        way.home_folder = os.dup(way.folder)
        way.home_where = way.where
        path = read_config(way, owner)
        if path is not None:
            way.path = os.fsdecode(path)
        try:
            # A path of no name ("/") is the home itself, as the daemon would open it.
            way.follow(names_of(way.path) or ["."], True)
        except Unsearchable as refused:
            # The folder the file lies in, and the home (where the lock is made), are
            # written as well as searched: all the account lacks there is named at once.
            home = os.fstat(way.home_folder)
            written = refused.last or (refused.info.st_dev, refused.info.st_ino) == (home.st_dev, home.st_ino)
            # (What moves the file the repair writes out as root, who sees the folder's
            # names; see completed.)
            what, todo = owner.remedy(refused.info, "wx" if written else "x", printable(refused.where),
                                      kept=KEPT_MARK, moved=MOVED_MARK, acl=refused.acl, path=refused.where)
            if refused.info.st_uid != owner.uid:
                # (Search given, or the file moved, only where it is the account's own,
                # which root looks at; see completed.)
                todo = OWNED_MARK + todo
            unreached = Forbidden("%s cannot be reached by the home's owner (%d), the daemon's account: it cannot "
                                  "search the folder %s (%s): nothing was made; %s"
                                  % (printable(way.database()), owner.uid, printable(refused.where), what, todo))
            unreached.fields = [os.fsencode(path) for path in (way.database(), refused.where, refused.name or "",
                                                               way.home_where)] + met_fields(way)
            raise unreached from refused

        def writable(folder):
            if owner.uid == 0 or os.access(".", os.W_OK, dir_fd=folder):
                return b"w"
            return b"r" if os.fstatvfs(folder).f_flag & os.ST_RDONLY else b""

        return b"\0".join([b"0", path or b"", writable(way.folder), writable(way.home_folder)] + ways_met(way)) + b"\0"
    except Refused as refused:
        return b"\0".join([b"%d" % refused.status, str(refused).encode("utf-8", "surrogateescape")]
                           + getattr(refused, "fields", [])) + b"\0"
    except OSError as error:
        refused = "%s is not a folder (%s)" % (printable(location.home), error.strerror)
        return b"2\0%s\0" % refused.encode("utf-8", "surrogateescape")
    finally:
        way.close()


def met_fields(*locations):
    """The folders and links the ways met, each by its path then (as the kernel named it)
    with its device and inode, as fields of a refusal's answer (see MET)."""
    return [b"%d %d " % (info.st_dev, info.st_ino) + os.fsencode(path)
            for location in locations for _, path, info in location.passed if path is not None]


def ways_met(location):
    """The folders, links and the file met on the way, as owners_way answers them."""
    met = [b"%s %d %d" % (kind.encode(), info.st_dev, info.st_ino) for kind, _, info in location.passed]
    return met + [b"file %d %d" % (location.info.st_dev, location.info.st_ino)]


def locate(home):
    """The Location of home's database file, found one name at a time from the root (see
    Location.follow): first the home's names; then, by the home's owner's rights (see
    owners_way), the database's path that its configuration file names and the way to the
    file; then that way again by the repair's, which must meet the same folders, links
    and file. Raises Forbidden when the home or a name on the way cannot be followed, the
    configuration file cannot be read, or the account cannot reach the file."""
    location = Location(home)
    try:
        location.folder = os.open("/", os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        location.passed.append(("folder", "/", os.fstat(location.folder)))
        location.follow(names_of(home), False)
        location.home_folder = os.dup(location.folder)
        location.home_where = location.where
        home_info = os.fstat(location.home_folder)
        location.owner = Owner(home, home_info)
        location.owner.home = location.home_where
        answer = as_owner(location.owner, lambda: owners_way(location, location.owner, home_info), 2 * CONFIG_MOST)
        step("owner followed")
        fields = answer.split(b"\0") if answer and answer.endswith(b"\0") else []
        if len(fields) < 3 or fields[0] not in (b"0", b"1", b"2") or (fields[0] == b"0" and len(fields) < 5):
            raise Forbidden("the way from %s could not be followed by the home's owner (%d), the daemon's account (its "
                            "process ended without an answer, or gave none within %d s): nothing was made"
                            % (printable(home), location.owner.uid, OWNER_SECONDS))
        if fields[0] != b"0":
            error = Forbidden if fields[0] == b"2" else Refused
            text = fields[1].decode("utf-8", "surrogateescape")
            if len(fields) >= 7:
                # (What the account's process met, which root's look must find the same.)
                for met in fields[6:-1]:
                    device, inode, path = met.split(b" ", 2)
                    MET[os.fsdecode(path)] = (int(device), int(inode))
                text = completed(text, location.owner, fields[2:6])
            raise error(text)
        if fields[1]:
            location.path = os.fsdecode(fields[1])
        location.writable, location.home_writable = fields[2], fields[3]
        changed = Forbidden("%s changed while it was found (the repair's way to it is not the home's owner's): "
                            "nothing was made; run the repair again" % printable(location.database()))
        try:
            location.follow(names_of(location.path) or ["."], True)
        except (Forbidden, OSError) as refused:
            raise changed from refused
        if ways_met(location) != fields[4:-1]:
            raise changed
        if not stat.S_ISREG(location.info.st_mode):
            raise Forbidden("%s is not a regular file" % location.shown(location.name))
    except OSError as error:
        location.close()
        raise Forbidden("%s is not a folder (%s)" % (printable(home), error.strerror)) from error
    except BaseException:
        location.close()
        raise
    return location


def writable_by_others(info):
    """Whether accounts other than a folder's owner can change its names: group- or
    world-writable without the sticky bit (which lets only a name's owner, the folder's
    and root move or remove it)."""
    return bool(info.st_mode & (stat.S_IWGRP | stat.S_IWOTH)) and not info.st_mode & stat.S_ISVTX


def foreign(passed, owner):
    """The first folder or link of a way (Location.passed) that another account than the
    owner or root can change: (kind, path, info, True when it is another account's, False
    when it is a folder that other accounts can write without the sticky bit), or None."""
    for kind, path, info in passed:
        if info.st_uid not in (0, owner):
            return kind, path, info, True
        if kind == "folder" and writable_by_others(info):
            return kind, path, info, False
    return None


def check_owners(location):
    """Refuses the file unless every folder on the whole way from the root to it, and
    every link followed, is the file's owner's or root's, and no such folder is writable
    by other accounts (unless sticky): another account could turn the way to a file of
    someone else's. The file's own folder and the home are writable by no other account,
    sticky or not."""
    owner = location.info.st_uid
    way = "the way from %s to %s" % (printable(location.database()), location.shown(location.name))
    found = foreign(location.passed, owner)
    if found is not None:
        kind, path, info, of_another = found
        account = info.st_uid
        if of_another:
            if kind == "link":
                raise Forbidden("%s is a link made by another account (%d) than the one of the file it names (%d) "
                                "or root: nothing was replaced" % (printable(path), account, owner))
            if path == location.where:
                raise Forbidden("%s lies in %s, which belongs to another account (%d) than the file's (%d) or root: "
                                "nothing was replaced" % (printable(location.name), printable(path), account, owner))
            raise Forbidden("%s passes the folder %s, which belongs to another account (%d) than the file's (%d) "
                            "or root: nothing was replaced" % (way, printable(path), account, owner))
        raise Forbidden("%s passes the folder %s, which other accounts than its owner can write (mode %04o, "
                        "without the sticky bit): nothing was replaced; make it writable by its owner alone "
                        "(chmod go-w)" % (way, printable(path), stat.S_IMODE(info.st_mode)))
    # The file's own folder, and the home where the lock is made, are written by no other
    # account even with the sticky bit: it keeps others from moving or removing a name
    # there, not from making one that is missing (a journal beside the file, which the
    # repair would copy with it and SQLite roll into the copy, or the daemon into the file).
    for fd, where, said in ((location.folder, location.where, "%s lies in" % printable(location.name)),
                            (location.home_folder, location.home_where, "the lock is made in the home")):
        mode = stat.S_IMODE(os.fstat(fd).st_mode)
        if mode & (stat.S_IWGRP | stat.S_IWOTH):
            raise Forbidden("%s %s, which other accounts than its owner can write (mode %04o; the sticky bit does "
                            "not keep them from making a name there): nothing was replaced; the database's own "
                            "folder, and the home, must be writable by their owner alone"
                            % (said, printable(where), mode))
    # The home's owner, the daemon's account, writes the folder its database lies in, and
    # its home (and searches every folder on the way to them, or its process would not have
    # reached the file; see owners_way), by its own uid and groups: a folder it cannot write
    # (root's, outside the home, named by the home's configuration or a link) is not the
    # repair's to make a lock, a new file or a kept-aside one in. (Its group or others
    # cannot write it: refused above.)
    for writable, fd, where, said in ((location.writable, location.folder, location.where,
                                       "%s lies in" % printable(location.name)),
                                      (location.home_writable, location.home_folder, location.home_where,
                                       "the lock is made in the home")):
        if writable == b"w":
            continue
        said = "%s %s, which the home's owner (%d), the daemon's account, cannot write (" \
            % (said, printable(where), location.owner.uid)
        if writable == b"r":
            raise Forbidden(said + "its file system is mounted read-only): nothing was made; mount it writable")
        uid = location.owner.uid
        if fd == location.folder and location.info.st_uid != uid:
            kept = not_owned(location.file(), uid)
        else:
            kept = remedied(kept_in_own_folder, uid, where, location.name, location.home_where, location.database())
        raise Forbidden(said + "%s): nothing was made; %s"
                        % location.owner.remedy(os.fstat(fd), "w", printable(where), kept=kept, path=where))


def unchanged(location, began):
    """Refuses unless the way from the home still leads, through names of the file's
    owner or root, to the file the repair began with in the folder it holds."""
    now = None
    same = False
    try:
        now = locate(location.home)
        check_owners(now)
        here, there = os.fstat(now.folder), os.fstat(location.folder)
        same = ((here.st_dev, here.st_ino) == (there.st_dev, there.st_ino) and now.name == location.name
                and identity(now.info) == began)
    except (Refused, OSError):
        pass
    finally:
        if now is not None:
            now.close()
    if not same:
        raise Refused("%s changed during the repair (it named %s, and now %s): nothing was replaced; run the "
                      "repair again" % (printable(location.database()), printable(location.file()),
                                        printable(now.file()) if now is not None and now.info is not None
                                        else "nothing"))


class NotRegular(OSError):
    """A name that open_regular did not open: it is no regular file."""


def open_regular(name, folder):
    """A descriptor for reading of the name in the folder, opened only once it is known to
    be a regular file: the name is first opened without following a link and without
    opening anything for reading (O_PATH), and only the file that descriptor holds is then
    opened, through it, so a FIFO or a device put there, or swapped in meanwhile, is never
    opened. Raises FileNotFoundError, OSError ELOOP for a link (as O_NOFOLLOW would), or
    NotRegular."""
    entry = os.open(name, os.O_PATH | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=folder)
    try:
        info = os.fstat(entry)
        if stat.S_ISLNK(info.st_mode):
            raise OSError(errno.ELOOP, os.strerror(errno.ELOOP))
        if not stat.S_ISREG(info.st_mode):
            raise NotRegular(errno.EINVAL, "not a regular file")
        return opened_through(entry)
    finally:
        os.close(entry)


def opened_through(entry):
    """The file an O_PATH descriptor holds, opened for reading through it (its link in
    /proc/self/fd), whatever its name leads to now."""
    return os.open("/proc/self/fd/%d" % entry, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC)


def the_damaged_file(location, began):
    """A descriptor of the file, checked to be the file the repair began with."""
    try:
        fd = open_regular(location.name, location.folder)
    except OSError:
        fd = None
    if fd is None or identity(os.fstat(fd)) != began:
        if fd is not None:
            os.close(fd)
        raise Refused("%s changed during the repair: nothing was replaced; run the repair again"
                      % location.shown(location.name))
    return fd


# Of the files that go with a database file (COMPANIONS), those SQLite applies to the
# copy when it first reads it.
COPIED = ("-journal", "-wal")

_LIBC = ctypes.CDLL(None, use_errno=True)
RENAME_NOREPLACE = 1


def rename_beside(source, target, folder):
    """Renames source to target in the folder, never over a name there (FileExistsError
    when there is one): by renameat2's RENAME_NOREPLACE, or where the file system lacks
    it, by a hard link to the new name and the old one removed."""
    rename = getattr(_LIBC, "renameat2", None)
    if rename is not None:
        rename.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_uint]
        if rename(folder, os.fsencode(source), folder, os.fsencode(target), RENAME_NOREPLACE) == 0:
            return
        code = ctypes.get_errno()
        if code not in (errno.EINVAL, errno.ENOSYS):
            raise OSError(code, os.strerror(code))
    os.link(source, target, src_dir_fd=folder, dst_dir_fd=folder, follow_symlinks=False)
    os.unlink(source, dir_fd=folder)


class KeptAside:
    """What the repair did to keep the damaged file aside, to undo when the new file
    cannot take its place: the damaged file linked or renamed to its new name, and the
    journal files moved with it."""

    def __init__(self, location, damaged):
        self.location = location
        self.folder = location.folder
        self.name = location.name
        self.damaged = damaged
        self.linked = False
        self.renamed = False
        self.moved = []

    def undo(self, reason):
        """Moves back what was moved, never over a name made meanwhile. Raises Refused
        when the folder's names are again as they were, Unrestored saying where each file
        is, and what to do, when they are not."""
        if not (self.linked or self.renamed):
            return
        folder, name, damaged = self.folder, self.name, self.damaged
        shown = self.location.shown
        failures = []

        def back(source, target):
            try:
                rename_beside(source, target, folder)
                return True
            except FileExistsError:
                failures.append("%s was made meanwhile" % shown(target))
            except OSError as error:
                failures.append("cannot move %s back (%s)" % (shown(source), error.strerror))
            return False

        left = [suffix for suffix in reversed(self.moved) if not back(damaged + suffix, name + suffix)]
        file_back = True
        failures_of_name = False
        if self.renamed:
            file_back = back(damaged, name)
        elif not left:
            # The link of the damaged file goes, when both names still are that file.
            try:
                kept = os.stat(damaged, dir_fd=folder, follow_symlinks=False)
                still = os.stat(name, dir_fd=folder, follow_symlinks=False)
                if (kept.st_dev, kept.st_ino) != (still.st_dev, still.st_ino):
                    failures.append("%s is no longer the damaged file" % shown(name))
                    failures_of_name = True
                else:
                    os.unlink(damaged, dir_fd=folder)
                    self.linked = False
            except OSError as error:
                failures.append("cannot remove %s (%s)" % (shown(damaged), error.strerror))
        if file_back and not left and not (self.linked and failures):
            raise Refused("%s; it is left as it was" % reason)

        if self.renamed and not file_back:
            where = ["the damaged file is %s, not %s (a start without it makes a new, empty table)"
                     % (shown(damaged), shown(name))]
        elif failures_of_name:
            where = ["the damaged file is %s, and %s another file put there meanwhile" % (shown(damaged), shown(name))]
        elif self.linked and not left:
            where = ["%s is as it was, and also linked as %s (remove that name)" % (shown(name), shown(damaged))]
        elif self.linked:
            where = ["the damaged file is %s, and %s is a second name of it, not a copy"
                     % (shown(name), shown(damaged))]
        else:
            where = ["the damaged file is %s" % shown(name)]
        for suffix in reversed(left):
            where.append("its %s file is %s, not %s" % (suffix[1:], shown(damaged + suffix), shown(name + suffix)))
        if self.linked and left:
            # mv refuses a move onto another name of the same file: that name goes instead.
            where.append("move each journal file back (mv) before the daemon starts, then remove the second name "
                         "(rm %s)" % shown(damaged))
        elif left or not file_back:
            where.append("move each back (mv) before the daemon starts")
        raise Unrestored("%s, and what was kept aside cannot all be moved back (%s): %s"
                         % (reason, "; ".join(failures), "; ".join(where)))


def copy_between(source, target):
    while True:
        block = os.read(source, 1 << 20)
        if not block:
            break
        view = memoryview(block)
        while view:
            view = view[os.write(target, view):]


class Lock:
    """A daemon lock the repair holds: the lock file's descriptor, its folder's, and
    whether the repair made the file."""

    def __init__(self, fd, folder, made):
        self.fd = fd
        self.folder = os.dup(folder)
        self.made = made

    def release(self, keep):
        """Lets the lock go; a lock file the repair made goes first unless kept, while the
        lock is still held and when its name still is that file (the folder is then as the
        repair found it)."""
        try:
            if self.made and not keep:
                mine, named = os.fstat(self.fd), os.stat(LOCK_NAME, dir_fd=self.folder, follow_symlinks=False)
                if (mine.st_dev, mine.st_ino) == (named.st_dev, named.st_ino):
                    os.unlink(LOCK_NAME, dir_fd=self.folder)
        except OSError:
            pass
        finally:
            os.close(self.fd)
            os.close(self.folder)


def release(held, keep):
    for lock in held:
        lock.release(keep)


def lock_file(folder, where, owner):
    """The Lock of the folder (its path `where`), held: its file opened only as a regular
    file (open_regular), or made as a new file given `owner`'s account and group; the one
    the name still leads to once it is locked."""
    path = printable(joined(where, LOCK_NAME))
    flags = os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC
    for _ in range(3):
        made = False
        try:
            fd = open_regular(LOCK_NAME, folder)
        except FileNotFoundError:
            try:
                fd = os.open(LOCK_NAME, flags | os.O_CREAT | os.O_EXCL, 0o644, dir_fd=folder)
                made = True
            except FileExistsError:
                continue
        except NotRegular as error:
            raise Forbidden("the lock file %s is not a regular file: remove it (the daemon makes its own) and "
                            "run again" % path) from error
        except OSError as error:
            if error.errno == errno.ELOOP:
                raise Forbidden("the lock file %s is a symbolic link: remove it (the daemon makes its own) and run "
                                "again" % path) from error
            raise Forbidden("cannot open the lock file %s (%s)" % (path, error.strerror)) from error
        try:
            info = os.fstat(fd)
            if made:
                # As the daemon's own would be: its account's, whoever runs the repair.
                os.fchmod(fd, 0o644)
                os.fchown(fd, owner.st_uid, owner.st_gid)
                step("lock made")
            step("lock opened")
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError as error:
                raise Forbidden("the daemon or another repair is running on %s (it holds the lock on %s): stop the "
                                "daemon, or let the other repair end, first" % (printable(where), path)) from error
            # Held only while the name leads to the file locked: one removed or replaced
            # meanwhile (by a repair that made it and removed it as it ended) is opened
            # again, else a daemon started next would lock another file and run.
            try:
                named = os.stat(LOCK_NAME, dir_fd=folder, follow_symlinks=False)
            except FileNotFoundError:
                named = None
        except BaseException:
            # (Not removed: the lock is not held, and a daemon may hold it.)
            os.close(fd)
            raise
        if named is not None and (named.st_dev, named.st_ino) == (info.st_dev, info.st_ino):
            lock = Lock(fd, folder, made)
            lock_folder(lock, where)
            return lock
        os.close(fd)
    raise Forbidden("the lock file %s kept changing while it was opened: run the repair again" % path)


def lock_folder(lock, where):
    """Takes the lock of the folder itself, which the daemon holds on its home and on the
    folder its database lies in: no move of the lock file's name, or of the folder's,
    takes it away. Held by the Lock's descriptor of the folder; refused, the Lock is let
    go (with a lock file it made)."""
    try:
        fcntl.flock(lock.folder, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError as error:
        lock.release(False)
        if isinstance(error, BlockingIOError):
            raise Forbidden("the daemon or another repair is running on %s (it holds the lock of the folder): stop "
                            "the daemon, or let the other repair end, first" % printable(where)) from error
        raise Forbidden("cannot lock the folder %s (%s)" % (printable(where), error.strerror)) from error


def take_locks(location):
    """The Locks of the home and of the folder the database file lies in."""
    held = [lock_file(location.home_folder, location.home_where, location.info)]
    here, there = os.fstat(location.home_folder), os.fstat(location.folder)
    if (here.st_dev, here.st_ino) != (there.st_dev, there.st_ino):
        try:
            held.append(lock_file(location.folder, location.where, location.info))
        except BaseException:
            release(held, False)
            raise
    return held


def copy_damaged(location, work):
    """Copies the file, and its journal or write-ahead log where it has one, into the
    work folder, each opened only as a regular file (open_regular); the file's identity,
    checked to be the same before and after."""
    began = identity(location.info)
    for suffix in ("",) + COPIED:
        name = location.name + suffix
        try:
            source = open_regular(name, location.folder)
        except FileNotFoundError as error:
            if suffix:
                continue
            raise Refused("cannot copy %s (%s)" % (location.shown(name), error.strerror)) from error
        except OSError as error:
            raise Refused("cannot copy %s (%s)" % (location.shown(name), error.strerror)) from error
        try:
            if not suffix and identity(os.fstat(source)) != began:
                raise Refused("cannot copy %s (it changed)" % location.shown(name))
            target = os.open(os.path.join(work, "damaged.db" + suffix),
                             os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
            try:
                copy_between(source, target)
            finally:
                os.close(target)
        except OSError as error:
            raise Refused("cannot copy %s (%s)" % (location.shown(name), error.strerror)) from error
        finally:
            os.close(source)
    source = the_damaged_file(location, began)
    os.close(source)
    return began


def answer(status, text):
    """One answer to the repair: its status and a line of text."""
    sys.stdout.write("%d %s\n" % (status, text.replace("\n", "?")))
    sys.stdout.flush()


def requests():
    """The repair's requests on standard input, each of two fields ended by a NUL,
    until it ends (closes it)."""
    pending = b""
    while True:
        block = os.read(0, 65536)
        if not block:
            return
        pending += block
        fields = pending.split(b"\0")
        while len(fields) > 2:
            yield [os.fsdecode(field) for field in fields[:2]]
            fields = fields[2:]
        pending = b"\0".join(fields)


def serve(home, work):
    """Finds the file, takes the locks and copies the file, and answers whether it did,
    then serves the repair's requests while holding the locks, until the repair ends."""
    held = []
    location = None
    began = None
    placed = False
    try:
        location = locate(home if home.startswith("/") or not home else joined(os.getcwd(), home))
        check_owners(location)
        held = take_locks(location)
        began = copy_damaged(location, work)
        answer(0, "locked")
        answer(0, printable(location.database()))
        if location.linked:
            answer(0, "a link to " + printable(location.file()))
        else:
            answer(0, "which is " + printable(location.file()) if location.moved else "")
    except Refused as refused:
        answer(refused.status, str(refused))
    except OSError as error:
        answer(2, "cannot take the lock of %s (%s)" % (printable(home), error.strerror))
    for request in requests():
        if began is None or request[0] != "place":
            answer(2, "the repair holds no lock")
            continue
        try:
            answer(0, location.shown(place(location, began, request[1])))
            placed = True
        except Refused as refused:
            answer(1, str(refused))
        except Unrestored as unrestored:
            answer(4, str(unrestored))
        except OSError as error:
            # Before anything was kept aside (see place).
            answer(1, "cannot put the new file in place of %s (%s); it is left as it was"
                   % (location.shown(location.name), error.strerror))
    # A repair that replaced nothing leaves no lock file it made: the folders are as it
    # found them.
    release(held, placed)
    if location is not None:
        location.close()
    return 0


def free_name(folder, name):
    """The name with the time of the repair added, and "-1" as often as a file of the
    folder has it."""
    damaged = "%s.damaged-%s" % (name, time.strftime("%Y%m%d-%H%M%S", time.gmtime()))
    while True:
        try:
            os.stat(damaged, dir_fd=folder, follow_symlinks=False)
        except FileNotFoundError:
            return damaged
        damaged += "-1"


def place(location, began, new):
    """Puts the new file in place of the damaged one; the name the damaged file is kept
    as."""
    unchanged(location, began)
    folder, name, shown = location.folder, location.name, location.shown
    source = the_damaged_file(location, began)
    owner = os.fstat(source)
    os.close(source)

    # The repair's own folder: made here and opened without following a link, then
    # checked to be a folder that only this user can change and that lies on the same
    # file system (a rename moves the file from it).
    work = ".%s.repair.%s" % (name, secrets.token_hex(4))
    os.mkdir(work, 0o700, dir_fd=folder)
    step("folder made")
    private = None
    made = None
    try:
        try:
            private = os.open(work, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=folder)
        except OSError:
            pass
        info = os.fstat(private) if private is not None else None
        if (info is None or info.st_uid != os.geteuid() or info.st_mode & 0o077
                or info.st_dev != os.fstat(folder).st_dev):
            if private is not None:
                os.close(private)
                private = None
            raise Refused("the repair's work folder %s was replaced while it was made: nothing was replaced; "
                          "run the repair again" % shown(work))

        # The new file, written, made durable and given its owner and mode through its
        # descriptor.
        fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600,
                     dir_fd=private)
        made = name
        step("file made")
        with open(new, "rb") as source_file:
            copy_between(source_file.fileno(), fd)
        os.fsync(fd)
        step("file written")
        os.fchown(fd, owner.st_uid, owner.st_gid)
        os.fchmod(fd, stat.S_IMODE(owner.st_mode))
        os.fsync(fd)
        os.close(fd)
        step("owner given")

        # The file replaced is the one the repair began with, and the work folder is
        # still the one made: else a swap is found, and nothing is replaced.
        unchanged(location, began)
        source = the_damaged_file(location, began)
        os.close(source)
        try:
            still = os.stat(work, dir_fd=folder, follow_symlinks=False)
        except OSError:
            still = None
        if still is None or (still.st_dev, still.st_ino) != (info.st_dev, info.st_ino):
            raise Refused("the repair's work folder %s was moved or replaced during the repair: nothing was "
                          "replaced; run the repair again" % shown(work))

        # The damaged file keeps its name with the time of the repair added (a file system
        # without hard links gets it renamed), and a journal, write-ahead log or shared
        # memory file of it goes with it, as the daemon would apply it to the new file;
        # the new file then takes its place in one step. Whatever fails on the way, what
        # was kept aside or moved is moved back.
        damaged = free_name(folder, name)
        aside = KeptAside(location, damaged)
        try:
            os.link(name, damaged, src_dir_fd=folder, dst_dir_fd=folder, follow_symlinks=False)
            aside.linked = True
        except FileExistsError as error:
            raise Refused("%s was made during the repair: nothing was replaced; run the repair again"
                          % shown(damaged)) from error
        except OSError:
            try:
                os.rename(name, damaged, src_dir_fd=folder, dst_dir_fd=folder)
                aside.renamed = True
            except OSError as error:
                raise Refused("cannot keep the damaged file as %s (%s); it is left as it was"
                              % (shown(damaged), error.strerror)) from error
        try:
            for suffix in COMPANIONS:
                try:
                    os.rename(name + suffix, damaged + suffix, src_dir_fd=folder, dst_dir_fd=folder)
                    aside.moved.append(suffix)
                except FileNotFoundError:
                    pass
            step("kept aside")
            os.rename(name, name, src_dir_fd=private, dst_dir_fd=folder)
        except BaseException as error:
            reason = error.strerror if isinstance(error, OSError) else str(error) or type(error).__name__
            aside.undo("cannot put the new file in place of %s (%s)" % (shown(name), reason))
            raise
        made = None
        try:
            os.fsync(folder)
        except OSError:
            pass
        step("placed")
        return damaged
    finally:
        # The work folder is removed where it was made, when it is still there (one
        # found replaced is left: nothing tells where the one made went).
        if private is not None:
            if made is not None:
                try:
                    os.unlink(made, dir_fd=private)
                except OSError:
                    pass
            try:
                still = os.stat(work, dir_fd=folder, follow_symlinks=False)
                if (still.st_dev, still.st_ino) == (info.st_dev, info.st_ino):
                    os.rmdir(work, dir_fd=folder)
            except OSError:
                pass
            os.close(private)


def make_work(parent):
    """Makes the repair's work folder, a new folder only the repair's user can use, in
    the folder parent (its TMPDIR, say), once the way to it is one that no other account
    can change: every folder on the whole way from the root, and every link followed, the
    repair's user's or root's, and no such folder writable by other accounts unless it has
    the sticky bit (as /tmp), which keeps them from moving or removing the folder made.
    (Else the account that can would swap the folder for a link, and the repair would
    write where it points.) Nothing is made when the way is refused. Returns the folder's
    path, its names followed as the kernel follows them."""
    way = Location(parent if parent.startswith("/") else joined(os.getcwd(), parent))
    try:
        way.folder = os.open("/", os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        way.passed.append(("folder", "/", os.fstat(way.folder)))
        try:
            way.follow(names_of(way.home), False)
        except Forbidden as refused:
            raise Forbidden("the repair's work folder cannot be made in %s: %s" % (printable(way.home), refused)) \
                from refused
        user = os.geteuid()
        found = foreign(way.passed, user)
        if found is not None:
            kind, path, info, of_another = found
            said = "the repair's work folder would lie in %s, whose way passes " % printable(way.home)
            remedy = (": nothing was made; run the repair from a login shell of root's (su -) or with sudo, which "
                      "keep no TMPDIR of an account's (su without - keeps it), or set TMPDIR to a folder that only "
                      "root can write")
            if of_another:
                raise Forbidden("%s%s %s, which belongs to another account (%d) than the repair's (%d) or root%s"
                                % (said, "the link" if kind == "link" else "the folder", printable(path),
                                   info.st_uid, user, remedy))
            raise Forbidden("%sthe folder %s, which other accounts than its owner can write (mode %04o, without the "
                            "sticky bit)%s" % (said, printable(path), stat.S_IMODE(info.st_mode), remedy))
        # A name taken already is tried again with another, a bounded number of times.
        for tries in range(100):
            name = "ozp-repair.%s" % secrets.token_hex(6)
            try:
                os.mkdir(name, 0o700, dir_fd=way.folder)
                break
            except FileExistsError:
                if tries == 99:
                    raise
        made = os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=way.folder)
        try:
            os.fchmod(made, 0o700)
        finally:
            os.close(made)
        return joined(way.where, name)
    except OSError as error:
        raise Refused("cannot make a work folder in %s (%s)" % (printable(way.home), error.strerror)) from error
    finally:
        way.close()


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--work":
        try:
            path = make_work(sys.argv[2])
        except Refused as refused:
            answer(refused.status, str(refused))
            return 0
        sys.stdout.buffer.write(b"0 " + os.fsencode(path) + b"\n")
        return 0
    if len(sys.argv) != 3:
        print("usage: repair_files.py <home> <work> | --work <folder>", file=sys.stderr)
        return 2
    return serve(*sys.argv[1:])


if __name__ == "__main__":
    sys.exit(main())
