#!/usr/bin/env python3
"""Runs the black-box tests in tests/test_*.py against a built program.

    run_tests.py --exe build/linux/FraymarkUploader
    run_tests.py --exe build/windows/FraymarkUploader.exe --wine
"""

import argparse
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import harness  # noqa: E402


def start_wine_server():
    """Starts a wineserver for the prefix that stays up for the whole run;
    gives the function that ends it.

    Debian's wineserver command starts the server with -p0: it shuts down
    as soon as the last Windows program exits. It closes its socket at
    once, kills the prefix's service processes two seconds later and exits
    after four. A program started meanwhile (the next test's, a fraction of
    a second later) must wait for that server to end and start its own,
    with the prefix's services, which takes seconds under load; each test
    would meet a server coming or going. One server for the whole run
    takes that out of the tests. Its services are started here too, by a
    program of no test, so that no test's process group holds them when a
    test kills its program.
    """
    env = dict(os.environ, WINEPREFIX=harness.WINEPREFIX, WINEDEBUG="-all")
    # No pipe: the server keeps the streams it was started with open.
    quiet = dict(env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                 stderr=subprocess.DEVNULL)
    for _ in range(5):
        # A server of this prefix that still runs (one shutting down after
        # the unit tests, or a persistent one left by a run that was
        # stopped) is ended first.
        subprocess.run(["wineserver", "-k"], timeout=60, **quiet)
        subprocess.run(["wineserver", "-w"], timeout=60, **quiet)
        r = subprocess.run(["wineserver", "-p"], timeout=60, **quiet)
        if r.returncode == 0:
            break
    else:
        raise SystemExit("blackbox: cannot start a wineserver (exit %d)" % r.returncode)
    subprocess.run(["wine", "cmd", "/c", "echo"], check=True, **quiet)
    return lambda: subprocess.run(["wineserver", "-k"], **quiet)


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
    stop_wine_server = start_wine_server() if args.wine else None
    try:
        result = unittest.TextTestRunner(verbosity=2 if args.v else 1).run(unittest.TestSuite(tests))
    finally:
        if stop_wine_server:
            stop_wine_server()
    failed = len(result.failures) + len(result.errors)
    skipped = len(result.skipped)
    print("blackbox: %d passed, %d failed, %d skipped" % (result.testsRun - failed - skipped, failed, skipped))
    return 0 if failed == 0 and result.testsRun > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
