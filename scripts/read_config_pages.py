#!/usr/bin/env python3
"""Reads the rows of tblConfig from a damaged configuration database page by page.

Called by scripts/repair_database.sh on its copy of the damaged file (a journal left by
the last write already rolled back):

    read_config_pages.py <database> <folder>

It reads the file's pages itself (the SQLite file format: a 100-byte header, b-tree pages,
records, overflow pages; the header's page size and reserved bytes when page 1 and the
schema read whole under them, or the header's page size when the file is a whole number of
its pages (as many as the header counts), else the ones under which the most of the file
reads as whole pages, where no page inside a value's bytes or a free page counts; texts as
UTF-8, the daemon's, whatever encoding the header names), so a damaged page above the leaf
pages (the table's root or an interior page, the schema on page 1) loses no row of an
intact leaf page: the leaf pages the table's tree no longer reaches are found among the
pages that no tree, no list of free pages and no chain of overflow pages holds. A row is
kept only when it reads as one whole record of three texts (UTF-8, no NUL byte) and its
section and key are the ones the section/key index names for its id (or no entry of the
index names it); where the index is whole (its tree reads without a fault, in order) it
names every row the table holds, so a row it does not name on a damaged page, or on a page
the table's tree does not reach (a freed one), is not kept. A row kept from a page the
table's tree does not reach is listed to compare unless the whole index names it so (such
a page may be a freed one, or bytes of a value, as far as the file tells). Every other row
the file names (by the section/key index, or by its id in the id index, or as a whole
record on an intact page) is listed as lost with the reason.

Writes into the folder:
  kept.sql  the INSERT statements of the rows kept (texts as hexadecimal bytes);
  counter   the highest id the file names (the id counter's, or a row's);
  lost      a line per row lost: "[section] key (id N): why", or "id N: why; its
            section and key are unknown";
  compare   a line per row kept from a page that fails the checks, or from one no tree
            reaches that a whole section/key index does not name it on: "[section] key
            (id N): why";
  unnamed   a line per span of ids where rows that nothing names may be lost (only when
            neither index is whole).
Ends with status 0 (2 when the arguments are wrong).
"""

import os
import sys

TABLE_LEAF, TABLE_INTERIOR, INDEX_LEAF, INDEX_INTERIOR = 13, 5, 10, 2
MAX_ID = (1 << 63) - 1
TABLE, SECTION_KEY_INDEX, ID_INDEX, SEQUENCE = (
    "tblConfig", "tblConfigSectionKey", "sqlite_autoindex_tblConfig_1", "sqlite_sequence")


class Bad(Exception):
    """A cell or record that does not read whole."""


def u16(data, at):
    return int.from_bytes(data[at:at + 2], "big")


def u32(data, at):
    return int.from_bytes(data[at:at + 4], "big")


def varint(data, at, end):
    """A varint at `at`, read no further than `end`: (value as a signed 64-bit number, next)."""
    value = 0
    for i in range(9):
        if at >= end:
            raise Bad("cut")
        byte = data[at]
        at += 1
        if i == 8:
            value = (value << 8) | byte
            break
        value = (value << 7) | (byte & 0x7F)
        if byte < 0x80:
            break
    if value > MAX_ID:
        value -= 1 << 64
    return value, at


class Cell:
    """One cell of a b-tree page: its id (table pages), its child (interior pages), its
    record's columns (leaf and index pages; None when the record is not whole, with the
    reason in `problem`)."""

    def __init__(self):
        self.rowid = None
        self.child = None
        self.columns = None
        self.problem = None
        self.page = None
        self.chain = []  # its overflow pages, when they read


class Page:
    def __init__(self, number):
        self.number = number
        self.kind = None  # None: not a b-tree page (or not there)
        self.missing = False
        self.cells = []
        self.right = None
        self.damage = []  # why the checks find the page damaged


class File:
    def __init__(self, data):
        self.data = data
        self.header_valid = data[:16] == b"SQLite format 3\x00" and len(data) >= 100
        size = u16(data, 16) if self.header_valid else 0
        size = 65536 if size == 1 else size
        if size < 512 or size > 65536 or size & (size - 1):
            self.header_valid = False
        self.header_count = u32(data, 28) if self.header_valid and u32(data, 24) == u32(data, 92) else 0
        # The header's page size and reserved bytes are taken when page 1 and the schema
        # read whole under them; the header's page size also when the file agrees with it
        # (a whole number of its pages, as many as the header counts where it counts them),
        # with the reserved bytes under which more pages read whole. Only when neither is so
        # (a changed byte reads as valid, or the header is lost) are other sizes tried. (The
        # daemon writes 4096-byte pages with no reserved bytes.)
        reserved = data[20] if self.header_valid else 0
        if self.header_valid:
            self.set_geometry(size, reserved)
            if self.schema_reads():
                return
            if len(data) % size == 0 and self.header_count in (0, len(data) // size):
                self.set_geometry(*self.geometry(size, reserved, [size]))
                return
        self.set_geometry(*self.geometry(size, reserved) if self.header_valid else self.geometry(4096, 0))

    def set_geometry(self, size, reserved):
        self.page_size = size
        self.usable = size - reserved
        self.count = (len(self.data) + size - 1) // size
        self.pages = {}
        self.overflow = set()

    def schema_reads(self):
        """Whether page 1 and the schema's tree read whole, each row of it one of the
        schema's (its type, name and table texts, its root a page of the file, or of the
        file before it was cut short, or none)."""
        schema = Tree(self, 1, True)
        if not schema.whole:
            return False
        for page in schema.pages:
            for cell in page.cells if page.kind == TABLE_LEAF else []:
                columns = cell.columns
                if (columns is None or len(columns) != 5
                        or not all(isinstance(c, tuple) and c[0] == "text" for c in columns[:3])
                        or not isinstance(columns[3], int)
                        or not 0 <= columns[3] <= max(self.count, self.header_count)):
                    return False
        return True

    def free_pages(self):
        """The pages of the list of free pages the header begins, read under this
        geometry; empty when the header is lost or the list does not read as one (a page
        out of the file or read twice, a count of leaves a trunk page cannot hold, or
        another number of pages than the header gives)."""
        if not self.header_valid:
            return set()
        free, trunk, last = set(), u32(self.data, 32), max(self.count, self.header_count)
        while trunk:
            raw = self.raw(trunk) if trunk > 1 else None
            if raw is None or trunk in free or len(raw) < self.usable:
                return set()
            free.add(trunk)
            leaves = u32(raw, 4)
            if leaves > self.usable // 4 - 2:
                return set()
            for i in range(leaves):
                leaf = u32(raw, 8 + 4 * i)
                if not 1 < leaf <= last or leaf in free:
                    return set()
                free.add(leaf)
            trunk = u32(raw, 0)
        return free if len(free) == u32(self.data, 36) else set()

    def geometry(self, size, reserved, sizes=None):
        """The page size (one of those given, when given) and reserved bytes under which
        the most bytes read as intact b-tree pages: those given (the header's) unless
        others read more; with the header lost, 4096 and no reserved bytes unless others
        read more. The first 256 pages tell.

        A value's bytes may hold images of pages of a smaller size: a page that lies
        inside a page of a larger size that reads intact, inside a page of the list of free
        pages under a larger size, or inside an overflow page of any cell of a page of a
        larger size (a damaged one too), is no evidence. (A page of a larger size than the
        file's does not read intact: the bytes of the pages after its first are no cell or
        free space of its.) Where the size that reads most is smaller than one under which
        pages read intact, the larger one's cells are read on every page, so that no chain
        of overflow pages is missed."""
        candidates = []
        for candidate in [(size, reserved)] + [(512 << shift, spare) for shift in range(8)
                                               for spare in sorted({reserved, 0})]:
            if (candidate[0] - candidate[1] >= 480 and candidate not in candidates
                    and (sizes is None or candidate[0] in sizes)):
                candidates.append(candidate)
        trials, intact, scanned, covered = {}, {}, {}, {}

        def scan(trial, last):
            """Its pages read up to `last`: the intact ones among the first 256 noted, what
            each page holds covered."""
            holding = covered.setdefault(trial.page_size, set())
            for number in range(scanned[trial] + 1, last + 1):
                page = trial.page(number)
                if page.kind is None:
                    continue
                if not page.damage:
                    holding.add(number)
                    if 1 < number <= 256:
                        intact[trial].append(number)
                for cell in page.cells:
                    holding.update(cell.chain)
            scanned[trial] = last

        for candidate in candidates:
            trial = trials[candidate] = File.__new__(File)
            trial.data, trial.header_valid, trial.header_count = self.data, self.header_valid, self.header_count
            trial.set_geometry(*candidate)
            intact[trial], scanned[trial] = [], 0
            covered.setdefault(trial.page_size, set()).update(trial.free_pages())
            scan(trial, min(trial.count, 256))

        def evidence(number, trial_size):
            at = (number - 1) * trial_size
            return not any(at // larger + 1 in numbers for larger, numbers in covered.items()
                           if larger > trial_size)

        while True:
            best, best_count = (size, reserved), -1
            for candidate in candidates:
                count = candidate[0] * sum(1 for number in intact[trials[candidate]]
                                           if evidence(number, candidate[0]))
                if count > best_count:
                    best, best_count = candidate, count
            larger = [trial for trial in trials.values()
                      if trial.page_size > best[0] and intact[trial] and scanned[trial] < trial.count]
            if not larger:
                return best
            for trial in larger:
                scan(trial, trial.count)

    def raw(self, number):
        if number < 1 or number > self.count:
            return None
        return self.data[(number - 1) * self.page_size:number * self.page_size]

    def payload(self, raw, at, end, size, table_leaf, cell):
        """The record's bytes (following its overflow pages) and where its local part ends."""
        usable = self.usable
        most = usable - 35 if table_leaf else (usable - 12) * 64 // 255 - 23
        if size < 0 or size > 1 << 30:
            raise Bad("its size is not a record's")
        if size <= most:
            if at + size > end:
                raise Bad("it runs past its page")
            return raw[at:at + size], at + size
        least = (usable - 12) * 32 // 255 - 23
        local = least + (size - least) % (usable - 4)
        local = local if local <= most else least
        if at + local + 4 > end:
            raise Bad("it runs past its page")
        data = bytearray(raw[at:at + local])
        following = u32(raw, at + local)
        seen = set()
        while len(data) < size:
            page = self.raw(following)
            if page is None or len(page) < usable or following in seen:
                cell.problem = "its overflow pages are lost"
                return None, at + local + 4
            seen.add(following)
            data += page[4:4 + min(size - len(data), usable - 4)]
            following = u32(page, 0)
        self.overflow |= seen
        cell.chain = sorted(seen)
        return bytes(data), at + local + 4

    def record(self, data):
        """The columns of a record: None, an int, a float, ("blob", bytes) or ("text", bytes)."""
        header, at = varint(data, 0, len(data))
        if header < 1 or header > len(data):
            raise Bad("its record header is not whole")
        types = []
        while at < header:
            kind, at = varint(data, at, header)
            types.append(kind)
        if at != header:
            raise Bad("its record header is not whole")
        columns = []
        widths = {1: 1, 2: 2, 3: 3, 4: 4, 5: 6, 6: 8, 7: 8}
        for kind in types:
            if kind in (0, 8, 9):
                columns.append({0: None, 8: 0, 9: 1}[kind])
            elif kind in widths:
                width = widths[kind]
                if at + width > len(data):
                    raise Bad("its record is not whole")
                if kind == 7:
                    columns.append(float(int.from_bytes(data[at:at + 8], "big")))
                else:
                    columns.append(int.from_bytes(data[at:at + width], "big", signed=True))
                at += width
            elif kind >= 12:
                length = (kind - 12) // 2
                if at + length > len(data):
                    raise Bad("its record is not whole")
                columns.append(("text" if kind % 2 else "blob", data[at:at + length]))
                at += length
            else:
                raise Bad("its record is not whole")
        if at != len(data):
            raise Bad("its record is not whole")
        return columns

    def cell(self, raw, kind, at, end):
        """A cell at `at`: the Cell and where it ends."""
        cell = Cell()
        start = at
        if kind in (TABLE_INTERIOR, INDEX_INTERIOR):
            if at + 4 > end:
                raise Bad("it runs past its page")
            cell.child = u32(raw, at)
            at += 4
        if kind == TABLE_INTERIOR:
            cell.rowid, at = varint(raw, at, end)
            return cell, at
        size, at = varint(raw, at, end)
        if kind == TABLE_LEAF:
            cell.rowid, at = varint(raw, at, end)
        data, at = self.payload(raw, at, end, size, kind == TABLE_LEAF, cell)
        if data is not None:
            try:
                cell.columns = self.record(data)
            except Bad as why:
                cell.problem = str(why)
        return cell, max(at, start + 4)

    def page(self, number):
        """Page `number` read and checked as a b-tree page (cached)."""
        if number in self.pages:
            return self.pages[number]
        page = Page(number)
        self.pages[number] = page
        raw = self.raw(number)
        if raw is None:
            page.missing = True
            return page
        top = 100 if number == 1 else 0
        usable = min(self.usable, len(raw))
        if len(raw) < top + 8 or raw[top] not in (TABLE_LEAF, TABLE_INTERIOR, INDEX_LEAF, INDEX_INTERIOR):
            return page
        kind = page.kind = raw[top]
        interior = kind in (TABLE_INTERIOR, INDEX_INTERIOR)
        header = top + (12 if interior else 8)
        count = u16(raw, top + 3)
        content = u16(raw, top + 5) or 65536
        fragments = raw[top + 7]
        if len(raw) < self.page_size:
            page.damage.append("the file ends inside its page")
        if interior:
            page.right = u32(raw, top + 8)
        if header + 2 * count > usable or content < header + 2 * count or content > self.usable:
            page.damage.append("its page header is not whole")
            count = max(0, min(count, (usable - header) // 2))
            content = header + 2 * count
        spans = []
        for i in range(count):
            at = u16(raw, header + 2 * i)
            if at < content or at >= usable:
                page.damage.append("a cell of its page lies outside the page")
                continue
            try:
                cell, end = self.cell(raw, kind, at, usable)
            except Bad as why:
                page.damage.append("a cell of its page does not read whole (%s)" % why)
                continue
            if cell.problem:
                page.damage.append("a record of its page does not read whole")
            cell.page = page
            page.cells.append(cell)
            spans.append((at, end))
        free, previous = u16(raw, top + 1), 0
        while free:
            size = u16(raw, free + 2) if free + 4 <= usable else 0
            if free <= previous or free < content or size < 4 or free + size > usable:
                page.damage.append("its free space does not add up")
                break
            spans.append((free, free + size))
            previous = free
            free = u16(raw, free)
        spans.sort()
        used, last = 0, content
        for begin, end in spans:
            if begin < last:
                page.damage.append("its cells overlap")
                break
            used += end - begin
            last = end
        else:
            if not page.damage and (usable - content) - used != fragments:
                page.damage.append("its free space does not add up")
        if kind in (TABLE_LEAF, TABLE_INTERIOR):
            ids = [cell.rowid for cell in page.cells]
            if any(b <= a for a, b in zip(ids, ids[1:])):
                page.damage.append("its ids are out of order")
        return page


def text_of(column):
    """A column's text, or the reason it is not one the daemon writes. The text is read as
    UTF-8, the daemon's, whatever encoding the file's header names (a changed byte there
    would read every text as another)."""
    if not isinstance(column, tuple) or column[0] != "text":
        return None, "its section, key or value is not a text"
    try:
        text = column[1].decode("utf-8")
    except UnicodeDecodeError:
        return None, "its text is not UTF-8 (overwritten)"
    if "\x00" in text:
        return None, "it holds a NUL byte"
    return text, None


def row_of(cell):
    """(section, key, value) of a tblConfig cell, or None with the reason."""
    if cell.columns is None:
        return None, cell.problem or "its record does not read whole"
    if len(cell.columns) != 4 or cell.columns[0] is not None:
        return None, "its record is not a row of tblConfig"
    texts = []
    for column in cell.columns[1:]:
        text, why = text_of(column)
        if why:
            return None, why
        texts.append(text)
    return tuple(texts), None


def is_row(cell):
    return cell.columns is not None and len(cell.columns) == 4 and cell.columns[0] is None


def is_entry(cell):
    columns = cell.columns
    return (columns is not None and len(columns) == 3 and isinstance(columns[2], int)
            and all(isinstance(c, tuple) and c[0] == "text" for c in columns[:2]))


def is_id_entry(cell):
    columns = cell.columns
    return (columns is not None and len(columns) == 2 and all(isinstance(c, int) for c in columns)
            and columns[0] == columns[1])


class Tree:
    """The pages reached from a root through pages that pass the checks."""

    def __init__(self, database, root, table):
        self.pages = []  # every page reached, in order (in-order for the cells)
        self.whole = root is not None
        self.lost = []  # (above, up to) ids of table pages lost below an intact page
        self.entries = []  # cells of index pages, in the tree's order
        if root is None:
            return
        seen = set()
        self.walk(database, root, table, None, MAX_ID, seen, 0)

    def walk(self, database, number, table, low, high, seen, depth):
        page = database.page(number)
        kinds = (TABLE_LEAF, TABLE_INTERIOR) if table else (INDEX_LEAF, INDEX_INTERIOR)
        if number in seen or depth > 40 or page.kind not in kinds:
            self.whole = False
            if table:
                self.lost.append((low, high))
            return
        seen.add(number)
        self.pages.append(page)
        if table:
            for cell in page.cells:
                if (low is not None and cell.rowid <= low) or cell.rowid > high:
                    page.damage.append("its ids are not the ones its parent page gives it")
                    break
        if page.damage:
            self.whole = False
            if table:
                self.lost.append((low, high))
            if page.kind in (TABLE_INTERIOR, INDEX_INTERIOR):
                self.entries += page.cells
                return  # its children are found among the pages no tree reaches
        if page.kind == TABLE_INTERIOR:
            bound = low
            for cell in page.cells:
                self.walk(database, cell.child, table, bound, cell.rowid, seen, depth + 1)
                bound = cell.rowid
            if bound is None or bound < MAX_ID:
                self.walk(database, page.right, table, bound, high, seen, depth + 1)
        elif page.kind == INDEX_INTERIOR:
            for cell in page.cells:
                self.walk(database, cell.child, table, None, MAX_ID, seen, depth + 1)
                self.entries.append(cell)
            self.walk(database, page.right, table, None, MAX_ID, seen, depth + 1)
        else:
            self.entries += [] if table else page.cells


def nocase(column):
    return column[1].lower() if isinstance(column, tuple) else b""


def quoted(text):
    return "CAST(X'%s' AS TEXT)" % text.encode("utf-8").hex()


def one_line(text):
    """A name on one line, with no control character to upset the terminal."""
    return "".join("?" if ord(c) < 32 or ord(c) == 127 else c for c in text)


def main():
    if len(sys.argv) != 3:
        print("usage: read_config_pages.py <database> <folder>", file=sys.stderr)
        return 2
    with open(sys.argv[1], "rb") as source:
        data = source.read()
    folder = sys.argv[2]
    database = File(data)

    # The roots, from the schema on page 1 when it reads.
    roots = {}
    schema = Tree(database, 1, True) if database.header_valid else Tree(database, None, True)
    for page in schema.pages:
        for cell in page.cells:
            columns = cell.columns
            if (page.kind == TABLE_LEAF and columns and len(columns) == 5 and isinstance(columns[1], tuple)
                    and isinstance(columns[3], int)):
                roots[columns[1][1].decode("utf-8", "replace")] = columns[3]

    # The pages of the lists of free pages (when the header reads), and of every tree.
    free = set()
    if database.header_valid:
        trunk, seen = u32(data, 32), 0
        while 0 < trunk <= database.count and trunk not in free and seen < database.count:
            seen += 1
            free.add(trunk)
            raw = database.raw(trunk)
            leaves = u32(raw, 4) if len(raw) >= 8 else 0
            for i in range(min(leaves, (len(raw) - 8) // 4)):
                free.add(u32(raw, 8 + 4 * i))
            trunk = u32(raw, 0) if len(raw) >= 4 else 0
    table = Tree(database, roots.get(TABLE), True)
    index = Tree(database, roots.get(SECTION_KEY_INDEX), False)
    id_index = Tree(database, roots.get(ID_INDEX), False)
    sequence = Tree(database, roots.get(SEQUENCE), True)
    trees = [schema, table, index, id_index, sequence]
    reached = {page.number for tree in trees for page in tree.pages}

    # The leaf pages of the table, and the pages of the indexes, that no tree reaches: below
    # a damaged page, or with the schema lost. An overflow page of a cell of an intact page
    # holds a value's bytes, whatever page they look like.
    chained = set()
    for number in range(1, database.count + 1):
        page = database.page(number) if number not in free else None
        if page is not None and page.kind is not None and not page.damage:
            for cell in page.cells:
                chained.update(cell.chain)
    orphans = []
    index_entries = list(index.entries)
    id_entries = list(id_index.entries)
    sequence_cells = [c for page in sequence.pages for c in page.cells]
    for number in range(1, database.count + 1):
        if number in reached or number in free or number in chained:
            continue
        page = database.page(number)
        if page.kind == TABLE_LEAF and any(is_row(c) for c in page.cells):
            orphans.append(page)
        elif page.kind in (INDEX_LEAF, INDEX_INTERIOR):
            index_entries += [c for c in page.cells if is_entry(c)]
            id_entries += [c for c in page.cells if is_id_entry(c)]
        elif page.kind == TABLE_LEAF:
            sequence_cells += page.cells

    # An index is whole when its tree reads without a fault and in order.
    entries = [c for c in index.entries if is_entry(c)]
    keys = [(nocase(c.columns[0]), nocase(c.columns[1]), c.columns[2]) for c in entries]
    index_whole = index.whole and len(entries) == len(index.entries) and keys == sorted(keys)
    # A row of a page the table's tree does not reach is vouched for only by such an index.
    indexed = {(c.columns[2], text_of(c.columns[0])[0], text_of(c.columns[1])[0])
               for c in entries} if index_whole else set()
    ids = [c.columns[0] for c in id_index.entries if is_id_entry(c)]
    id_index_whole = id_index.whole and len(ids) == len(id_index.entries) and ids == sorted(ids)

    # What the index names for each id: the entries of intact pages, else those of damaged
    # ones (whole records of two texts and an id). Only the first can set aside a row read
    # from an intact page.
    names = {}
    trusted_ids = set()
    for trusted in (True, False):
        for cell in index_entries:
            rowid = cell.columns[2] if is_entry(cell) else None
            if rowid is None or bool(cell.page.damage) == trusted or rowid in trusted_ids:
                continue
            section, why_section = text_of(cell.columns[0])
            key, why_key = text_of(cell.columns[1])
            if not why_section and not why_key:
                names.setdefault(rowid, set()).add((section, key))
        if trusted:
            trusted_ids = set(names)
    named_ids = {c.columns[0] for c in id_entries if is_id_entry(c) and not c.page.damage}

    # The rows read, from the table's tree first.
    found = {}
    in_tree = {page.number for page in table.pages}
    for page in table.pages + orphans:
        if page.kind != TABLE_LEAF:
            continue
        for cell in page.cells:
            found.setdefault(cell.rowid, []).append(cell)

    kept, lost, compare = [], [], []
    highest = None
    every_id = set(found) | set(names) | named_ids
    for rowid in sorted(every_id):
        cells = found.get(rowid, [])
        name = names.get(rowid, set())
        held = bool(name) or rowid in named_ids
        choices, reasons = [], []
        for cell in cells:
            row, why = row_of(cell)
            intact = not cell.page.damage and (cell.page.number in in_tree or not index_whole)
            if not held and index_whole and not intact:
                continue  # a row the table no longer holds (on a freed page), or noise
            if why:
                reasons.append((cell, why, intact))
            elif name and (row[0], row[1]) not in name and (rowid in trusted_ids or cell.page.damage):
                reasons.append((cell, "its section and key read as [%s] %s, not as the index names them"
                                % (one_line(row[0]), one_line(row[1])), False))
            else:
                choices.append((cell, row))
        from_tree = [choice for choice in choices if choice[0].page.number in in_tree]
        choices = from_tree or choices
        versions = {row for _, row in choices}
        if len(versions) == 1:
            row = versions.pop()
            kept.append((rowid, row))
            if all(cell.page.damage for cell, _ in choices):
                compare.append((row[0], row[1], rowid, "kept from a damaged page (%s): compare it with the backup"
                                % choices[0][0].page.damage[0]))
            elif not from_tree and (rowid, row[0], row[1]) not in indexed:
                # Without the tree, a page that reads as one of the table's may be a freed
                # one, or an image of a page inside a value, as far as the file tells.
                compare.append((row[0], row[1], rowid, "kept from a page that no tree of the damaged file reaches "
                                "(page %d): compare it with the backup" % choices[0][0].page.number))
        elif len(versions) > 1:
            section, key = sorted(name)[0] if name else sorted(versions)[0][:2]
            lost.append((section, key, rowid, "the damaged file holds %d versions of it" % len(versions)))
        else:
            # Listed only when the id is one the file held: named by an index, or read
            # from an intact page.
            section = key = None
            why = reasons[0][1] if reasons else "cannot be read"
            if name:
                section, key = sorted(name)[0]
            for cell, reason, intact in reasons if not name else []:
                texts = [text_of(column)[0] for column in cell.columns[1:3]] if is_row(cell) else [None]
                if intact and None not in texts:
                    section, key, why = texts[0], texts[1], reason
                    break
            if not held and section is None and not any(intact for _, _, intact in reasons):
                continue
            lost.append((section, key, rowid, why))
        highest = rowid if highest is None else max(highest, rowid)

    for cell in sequence_cells:
        columns = cell.columns
        if (columns and len(columns) == 2 and isinstance(columns[1], int) and isinstance(columns[0], tuple)
                and columns[0][1] == TABLE.encode("utf-8")):
            highest = columns[1] if highest is None else max(highest, columns[1])

    # Where neither index names every row, rows of a lost page of the table may be missing
    # without a name: the span of ids of each page lost below an intact page, and any id
    # where the table's tree is damaged above pages that no read accounts for.
    unnamed = []
    if not index_whole and not id_index_whole:
        spans = set(table.lost)
        accounted = reached | free | database.overflow | {p.number for p in orphans}
        unread = [n for n in range(1, max(database.count, database.header_count) + 1)
                  if n not in accounted and (database.page(n).kind is None or database.page(n).damage)]
        if (not table.whole and unread) or roots.get(TABLE) is None:
            spans.add((None, MAX_ID))
        for low, high in sorted(spans, key=lambda s: (s[0] is not None, s[0] or 0, s[1])):
            if low is None and high == MAX_ID:
                where = "of any id"
            elif low is None:
                where = "with ids up to %d" % high
            elif high == MAX_ID:
                where = "with ids above %d" % low
            else:
                where = "with ids above %d up to %d" % (low, high)
            unnamed.append("Rows of tblConfig %s may be missing too: the damaged file does not say how many, "
                           "nor their sections and keys" % where)

    def listing(rows):
        lines = []
        for section, key, rowid, why in sorted(
                rows, key=lambda r: (r[0] is None, (r[0] or "").lower(), (r[1] or "").lower(), r[2])):
            if section is None:
                lines.append("id %d: %s; its section and key are unknown" % (rowid, why))
            else:
                lines.append("[%s] %s (id %d): %s" % (one_line(section), one_line(key), rowid, why))
        return lines

    with open(os.path.join(folder, "kept.sql"), "w", encoding="utf-8") as out:
        for rowid, (section, key, value) in kept:
            out.write("INSERT INTO main.tblConfig (id, section, key, value) VALUES (%d, %s, %s, %s);\n"
                      % (rowid, quoted(section), quoted(key), quoted(value)))
    for name, lines in (("lost", listing(lost)), ("compare", listing(compare)), ("unnamed", unnamed),
                        ("counter", [] if highest is None else [str(highest)])):
        with open(os.path.join(folder, name), "w", encoding="utf-8") as out:
            out.writelines(line + "\n" for line in lines)
    return 0


if __name__ == "__main__":
    sys.exit(main())
