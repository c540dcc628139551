#!/usr/bin/env python3
"""Checks that each folder of src/ includes only the folders below it.

The folders stand in layers, lowest first; a unit may include headers of
its own folder and of any lower layer, never of its own layer's other
folders or of a higher one. The test helpers of src/testing are for test
code alone (*_test.cc, *_test.h and src/testing itself): product code never
includes them, whatever the layer.

Every include form that names a file of src/ is checked: "quoted" and
<angle-bracketed> names resolved from src/ (the include path of every
build) and from the including file's own folder, "../" ones included. An
include that names no file under src/ (system headers, the generated
version.h, fuzz/targets.h) is not checked.

Usage: scripts/check_layers.py [--stamp FILE]   (exit status 1 and one line
per include that breaks the order; with --stamp, FILE is touched when all
is well, for the build's dependency tracking)
       scripts/check_layers.py --layers        (prints the layers, lowest
first, one a line, their folders separated by spaces: the build makes a
library of each folder that links only the ones below)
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
    ["log"],
    ["reader", "net", "discovery", "watch"],
    ["sync"],
    ["window"],
    ["testing"],
    ["."],
]

INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"\n]+)"|<([^>\n]+)>)', re.M)


def is_test_code(rel):
    name = os.path.basename(rel)
    return (name.endswith(("_test.cc", "_test.h"))
            or rel.split(os.sep)[0] == "testing")


def resolve(src, including_dir, target):
    """The files of src/ that `target` may name, as paths relative to src/:
    from src/ and from the including file's folder."""
    found = []
    for base in (src, including_dir):
        path = os.path.normpath(os.path.join(base, target))
        rel = os.path.relpath(path, src)
        if rel.startswith(os.pardir) or os.path.isabs(rel):
            continue
        if os.path.isfile(path) and rel not in found:
            found.append(rel)
    return found


def check(src):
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
                problems.append(f"src/{rel}: folder {folder} has no layer")
                continue
            with open(path, encoding="utf-8") as f:
                text = f.read()
            for m in INCLUDE.finditer(text):
                written = m.group(1) or m.group(2)
                for target in resolve(src, dirpath, written):
                    to = os.path.dirname(target) or "."
                    if to == "testing" and not is_test_code(rel):
                        problems.append(f"src/{rel}: includes {written}, a test helper, "
                                        f"in product code")
                        continue
                    if to == folder or (to == "testing" and is_test_code(rel)):
                        continue
                    if to not in rank or rank[to] >= rank[folder]:
                        problems.append(f"src/{rel}: includes {written}, which is "
                                        f"not below {folder}")
    return problems


def main():
    args = sys.argv[1:]
    stamp = None
    if args == ["--layers"]:
        for layer in LAYERS:
            print(" ".join(layer))
        return 0
    if args[:1] == ["--stamp"] and len(args) == 2:
        stamp = args[1]
    elif args:
        print("usage: check_layers.py [--stamp FILE | --layers]", file=sys.stderr)
        return 2
    src = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src"))
    problems = check(src)
    for p in problems:
        print(p)
    if problems:
        return 1
    if stamp:
        with open(stamp, "w"):
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
