#!/usr/bin/env python3
"""Tries the layer check on copies of src/ with one bad include each, each
compiled by g++ through the check as the build compiles: every way of
reaching a header that breaks the order must fail the compile, and the
files as they are must pass."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.path.join(HERE, os.pardir, "src")
CHECK = os.path.join(HERE, "check_layers.py")


class LayerCheckTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="fraymark-layers-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.src = os.path.join(self.tmp, "src")
        shutil.copytree(SRC, self.src, symlinks=True)
        # The header that the build generates.
        self.generated = os.path.join(self.tmp, "generated")
        os.makedirs(self.generated)
        with open(os.path.join(self.generated, "version.h"), "w") as f:
            f.write('#define FRAYMARK_VERSION "0.0.0"\n')

    def edit(self, path, line):
        """Puts `line` after the first line of src/`path`."""
        full = os.path.join(self.src, path)
        with open(full, encoding="utf-8") as f:
            text = f.read()
        first, _, rest = text.partition("\n")
        with open(full, "w", encoding="utf-8") as f:
            f.write(first + "\n" + line + "\n" + rest)

    def compile(self, path):
        obj = os.path.join(self.tmp, "unit.o")
        command = [sys.executable, CHECK, "--compile", self.src, "--",
                   "g++", "-std=c++23", "-w", "-I", self.src, "-I", self.generated,
                   "-MD", "-MT", obj, "-MF", obj + ".d", "-o", obj,
                   "-c", os.path.join(self.src, path)]
        r = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           text=True, cwd=self.tmp)
        return r, os.path.exists(obj)

    def assert_fails(self, path, message):
        r, obj = self.compile(path)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn("layers: " + message + "\n", r.stderr)
        self.assertFalse(obj, "the object of a compile that broke the order stayed")

    def test_the_files_as_they_are_pass(self):
        for path in ("net/url.cc", "sync/dump.cc", "net/url_test.cc"):
            with self.subTest(path):
                r, obj = self.compile(path)
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                self.assertTrue(obj)

    def test_each_way_of_reaching_a_higher_folder_fails(self):
        above = "src/net/url.cc: reads src/sync/sync.h, which is not below net"
        cases = [
            ("quoted", '#include "sync/sync.h"'),
            ("angle brackets", "#include <sync/sync.h>"),
            ("from the file's folder", '#include "../sync/sync.h"'),
            ("a macro", '#define WHERE "sync/sync.h"\n#include WHERE'),
            ("a digraph", '%:include "sync/sync.h"'),
            ("a comment in the directive", '#include /**/ "sync/sync.h"'),
            ("a line splice", '#inc\\\nlude "sync/sync.h"'),
            ("include_next", '#include_next "sync/sync.h"'),
        ]
        for what, line in cases:
            with self.subTest(what):
                self.setUp()
                self.edit("net/url.cc", line)
                self.assert_fails("net/url.cc", above)

    def test_a_file_of_another_kind_is_read_too(self):
        with open(os.path.join(self.src, "net", "x.inc"), "w") as f:
            f.write('#include "sync/sync.h"\n')
        self.edit("net/url.cc", '#include "net/x.inc"')
        self.assert_fails("net/url.cc",
                          "src/net/url.cc: reads src/sync/sync.h, which is not below net")

    def test_a_header_counts_where_it_really_lies(self):
        os.symlink(os.path.join(os.pardir, "window", "gui.h"),
                   os.path.join(self.src, "net", "gui.h"))
        self.edit("net/url.cc", '#include "net/gui.h"')
        self.assert_fails("net/url.cc",
                          "src/net/url.cc: reads src/window/gui.h, which is not below net")

    def test_a_folder_of_the_same_layer_fails(self):
        self.edit("reader/match.h", '#include "net/url.h"')
        self.assert_fails("reader/reader.cc",
                          "src/reader/reader.cc: reads src/net/url.h, which is not below reader")

    def test_product_code_never_reads_the_test_helpers(self):
        self.edit("net/proxy.cc", '#include "testing/testutil.h"')
        self.assert_fails("net/proxy.cc", "src/net/proxy.cc: reads src/testing/testutil.h, "
                          "a test helper, in product code")

    def test_test_code_may_read_any_folder_through_the_helpers(self):
        self.edit("net/url_test.cc", '#include "testing/testutil.h"\n#include "sync/sync.h"')
        r, obj = self.compile("net/url_test.cc")
        self.assertEqual((r.returncode, r.stderr), (0, ""))

    def test_a_failed_compile_keeps_its_own_status(self):
        self.edit("net/url.cc", "this is not C++;")
        r, _ = self.compile("net/url.cc")
        self.assertNotEqual(r.returncode, 0)
        self.assertNotIn("layers:", r.stderr)


if __name__ == "__main__":
    unittest.main()
