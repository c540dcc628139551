#!/usr/bin/env python3
"""Runs the black-box tests in tests/test_*.py against a built program.

    run_tests.py --exe build/linux/FraymarkUploader
    run_tests.py --exe build/windows/FraymarkUploader.exe --wine
"""

import argparse
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import harness  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True)
    ap.add_argument("--wine", action="store_true")
    ap.add_argument("-k", dest="pattern", default=None, help="only tests whose id contains this")
    ap.add_argument("-v", action="store_true")
    args = ap.parse_args()
    harness.EXE = os.path.abspath(args.exe)
    harness.WINE = args.wine
    suite = unittest.defaultTestLoader.discover(HERE, pattern="test_*.py", top_level_dir=HERE)

    def flatten(s):
        for t in s:
            if isinstance(t, unittest.TestSuite):
                yield from flatten(t)
            else:
                yield t

    tests = [t for t in flatten(suite) if not args.pattern or args.pattern in t.id()]
    result = unittest.TextTestRunner(verbosity=2 if args.v else 1).run(unittest.TestSuite(tests))
    failed = len(result.failures) + len(result.errors)
    skipped = len(result.skipped)
    print("blackbox: %d passed, %d failed, %d skipped" % (result.testsRun - failed - skipped, failed, skipped))
    return 0 if failed == 0 and result.testsRun > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
