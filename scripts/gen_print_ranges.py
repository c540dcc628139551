#!/usr/bin/env python3
"""Prints the C++ table of printable code point ranges used by GoQuote.

A code point is printable when its general category is a letter, mark,
number, punctuation or symbol, or when it is U+0020 (the rule of Go's
strconv.IsPrint). Input: UnicodeData.txt (Debian package unicode-data).
Paste the output into kPrintable in src/text/quote.cc and run clang-format.
"""
import sys

path = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode/UnicodeData.txt"
printable = set()
first = None
with open(path, encoding="ascii") as f:
    for line in f:
        fields = line.split(";")
        cp, name, cat = int(fields[0], 16), fields[1], fields[2]
        ok = cat[0] in "LMNPS" or cp == 0x20
        if name.endswith(", First>"):
            first = cp
            continue
        lo = first if name.endswith(", Last>") else cp
        first = None
        if ok:
            printable.update(range(lo, cp + 1))

ranges = []
for cp in sorted(printable):
    if ranges and ranges[-1][1] == cp - 1:
        ranges[-1][1] = cp
    else:
        ranges.append([cp, cp])
print(len(ranges), file=sys.stderr)
for lo, hi in ranges:
    print("    {0x%04x, 0x%04x}," % (lo, hi))
