#!/usr/bin/env python3
"""The file steps of scripts/repair_database.sh, on open files rather than by name.

The repair runs as root in a folder that another account (the daemon's) can write: that
account may put a link, a FIFO, or a folder of its own, in place of any name in it at any
moment. So nothing here opens a name of the folder following a link or waiting on it, and
nothing is created, written, given an owner or a mode by name there.

    repair_files.py <home> <name>

runs in the folder where the database file <name> lies (<home>/OZProcessor.db, or the file
that link names) for as long as the repair does (until its standard input ends). It first
takes the daemon's lock (an exclusive flock on OZProcessor.lock, as the daemon holds it
for as long as it runs) of <home> and of that folder, the file's own, when it is another.
A lock file is opened without following a link and without waiting (O_NOFOLLOW,
O_NONBLOCK), or made as a new file (O_CREAT, O_EXCL) given the database file's owner
through its descriptor, and must be a regular file. A folder of another account than the
database file's owner or root, or a link to the file made by such an account, is refused:
its daemon's file is not the repair's to replace. Holding the locks, it puts the new file
in place when the repair asks, by the five fields "place", <name>, <identity>, <new> and
<damaged> on standard input, each ended by a NUL: the file <new> (outside the folder)
takes the place of <name>, with the owner and mode of <name>, and <name> (with its
-journal, -wal and -shm) is kept as <damaged>; <identity> is <name>'s "device:inode size
mtime" when the repair began. The new file is made, written and given its owner and mode
through its descriptor, in a folder of the repair's own (made in the database's folder, so
on the same file system, writable by the repair's user alone and reached through its
descriptor), and moved from there into place by one rename; the damaged file is checked,
through a descriptor opened without following a link, to be the file the repair began with.

Each answer is a line on standard output: a status and the reason. To the locks: 0
"locked", or 2 and why they were refused. To a request to place the file: 0 when it is in
place; 1 when it is not, with the folder's names as they were (what was kept aside or moved
is moved back); 4 when what was moved could not all be moved back: the reason then says
where the damaged file and its journal files are.

OZP_REPAIR_TEST_HOOK is for the repair's tests only: when set, the program it names runs
at each step with the step's name, as a hostile owner of the folder would act then.
"""

import errno
import fcntl
import os
import secrets
import stat
import subprocess
import sys

LOCK_NAME = "OZProcessor.lock"
DATABASE_NAME = "OZProcessor.db"


class Refused(Exception):
    """The repair cannot go on, for the reason given."""


class Unrestored(Exception):
    """The new file is not in place, and what was kept aside or moved is not all back."""


def step(name):
    """Test only: lets the tests act at this step (see OZP_REPAIR_TEST_HOOK)."""
    hook = os.environ.get("OZP_REPAIR_TEST_HOOK")
    if hook:
        subprocess.run([hook, name], check=False, stdin=subprocess.DEVNULL, stdout=sys.stderr)


def shown(name):
    """A name of the folder as the operator sees it: with the folder's path."""
    return os.path.join(os.getcwd(), name)


def identity(info):
    return "%d:%d %d %d" % (info.st_dev, info.st_ino, info.st_size, int(info.st_mtime))


def the_damaged_file(name, began, folder):
    """A descriptor of `name`, checked to be the file the repair began with."""
    try:
        fd = os.open(name, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_NOCTTY, dir_fd=folder)
    except OSError:
        fd = None
    if fd is None or identity(os.fstat(fd)) != began:
        if fd is not None:
            os.close(fd)
        raise Refused("%s changed during the repair: nothing was replaced; run the repair again" % shown(name))
    return fd


JOURNALS = ("-journal", "-wal", "-shm")


class KeptAside:
    """What the repair did to keep the damaged file aside, to undo when the new file
    cannot take its place: the damaged file linked or renamed to its new name, and the
    journal files moved with it."""

    def __init__(self, folder, name, damaged):
        self.folder = folder
        self.name = name
        self.damaged = damaged
        self.linked = False
        self.renamed = False
        self.moved = []

    def undo(self, reason):
        """Moves back what was moved. Raises Refused when the folder's names are again as
        they were, Unrestored saying where each file is when they are not."""
        if not (self.linked or self.renamed):
            return
        folder, name, damaged = self.folder, self.name, self.damaged
        failures = []

        def back(source, target):
            # Never over a file put in the name meanwhile.
            try:
                os.stat(target, dir_fd=folder, follow_symlinks=False)
                failures.append("%s was made meanwhile" % shown(target))
                return False
            except FileNotFoundError:
                pass
            except OSError as error:
                failures.append("%s: %s" % (shown(target), error.strerror))
                return False
            try:
                os.rename(source, target, src_dir_fd=folder, dst_dir_fd=folder)
                return True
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
            where = ["the damaged file is both %s and %s" % (shown(name), shown(damaged))]
        else:
            where = ["the damaged file is %s" % shown(name)]
        for suffix in reversed(left):
            where.append("its %s file is %s, not %s" % (suffix[1:], shown(damaged + suffix), shown(name + suffix)))
        if left or not file_back:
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


def lock_file(folder, where, owner):
    """A descriptor of the lock file of the folder (its path `where`), locked: opened
    without following a link and without waiting, or made as a new file given `owner`'s
    account and group; a regular file."""
    path = os.path.join(where, LOCK_NAME)
    flags = os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC
    for _ in range(3):
        made = False
        try:
            fd = os.open(LOCK_NAME, flags, dir_fd=folder)
        except FileNotFoundError:
            try:
                fd = os.open(LOCK_NAME, flags | os.O_CREAT | os.O_EXCL, 0o644, dir_fd=folder)
                made = True
            except FileExistsError:
                continue
        except OSError as error:
            if error.errno == errno.ELOOP:
                raise Refused("the lock file %s is a symbolic link: remove it (the daemon makes its own) and run "
                              "again" % path) from error
            raise Refused("cannot open the lock file %s (%s)" % (path, error.strerror)) from error
        try:
            info = os.fstat(fd)
            if not stat.S_ISREG(info.st_mode):
                raise Refused("the lock file %s is not a regular file: remove it (the daemon makes its own) and "
                              "run again" % path)
            if made:
                # As the daemon's own would be: its account's, whoever runs the repair.
                os.fchmod(fd, 0o644)
                os.fchown(fd, owner.st_uid, owner.st_gid)
                step("lock made")
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError as error:
                raise Refused("the daemon is running on %s (it holds the lock on %s): stop it first"
                              % (where, path)) from error
        except BaseException:
            os.close(fd)
            raise
        return fd
    raise Refused("the lock file %s kept changing while it was opened: run the repair again" % path)


def take_locks(home, name):
    """The locks of the home and of the folder the database file lies in (the current
    one), once the folder and a link to the file are found to be the file's owner's or
    root's; their descriptors."""
    folder = os.open(".", os.O_RDONLY | os.O_DIRECTORY)
    where = os.getcwd()
    try:
        source = os.open(name, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_NOCTTY, dir_fd=folder)
    except OSError as error:
        raise Refused("cannot open %s (%s)" % (shown(name), error.strerror)) from error
    owner = os.fstat(source)
    os.close(source)
    if not stat.S_ISREG(owner.st_mode):
        raise Refused("%s is not a regular file" % shown(name))
    accounts = (0, owner.st_uid)
    place_info = os.fstat(folder)
    if place_info.st_uid not in accounts:
        raise Refused("%s lies in %s, which belongs to another account (%d) than the file's (%d) or root: "
                      "nothing was replaced" % (name, where, place_info.st_uid, owner.st_uid))
    home_fd = os.open(home, os.O_RDONLY | os.O_DIRECTORY)
    try:
        entry = os.stat(DATABASE_NAME, dir_fd=home_fd, follow_symlinks=False)
    except OSError as error:
        raise Refused("cannot find %s (%s)" % (os.path.join(home, DATABASE_NAME), error.strerror)) from error
    if stat.S_ISLNK(entry.st_mode) and entry.st_uid not in accounts:
        raise Refused("%s is a link made by another account (%d) than the one of the file it names (%d) or "
                      "root: nothing was replaced" % (os.path.join(home, DATABASE_NAME), entry.st_uid,
                                                      owner.st_uid))
    held = [lock_file(home_fd, home, owner)]
    home_info = os.fstat(home_fd)
    if (home_info.st_dev, home_info.st_ino) != (place_info.st_dev, place_info.st_ino):
        held.append(lock_file(folder, where, owner))
    os.close(home_fd)
    os.close(folder)
    return held


def answer(status, text):
    """One answer to the repair: its status and a line of text."""
    sys.stdout.write("%d %s\n" % (status, text.replace("\n", "?")))
    sys.stdout.flush()


def requests():
    """The repair's requests on standard input, each of five fields ended by a NUL,
    until it ends (closes it)."""
    pending = b""
    while True:
        block = os.read(0, 65536)
        if not block:
            return
        pending += block
        fields = pending.split(b"\0")
        while len(fields) > 5:
            yield [os.fsdecode(field) for field in fields[:5]]
            fields = fields[5:]
        pending = b"\0".join(fields)


def serve(home, name):
    """Takes the locks and answers whether it did, then serves the repair's requests
    while holding them, until the repair ends."""
    try:
        held = take_locks(home, name)
        answer(0, "locked")
    except Refused as refused:
        held = []
        answer(2, str(refused))
    except OSError as error:
        held = []
        answer(2, "cannot take the lock of %s (%s)" % (home, error.strerror))
    for request in requests():
        if not held or request[0] != "place":
            answer(2, "the repair holds no lock")
            continue
        try:
            place(*request[1:])
            answer(0, "placed")
        except Refused as refused:
            answer(1, str(refused))
        except Unrestored as unrestored:
            answer(4, str(unrestored))
        except OSError as error:
            # Before anything was kept aside (see place).
            answer(1, "cannot put the new file in place of %s (%s); it is left as it was"
                   % (shown(request[1]), error.strerror))
    for fd in held:
        os.close(fd)
    return 0


def place(name, began, new, damaged):
    folder = os.open(".", os.O_RDONLY | os.O_DIRECTORY)
    source = the_damaged_file(name, began, folder)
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
            private = os.open(work, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW, dir_fd=folder)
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
        fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o600, dir_fd=private)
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
        source = the_damaged_file(name, began, folder)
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
        aside = KeptAside(folder, name, damaged)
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
            for suffix in JOURNALS:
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


def main():
    if len(sys.argv) != 3:
        print("usage: repair_files.py <home> <name>", file=sys.stderr)
        return 2
    return serve(*sys.argv[1:])


if __name__ == "__main__":
    sys.exit(main())
