#!/usr/bin/env python3
"""Puts the new file of scripts/repair_database.sh in place, on open files rather than by name.

The repair runs as root in a folder that another account (the daemon's) can write: that
account may put a link, or a folder of its own, in place of any name in it at any moment.
So nothing here opens a name of the folder following a link, and nothing is created,
written, given an owner or a mode by name there: the new file is made, written and
given its owner and mode through its descriptor, in a folder of the repair's own (made in
the database's folder, so on the same file system, writable by the repair's user alone
and reached through its descriptor), and moved from there into place by one rename; the
damaged file is checked, through a descriptor opened without following a link, to be the
file the repair began with. Run in the database's folder:

    repair_files.py <name> <identity> <new> <damaged>

puts the file <new> (outside the folder) in place of <name>, with the owner and mode of
<name>, and keeps <name> (with its -journal, -wal and -shm) as <damaged>; <identity> is
<name>'s "device:inode size mtime" when the repair began. Ends with status 0 when done;
1 with the reason on standard error when not: nothing is then replaced (when the reason
says so, the damaged file is also kept as <damaged>).

OZP_REPAIR_TEST_HOOK is for the repair's tests only: when set, the program it names runs
at each step with the step's name, as a hostile owner of the folder would act then.
"""

import os
import secrets
import stat
import subprocess
import sys


class Refused(Exception):
    """The repair cannot go on, for the reason given."""


def step(name):
    """Test only: lets the tests act at this step (see OZP_REPAIR_TEST_HOOK)."""
    hook = os.environ.get("OZP_REPAIR_TEST_HOOK")
    if hook:
        subprocess.run([hook, name], check=False)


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


def copy_between(source, target):
    while True:
        block = os.read(source, 1 << 20)
        if not block:
            break
        view = memoryview(block)
        while view:
            view = view[os.write(target, view):]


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
        # the new file then takes its place in one step.
        try:
            os.link(name, damaged, src_dir_fd=folder, dst_dir_fd=folder, follow_symlinks=False)
        except FileExistsError as error:
            raise Refused("%s was made during the repair: nothing was replaced; run the repair again"
                          % shown(damaged)) from error
        except OSError:
            try:
                os.rename(name, damaged, src_dir_fd=folder, dst_dir_fd=folder)
            except OSError as error:
                raise Refused("cannot keep the damaged file as %s (%s); it is left as it was"
                              % (shown(damaged), error.strerror)) from error
        for suffix in ("-journal", "-wal", "-shm"):
            try:
                os.rename(name + suffix, damaged + suffix, src_dir_fd=folder, dst_dir_fd=folder)
            except FileNotFoundError:
                pass
        step("kept aside")
        try:
            os.rename(name, name, src_dir_fd=private, dst_dir_fd=folder)
        except OSError as error:
            raise Refused("cannot put the new file in place of %s (%s); the damaged file is also %s"
                          % (shown(name), error.strerror, shown(damaged))) from error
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
                os.unlink(made, dir_fd=private)
            try:
                still = os.stat(work, dir_fd=folder, follow_symlinks=False)
                if (still.st_dev, still.st_ino) == (info.st_dev, info.st_ino):
                    os.rmdir(work, dir_fd=folder)
            except OSError:
                pass
            os.close(private)


def main():
    if len(sys.argv) != 5:
        print("usage: repair_files.py <name> <identity> <new> <damaged>", file=sys.stderr)
        return 2
    try:
        place(*sys.argv[1:])
    except Refused as refused:
        print(refused, file=sys.stderr)
        return 1
    except OSError as error:
        print("cannot put the new file in place of %s (%s); it is left as it was"
              % (shown(sys.argv[1]), error.strerror), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
