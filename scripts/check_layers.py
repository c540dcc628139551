#!/usr/bin/env python3
"""Checks that each folder of src/ uses only the folders below it.

The folders stand in layers, lowest first; a unit of product code may read
headers of its own folder and of any lower layer, never of its own layer's
other folders or of a higher one, directly or through another header. The
test helpers of src/testing are for test code alone (*_test.cc, *_test.h
and src/testing itself), which may read any folder through them: product
code never reads them, whatever the layer.

The facts come from the compiler: every build runs each compile of C++
through this script (CMake's compiler launcher), which runs the compiler
and then reads the dependency file that the compiler wrote (-MD -MF), so
that every header the compiler read is checked, however the include was
spelled (a macro, a digraph, a comment or a line splice in the directive, a
file of another kind such as .inc, a header reached through a symbolic
link, which counts where it really lies). A header that lies outside src/
(system headers, the generated version.h) is not checked. A compile that
breaks the order fails, its object is removed, and one line per header
says why.

Usage: scripts/check_layers.py --compile SRC -- COMPILER ARGS...
                               (runs the compile, then checks it)
       scripts/check_layers.py --check SRC SOURCE DEPFILE
                               (checks one compile's dependency file)
       scripts/check_layers.py --layers
                               (prints the layers, lowest first, one a
line, their folders separated by spaces: the build makes a library of each
folder that links only the ones below)
"""

import os
import subprocess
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

def is_test_code(rel):
    name = os.path.basename(rel)
    return (name.endswith(("_test.cc", "_test.h"))
            or rel.split("/")[0] == "testing")


def folder_of(rel):
    return os.path.dirname(rel) or "."


def under(src, path):
    """`path` relative to src/ with "/" separators, or None outside it."""
    rel = os.path.relpath(path, src)
    if rel == os.curdir or rel.startswith(os.pardir) or os.path.isabs(rel):
        return None
    return rel.replace(os.sep, "/")


def depfile_paths(text):
    """The prerequisites of a make-style dependency file as the compiler
    writes it: "target: dep dep \\<newline> dep", with "\\ " for a space
    in a name and "$$" for "$"."""
    paths, word, i = [], [], 0
    text = text.replace("\\\r\n", " ").replace("\\\n", " ")
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text) and text[i + 1] in " #":
            word.append(text[i + 1])
            i += 2
            continue
        if c == "$" and text.startswith("$$", i):
            word.append("$")
            i += 2
            continue
        if c.isspace():
            if word:
                paths.append("".join(word))
                word = []
        else:
            word.append(c)
        i += 1
    if word:
        paths.append("".join(word))
    # The first words name the targets, up to the one that ends in ":".
    for k, w in enumerate(paths):
        if w.endswith(":"):
            return paths[k + 1:]
    return []


def source_under(src, source, cwd):
    """The compiled file relative to src/ (the real src/), or None: the
    folder it is built as part of is the one it is named in, even when it
    is a symbolic link to a file elsewhere."""
    path = os.path.join(cwd, source)
    path = os.path.join(os.path.realpath(os.path.dirname(path)), os.path.basename(path))
    return under(src, path)


def check_compile(src, source, deps, cwd):
    """The problems of one compile of `source`, which read the files
    `deps` (paths as the compiler wrote them, relative to `cwd`)."""
    src = os.path.realpath(src)
    rel = source_under(src, source, cwd)
    if rel is None:
        return []
    rank = {folder: i for i, layer in enumerate(LAYERS) for folder in layer}
    folder = folder_of(rel)
    if folder not in rank:
        return [f"src/{rel}: folder {folder} has no layer"]
    # Test code may use the test helpers, which stand above every folder
    # and use any of them: what it reads through them is theirs, and the
    # dependency file does not say which header read which.
    if is_test_code(rel):
        return []
    problems = []
    for dep in deps:
        target = under(src, os.path.realpath(os.path.join(cwd, dep)))
        if target is None or target == rel:
            continue
        to = folder_of(target)
        if to == "testing":
            problems.append(f"src/{rel}: reads src/{target}, a test helper, in product code")
            continue
        if to == folder:
            continue
        if to not in rank or rank[to] >= rank[folder]:
            problems.append(f"src/{rel}: reads src/{target}, which is not below {folder}")
    return sorted(set(problems))


def option_value(args, name):
    for i in range(len(args) - 1):
        if args[i] == name:
            return args[i + 1]
    return None


def run_compile(src, command):
    status = subprocess.call(command)
    if status != 0:
        return status
    depfile, source, obj = (option_value(command, o) for o in ("-MF", "-c", "-o"))
    if source is None or source_under(os.path.realpath(src), source, os.getcwd()) is None:
        return 0  # not a unit of src/
    if depfile is None:
        print(f"layers: the compile of {source} wrote no dependency file "
              "(-MD -MF), so its includes cannot be checked", file=sys.stderr)
        return 1
    with open(depfile, encoding="utf-8", errors="surrogateescape") as f:
        deps = depfile_paths(f.read())
    problems = check_compile(src, source, deps, os.getcwd())
    for p in problems:
        print(f"layers: {p}", file=sys.stderr)
    if problems:
        # The next build compiles it again, and so checks it again.
        for path in (obj, depfile):
            if path and os.path.exists(path):
                os.remove(path)
        return 1
    return 0


def main():
    args = sys.argv[1:]
    if args == ["--layers"]:
        for layer in LAYERS:
            print(" ".join(layer))
        return 0
    if len(args) >= 4 and args[0] == "--compile" and args[2] == "--":
        return run_compile(args[1], args[3:])
    if len(args) == 4 and args[0] == "--check":
        with open(args[3], encoding="utf-8", errors="surrogateescape") as f:
            deps = depfile_paths(f.read())
        problems = check_compile(args[1], args[2], deps, os.getcwd())
        for p in problems:
            print(p)
        return 1 if problems else 0
    print("usage: check_layers.py --compile SRC -- COMPILER ARGS... | "
          "--check SRC SOURCE DEPFILE | --layers", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
