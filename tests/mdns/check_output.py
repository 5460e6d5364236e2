#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Checks what qz4-setup printed, for tst_mdns.sh.

    check_output.py printable FILE MAXLEN
        FILE is UTF-8 text a terminal shows as it is: no control character but
        the line feed, no line or paragraph separator, no character that turns
        the direction of the text, and no line longer than MAXLEN characters.
        Prints each fault (line number and the line's repr, cut short) and
        fails when there is one; prints "lines N longest M" otherwise.
    check_output.py entries FILE
        FILE is one JSON array of objects; prints each object on a line of its
        own as "NAME<TAB>OBJECT" (compact JSON, sorted keys) and fails when the
        text is not such an array or an object has no string "name".
"""
import json
import sys
import unicodedata

# Characters that reorder the text around them (bidirectional embeddings,
# overrides and isolates), and the separators that start a new line.
TURNING = set(range(0x202A, 0x202F)) | set(range(0x2066, 0x206A)) | {0x200E, 0x200F, 0x061C}
SEPARATORS = {0x2028, 0x2029, 0x85}


def printable(path, maxlen):
    data = open(path, "rb").read()
    faults = []
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as e:
        print(f"not UTF-8: {e}")
        return 1
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    longest = 0
    for number, line in enumerate(lines, 1):
        longest = max(longest, len(line))
        bad = [c for c in line
               if (unicodedata.category(c) == "Cc" and c != "\t")
               or ord(c) in TURNING or ord(c) in SEPARATORS]
        if bad:
            faults.append(f"line {number}: holds {', '.join(sorted({f'U+{ord(c):04X}' for c in bad}))}:"
                          f" {ascii(line[:160])}")
        if len(line) > maxlen:
            faults.append(f"line {number}: {len(line)} characters, above {maxlen}: {ascii(line[:160])}")
    for fault in faults[:20]:
        print(fault)
    if len(faults) > 20:
        print(f"... and {len(faults) - 20} more")
    if faults:
        return 1
    print(f"lines {len(lines)} longest {longest}")
    return 0


def entries(path):
    try:
        value = json.load(open(path, encoding="utf-8"))
    except (ValueError, UnicodeDecodeError) as e:
        print(f"not JSON: {e}")
        return 1
    if not isinstance(value, list):
        print(f"not a JSON array but {type(value).__name__}")
        return 1
    for item in value:
        if not isinstance(item, dict) or not isinstance(item.get("name"), str):
            print(f"an entry without a string name: {ascii(json.dumps(item))[:200]}")
            return 1
        print(item["name"] + "\t" + json.dumps(item, sort_keys=True, separators=(",", ":"),
                                                ensure_ascii=True))
    return 0


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "printable":
        return printable(sys.argv[2], int(sys.argv[3]))
    if len(sys.argv) == 3 and sys.argv[1] == "entries":
        return entries(sys.argv[2])
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
