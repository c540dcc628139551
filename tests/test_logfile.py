"""The log file: every mode but -dump appends each of its log lines to
uploader.log in the local state folder (XDG_STATE_HOME, %LocalAppData%
under Wine), stamped with the local time and the process id, and leaves its
own output as it was."""

import datetime
import os
import re
import shutil
import time
import unittest

import harness
from harness import EM, match_lua, sv_text
from test_upload import KEY, ServiceTest, matches

STAMP = re.compile(r"^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d) \[(\d+)\] (.*)$")
VERSION = "0.3.0"


class LogFileTest(ServiceTest):
    def read_log(self, older=False):
        """The log file's lines, each as (time, process id, text)."""
        with open(self.log_file(older), "rb") as f:
            data = f.read().decode("utf-8")
        self.assertTrue(data.endswith("\n"), data[-200:])
        out = []
        for line in data.split("\n")[:-1]:
            m = STAMP.match(line)
            self.assertIsNotNone(m, line)
            out.append((datetime.datetime.fromisoformat(m.group(1)), int(m.group(2)), m.group(3)))
        return out

    def log_text(self):
        with open(self.log_file(), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def start_line(self, mode, config):
        where = "config " + config if config else "no config file"
        return "FraymarkUploader %s started (%s, %s)" % (VERSION, mode, where)

    def test_once_writes_its_lines_stamped_after_the_start_line(self):
        self.account_file("ACC", sv_text(matches("m", 2)))
        cfg = self.hp(self.config(api_url=self.svc.url, api_key=KEY, wow_dir=self.hp(self.game)))
        before = datetime.datetime.now(datetime.timezone.utc)
        r = self.run_program("-once", "-config", cfg)
        after = datetime.datetime.now(datetime.timezone.utc)
        self.assertEqual((r.code, r.err), (0, ""), r)
        out = r.out.split("\n")[:-1]
        self.assertEqual(out, [
            "ACC: 2 match(es) in file " + EM + " 0 already uploaded, 2 new",
            "  new: [m0] schemaVersion=2, 4 bytes ciphertext",
            "  new: [m1] schemaVersion=2, 4 bytes ciphertext",
            "  uploaded 2 match(es)",
        ])
        log = self.read_log()
        # The same texts as standard output, after the start line, which goes
        # to the file alone.
        self.assertEqual([text for _, _, text in log], [self.start_line("-once", cfg)] + out)
        self.assertEqual(len({pid for _, pid, _ in log}), 1)
        self.assertGreater(log[0][1], 0)
        # The stamps are the local time with its offset: they name the moment
        # of the run (whole seconds).
        for when, _, _ in log:
            self.assertLessEqual(before.replace(microsecond=0), when)
            self.assertLessEqual(when, after)
        # The key is a secret: never in the log.
        self.assertNotIn(KEY, self.log_text())

        # A second run appends below the first.
        r = self.run_program("-once", "-config", cfg)
        self.assertEqual(r.code, 0, r)
        texts = [text for _, _, text in self.read_log()]
        self.assertEqual(texts[5:], [self.start_line("-once", cfg),
                                     "ACC: 2 match(es) in file " + EM + " 2 already uploaded, 0 new"])

    def test_stamps_carry_the_zone_offset(self):
        # Time zones without daylight saving time; Wine takes the zone of
        # the Linux side.
        self.account_file("ACC", sv_text(""))
        cfg = self.hp(self.config(api_url=self.svc.url, api_key=KEY, wow_dir=self.hp(self.game)))
        for zone, offset in (("Asia/Kathmandu", "+05:45"), ("America/Panama", "-05:00"),
                             ("UTC", "+00:00")):
            with self.subTest(zone=zone):
                if os.path.exists(self.log_file()):
                    os.remove(self.log_file())
                env = self.env({"TZ": zone})
                r = self.run_program("-once", "-config", cfg, env=env)
                self.assertEqual(r.code, 0, r)
                with open(self.log_file(), encoding="utf-8") as f:
                    first = f.readline()
                self.assertEqual(STAMP.match(first).group(1)[-6:], offset, first)
                when = datetime.datetime.fromisoformat(STAMP.match(first).group(1))
                now = datetime.datetime.now(datetime.timezone.utc)
                self.assertLess(abs((now - when).total_seconds()), 60, first)

    def test_a_log_file_that_cannot_be_written_gives_one_warning(self):
        self.account_file("ACC", sv_text(matches("m", 1)))
        cfg = self.hp(self.config(api_url=self.svc.url, api_key=KEY, wow_dir=self.hp(self.game)))
        folder = os.path.join(self.local_home, "FraymarkUploader")
        want = [
            "ACC: 1 match(es) in file " + EM + " 0 already uploaded, 1 new",
            "  new: [m0] schemaVersion=2, 4 bytes ciphertext",
            "  uploaded 1 match(es)",
        ]

        # Each case gives the end of the path that the warning names.
        sep = "\\" if harness.WINE else "/"

        def folder_is_a_file():
            self.write(folder, "in the way")
            return sep + "FraymarkUploader: "

        def log_is_a_folder():
            os.makedirs(self.log_file())
            return sep + "FraymarkUploader" + sep + "uploader.log: "

        def disk_full():
            os.makedirs(folder)
            os.symlink("/dev/full", self.log_file())
            return "/FraymarkUploader/uploader.log: No space left on device"

        cases = [folder_is_a_file, log_is_a_folder]
        if not harness.WINE:
            cases.append(disk_full)
        for make in cases:
            with self.subTest(case=make.__name__):
                self.svc.reset()
                for p in (self.state_file(), folder):
                    if os.path.isdir(p) and not os.path.islink(p):
                        shutil.rmtree(p)
                    elif os.path.lexists(p):
                        os.remove(p)
                named = make()
                r = self.run_program("-once", "-config", cfg)
                self.assertEqual((r.code, r.err), (0, ""), r)
                out = r.out.split("\n")[:-1]
                # The warning first (the start line failed), then the pass as
                # it always is; no second warning for the later lines.
                self.assertEqual(out[1:], want, r)
                self.assertTrue(out[0].startswith("warning: cannot write the log file: "), out[0])
                self.assertIn(named, out[0])
                self.assertEqual(len(self.svc.requests), 1)

    def test_dump_writes_no_log_file(self):
        self.account_file("ACC", sv_text(matches("m", 1)))
        cfg = self.hp(self.config(api_url=self.svc.url, api_key=KEY, wow_dir=self.hp(self.game)))
        r = self.run_program("-dump", "-once", "-config", cfg)
        self.assertEqual(r.code, 0, r)
        self.assertFalse(os.path.exists(os.path.join(self.local_home, "FraymarkUploader")))

    def test_fatal_errors_are_logged_after_the_start_line(self):
        self.account_file("ACC", sv_text(matches("m", 1)))
        broken = self.write(os.path.join(self.tmp, "config.json"), '{"api_key": "%s", ' % KEY)
        r = self.run_program("-once", "-config", self.hp(broken))
        self.assertEqual(r.code, 1, r)
        error = "error: parsing config %s: unexpected end of JSON input" % self.hp(broken)
        self.assertEqual(r.err, error + "\n")
        self.assertEqual([t for _, _, t in self.read_log()],
                         [self.start_line("-once", self.hp(broken)), error])
        self.assertNotIn(KEY, self.log_text())

        # No config file at all (the game folder is found from the program's
        # own): -watch needs api_url.
        self.account_file("ACC", sv_text(matches("m", 1)), retail=False, base=self.bindir)
        os.remove(self.log_file())
        r = self.run_program("-watch", "-config", self.hp(os.path.join(self.tmp, "none.json")))
        self.assertEqual(r.code, 1, r)
        self.assertEqual([t for _, _, t in self.read_log()], [
            self.start_line("-watch", None),
            "error: api_url must be set in config.json for uploading"])

    def test_two_copies_keep_their_lines_whole_in_one_file(self):
        # Two copies write one log file. On Linux each has a state folder of
        # its own, so that their passes run at the same moment instead of
        # taking turns; Wine gives every process the prefix's %AppData%, so
        # there they share the state (the unit tests run two writers at once
        # under Wine too).
        self.account_file("ACC", sv_text(matches("m", 300)))
        cfg = self.hp(self.config(api_url=self.svc.url, api_key=KEY, wow_dir=self.hp(self.game)))
        runs = []
        for name in ("a", "b"):
            env = self.env(None if harness.WINE else
                           {"XDG_CONFIG_HOME": os.path.join(self.tmp, "state-" + name)})
            runs.append(self.start_program("-once", "-config", cfg, env=env))
        for run in runs:
            self.assertEqual(run.wait_exit(90 if harness.WINE else 60), 0, run)
        log = self.read_log()
        # Each process's lines are its standard output after its start line,
        # in order; under Wine the process id is Windows' own.
        by_pid = {}
        for _, pid, text in log:
            by_pid.setdefault(pid, []).append(text)
        self.assertEqual(len(by_pid), 2, by_pid.keys())
        self.assertEqual(sorted(by_pid.values()),
                         sorted([self.start_line("-once", cfg)] + run.out for run in runs))
        if not harness.WINE:
            self.assertEqual([len(run.out) for run in runs], [302, 302])
        self.assertNotIn(KEY, self.log_text())

    @unittest.skipIf(harness.WINE, "the Linux program's window mode (Qt offscreen)")
    def test_window_lines_are_logged_without_the_window_stamp(self):
        shutil.copy2(os.path.join(os.path.dirname(harness.EXE), "libfraymark-window.so"),
                     self.bindir)
        sv = self.account_file("ACC", sv_text(match_lua("m-1")))
        cfg = self.config(api_url=self.svc.url, api_key=KEY, wow_dir=self.hp(self.game))
        env = self.env()
        env["QT_QPA_PLATFORM"] = "offscreen"
        w = self.start_program("-config", cfg, env=env)
        self.svc.wait_for_requests(1, timeout=20)
        want = [
            "FraymarkUploader %s started (window, config %s)" % (VERSION, cfg),
            "found " + sv,
            "ACC: 1 match(es) in file " + EM + " 0 already uploaded, 1 new",
            "  new: [m-1] schemaVersion=2, 4 bytes ciphertext",
            "  uploaded 1 match(es)",
            "watching " + os.path.dirname(sv),
        ]
        deadline = datetime.datetime.now() + datetime.timedelta(seconds=20)
        texts = []
        while datetime.datetime.now() < deadline:
            if os.path.exists(self.log_file()):
                with open(self.log_file(), encoding="utf-8") as f:
                    texts = [STAMP.match(line).group(3) for line in f.read().splitlines()]
                if len(texts) >= len(want):
                    break
            time.sleep(0.1)
        self.assertEqual(texts, want)
        self.assertEqual(w.out, [])
        with open(self.log_file(), encoding="utf-8") as f:
            self.assertNotIn(KEY, f.read())


class OutsideTextTest(ServiceTest):
    """Text from outside the program (a service's answer, an account
    folder's name, a match's ID) never breaks a log line: its line breaks,
    escapes and other controls are written as visible escapes, on standard
    output and in the log file alike."""

    FORGED = "2026-01-01T00:00:00+00:00 [4242]   uploaded 99 match(es)"

    def check_lines(self, data, expected_lines, escapes):
        """`data` (bytes) holds `expected_lines` lines, no control byte but
        the tab and the line ends, and each of `escapes`."""
        text = data.decode("utf-8")
        self.assertTrue(text.endswith("\n"), text)
        self.assertEqual(text.count("\n"), expected_lines, text)
        controls = sorted({c for c in text if ord(c) < 0x20 and c not in "\t\n"})
        self.assertEqual(controls, [], text)
        for escape in escapes:
            self.assertIn(escape, text)

    def run_case(self, expected_lines, escapes):
        cfg = self.hp(self.config(api_url=self.svc.url, api_key="k", wow_dir=self.hp(self.game)))
        r = self.run_program("-once", "-config", cfg)
        self.assertEqual(r.code, 0, r)
        self.check_lines(r.out_bytes, expected_lines, escapes)
        with open(self.log_file(), "rb") as f:
            log = f.read()
        # The start line comes first, in the file alone.
        self.check_lines(log, expected_lines + 1, escapes)
        for line in log.decode("utf-8").split("\n")[:-1]:
            self.assertRegex(line, STAMP)
        return r.out

    def test_service_body_with_line_breaks_and_escapes(self):
        self.account_file("ACC", sv_text(match_lua("m0")))
        self.svc.script([{"status": 503, "body": "first line\r\n" + self.FORGED +
                          "\n\x1b[31mred\x1b[0m\x00end\n"}])
        out = self.run_case(3, ["first line\\r\\n" + self.FORGED + "\\n\\x1b[31mred\\x1b[0m"
                                "\\x00end\\n"])
        self.assertEqual(out.split("\n")[2],
                         "sync failed (will retry on next change): server returned 503 "
                         "Service Unavailable: first line\\r\\n" + self.FORGED +
                         "\\n\\x1b[31mred\\x1b[0m\\x00end\\n")

    def test_account_folder_with_a_line_break(self):
        if harness.WINE:
            self.skipTest("Windows file names cannot hold a line break")
        self.account_file("B\n2026-01-01T00:00:00+00:00 [1] forged", sv_text(""))
        out = self.run_case(1, ["B\\n2026-01-01T00:00:00+00:00 [1] forged: 0 match(es) in file"])
        self.assertEqual(out, "B\\n2026-01-01T00:00:00+00:00 [1] forged: 0 match(es) in file "
                         + EM + " 0 already uploaded, 0 new\n")

    def test_match_id_with_a_line_break(self):
        self.account_file("ACC", sv_text(match_lua("m\\n" + self.FORGED)))
        out = self.run_case(3, ["  new: [m\\n" + self.FORGED + "] schemaVersion=2"])
        self.assertEqual(out.split("\n")[1],
                         "  new: [m\\n" + self.FORGED + "] schemaVersion=2, 4 bytes ciphertext")
