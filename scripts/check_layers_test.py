#!/usr/bin/env python3
"""Tries the layer check on copies of src/ with one bad include each: every
form must fail, and the tree as it is must pass."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.path.join(HERE, os.pardir, "src")


class LayerCheckTest(unittest.TestCase):
    def check_copy(self, edit=None):
        tmp = tempfile.mkdtemp(prefix="fraymark-layers-")
        self.addCleanup(shutil.rmtree, tmp, ignore_errors=True)
        os.makedirs(os.path.join(tmp, "scripts"))
        shutil.copy(os.path.join(HERE, "check_layers.py"), os.path.join(tmp, "scripts"))
        shutil.copytree(SRC, os.path.join(tmp, "src"))
        if edit:
            path, line = edit
            full = os.path.join(tmp, "src", path)
            with open(full, encoding="utf-8") as f:
                text = f.read()
            # After the first line, inside the include guard of a header.
            first, _, rest = text.partition("\n")
            with open(full, "w", encoding="utf-8") as f:
                f.write(first + "\n" + line + "\n" + rest)
        return subprocess.run([sys.executable, os.path.join(tmp, "scripts", "check_layers.py")],
                              stdout=subprocess.PIPE, text=True)

    def test_the_tree_passes(self):
        r = self.check_copy()
        self.assertEqual((r.returncode, r.stdout), (0, ""))

    def test_each_include_form_that_breaks_the_order_fails(self):
        cases = [
            ("net/url.cc", '#include "sync/sync.h"',
             "src/net/url.cc: includes sync/sync.h, which is not below net"),
            ("log/log.cc", '#include "../sync/state.h"',
             "src/log/log.cc: includes ../sync/state.h, which is not below log"),
            ("base/error.h", "#include <window/gui.h>",
             "src/base/error.h: includes window/gui.h, which is not below base"),
            ("net/proxy.cc", '#include "testing/testutil.h"',
             "src/net/proxy.cc: includes testing/testutil.h, a test helper, in product code"),
            ("discovery/config.cc", '#  include  "../testing/testutil.h"',
             "src/discovery/config.cc: includes ../testing/testutil.h, a test helper, "
             "in product code"),
            ("text/path.cc", '#include "path.h"\n#include "../text/../log/log.h"',
             "src/text/path.cc: includes ../text/../log/log.h, which is not below text"),
        ]
        for path, line, message in cases:
            with self.subTest(line):
                r = self.check_copy((path, line))
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertEqual(r.stdout, message + "\n")

    def test_tests_may_use_the_helpers(self):
        r = self.check_copy(("net/httpclient_test.cc", '#include "testing/testutil.h"'))
        self.assertEqual((r.returncode, r.stdout), (0, ""))


if __name__ == "__main__":
    unittest.main()
