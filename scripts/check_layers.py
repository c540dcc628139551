#!/usr/bin/env python3
"""Checks that each folder of src/ includes only the folders below it.

The folders stand in layers, lowest first; a unit may include headers of
its own folder and of any lower layer, never of its own layer's other
folders or of a higher one. Unit tests (*_test.cc) may also include the
test helpers of src/testing. An include that names no file under src/
(system headers, the generated version.h, fuzz/targets.h) is not checked.

Usage: scripts/check_layers.py   (exit status 1 and one line per include
that breaks the order)
"""

import os
import re
import sys

# Lowest first. Folders in one layer do not include each other; "." is
# src/ itself: the entry (main.cc) and its flags.
LAYERS = [
    ["base"],
    ["platform"],
    ["text"],
    ["testing"],
    ["log"],
    ["reader", "net", "discovery", "watch"],
    ["sync"],
    ["window"],
    ["."],
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def main():
    src = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    src = os.path.normpath(src)
    rank = {folder: i for i, layer in enumerate(LAYERS) for folder in layer}
    problems = []
    for dirpath, _, names in os.walk(src):
        for name in sorted(names):
            if not name.endswith((".h", ".cc", ".rc")):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, src)
            folder = os.path.dirname(rel) or "."
            if folder not in rank:
                problems.append(f"{rel}: folder {folder} has no layer")
                continue
            with open(path, encoding="utf-8") as f:
                text = f.read()
            for target in INCLUDE.findall(text):
                if not os.path.isfile(os.path.join(src, target)):
                    continue
                to = os.path.dirname(target) or "."
                if to == folder:
                    continue
                if to == "testing" and name.endswith("_test.cc"):
                    continue
                if to not in rank or rank[to] >= rank[folder]:
                    problems.append(f"src/{rel}: includes {target}, which is "
                                    f"not below {folder}")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
