#!/usr/bin/env python3
"""The portable Linux program on a system that has none of Debian's files.

    python3 tests/portable_check.py --exe build/portable/FraymarkUploader

Builds a minimal root folder holding only glibc's run-time files (the loader,
the libraries that ldd lists, nsswitch.conf and /etc/hosts), the program and
the example game folder, and runs the program in it with chroot: -dump on
the examples, and -once over HTTPS to the test service, which runs on the
host (the chroot shares the host's network). The test CA lies where Fedora
keeps its bundle, where openSUSE keeps it, only in SSL_CERT_FILE, or
nowhere, in which case the upload must fail on the certificate and record
nothing. Also checks that the program needs no shared library but glibc's
and no path of the build, and prints the newest glibc symbol version it
needs. Needs root (for chroot); skipped otherwise.

Under run_tests.py (the other black-box tests' runner, which runs the normal
build) this file is skipped: it tests the portable program alone.
"""

import argparse
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(HERE)
sys.path.insert(0, HERE)

from service import Service, make_test_certs  # noqa: E402

EXE = None  # set by main()

# The newest glibc symbol version the program may need: Ubuntu 22.04 has
# glibc 2.35, Fedora 35 and SteamOS 3 have 2.34.
MAX_GLIBC = (2, 34)

# The shared libraries of glibc itself (those of glibc 2.34 and later, and
# the stubs that older programs name).
GLIBC_LIBS = {
    "linux-vdso.so.1", "ld-linux-x86-64.so.2", "libc.so.6", "libm.so.6",
    "libpthread.so.0", "libdl.so.2", "librt.so.1", "libresolv.so.2",
}

# A name that only the root's /etc/hosts knows, so that the upload goes
# through glibc's name resolution inside the root.
SERVICE_NAME = "upload.fraymark.test"

PLAYER_HOME = "/home/player"


def ldd(exe):
    """The shared libraries that the loader maps for `exe`: (name, path)
    pairs, path None for the vDSO."""
    out = subprocess.run(["ldd", exe], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         check=True).stdout.decode()
    libs = []
    for line in out.splitlines():
        line = line.strip()
        m = re.match(r"(\S+) => (\S+) \(0x[0-9a-f]+\)$", line)
        if m:
            libs.append((m.group(1), m.group(2)))
            continue
        m = re.match(r"(\S+) \(0x[0-9a-f]+\)$", line)
        if m:
            path = m.group(1)
            libs.append((os.path.basename(path), path if path.startswith("/") else None))
            continue
        raise AssertionError("unexpected ldd line %r in:\n%s" % (line, out))
    return libs


def glibc_versions(exe):
    """The GLIBC_x.y versions of the symbols `exe` takes from glibc."""
    out = subprocess.run(["objdump", "-T", exe], stdout=subprocess.PIPE, check=True).stdout.decode()
    found = set()
    for m in re.finditer(r"\bGLIBC_(\d+)\.(\d+)(?:\.(\d+))?\b", out):
        found.add(tuple(int(g) for g in m.groups() if g is not None))
    return found


def newest_symbols(exe, version):
    """The names of the symbols of `exe` versioned GLIBC_`version`."""
    out = subprocess.run(["objdump", "-T", exe], stdout=subprocess.PIPE, check=True).stdout.decode()
    tag = "GLIBC_" + ".".join(map(str, version))
    return sorted({line.split()[-1] for line in out.splitlines() if "(%s)" % tag in line
                   or " %s " % tag in line})


def example_match_ids():
    ids = set()
    for path in glob.glob(os.path.join(SOURCE_DIR, "examples", "game", "**", "Fraymark.lua"),
                          recursive=True):
        with open(path, encoding="utf-8") as f:
            ids.update(re.findall(r'\["matchId"\]\s*=\s*"([^"]+)"', f.read()))
    return ids


class PortableTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if EXE is None:
            raise unittest.SkipTest("the portable program is tested alone: "
                                    "python3 tests/portable_check.py --exe build/portable/FraymarkUploader")
        cls.tmp = tempfile.mkdtemp(prefix="fraymark-portable-")
        cls.certs = make_test_certs(os.path.join(cls.tmp, "certs"),
                                    ["localhost", "127.0.0.1", SERVICE_NAME])
        cls.svc = Service(tls=cls.certs).start()
        cls.ids = example_match_ids()
        assert cls.ids, "no matches in examples/game"

    @classmethod
    def tearDownClass(cls):
        cls.svc.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        self.svc.reset()

    # -- the root folder

    def make_root(self, name):
        """A root folder with glibc's run-time files, the program, the
        example game folder and a config.json; no certificates."""
        root = os.path.join(self.tmp, name)
        shutil.rmtree(root, ignore_errors=True)

        def put(path, data=None, source=None):
            dest = os.path.join(root, path.lstrip("/"))
            os.makedirs(os.path.dirname(dest), exist_ok=True)
            if source is not None:
                shutil.copy2(source, dest)  # the file a symbolic link names
            else:
                with open(dest, "w", encoding="utf-8") as f:
                    f.write(data)
            return dest

        for _, path in ldd(EXE):
            if path is not None:
                put(path, source=path)
        # The files module that answers from /etc/hosts is part of libc
        # since glibc 2.34; a separate library before.
        libc_dir = os.path.dirname(dict(ldd(EXE))["libc.so.6"])
        nss_files = os.path.join(libc_dir, "libnss_files.so.2")
        if os.path.exists(nss_files):
            put(nss_files, source=nss_files)
        put("/etc/nsswitch.conf", "hosts: files dns\n")
        put("/etc/hosts", "127.0.0.1\tlocalhost\n::1\tlocalhost\n127.0.0.1\t%s\n" % SERVICE_NAME)
        put("/opt/fraymark/FraymarkUploader", source=EXE)
        shutil.copytree(os.path.join(SOURCE_DIR, "examples", "game"), os.path.join(root, "game"))
        put(PLAYER_HOME + "/config.json", json.dumps({
            "api_url": "https://%s:%d" % (SERVICE_NAME, self.svc.port),
            "api_key": "portable-key",
            "wow_dir": "/game",
        }))
        os.makedirs(os.path.join(root, PLAYER_HOME.lstrip("/"), ".config"))
        return root

    def run_in_root(self, root, *args, env=None):
        full_env = {"HOME": PLAYER_HOME, "XDG_CONFIG_HOME": PLAYER_HOME + "/.config"}
        full_env.update(env or {})
        proc = subprocess.run(
            [self.chroot, root, "/opt/fraymark/FraymarkUploader",
             "-config", PLAYER_HOME + "/config.json"] + list(args),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
            env=full_env, timeout=120)
        return proc.returncode, proc.stdout.decode("utf-8", "replace"), proc.stderr.decode(
            "utf-8", "replace")

    def state_ids(self, root):
        path = os.path.join(root, PLAYER_HOME.lstrip("/"), ".config", "FraymarkUploader",
                            "state.json")
        if not os.path.exists(path):
            return set()
        with open(path, encoding="utf-8") as f:
            return set(json.load(f)["uploaded"] or {})

    def check_chroot(self):
        if os.geteuid() != 0:
            self.skipTest("chroot needs root")
        self.chroot = shutil.which("chroot")
        if self.chroot is None:
            self.skipTest("no chroot command")
        # The root holds no shell or other program: try this one's -h.
        root = self.make_root("probe")
        proc = subprocess.run([self.chroot, root, "/opt/fraymark/FraymarkUploader", "-h"],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              stdin=subprocess.DEVNULL)
        if b"chroot: cannot change root directory" in proc.stderr:
            self.skipTest("chroot is not allowed here: " + proc.stderr.decode().strip())

    # -- the tests

    def test_needs_only_glibc(self):
        names = [name for name, _ in ldd(EXE)]
        print("\nportable: ldd %s: %s" % (EXE, ", ".join(names)), file=sys.stderr)
        self.assertIn("libc.so.6", names)
        self.assertEqual([n for n in names if n not in GLIBC_LIBS], [])

    def test_newest_glibc_version(self):
        versions = glibc_versions(EXE)
        self.assertTrue(versions, "no GLIBC_ symbol versions found")
        newest = max(versions)
        print("\nportable: newest glibc symbol version needed: GLIBC_%s"
              % ".".join(map(str, newest)), file=sys.stderr)
        self.assertLessEqual(newest, MAX_GLIBC,
                             "symbols of GLIBC_%s: %s" % (".".join(map(str, newest)),
                                                          newest_symbols(EXE, newest)))

    def test_holds_no_build_path(self):
        with open(EXE, "rb") as f:
            data = f.read()
        # The source folder, the build folder and the prebuilt libraries'
        # folder (.deps may be a link to another checkout's).
        paths = {SOURCE_DIR, os.path.realpath(SOURCE_DIR), os.path.dirname(os.path.abspath(EXE))}
        deps = os.path.join(SOURCE_DIR, ".deps")
        if os.path.exists(deps):
            paths.add(os.path.realpath(deps))
        for path in paths:
            found = sorted({m.decode("utf-8", "replace") for m in
                            re.findall(re.escape(path.encode()) + rb"[^\0]*", data)})
            self.assertEqual(found, [], "build paths in the program")

    def test_runs_with_each_placement_of_the_roots(self):
        self.check_chroot()
        placements = [
            ("fedora", "/etc/pki/tls/certs/ca-bundle.crt", {}),
            ("opensuse", "/etc/ssl/ca-bundle.pem", {}),
            ("variable", PLAYER_HOME + "/certs/test-ca.pem",
             {"SSL_CERT_FILE": PLAYER_HOME + "/certs/test-ca.pem"}),
        ]
        for name, ca_path, env in placements:
            with self.subTest(name):
                self.svc.reset()
                root = self.make_root(name)
                dest = os.path.join(root, ca_path.lstrip("/"))
                os.makedirs(os.path.dirname(dest))
                shutil.copy(self.certs["ca"], dest)
                if name != "opensuse":
                    self.assertFalse(os.path.exists(os.path.join(root, "etc", "ssl")))

                code, out, err = self.run_in_root(root, "-dump", env=env)
                self.assertEqual(code, 0, out + err)
                dumped = json.loads(out)
                self.assertEqual({m["matchId"] for m in dumped}, self.ids)

                code, out, err = self.run_in_root(root, "-once", env=env)
                self.assertEqual(code, 0, out + err)
                self.assertNotIn("sync failed", out, out + err)
                sent = set()
                for req in self.svc.requests:
                    self.assertEqual(req.path, "/v1/matches")
                    sent.update(m["matchId"] for m in req.json()["matches"])
                self.assertEqual(sent, self.ids, out + err)
                self.assertEqual(self.state_ids(root), self.ids, out + err)

    def test_reader_falls_back_through_an_exception(self):
        # The direct reader declines a file it cannot read by throwing, and
        # the interpreter then gives the error: the static C++ runtime's
        # unwinder works on this system.
        self.check_chroot()
        root = self.make_root("reader")
        sv = os.path.join(root, "game", "_retail_", "WTF", "Account", "PLAYERONE",
                          "SavedVariables", "Fraymark.lua")
        with open(sv, "w", encoding="utf-8") as f:
            f.write("print(1)\n")
        code, out, err = self.run_in_root(root, "-dump")
        self.assertEqual(code, 1, out + err)
        self.assertEqual(out, "")
        self.assertIn("error: executing /game/_retail_/WTF/Account/PLAYERONE/SavedVariables/"
                      "Fraymark.lua: ", err)
        self.assertIn("attempt to call global 'print'", err)

    def test_finds_the_game_in_other_launchers(self):
        # Without wow_dir, the game only where one launcher keeps it: in a
        # bottle of Bottles as a Flatpak, or in a Proton prefix of a Steam
        # library on another mount (an SD card) that libraryfolders.vdf
        # lists. Each is found and uploaded.
        self.check_chroot()
        pf86 = "drive_c/Program Files (x86)/World of Warcraft"
        sd = "/run/media/deck/SD card"
        cases = [
            ("bottles-flatpak",
             PLAYER_HOME + "/.var/app/com.usebottles.bottles/data/bottles/bottles/Battle.net/"
             + pf86, {}, None),
            ("steam-sd-card", sd + "/steamapps/compatdata/2805151742/pfx/" + pf86,
             {PLAYER_HOME + "/.local/share/Steam/steamapps/libraryfolders.vdf":
              '"libraryfolders"\n{\n\t"0"\n\t{\n\t\t"path"\t\t"%s/.local/share/Steam"\n'
              '\t}\n\t"1"\n\t{\n\t\t"path"\t\t"%s"\n\t\t"label"\t\t""\n\t}\n}\n'
              % (PLAYER_HOME, sd)}, sd),
        ]
        for name, game, records, mount in cases:
            with self.subTest(name):
                self.svc.reset()
                root = self.make_root(name)
                os.makedirs(os.path.join(root, "etc/ssl/certs"))
                shutil.copy(self.certs["ca"], os.path.join(root, "etc/ssl/certs/ca-certificates.crt"))
                with open(os.path.join(root, PLAYER_HOME.lstrip("/"), "config.json"), "w") as f:
                    json.dump({"api_url": "https://%s:%d" % (SERVICE_NAME, self.svc.port),
                               "api_key": "portable-key"}, f)
                if mount:
                    target = os.path.join(root, mount.lstrip("/"))
                    os.makedirs(target)
                    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16m", "sd", target],
                                   check=True)
                    self.addCleanup(subprocess.run, ["umount", "-l", target])
                shutil.copytree(os.path.join(root, "game", "_retail_"),
                                os.path.join(root, game.lstrip("/"), "_retail_"))
                shutil.rmtree(os.path.join(root, "game"))
                for path, text in records.items():
                    dest = os.path.join(root, path.lstrip("/"))
                    os.makedirs(os.path.dirname(dest), exist_ok=True)
                    with open(dest, "w", encoding="utf-8") as f:
                        f.write(text)
                code, out, err = self.run_in_root(root, "-once", env={"XDG_DATA_HOME": ""})
                self.assertEqual(code, 0, out + err)
                sent = set()
                for req in self.svc.requests:
                    sent.update(m["matchId"] for m in req.json()["matches"])
                self.assertEqual(sent, self.ids, out + err)

    def test_no_roots_is_a_certificate_error(self):
        self.check_chroot()
        root = self.make_root("none")
        code, out, err = self.run_in_root(root, "-once")
        self.assertEqual(code, 0, out + err)
        failed = [line for line in out.splitlines()
                  if line.startswith("sync failed (will retry on next change): ")]
        self.assertEqual(len(failed), 1, out + err)
        print("\nportable: without roots: %s" % failed[0], file=sys.stderr)
        self.assertIn('Post "https://%s:%d/v1/matches": tls: failed to verify certificate: '
                      % (SERVICE_NAME, self.svc.port), failed[0])
        self.assertIn("no system root certificates found", failed[0])
        self.assertEqual(self.svc.requests, [])
        self.assertEqual(self.state_ids(root), set())


def main():
    global EXE
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", required=True, help="the portable program")
    ap.add_argument("-v", action="store_true")
    args, rest = ap.parse_known_args()
    EXE = os.path.abspath(args.exe)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2 if args.v else 1)


if __name__ == "__main__":
    main()
