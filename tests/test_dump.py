"""-dump: count lines on standard error, one JSON array on standard output."""

import os
import re
import shutil
import subprocess
import time
import unittest

import harness
from harness import ProgramTest, match_lua, sv_text


def traced_env(env):
    """The environment of a program run under strace: LeakSanitizer (of
    the sanitizer build) stops at once under ptrace, so it is left out."""
    env = dict(env)
    if "ASAN_OPTIONS" in env:
        env["ASAN_OPTIONS"] += ":detect_leaks=0"
    return env


def large_matches(n, cipher_bytes=4000):
    """n matches of about cipher_bytes each, as the game lays them out."""
    cipher = ("QUJD" * (cipher_bytes // 4 + 1))[:cipher_bytes]
    return "".join(match_lua("m-%05d" % i, cipher=cipher) for i in range(n))


class DumpTest(ProgramTest):
    def dump(self, *texts):
        for i, text in enumerate(texts):
            self.account_file("ACC%d" % i, text)
        cfg = self.config(wow_dir=self.hp(self.game))
        return self.run_program("-dump", "-config", self.hp(cfg))

    def count_line(self, i, n):
        sep = "\\" if self.hp("/") != "/" else "/"
        return "%s%sACC%d%sSavedVariables%sFraymark.lua: %d match(es)" % (
            self.hp(os.path.join(self.game, "_retail_", "WTF", "Account")), sep, i, sep, sep, n)

    def test_exact_document(self):
        text = (
            'FraymarkDB = {\n'
            '\t["matches"] = {\n'
            '\t\t{ matchId = "m-1", schemaVersion = 2, ratio = 0.5, big = 2^53, tiny = 1e-7, huge = 1e21,\n'
            '\t\t  Zeta = true, note = "<a & b>\\n\\1\\255", players = { { name = "A" }, {} }, empty = {},\n'
            '\t\t  holes = { [3] = "c" } },\n'
            '\t\t{ matchId = "x" },\n'
            '\t},\n'
            '}\n')
        r = self.dump(text)
        self.assertEqual(r.code, 0, r)
        self.assertEqual(r.err, self.count_line(0, 2) + "\n")
        expected = (
            '[\n'
            '  {\n'
            '    "Zeta": true,\n'
            '    "big": 9007199254740992,\n'
            '    "empty": {},\n'
            '    "holes": [\n'
            '      null,\n'
            '      null,\n'
            '      "c"\n'
            '    ],\n'
            '    "huge": 1e+21,\n'
            '    "matchId": "m-1",\n'
            '    "note": "\\u003ca \\u0026 b\\u003e\\n\\u0001\\ufffd",\n'
            '    "players": [\n'
            '      {\n'
            '        "name": "A"\n'
            '      },\n'
            '      {}\n'
            '    ],\n'
            '    "ratio": 0.5,\n'
            '    "schemaVersion": 2,\n'
            '    "tiny": 1e-7\n'
            '  },\n'
            '  {\n'
            '    "matchId": "x"\n'
            '  }\n'
            ']\n')
        self.assertEqual(r.out, expected)

    def test_no_matches_gives_empty_array(self):
        r = self.dump("FraymarkDB = {}\n", "FraymarkDB = { matches = { a = { matchId = 'x' } } }\n")
        self.assertEqual(r.code, 0, r)
        self.assertEqual(r.out, "[]\n")
        self.assertEqual(r.err, self.count_line(0, 0) + "\n" + self.count_line(1, 0) + "\n")

    def test_unusable_elements_are_skipped_and_holes_not_counted(self):
        text = ("FraymarkDB = { matches = { [1] = { matchId = 'a' }, [3] = { matchId = 'b' },"
                " [4] = { matchId = 123 }, [5] = { matchId = '' }, [6] = 'str', [7] = { matchId = 'a' } } }\n")
        r = self.dump(text)
        self.assertEqual(r.err, self.count_line(0, 3) + "\n")
        self.assertEqual(r.out.count('"matchId"'), 3)

    def test_second_file_failing_keeps_first_count_line_and_empty_stdout(self):
        r = self.dump(sv_text(match_lua("m-1")), "FraymarkDB = {\n")
        self.assertEqual(r.code, 1, r)
        self.assertEqual(r.out, "")
        lines = r.err.split("\n")
        self.assertEqual(lines[0], self.count_line(0, 1))
        self.assertTrue(lines[1].startswith("error: executing "), r)

    def test_nan_fails_with_nothing_on_stdout(self):
        r = self.dump("FraymarkDB = { matches = { { matchId = 'a', v = 0/0 } } }\n")
        self.assertEqual(r.code, 1, r)
        self.assertEqual(r.out, "")
        self.assertIn("error: ", r.err)

    def test_reader_errors(self):
        cases = [
            ("print(1)\n", "error: executing "),
            ("FraymarkDB = 5\n", "FraymarkDB global not found"),
            ("FraymarkDB = { 'a', 'b' }\n", "FraymarkDB is not a table"),
        ]
        for text, needle in cases:
            with self.subTest(text=text):
                r = self.dump(text)
                self.assertEqual(r.code, 1, r)
                self.assertIn(needle, r.err)
                self.assertEqual(r.out, "")

    def test_endless_chunk_fails_in_bounded_time(self):
        r = self.dump("FraymarkDB = {}\nwhile true do end\n")
        self.assertEqual(r.code, 1, r)
        self.assertIn("error: executing ", r.err)

    def test_vararg_functions_with_many_parameters_read_as_lua_does(self):
        # A vararg function with 179 fixed parameters called with none:
        # Lua 5.1.5 without Debian's fix wrote past the end of its stack
        # there, and with the calls nested it overwrote the upvalue f.
        params = ", ".join("p%d" % i for i in range(1, 180))
        head = "local function f(%s, ...)\n  local a1, a2, a3, a4, a5, a6, a7, a8 = ...\n" % params
        once = head + "end\nf()\nFraymarkDB = { matches = { } }\n"
        nested = ("local depth = 0\n" + head + "  depth = depth + 1\n  if depth < 20 then f(...) end\n"
                  "end\nf()\nFraymarkDB = { matches = { { matchId = 'm' .. depth } } }\n")
        r = self.dump(once)
        self.assertEqual((r.code, r.out), (0, "[]\n"), r)
        r = self.dump(nested)
        self.assertEqual(r.code, 0, r)
        self.assertEqual(r.out, '[\n  {\n    "matchId": "m20"\n  }\n]\n')

    def test_costly_calls_end_with_the_time_limit_within_seconds(self):
        # Few instructions, each copying a growing list of varargs: the
        # reader's deadline for a small file (3 s) ends it.
        started = time.monotonic()
        r = self.dump("local function f(...) return f(1, ...) end f()\n")
        took = time.monotonic() - started
        self.assertEqual(r.code, 1, r)
        self.assertEqual(r.out, "")
        self.assertTrue(r.err.startswith("error: executing "), r)
        self.assertTrue(r.err.endswith(": time limit exceeded\n"), r)
        self.assertLess(took, 20, "the reader ran %.1f s" % took)


class DumpInOnePieceTest(ProgramTest):
    """The document reaches standard output whole, after it is complete."""

    def setUp(self):
        super().setUp()
        # About 12 MB of document: three of the dump's blocks and more.
        self.account_file("ACC", sv_text(large_matches(3000)))
        self.cfg = self.config(wow_dir=self.hp(self.game))

    def expected_document(self):
        r = self.run_program("-dump", "-config", self.hp(self.cfg))
        self.assertEqual(r.code, 0, r)
        self.assertEqual(r.out.count('"matchId"'), 3000)
        return r.out

    @unittest.skipIf(harness.WINE, "counts the Linux program's system calls")
    @unittest.skipUnless(shutil.which("strace"), "needs strace")
    def test_one_system_call_writes_the_document(self):
        trace = os.path.join(self.tmp, "trace")
        out = os.path.join(self.tmp, "out.json")
        with open(out, "wb") as f:
            proc = subprocess.run(
                ["strace", "-f", "-qq", "-o", trace, "-e", "trace=write,writev,pwrite64,pwritev",
                 "-e", "signal=none", self.exe, "-dump", "-config", self.cfg],
                stdout=f, stderr=subprocess.PIPE, env=traced_env(self.env()), timeout=120)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        with open(trace) as f:
            calls = [line for line in f if re.match(r"\d+\s+\w+\(1,", line)]
        self.assertEqual(len(calls), 1, "".join(calls)[:2000])
        self.assertIn("writev(1,", calls[0])
        with open(out, encoding="utf-8") as f:
            self.assertEqual(f.read(), self.expected_document())

    @unittest.skipIf(harness.WINE, "delays the Linux program's system calls")
    @unittest.skipUnless(shutil.which("strace"), "needs strace")
    def test_a_reader_that_stops_early_does_not_end_the_dump(self):
        # A small document fits in the pipe whole: a reader that takes its
        # first lines and closes the pipe while the program is slow to go
        # on (each write held 0.3 s) ends nothing.
        self.account_file("ACC", sv_text(match_lua("a") + match_lua("b")))
        proc = subprocess.Popen(
            ["strace", "-f", "-qq", "-o", os.devnull, "-e", "trace=write,writev",
             "-e", "inject=write,writev:delay_enter=300000", "-e", "signal=none",
             self.exe, "-dump", "-config", self.cfg],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=traced_env(self.env()))
        first = [proc.stdout.readline() for _ in range(3)]
        proc.stdout.close()
        self.assertEqual(proc.wait(timeout=60), 0)
        self.assertEqual(first[0], b"[\n")

    def test_a_failed_write_ends_the_dump_with_an_error(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full")
        with open("/dev/full", "wb") as full:
            proc = subprocess.run(self.command(None, ["-dump", "-config", self.hp(self.cfg)]),
                                  stdout=full, stderr=subprocess.PIPE, env=self.env(),
                                  cwd=self.tmp, timeout=120)
        err = proc.stderr.decode("utf-8", "replace")
        self.assertEqual(proc.returncode, 1, err)
        last = err.rstrip("\n").split("\n")[-1]
        self.assertTrue(last.startswith("error: write"), err)
