"""Command line, configuration file and run modes, as a user meets them."""

import os
import time

import harness
from harness import EM, ProgramTest, match_lua, sv_text

USAGE_BODY = (
    "  -config string\n"
    "    \tpath to config.json (default: next to the exe)\n"
    "  -dump\n"
    "    \tparse SavedVariables and print matches as JSON, then exit\n"
    "  -once\n"
    "    \tupload new matches once, then exit\n"
    "  -watch\n"
    "    \twatch and upload from the console (no GUI)\n"
)


class FlagTest(ProgramTest):
    def assertUsage(self, text, first_line=None):
        lines = text.split("\n", 1)
        self.assertTrue(lines[0].startswith("Usage of "), text)
        self.assertTrue(lines[0].endswith(":"), text)
        self.assertEqual(lines[1], USAGE_BODY)
        if first_line is not None:
            self.assertEqual(lines[0], first_line)

    def test_help_prints_usage_and_exits_zero(self):
        for flag in ("-h", "--help", "-help=1"):
            with self.subTest(flag=flag):
                r = self.run_program(flag)
                self.assertEqual(r.code, 0, r)
                self.assertEqual(r.out, "")
                self.assertUsage(r.err)

    def test_usage_names_the_program_as_started(self):
        if os.name != "nt" and not self.exe.endswith(".exe"):
            r = self.run_program("-h")
            self.assertUsage(r.err, "Usage of %s:" % self.exe)

    def test_errors_give_message_usage_and_exit_two(self):
        cases = [
            (["-x"], "flag provided but not defined: -x"),
            (["-once=yes"], 'invalid boolean value "yes" for -once: parse error'),
            (["-config"], "flag needs an argument: -config"),
            (["---once"], "bad flag syntax: ---once"),
            (["-=x"], "bad flag syntax: -=x"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = self.run_program(*args)
                self.assertEqual(r.code, 2, r)
                self.assertEqual(r.out, "")
                first, rest = r.err.split("\n", 1)
                self.assertEqual(first, message)
                self.assertUsage(rest)


class ModeTest(ProgramTest):
    def setUp(self):
        super().setUp()
        self.account_file("ACC", sv_text(match_lua("m-1")))

    def test_once_without_api_url_is_fatal_after_discovery(self):
        cfg = self.config(wow_dir=self.hp(self.game))
        r = self.run_program("-once", "-config", self.hp(cfg))
        self.assertEqual(r.code, 1, r)
        self.assertEqual(r.err, "error: api_url must be set in config.json for uploading\n")
        self.assertEqual(r.out, "")

    def test_discovery_failure_comes_before_api_url_check(self):
        cfg = self.config(wow_dir=self.hp(os.path.join(self.tmp, "nowhere")))
        r = self.run_program("-once", "-config", self.hp(cfg))
        self.assertEqual(r.code, 1, r)
        self.assertTrue(r.err.startswith("error: no Fraymark.lua under wow_dir="), r)

    def test_dump_wins_over_once_and_needs_no_api_url(self):
        cfg = self.config(wow_dir=self.hp(self.game))
        r = self.run_program("-dump", "-once", "-watch", "-config=" + self.hp(cfg))
        self.assertEqual(r.code, 0, r)
        self.assertIn('"matchId": "m-1"', r.out)
        self.assertNotIn("note:", r.out)

    def test_bare_word_stops_flags(self):
        # Parsing stops at the bare word: -dump is left over, so the program
        # takes the window path (not a dump).
        # The window may stay open: give a dump time to appear, then stop.
        cfg = self.config(wow_dir=self.hp(self.game))
        w = self.start_program("-config", self.hp(cfg), "word", "-dump")
        time.sleep(5 if harness.WINE else 1)
        w.stop()
        self.assertFalse(any("matchId" in line for line in w.out), w)

    def test_double_dash_once_is_once(self):
        cfg = self.config(wow_dir=self.hp(self.game))
        r = self.run_program("--once", "-config", self.hp(cfg))
        self.assertEqual(r.err, "error: api_url must be set in config.json for uploading\n")


class ConfigTest(ProgramTest):
    def setUp(self):
        super().setUp()
        self.account_file("ACC", sv_text(match_lua("m-1")))

    def run_with_config_text(self, text):
        path = self.write(os.path.join(self.tmp, "cfg", "config.json"), text)
        return path, self.run_program("-dump", "-config", self.hp(path))

    def test_bad_files_give_parsing_error(self):
        for text in (b"", b"   \n", b"[]", b'{"api_url": 5}', b"\xef\xbb\xbf{}", b"{} x", b'{"wow_dir": "a"'):
            with self.subTest(text=text):
                path, r = self.run_with_config_text(text)
                self.assertEqual(r.code, 1, r)
                prefix = "error: parsing config %s: " % self.hp(path)
                self.assertTrue(r.err.startswith(prefix), r)
                self.assertEqual(r.out, "")

    def test_empty_file_reports_unexpected_end(self):
        path, r = self.run_with_config_text(b"")
        self.assertEqual(r.err, "error: parsing config %s: unexpected end of JSON input\n" % self.hp(path))

    def test_member_names_match_without_case_and_null_keeps_value(self):
        text = ('{"WOW_DIR": "%s", "wow_dir": null, "comment": [1, {"x": 2}]}'
                % self.hp(self.game).replace("\\", "\\\\"))
        _, r = self.run_with_config_text(text.encode())
        self.assertEqual(r.code, 0, r)
        self.assertIn('"matchId": "m-1"', r.out)

    def test_missing_config_is_empty(self):
        # No config beside the executable and none given: discovery runs
        # from the executable's folder, then the defaults; nothing is found.
        r = self.run_program("-dump")
        self.assertEqual(r.code, 1, r)
        self.assertIn("no Fraymark.lua found " + EM, r.err)
        missing = os.path.join(self.tmp, "no-such-config.json")
        r = self.run_program("-dump", "-config", self.hp(missing))
        self.assertIn("no Fraymark.lua found " + EM, r.err)

    def test_config_naming_a_folder_is_a_read_error(self):
        r = self.run_program("-dump", "-config", self.hp(self.tmp))
        self.assertEqual(r.code, 1, r)
        self.assertTrue(r.err.startswith("error: reading config %s: " % self.hp(self.tmp)), r)

    def state_config(self, text):
        """Writes config.json into the state folder (beside state.json); gives
        its path as the program names it."""
        self.write(os.path.join(self.state_home, "FraymarkUploader", "config.json"), text)
        if harness.WINE:
            return harness.wine_appdata_text() + "\\FraymarkUploader\\config.json"
        return os.path.join(self.state_home, "FraymarkUploader", "config.json")

    def wow_dir_config(self):
        return '{"wow_dir": "%s"}' % self.hp(self.game).replace("\\", "\\\\")

    def test_config_in_the_state_folder_when_none_is_beside_the_program(self):
        self.state_config(self.wow_dir_config())
        r = self.run_program("-dump")
        self.assertEqual(r.code, 0, r)
        self.assertIn('"matchId": "m-1"', r.out)
        # Errors name the file that was read.
        path = self.state_config("[]")
        r = self.run_program("-dump")
        self.assertEqual(r.code, 1, r)
        self.assertTrue(r.err.startswith("error: parsing config %s: " % path), r)

    def test_config_beside_the_program_comes_before_the_state_folder(self):
        self.state_config("[]")  # an error, were it read
        self.write(os.path.join(self.bindir, "config.json"), self.wow_dir_config())
        r = self.run_program("-dump")
        self.assertEqual(r.code, 0, r)
        self.assertIn('"matchId": "m-1"', r.out)
        # -config names the one file; a missing one is an empty
        # configuration, and neither of the others is read.
        missing = os.path.join(self.tmp, "no-such-config.json")
        r = self.run_program("-dump", "-config", self.hp(missing))
        self.assertEqual(r.code, 1, r)
        self.assertIn("no Fraymark.lua found " + EM, r.err)

    def test_config_beside_the_executable_is_used(self):
        self.write(os.path.join(self.bindir, "config.json"),
                   '{"wow_dir": "%s"}' % self.hp(self.game).replace("\\", "\\\\"))
        r = self.run_program("-dump")
        self.assertEqual(r.code, 0, r)
        self.assertIn('"matchId": "m-1"', r.out)
