"""Window mode of the Linux program, run as a user starts it.

The window itself is driven in-process by the window tests; here the real
program shows that window mode loads a module from beside the program (Qt,
else GTK when the Qt one cannot load), says why when there is no screen,
and does its work in the background: the first pass, a pass after a change
to the file, and the window ending the process cleanly. The Windows program's window is tested
in test_window.py.
"""

import json
import os
import shutil
import subprocess
import time
import unittest

import harness
from harness import match_lua, sv_text
from test_upload import KEY, ServiceTest

# Debian's own Python, which has pyatspi (scripts/setup installs it).
A11Y_PYTHON = "/usr/bin/python3"
A11Y_PROBE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tools",
                          "a11y_probe.py")
MODULE = "libfraymark-window.so"
GTK_MODULE = "libfraymark-window-gtk.so"
NO_SCREEN_VARS = ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")


@unittest.skipIf(harness.WINE, "the Linux program's window mode")
class LinuxWindowModeTest(ServiceTest):
    def setUp(self):
        super().setUp()
        self.sv = self.account_file("ACC", sv_text(match_lua("m-1")))

    def with_module(self):
        shutil.copy2(os.path.join(os.path.dirname(harness.EXE), MODULE), self.bindir)

    def env_without_screen(self):
        env = self.env()
        for name in NO_SCREEN_VARS:
            env.pop(name, None)
        return env

    def test_without_a_display_the_reason_goes_to_standard_error(self):
        self.with_module()
        cfg = self.config(api_url=self.svc.url, wow_dir=self.hp(self.game))
        r = self.run_program("-config", cfg, env=self.env_without_screen())
        self.assertEqual(r.code, 0, r)
        self.assertEqual(r.err, "error: the window cannot be created: no display: "
                         "neither DISPLAY nor WAYLAND_DISPLAY is set\n")
        # The note comes before the window, on standard output.
        self.assertEqual(r.out, "note: no api_key configured " + harness.EM +
                         " uploading without authentication\n")
        self.assertEqual(self.svc.requests, [])

    def test_without_the_module_says_where_it_was_looked_for(self):
        cfg = self.config(wow_dir=self.hp(self.game))
        env = self.env()
        env["QT_QPA_PLATFORM"] = "offscreen"
        r = self.run_program("-config", cfg, env=env)
        self.assertEqual(r.code, 0, r)
        want = "error: the window cannot be created: the window module %s cannot be loaded: " % (
            os.path.join(self.bindir, MODULE))
        self.assertTrue(r.err.startswith(want), r)
        self.assertIn("; the window module %s cannot be loaded: " % (
            os.path.join(self.bindir, GTK_MODULE)), r.err)

    def test_broken_config_without_a_screen_is_fatal_on_standard_error(self):
        self.with_module()
        cfg = self.write(os.path.join(self.tmp, "config.json"), "{")
        r = self.run_program("-config", cfg, env=self.env_without_screen())
        self.assertEqual(r.code, 1, r)
        self.assertEqual(r.err.splitlines(), [
            "cannot show the error in a window: no display: neither DISPLAY nor "
            "WAYLAND_DISPLAY is set",
            "error: parsing config %s: unexpected end of JSON input" % cfg,
        ])

    def test_window_syncs_at_start_and_after_a_change(self):
        self.with_module()
        cfg = self.config(api_url=self.svc.url, api_key=KEY, wow_dir=self.hp(self.game))
        env = self.env()
        env["QT_QPA_PLATFORM"] = "offscreen"
        w = self.start_program("-config", cfg, env=env)
        self.svc.wait_for_requests(1, timeout=20)
        self.assertEqual([m["matchId"] for m in self.svc.requests[0].json()["matches"]], ["m-1"])
        # A save of the game: two matches now, one of them new.
        time.sleep(0.5)
        self.write(self.sv, sv_text(match_lua("m-1") + match_lua("m-2")))
        self.svc.wait_for_requests(2, timeout=20)
        self.assertEqual([m["matchId"] for m in self.svc.requests[1].json()["matches"]], ["m-2"])
        # Log lines go to the window, never to the console.
        self.assertEqual(w.out, [])
        self.assertIsNone(w.proc.poll())
        # The module and Qt are mapped in window mode only.
        with open("/proc/%d/maps" % w.pid) as f:
            maps = f.read()
        self.assertIn(MODULE, maps)
        self.assertIn("libQt6Widgets", maps)

    def x_display(self):
        """A virtual X display of this test's own, ended with it."""
        r, w = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x900x24",
                                 "-nolisten", "tcp"], pass_fds=(w,),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        self.addCleanup(xvfb.wait)
        self.addCleanup(xvfb.kill)
        with os.fdopen(r) as f:
            return ":" + f.readline().strip()

    def assert_gtk_window_syncs(self, w):
        self.svc.wait_for_requests(1, timeout=20)
        self.assertEqual([m["matchId"] for m in self.svc.requests[0].json()["matches"]], ["m-1"])
        self.assertIsNone(w.proc.poll())
        with open("/proc/%d/maps" % w.pid) as f:
            maps = f.read()
        self.assertIn(GTK_MODULE, maps)
        self.assertIn("libgtk-3", maps)
        self.assertNotIn("libQt6", maps)
        self.assertEqual(w.out, [])

    def test_gtk_window_when_the_qt_module_cannot_load(self):
        # A Qt module that does not load (here: not a library at all, as
        # when the system lacks Qt 6.4) gives way to the GTK one.
        self.write(os.path.join(self.bindir, MODULE), "not a library")
        shutil.copy2(os.path.join(os.path.dirname(harness.EXE), GTK_MODULE), self.bindir)
        cfg = self.config(api_url=self.svc.url, api_key=KEY, wow_dir=self.hp(self.game))
        env = self.env_without_screen()
        env["DISPLAY"] = self.x_display()
        self.assert_gtk_window_syncs(self.start_program("-config", cfg, env=env))

    def test_gtk_window_when_qt_cannot_start_its_platform(self):
        # The display answers, but Qt finds no platform plugin (here: a
        # qt.conf beside the program points Qt at an empty folder, as a
        # newer Qt's xcb plugin fails without libxcb-cursor0). Qt would
        # end the process with SIGABRT; the program starts afresh with
        # the GTK window instead.
        self.with_module()
        shutil.copy2(os.path.join(os.path.dirname(harness.EXE), GTK_MODULE), self.bindir)
        self.write(os.path.join(self.bindir, "qt.conf"),
                   "[Paths]\nPlugins=%s\n" % os.path.join(self.tmp, "no-plugins"))
        cfg = self.config(api_url=self.svc.url, api_key=KEY, wow_dir=self.hp(self.game))
        env = self.env_without_screen()
        env["DISPLAY"] = self.x_display()
        w = self.start_program("-config", cfg, env=env)
        self.assert_gtk_window_syncs(w)
        with open(self.log_file(), encoding="utf-8") as f:
            lines = [line.split("] ", 1)[1] for line in f.read().splitlines()]
        self.assertEqual(sum(line.startswith("FraymarkUploader ") for line in lines), 2, lines)
        self.assertIn("the Qt window could not start (This application failed to start "
                      "because no Qt platform plugin could be initialized. Reinstalling "
                      "the application may fix this problem.): the program started again "
                      "with the GTK window", lines)

    def session_bus(self):
        """A D-Bus session bus of this test's own, on which the accessibility
        bus starts when a program asks for it; ended with the test."""
        r, w = os.pipe()
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork",
                                "--print-address=%d" % w], pass_fds=(w,),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        self.addCleanup(bus.wait)
        self.addCleanup(bus.kill)
        with os.fdopen(r) as f:
            return f.readline().strip()

    def a11y_env(self):
        """The program's environment with an X display and a session bus,
        and Qt told to serve the accessibility bus without a desktop's
        setting that asks for it."""
        env = self.env_without_screen()
        env["DISPLAY"] = self.x_display()
        env["DBUS_SESSION_BUS_ADDRESS"] = self.session_bus()
        env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        env.pop("NO_AT_BRIDGE", None)
        if "ASAN_OPTIONS" in env:
            # Qt's X11 platform has the system's libxkbcommon-x11 copy a
            # name with strndup from a reply that holds it unterminated,
            # which AddressSanitizer's strict string checks take for a read
            # past the reply; the program's own code is not involved.
            env["ASAN_OPTIONS"] += ":strict_string_checks=0"
        return env

    def probe(self, pid, env, *args):
        r = subprocess.run([A11Y_PYTHON, A11Y_PROBE, str(pid)] + list(args),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                           env=env, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        return [json.loads(line) for line in r.stdout.splitlines()] if args[0] == "tree" else []

    def wait_tree(self, pid, env, ok, what, timeout=30):
        """The window's accessible objects once `ok` holds for them."""
        end = time.monotonic() + timeout
        while True:
            tree = self.probe(pid, env, "tree")
            if ok(tree) or time.monotonic() > end:
                self.assertTrue(ok(tree), "%s; the objects: %s" % (what, tree))
                return tree
            time.sleep(0.3)

    def assert_window_serves_a_screen_reader(self, w, env):
        """What a screen reader finds in the window, and what it can do."""
        self.svc.wait_for_requests(1, timeout=20)

        def of_role(tree, role):
            return [o for o in tree if o["role"] == role]

        def log_of(tree):
            logs = [o for o in of_role(tree, "text") if o["name"] == "Log"]
            return logs[0]["text"] if logs else ""

        tree = self.wait_tree(w.pid, env, lambda t: "match(es) in file" in log_of(t),
                              "the log box, named, holds the first pass's count line")
        labels = [o["name"] for o in of_role(tree, "label")]
        self.assertIn("API: " + self.svc.url, labels)
        self.assertIn("Watching 1 SavedVariables file(s) \u2014 WoW writes on /reload or "
                      "logout", labels)
        [check] = of_role(tree, "check box")
        self.assertEqual(check["name"], "Start at login (runs in background)")
        self.assertNotIn("checked", check["states"])
        [button] = of_role(tree, "push button")
        self.assertEqual(button["name"], "Sync now")

        # Ticking the box registers the start at login.
        toggle = next(a for a in check["actions"] if a.lower() in ("toggle", "click", "press"))
        self.probe(w.pid, env, "do", "check box", check["name"], toggle)
        self.wait_tree(w.pid, env, lambda t: "checked" in of_role(t, "check box")[0]["states"],
                       "the check box is ticked")
        config = os.path.join(self.state_home)
        entries = [os.path.join(config, "autostart", "FraymarkUploader.desktop"),
                   os.path.join(config, "systemd", "user", "fraymark-uploader.service")]
        self.assertTrue(any(os.path.exists(e) for e in entries), entries)

        # Pressing the button makes one more pass, which the log shows.
        passes = log_of(tree).count("match(es) in file")
        press = next(a for a in button["actions"] if a.lower() in ("press", "click"))
        self.probe(w.pid, env, "do", "push button", "Sync now", press)
        self.wait_tree(w.pid, env,
                       lambda t: log_of(t).count("match(es) in file") == passes + 1,
                       "the log shows the pass that the button asked for")

    def test_qt_window_serves_a_screen_reader(self):
        self.with_module()
        cfg = self.config(api_url=self.svc.url, api_key=KEY, wow_dir=self.hp(self.game))
        env = self.a11y_env()
        w = self.start_program("-config", cfg, env=env)
        self.assert_window_serves_a_screen_reader(w, env)
        with open("/proc/%d/maps" % w.pid) as f:
            self.assertIn("libQt6Widgets", f.read())

    def test_gtk_window_serves_a_screen_reader(self):
        self.write(os.path.join(self.bindir, MODULE), "not a library")
        shutil.copy2(os.path.join(os.path.dirname(harness.EXE), GTK_MODULE), self.bindir)
        cfg = self.config(api_url=self.svc.url, api_key=KEY, wow_dir=self.hp(self.game))
        env = self.a11y_env()
        w = self.start_program("-config", cfg, env=env)
        self.assert_window_serves_a_screen_reader(w, env)
        with open("/proc/%d/maps" % w.pid) as f:
            self.assertIn("libgtk-3", f.read())

    def test_console_modes_never_load_the_window(self):
        self.with_module()
        cfg = self.config(api_url=self.svc.url, api_key=KEY, wow_dir=self.hp(self.game))
        w = self.start_program("-watch", "-config", cfg)
        w.wait_line(lambda line: line.startswith("watching "), timeout=10)
        with open("/proc/%d/maps" % w.pid) as f:
            maps = f.read()
        self.assertNotIn("Qt6", maps)
        self.assertNotIn("libgtk", maps)
        self.assertNotIn(MODULE, maps)
        self.assertNotIn(GTK_MODULE, maps)
