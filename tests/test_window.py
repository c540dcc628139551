"""Window mode of the Windows program under Wine, as a user meets it.

The .exe runs in the Wine prefix against the local test service; a small
driver of our own (tools/window_driver.c, built with mingw at test time and
run in the same prefix) finds the window by its title, reads its size and
controls, clicks "Sync now", ticks the check box, closes the window,
answers the error box and reads the registry. Wine's windows need an X
display: scripts/test runs these tests under xvfb-run. The Linux program's
window mode is tested in test_window_linux.py.
"""

import contextlib
import os
import re
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

import harness
from harness import EM, match_lua, sv_text
from test_upload import KEY, ServiceTest

TITLE = "Fraymark Uploader " + harness.VERSION
BOX_TITLE = "Fraymark Uploader"
RUN_KEY = r"Software\Microsoft\Windows\CurrentVersion\Run"
RUN_VALUE = "FraymarkUploader"
DESKTOP_KEY = r"Control Panel\Desktop"
CHECK_TEXT = "Start with Windows (runs in background)"
FILES_TEXT = "Watching %d SavedVariables file(s) " + EM + " WoW writes on /reload or logout"
ENABLED = "Auto-start ENABLED " + EM + " the uploader will run in the background at each login."
DISABLED = "Auto-start disabled."
NOTE = "note: no api_key configured " + EM + " uploading without authentication"
WAIT = 30.0  # Wine starts slowly, the more so with a window
NOT_RECORDED = {"json": {"results": []}}  # an answer that records nothing

LINE_RE = re.compile(r"^(\d\d):(\d\d):(\d\d)  (.*)$")


def count_line(account, total, known, new):
    return "%s: %d match(es) in file %s %d already uploaded, %d new" % (
        account, total, EM, known, new)


def new_line(mid):
    return "  new: [%s] schemaVersion=2, 4 bytes ciphertext" % mid


def ids_text(*ids):
    return sv_text("".join(match_lua(i) for i in ids))


@unittest.skipUnless(harness.WINE, "the Windows program's window (the Linux window mode "
                     "is tested in test_window_linux.py)")
class WindowsWindowTest(ServiceTest):
    @classmethod
    def setUpClass(cls):
        if not os.environ.get("DISPLAY"):
            raise unittest.SkipTest("no X display for Wine's windows: run under xvfb-run")
        super().setUpClass()
        cls.tooldir = tempfile.mkdtemp(prefix="fraymark-window-")
        cls.tool = os.path.join(cls.tooldir, "window_driver.exe")
        src = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tools", "window_driver.c")
        subprocess.run(["x86_64-w64-mingw32-gcc", "-O2", "-o", cls.tool, src, "-lshell32"],
                       check=True)

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        shutil.rmtree(cls.tooldir, ignore_errors=True)

    def setUp(self):
        super().setUp()
        self.addCleanup(setattr, self.svc, "handler", None)
        # Wine starts the programs of the Run key when a prefix starts: a
        # value left behind would start a deleted copy with -watch.
        self.driver("reg-delete", RUN_KEY, RUN_VALUE)
        self.addCleanup(self.driver, "reg-delete", RUN_KEY, RUN_VALUE)

    # -- the driver
    def driver(self, *args, check=True, timeout=60):
        # Output through files, not pipes: when the driver is the first
        # program of a Wine session, Wine's desktop process starts as its
        # child and keeps its standard handles open long after it ended.
        with tempfile.TemporaryFile() as out_f, tempfile.TemporaryFile() as err_f:
            proc = subprocess.run(["wine", self.tool] + list(args), env=self.env(),
                                  stdout=out_f, stderr=err_f, stdin=subprocess.DEVNULL,
                                  timeout=timeout)
            out_f.seek(0)
            err_f.seek(0)
            out = out_f.read().decode("utf-8")
            err = err_f.read().decode("utf-8", "replace")
        if check and proc.returncode != 0:
            raise AssertionError("window_driver %s: exit %d\n%s%s" % (
                " ".join(args), proc.returncode, out, err))
        return out

    def info(self):
        """The window's sizes and controls: {"outer": (w, h), "mintrack":
        (w, h), "labels": [...], "check": (checked, text), "button": text}.
        (Wine answers 96 for the DPI of another process's per-monitor aware
        window, so the sizes are what tells.)"""
        info = {"labels": []}
        for line in self.driver("info", TITLE, str(WAIT)).splitlines():
            kind, _, value = line.partition(": ")
            if kind in ("outer", "mintrack"):
                info[kind] = tuple(int(v) for v in value.split())
            elif kind == "label":
                info["labels"].append(value)
            elif kind.startswith("check["):
                info["check"] = (kind == "check[x]", value)
            elif kind == "button":
                info["button"] = value
        return info

    def log_entries(self):
        """The log box's lines as (seconds of the day, message)."""
        text = self.driver("log", TITLE)
        self.assertTrue(text == "" or text.endswith("\r\n"), repr(text))
        entries = []
        for line in text.split("\r\n")[:-1]:
            m = LINE_RE.match(line)
            self.assertIsNotNone(m, "not a log line of the window: %r" % line)
            h, mi, s = int(m.group(1)), int(m.group(2)), int(m.group(3))
            self.assertTrue(h < 24 and mi < 60 and s < 60, line)
            entries.append((h * 3600 + mi * 60 + s, m.group(4)))
        return entries

    def log(self):
        return [msg for _, msg in self.log_entries()]

    def wait_log(self, done, timeout=WAIT):
        """Reads the log until done(messages) holds; gives the messages."""
        end = time.monotonic() + timeout
        while True:
            msgs = self.log()
            if done(msgs):
                return msgs
            if time.monotonic() > end:
                raise AssertionError("log never got there:\n" + "\n".join(msgs))
            time.sleep(0.3)

    def run_value(self):
        """The Run key's value: (type, size, data) or None."""
        out = self.driver("reg-get", RUN_KEY, RUN_VALUE)
        if out == "missing\n":
            return None
        fields = dict(line.split(": ", 1) for line in out.splitlines())
        return int(fields["type"]), int(fields["size"]), fields.get("data")

    @contextlib.contextmanager
    def log_pixels(self, dpi):
        """The prefix's screen DPI for the programs started meanwhile; Wine
        reads it as each process starts. Restored afterwards."""
        old = self.driver("reg-get", DESKTOP_KEY, "LogPixels")
        self.driver("reg-set-dword", DESKTOP_KEY, "LogPixels", str(dpi))
        try:
            yield
        finally:
            if old == "missing\n":
                self.driver("reg-delete", DESKTOP_KEY, "LogPixels")
            else:
                value = dict(line.split(": ", 1) for line in old.splitlines())["data"]
                self.driver("reg-set-dword", DESKTOP_KEY, "LogPixels", value)

    # -- the program
    def sv_path(self, account):
        return os.path.join(self.game, "_retail_", "WTF", "Account", account,
                            "SavedVariables", "Fraymark.lua")

    def watching(self, account):
        return "watching " + self.hp(os.path.dirname(self.sv_path(account)))

    def start_window(self, accounts, key=KEY):
        """Writes one file per account ({name: [match IDs]}) and starts the
        program without a mode flag: the window."""
        for account, ids in accounts.items():
            self.account_file(account, ids_text(*ids))
        members = {"api_url": self.svc.url, "wow_dir": self.hp(self.game)}
        if key:
            members["api_key"] = key
        self.cfg = self.config(**members)
        return self.start_program("-config", self.hp(self.cfg))

    def close(self, w):
        self.driver("close", TITLE)
        self.assertEqual(w.wait_exit(WAIT), 0, w)

    def record_arrivals(self, answers):
        """Answers the service's requests with `answers` in turn (then the
        default answer) and notes when each request arrived."""
        arrivals = []
        lock = threading.Lock()

        def handler(req):
            with lock:
                arrivals.append(time.monotonic())
                return answers[len(arrivals) - 1] if len(arrivals) <= len(answers) else None
        self.svc.handler = handler
        return arrivals

    def wait_requests(self, n):
        reqs = self.svc.wait_for_requests(n, timeout=WAIT)
        self.assertGreaterEqual(len(reqs), n, reqs)
        return reqs

    # -- the tests
    def test_window_log_and_size_at_96_dpi(self):
        with self.log_pixels(96):
            started = time.time()
            w = self.start_window({"ACC": ["a1"], "BCC": ["b1", "b2"]}, key="")
            info = self.info()
            self.assertEqual(info["outer"], (680, 420))
            self.assertEqual(info["mintrack"], (560, 320))
            self.assertEqual(info["labels"], ["API: " + self.svc.url, FILES_TEXT % 2])
            self.assertEqual(info["check"], (False, CHECK_TEXT))
            self.assertEqual(info["button"], "Sync now")

            watching = sorted([self.watching("ACC"), self.watching("BCC")])
            msgs = self.wait_log(lambda m: len([x for x in m if x.startswith("watching ")]) == 2)
            self.assertEqual(msgs[:-2], [
                "found " + self.hp(self.sv_path("ACC")),
                "found " + self.hp(self.sv_path("BCC")),
                NOTE,
                count_line("ACC", 1, 0, 1), new_line("a1"), "  uploaded 1 match(es)",
                count_line("BCC", 2, 0, 2), new_line("b1"), new_line("b2"),
                "  uploaded 2 match(es)",
            ])
            # The folders are added in no particular order.
            self.assertEqual(sorted(msgs[-2:]), watching)
            # Each line starts with the local time of its logging: between
            # the start of the test and now.
            now = time.time()
            start = time.localtime(started - 1)
            start_s = start.tm_hour * 3600 + start.tm_min * 60 + start.tm_sec
            for seconds, msg in self.log_entries():
                self.assertLessEqual((seconds - start_s) % 86400, now - started + 2, msg)
            self.assertEqual(len(self.svc.requests), 2)
            self.assertIsNone(self.svc.requests[0].header("Authorization"))

            # The user cannot make the window smaller than its minimum.
            out = self.driver("resize", TITLE, "100", "100")
            self.assertEqual(out, "outer: 560 320\n")
            self.close(w)

    def test_window_size_at_144_dpi(self):
        with self.log_pixels(144):
            w = self.start_window({"ACC": ["a1"]})
            info = self.info()
            self.assertEqual(info["outer"], (1020, 630))
            self.assertEqual(info["mintrack"], (840, 480))
            self.assertEqual(info["labels"], ["API: " + self.svc.url, FILES_TEXT % 1])
            self.close(w)

    def test_passes_at_start_on_two_clicks_and_after_a_change(self):
        # Nothing is recorded as uploaded, so that every pass posts m1
        # again; the first pass is slow, so that the clicks come while it
        # runs.
        arrivals = self.record_arrivals([dict(NOT_RECORDED, delay=2.0), NOT_RECORDED, NOT_RECORDED])
        w = self.start_window({"ACC": ["m1"]})
        self.wait_requests(1)
        self.info()
        out = self.driver("click", TITLE, "Sync now", "2")
        self.assertEqual(out, "clicked: 2\n")
        reqs = self.wait_requests(3)
        # One pass after the other, each after the one before has ended.
        self.assertGreaterEqual(arrivals[1] - arrivals[0], 2.0 - 0.1)
        self.assertGreater(arrivals[2], arrivals[1])
        self.assertEqual([[m["matchId"] for m in r.json()["matches"]] for r in reqs],
                         [["m1"], ["m1"], ["m1"]])
        pass_lines = [count_line("ACC", 1, 0, 1), new_line("m1"), "  uploaded 0 match(es)"]
        msgs = self.wait_log(lambda m: m[-3:] == pass_lines and m.count(pass_lines[0]) == 3)
        # The watcher starts after the first pass, while the clicked ones
        # may already run.
        watching = msgs.index(self.watching("ACC"))
        self.assertGreater(watching, 3)
        self.assertEqual(msgs[:watching] + msgs[watching + 1:],
                         ["found " + self.hp(self.sv_path("ACC"))] + pass_lines * 3)
        self.assertEqual(len(self.svc.requests), 3)

        # A save of the game: one pass, 2 s after the last write.
        self.write(self.sv_path("ACC"), ids_text("m1", "m2"))
        written = time.monotonic()
        reqs = self.wait_requests(4)
        self.assertGreaterEqual(arrivals[3] - written, 2.0 - 0.1)
        self.assertEqual([m["matchId"] for m in reqs[3].json()["matches"]], ["m1", "m2"])
        msgs = self.wait_log(lambda m: m[-1:] == ["  uploaded 2 match(es)"])
        self.assertEqual(msgs[-4:], [count_line("ACC", 2, 0, 2), new_line("m1"), new_line("m2"),
                                     "  uploaded 2 match(es)"])
        self.assertIsNone(w.proc.poll())
        self.assertEqual(w.out, [])
        self.close(w)

    def test_outside_text_stays_on_one_log_line(self):
        # The service answers with line breaks, a forged entry, a terminal
        # escape and a NUL: the log box shows one line, its controls
        # visible (log_entries checks that every line is a log line).
        forged = "2026-01-01T00:00:00+00:00 [4242]   uploaded 99 match(es)"
        self.svc.script([{"status": 503, "body": "first line\r\n" + forged +
                          "\n\x1b[31mred\x1b[0m\x00end\n"}])
        w = self.start_window({"ACC": ["m1"]})
        failed = ("sync failed (will retry on next change): server returned 503 Service "
                  "Unavailable: first line\\r\\n" + forged +
                  "\\n\\x1b[31mred\\x1b[0m\\x00end\\n")
        msgs = self.wait_log(lambda m: any(x.startswith("sync failed") for x in m))
        self.assertEqual([x for x in msgs if x.startswith("sync failed")], [failed])
        self.close(w)

    def test_start_with_windows_ticked_and_unticked(self):
        w = self.start_window({"ACC": ["m1"]})
        self.assertEqual(self.info()["check"], (False, CHECK_TEXT))
        self.wait_log(lambda m: self.watching("ACC") in m)

        self.assertEqual(self.driver("check", TITLE, "on"), "checked: 1\n")
        command = '"%s" -watch' % self.hp(self.exe)
        self.assertEqual(self.run_value(), (1, 2 * (len(command) + 1), command))
        msgs = self.wait_log(lambda m: m[-1:] == [ENABLED])
        self.assertEqual(msgs.count(ENABLED), 1)
        self.close(w)

        # Started again: the box shows the registration, with no log line
        # and the value left as it was.
        w = self.start_program("-config", self.hp(self.cfg))
        self.assertEqual(self.info()["check"], (True, CHECK_TEXT))
        msgs = self.wait_log(lambda m: self.watching("ACC") in m)
        self.assertNotIn(ENABLED, msgs)
        self.assertEqual(self.run_value(), (1, 2 * (len(command) + 1), command))

        self.assertEqual(self.driver("check", TITLE, "off"), "checked: 0\n")
        self.assertIsNone(self.run_value())
        msgs = self.wait_log(lambda m: m[-1:] == [DISABLED])
        self.assertNotIn(ENABLED, msgs)
        self.close(w)

    def test_broken_config_shows_the_error_box(self):
        # Double-clicked: no flags, the config.json beside the program.
        self.account_file("ACC", ids_text("m1"))
        cfg = self.write(os.path.join(self.bindir, "config.json"), "{")
        w = self.start_program()
        out = self.driver("msgbox", BOX_TITLE, str(WAIT), "ok")
        message = "parsing config %s: unexpected end of JSON input" % self.hp(cfg)
        self.assertEqual(out, "text: %s\npressed: OK\n" % message)
        self.assertEqual(w.wait_exit(WAIT), 1, w)
        self.assertEqual(w.err, ["error: " + message])
        self.assertEqual(self.svc.requests, [])

    def test_closing_during_a_pass_ends_at_once(self):
        self.record_arrivals([dict(NOT_RECORDED, delay=15.0)])
        w = self.start_window({"ACC": ["m1"]})
        self.wait_requests(1)
        self.driver("close", TITLE)
        # Long before the service answers.
        self.assertEqual(w.wait_exit(10), 0, w)
