#!/usr/bin/python3
"""Checks that every distinct rate-limited event-log line has a rate-limit id of its own.

The event log's rate limit counts lines per id: two lines that share an id share one
allowance, so a burst of one silences the other for the rest of the period. This reads
the sources, finds every rate-limited line (ErrorRateLimit, LogEventRateLimit,
ClaimRateLimit, DebugLineDue, WriteRateLimited and the few helpers that pass an id on),
works out its id from the named constants, and fails when one id (or a range of ids that
a line takes per row, port or setting) serves lines of different texts.

usage: rate_limit_ids.py <src folder>
"""

import os
import re
import sys

CALLS = {
    # name: (index of the id argument, index of the text argument; None: the text is the
    # first string after the call, the debug line it guards)
    "ErrorRateLimit": (0, 1),
    "ErrorRateLimitLines": (0, 2),
    "LogEventRateLimit": (0, 1),
    "WriteRateLimited": (0, 1),
    "ClaimRateLimit": (0, None),
    "DebugLineDue": (0, None),
    # Helpers that take an id and a text and pass both to one of the above.
    "LogRefused": (0, 1),
    "DebugLine": (0, 1),
    "SendRawRequest": (2, 3),
    "ReadTime": (2, 3),
}

# The bodies of the helpers above, where the id is the helper's parameter: (file, id).
FORWARDED = {
    ("link/OZProtocolHandler.cpp", "id"),
    ("link/MIPHandler.cpp", "id"),
    ("n2k/NMEA2000.cpp", "logId"),
    ("nmea0183/NmeaParse.cpp", "errorId"),
    ("nmea0183/NmeaParse.cpp", "rule.errorId"),
}

# Lines that take one id per row from a base: the base constant and how many ids follow it.
RANGES = {
    "cBadThresholdLogId": "cAlarmCount",
    "NmeaRange::cFirstRangeLogId": "cRangeLogIdsAllInputs",
    "cRestartLogId": "cInputs",
    "cNoCountLogId": "cInputs",
    "cRefusedRiseLogId": "cInputs",
}

CONSTANT = re.compile(r"\b(?:static\s+)?(?:inline\s+)?(?:constexpr|const)\s+(?:int|int32_t|unsigned)\s+"
                      r"(c\w+)\s*=\s*([^;]+);")
ENUMERATOR = re.compile(r"\b(e\w+)\s*=\s*(0x[0-9A-Fa-f]+|\d+)\s*,")
INCLUDE = re.compile(r'#include\s+"([^"]+)"')
STRING = re.compile(r'"((?:[^"\\]|\\.)*)"')


def strip_comments(text):
    """The text with comments blanked (strings kept), line numbers unchanged."""
    out = []
    i = 0
    while i < len(text):
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = len(text) if end < 0 else end
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = len(text) if end < 0 else end + 2
            out.append("\n" * text.count("\n", i, end))
            i = end
        elif text[i] == '"':
            match = STRING.match(text, i)
            end = match.end() if match else i + 1
            out.append(text[i:end])
            i = end
        elif text[i] == "'":
            end = text.find("'", i + 1 + (text[i + 1] == "\\"))
            out.append(text[i:end + 1])
            i = end + 1
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def split_arguments(text, start):
    """The top-level arguments of the call whose '(' is at start, and the index after ')'."""
    depth = 0
    arguments = []
    current = start + 1
    i = start
    while i < len(text):
        char = text[i]
        if char == '"':
            i = STRING.match(text, i).end()
            continue
        if char in "([{":
            depth += 1
        elif char in ")]}":
            depth -= 1
            if depth == 0:
                arguments.append(text[current:i].strip())
                return arguments, i + 1
        elif char == "," and depth == 1:
            arguments.append(text[current:i].strip())
            current = i + 1
        i += 1
    raise ValueError("unbalanced call")


class Sources:
    def __init__(self, root):
        self.root = root
        self.texts = {}
        for folder, _, names in os.walk(root):
            for name in names:
                if name.endswith((".h", ".cpp")):
                    path = os.path.join(folder, name)
                    with open(path, encoding="utf-8") as source:
                        self.texts[os.path.relpath(path, root)] = strip_comments(source.read())
        self.constants = {}  # file -> {name: expression}
        self.enumerators = {}
        for path, text in self.texts.items():
            self.constants[path] = {m.group(1): m.group(2).strip() for m in CONSTANT.finditer(text)}
            for m in ENUMERATOR.finditer(text):
                self.enumerators.setdefault(m.group(1), int(m.group(2), 0))

    def reach(self, path):
        """The files path sees, nearest first: itself, its own header, then its includes."""
        order = [path]
        header = os.path.splitext(path)[0] + ".h"
        if header in self.texts and header != path:
            order.append(header)
        i = 0
        while i < len(order):
            for include in INCLUDE.findall(self.texts[order[i]]):
                if include in self.texts and include not in order:
                    order.append(include)
            i += 1
        return order

    def value(self, expression, path):
        """The integer value of an id expression seen from path; raises ValueError."""
        expression = expression.strip()
        if re.fullmatch(r"0x[0-9A-Fa-f]+|\d+", expression):
            return int(expression, 0)
        if expression in self.enumerators:
            return self.enumerators[expression]
        qualified = expression.split("::")
        name = qualified[-1]
        reach = self.reach(path)
        if len(qualified) > 1:
            owner = [p for p in self.texts if os.path.basename(p) == qualified[-2] + ".h"]
            reach = owner + reach
        for place in reach:
            if name in self.constants[place]:
                return self.value(self.constants[place][name], place)
        raise ValueError("no constant " + expression)


def text_of(arguments, index, text, end):
    """The line's text: the strings of its text argument (or of what follows the call)."""
    if index is None:
        match = STRING.search(text, end, end + 400)
        return match.group(1) if match else "?"
    if index >= len(arguments):
        return "?"
    strings = STRING.findall(arguments[index])
    return "".join(strings) if strings else arguments[index]


def lines_of(sources):
    """Every rate-limited line: (first id, count of ids, text, place)."""
    call = re.compile(r"\b(" + "|".join(CALLS) + r")\s*\(")
    found = []
    problems = []
    for path, text in sorted(sources.texts.items()):
        if path in ("core/EventLogger.h", "core/EventLogger.cpp"):
            continue
        for match in call.finditer(text):
            name = match.group(1)
            # A declaration or definition of a helper, not a call.
            before = text[max(0, match.start() - 40):match.start()]
            if re.search(r"\b(void|bool|int|static)\s+(\w+::)?$", before):
                continue
            arguments, end = split_arguments(text, match.end() - 1)
            id_index, text_index = CALLS[name]
            if id_index >= len(arguments):
                continue
            place = "%s:%d" % (path, text.count("\n", 0, match.start()) + 1)
            expression = arguments[id_index]
            if (path, expression) in FORWARDED:
                continue
            line_text = text_of(arguments, text_index, text, end)
            if name == "ReadTime" and line_text == "?":
                continue  # without an id and a text it logs nothing
            count = 1
            # A local id made from a base: "const int id = cBase + ... & 0xFFFF;"
            local = re.search(r"\bint\s+" + re.escape(expression) + r"\s*=\s*([^;]+);", text[:match.start()])
            if local and re.fullmatch(r"\w+", expression):
                expression = local.group(1)
            ranged = re.fullmatch(r"([\w:]+)\s*\+\s*(.+)", expression, re.S)
            try:
                if ranged and not re.fullmatch(r"0x[0-9A-Fa-f]+|\d+", ranged.group(2).strip()):
                    base = ranged.group(1)
                    mask = re.search(r"&\s*(0x[0-9A-Fa-f]+|\d+)\s*\)*\s*$", ranged.group(2))
                    if mask:
                        count = int(mask.group(1), 0) + 1
                    elif base in RANGES:
                        count = sources.value(RANGES[base], path)
                    else:
                        raise ValueError("a range from %s of unknown size: name it in RANGES" % base)
                    first = sources.value(base, path)
                else:
                    first = sources.value(expression, path)
            except ValueError as error:
                problems.append("%s: id %s: %s" % (place, expression, error))
                continue
            found.append((first, count, line_text, place))
    return found, problems


def check(root):
    sources = Sources(root)
    found, problems = lines_of(sources)
    owners = {}  # id -> (text, place)
    for first, count, line_text, place in sorted(found, key=lambda line: (-line[1], line[0], line[3])):
        for value in range(first, first + count):
            owner = owners.get(value)
            if owner is None:
                owners[value] = (line_text, place)
            elif owner[0] != line_text:
                problems.append('id 0x%X is shared by "%s" (%s) and "%s" (%s)' %
                                (value, owner[0], owner[1], line_text, place))
                break
    return len(found), problems


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    count, problems = check(sys.argv[1])
    for problem in problems:
        print(problem)
    print("%d rate-limited lines, %d problems" % (count, len(problems)))
    sys.exit(1 if problems or count == 0 else 0)


if __name__ == "__main__":
    main()
