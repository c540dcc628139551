"""Faults that players meet: a state folder that is full or read-only when a
pass saves, and a SavedVariables file that the game rewrites while passes
read it.

The state folder faults use a small tmpfs mounted over the state folder,
which needs root (and a system that lets it mount); elsewhere they are
skipped with the reason.
"""

import errno
import json
import os
import random
import re
import shutil
import subprocess
import unittest
import threading
import time

import harness
from harness import EM, sv_text
from test_dump import traced_env
from test_upload import FAIL, KEY, ServiceTest, matches


class FaultTest(ServiceTest):
    def setUp(self):
        super().setUp()
        self.cfg = self.config(api_url=self.svc.url, api_key=KEY, wow_dir=self.hp(self.game))

    def once(self):
        r = self.run_program("-once", "-config", self.hp(self.cfg))
        self.assertEqual(r.code, 0, r)
        self.assertEqual(r.err, "", r)
        return r.out.split("\n")[:-1]

    def mount_small_filesystem(self, folder, size):
        """Mounts a tmpfs of `size` bytes on `folder` for this test."""
        if os.geteuid() != 0:
            self.skipTest("mounting a small filesystem on the state folder needs root")
        os.makedirs(folder, exist_ok=True)
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d,mode=0755" % size,
                            "fraymark-test", folder],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if r.returncode != 0:
            self.skipTest("this system does not let the test mount a tmpfs: "
                          + r.stdout.decode(errors="replace").strip())
        self.addCleanup(subprocess.run, ["umount", "-l", folder],
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def test_saving_into_a_full_or_read_only_state_folder(self):
        folder = os.path.dirname(self.state_file())

        def fill():
            # Takes every free block, so that the next write fails.
            filler = os.path.join(folder, "filler")
            with open(filler, "wb", buffering=0) as f:
                try:
                    while True:
                        f.write(b"\0" * 4096)
                except OSError as e:
                    self.assertEqual(e.errno, errno.ENOSPC)
            return lambda: os.remove(filler)

        def read_only():
            subprocess.run(["mount", "-o", "remount,ro", folder], check=True)
            return lambda: subprocess.run(["mount", "-o", "remount,rw", folder], check=True)

        faults = [
            ("full", fill, errno.ENOSPC, ["filler", "state.json", "sync.lock"]),
            ("read-only", read_only, errno.EROFS, ["state.json", "sync.lock"]),
        ]
        for name, fault, code, entries in faults:
            with self.subTest(fault=name):
                self.mount_small_filesystem(folder, 64 * 1024)
                self.svc.reset()
                self.account_file("ACC", sv_text(matches("m", 1)))
                self.assertEqual(self.once()[-1], "  uploaded 1 match(es)")
                with open(self.state_file(), "rb") as f:
                    old = f.read()

                # 300 matches: the new state no longer fits.
                self.account_file("ACC", sv_text(matches("m", 300)))
                mend = fault()
                out = self.once()
                self.assertEqual(out[0], "ACC: 300 match(es) in file " + EM
                                 + " 1 already uploaded, 299 new")
                # The pass ends at the first batch's save.
                self.assertEqual(len(out), 1 + 299 + 1, out[-3:])
                self.assertEqual(len(self.svc.requests), 2)
                last = out[-1]
                self.assertTrue(last.startswith(FAIL + "saving state: "), out)
                if not harness.WINE:
                    self.assertTrue(last.endswith(": " + os.strerror(code)), last)
                # The old state is whole and nothing else was left behind.
                with open(self.state_file(), "rb") as f:
                    self.assertEqual(f.read(), old)
                self.assertEqual(sorted(os.listdir(folder)), entries)

                # Once there is room again, the next pass loads the old
                # state and saves the new one.
                mend()
                out = self.once()
                self.assertEqual(out[0], "ACC: 300 match(es) in file " + EM
                                 + " 1 already uploaded, 299 new")
                self.assertEqual(out[-1], "  uploaded 299 match(es)")
                with open(self.state_file(), encoding="utf-8") as f:
                    self.assertEqual(len(json.load(f)["uploaded"]), 300)
                subprocess.run(["umount", folder], check=True)

    def test_file_rewritten_while_passes_read_it(self):
        # Two versions with nothing in common, each some 150 KB, so that a
        # reader takes several pieces and can meet both: 400 matches a0...
        # or 600 matches b0...
        versions = {
            "a": sv_text(matches("a", 400, cipher="A" * 300)).encode(),
            "b": sv_text(matches("b", 600, cipher="B" * 170)).encode(),
        }
        path = self.account_file("ACC", versions["a"])
        stop = threading.Event()

        def rewrite():
            # The game saves in place: truncates, then writes in pieces;
            # between saves the file rests for up to 30 ms.
            pause = random.Random(9)
            while not stop.is_set():
                for data in versions.values():
                    fd = os.open(path, os.O_WRONLY | os.O_TRUNC)
                    try:
                        for at in range(0, len(data), 16384):
                            os.write(fd, data[at:at + 16384])
                            time.sleep(0.0005)
                    finally:
                        os.close(fd)
                    stop.wait(pause.uniform(0, 0.03))

        writer = threading.Thread(target=rewrite)
        writer.start()
        counts = {}
        try:
            for _ in range(10 if harness.WINE else 40):
                out = self.once()
                first = out[0] if out else ""
                if first.startswith("warning: ") and self.hp(path) + ": " in first:
                    # An error for the file; the pass goes on without it.
                    self.assertEqual(len(out), 1, out)
                    counts["error"] = counts.get("error", 0) + 1
                    continue
                # Otherwise a whole version, and only its matches are sent.
                n = int(first.split(":")[1].split()[0]) if first.startswith("ACC: ") else -1
                self.assertIn(n, (400, 600), out)
                counts[n] = counts.get(n, 0) + 1
        finally:
            stop.set()
            writer.join()
        # Passes that met the file at rest read it whole.
        self.assertTrue(counts.get(400, 0) + counts.get(600, 0) > 0, counts)
        for req in self.svc.requests:
            ids = [m["matchId"] for m in req.json()["matches"]]
            self.assertEqual(len({i[0] for i in ids}), 1, ids)
        with open(self.state_file(), encoding="utf-8") as f:
            saved = json.load(f)["uploaded"]
        expected = {"a%d" % i for i in range(400)} | {"b%d" % i for i in range(600)}
        self.assertLessEqual(set(saved), expected)


@unittest.skipIf(harness.WINE, "the Linux program's system calls")
class FirstSaveTest(ServiceTest):
    """A first run makes the state folder, and its first save survives a
    power cut: every folder it made is flushed into its parent before the
    save has finished."""

    def setUp(self):
        super().setUp()
        self.account_file("ACC", sv_text(matches("m", 1)))
        self.cfg = self.config(api_url=self.svc.url, api_key=KEY, wow_dir=self.hp(self.game))
        # Three folders to make: two of the configuration's and the state's.
        self.config_home = os.path.join(self.state_home, "made", "config")
        self.state_json = os.path.join(self.config_home, "FraymarkUploader", "state.json")

    def run_first(self, prefix=(), extra_env=None):
        env = traced_env(self.env({"XDG_CONFIG_HOME": self.config_home}))
        env.update(extra_env or {})
        proc = subprocess.run(list(prefix) + [self.exe, "-once", "-config", self.cfg],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                              cwd=self.tmp, timeout=120)
        return proc.returncode, proc.stdout.decode("utf-8", "replace")

    def saved_ids(self):
        with open(self.state_json) as f:
            return sorted(json.load(f)["uploaded"])

    @unittest.skipUnless(shutil.which("strace"), "needs strace")
    def test_each_made_folder_is_flushed_before_the_save_ends(self):
        trace = os.path.join(self.tmp, "trace")
        code, out = self.run_first(["strace", "-f", "-qq", "-y", "-o", trace, "-e",
                                    "trace=mkdir,mkdirat,fsync,fdatasync,rename,renameat,renameat2",
                                    "-e", "signal=none"])
        self.assertEqual(code, 0, out)
        self.assertIn("  uploaded 1 match(es)", out)
        self.assertEqual(self.saved_ids(), ["m0"])
        made, synced, saved_at = [], [], None
        with open(trace) as f:
            for i, line in enumerate(f):
                m = re.search(r'mkdir(?:at)?\((?:AT_FDCWD(?:<[^>]*>)?, )?"([^"]+)".*= 0$', line)
                if m:
                    made.append((i, os.path.normpath(m.group(1))))
                m = re.search(r"fsync\(\d+<([^>]+)>\) = 0$", line)
                if m:
                    synced.append((i, m.group(1)))
                if re.search(r'rename\w*\(.*state\.json\.tmp.*state\.json.*= 0$', line):
                    saved_at = i
        # The log's folder is made too, but a lost log line is no loss.
        made = [(i, p) for i, p in made if p.startswith(self.state_home + os.sep)]
        self.assertEqual([p for _, p in made],
                         [os.path.join(self.state_home, "made"), self.config_home,
                          os.path.dirname(self.state_json)])
        self.assertIsNotNone(saved_at)
        # The save has finished when the folder of state.json is flushed
        # after the rename; each made folder's parent was flushed before.
        done = next(i for i, p in synced if i > saved_at and p == os.path.dirname(self.state_json))
        for at, folder in made:
            parent = os.path.dirname(folder)
            self.assertTrue(any(at < i < done and p == parent for i, p in synced),
                            "%s was made but %s was not flushed after it" % (folder, parent))

    def preload(self, errno_name):
        lib = os.path.join(self.tmp, "fsync_fault.so")
        src = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tools", "fsync_fault.c")
        subprocess.run(["gcc", "-shared", "-fPIC", "-O2", "-o", lib, src, "-ldl"], check=True)
        env = {"LD_PRELOAD": lib, "FRAYMARK_FSYNC_DIR_ERRNO": errno_name}
        if "ASAN_OPTIONS" in os.environ:
            # The sanitizer build's runtime comes after the preloaded one.
            env["ASAN_OPTIONS"] = os.environ["ASAN_OPTIONS"] + ":verify_asan_link_order=0"
        return env

    def test_a_file_system_that_does_not_flush_folders_still_saves(self):
        code, out = self.run_first(extra_env=self.preload("EINVAL"))
        self.assertEqual(code, 0, out)
        self.assertTrue(out.endswith("  uploaded 1 match(es)\n"), out)
        self.assertEqual(self.saved_ids(), ["m0"])

    def test_a_folder_that_fails_to_flush_fails_the_pass(self):
        code, out = self.run_first(extra_env=self.preload("EIO"))
        self.assertEqual(code, 0, out)
        self.assertIn(FAIL, out)
        # The first folder made is that of the lock file, beside the state.
        self.assertIn(FAIL + "locking state: sync %s: Input/output error\n"
                      % self.state_home, out)
        self.assertNotIn("uploaded 1 match(es)", out)
