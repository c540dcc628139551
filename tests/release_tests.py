#!/usr/bin/env python3
"""Checks the release artifacts that scripts/release wrote, where players
run them:

- the Debian package: its layout, lintian, the desktop file, and a real
  install into a fresh Debian root (debootstrap), where -dump, -once
  against the local test service and the launcher's Exec under Xvfb run;
- the Windows zip: its members, the .exe's icon and version resource, the
  unpacked .exe under Wine inside a game folder, and Authenticode signing
  with a throwaway certificate;
- the portable tarball: only glibc's libraries, and the program in a root
  with nothing but glibc (tests/portable_check.py);
- with --dist2, that a second release build in another folder gave the
  same bytes.

    release_tests.py --dist DIR [--dist2 DIR] [--shots DIR]

The install and chroot tests need root; elsewhere they are skipped and say
why.
"""

import argparse
import glob
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)

import service  # noqa: E402

DIST = None
DIST2 = None
SHOTS = None
VERSION = open(os.path.join(ROOT, "VERSION")).read().strip()
EXAMPLES = os.path.join(ROOT, "examples", "game")

DEB = "fraymark-uploader_%s_amd64.deb" % VERSION
ZIP = "FraymarkUploader-%s-windows-x64.zip" % VERSION
TARBALL = "FraymarkUploader-%s-linux-x86_64.tar.gz" % VERSION
TITLE = "Fraymark Uploader " + VERSION


def run(cmd, **kw):
    kw.setdefault("stdout", subprocess.PIPE)
    kw.setdefault("stderr", subprocess.PIPE)
    kw.setdefault("stdin", subprocess.DEVNULL)
    return subprocess.run(cmd, **kw)


def artifact(name):
    path = os.path.join(DIST, name)
    if not os.path.exists(path):
        raise AssertionError("%s is missing from %s" % (name, DIST))
    return path


def need_root(test):
    if os.geteuid() != 0:
        test.skipTest("needs root (chroot, mounts)")


def apt_mirror():
    """The Debian mirror that this machine's own APT sources name."""
    for path in ["/etc/apt/sources.list.d/debian.sources"]:
        if os.path.exists(path):
            for line in open(path):
                if line.startswith("URIs:"):
                    return line.split()[1]
    if os.path.exists("/etc/apt/sources.list"):
        for line in open("/etc/apt/sources.list"):
            parts = line.split()
            if len(parts) >= 3 and parts[0] == "deb" and "security" not in parts[1]:
                return parts[1]
    raise unittest.SkipTest("no Debian mirror in this machine's APT sources")


def examples_dump():
    """-dump of the sample game folder by the Linux program of the
    tarball, to compare the other programs' dumps with."""
    tmp = tempfile.mkdtemp(prefix="fraymark-rel-")
    try:
        with tarfile.open(artifact(TARBALL)) as t:
            t.extractall(tmp)
        exe = glob.glob(os.path.join(tmp, "*", "FraymarkUploader"))[0]
        cfg = os.path.join(tmp, "config.json")
        with open(cfg, "w") as f:
            json.dump({"wow_dir": EXAMPLES}, f)
        r = run([exe, "-dump", "-config", cfg])
        assert r.returncode == 0, r
        return r.stdout
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


class Xvfb:
    """A virtual X display of our own, on a free display number."""

    def __init__(self, screen="1280x900x24"):
        self.screen = screen

    def __enter__(self):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", self.screen, "-nolisten", "tcp"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            self.display = ":" + f.readline().strip()
        return self

    def windows(self):
        r = run(["xwininfo", "-root", "-tree"], env=dict(os.environ, DISPLAY=self.display))
        return r.stdout.decode("utf-8", "replace")

    def wait_window(self, title, timeout=60):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            for line in self.windows().splitlines():
                m = re.match(r'\s*(0x[0-9a-f]+) "([^"]*)"', line)
                if m and m.group(2) == title:
                    return m.group(1)
            time.sleep(0.3)
        raise AssertionError("no window %r within %d s:\n%s" % (title, timeout, self.windows()))

    def shot(self, window, name):
        if SHOTS:
            os.makedirs(SHOTS, exist_ok=True)
            run(["import", "-window", window, os.path.join(SHOTS, name)],
                env=dict(os.environ, DISPLAY=self.display))

    def __exit__(self, *exc):
        self.proc.kill()
        self.proc.wait()



def expect_window(test, argv, env, shot):
    """Starts `argv` with `env` on a virtual display, waits for the main
    window, saves a screenshot as `shot` and checks that the program is
    still running (the window is the program's, not a box about a failed
    start) and wrote no error."""
    with Xvfb() as x:
        proc = subprocess.Popen(argv, env=dict(env, DISPLAY=x.display),
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL)
        try:
            window = x.wait_window(TITLE)
            time.sleep(1)
            x.shot(window, shot)
            test.assertIsNone(proc.poll())
        finally:
            proc.kill()
            out = proc.communicate()[0]
        test.assertNotIn(b"error", out.lower(), out)

class DebianPackageTest(unittest.TestCase):
    """The package as Debian's tools see it."""

    def test_layout(self):
        r = run(["dpkg-deb", "--contents", artifact(DEB)], check=True)
        entries = {}
        for line in r.stdout.decode().splitlines():
            f = line.split()
            mode, owner, path = f[0], f[1], f[5]
            self.assertEqual(owner, "root/root", line)
            path = path[1:]  # "./usr/..." as "/usr/..."
            entries[path.rstrip("/")] = (mode, f[7] if len(f) > 7 else None)
        files = {p: m for p, (m, _) in entries.items() if not m.startswith("d")}
        icons = ["/usr/share/icons/hicolor/%s/apps/fraymark-uploader.png" % s
                 for s in ("16x16", "24x24", "32x32", "48x48", "64x64", "128x128", "256x256")]
        expected = {
            "/usr/lib/fraymark-uploader/FraymarkUploader": "-rwxr-xr-x",
            "/usr/lib/fraymark-uploader/libfraymark-window.so": "-rw-r--r--",
            "/usr/bin/fraymark-uploader": "lrwxrwxrwx",
            "/usr/share/applications/fraymark-uploader.desktop": "-rw-r--r--",
            "/usr/share/icons/hicolor/scalable/apps/fraymark-uploader.svg": "-rw-r--r--",
            "/usr/share/doc/fraymark-uploader/copyright": "-rw-r--r--",
            "/usr/share/doc/fraymark-uploader/changelog.gz": "-rw-r--r--",
            "/usr/share/man/man1/fraymark-uploader.1.gz": "-rw-r--r--",
        }
        expected.update({p: "-rw-r--r--" for p in icons})
        self.assertEqual(files, expected)
        self.assertEqual(entries["/usr/bin/fraymark-uploader"][1],
                         "../lib/fraymark-uploader/FraymarkUploader")

    def test_control_depends_on_what_the_binaries_link(self):
        r = run(["dpkg-deb", "--field", artifact(DEB)], check=True)
        fields = dict(re.findall(r"^([A-Za-z-]+): (.*)$", r.stdout.decode(), re.M))
        self.assertEqual(fields["Package"], "fraymark-uploader")
        self.assertEqual(fields["Version"], VERSION)
        depends = [d.split()[0] for d in fields["Depends"].split(", ")]
        # The program's own libraries, the window module's Qt, and the Qt
        # platform plugin that the window needs at run time.
        for lib in ("libc6", "liblua5.1-0", "libcurl4", "libstdc++6",
                    "libqt6widgets6", "libqt6gui6", "libqt6core6", "qt6-qpa-plugins"):
            self.assertIn(lib, depends, fields["Depends"])

    def test_lintian_finds_no_error(self):
        r = run(["lintian", "--tag-display-limit", "0", "--info", artifact(DEB)])
        out = r.stdout.decode() + r.stderr.decode()
        print("\nlintian says:\n" + (out.strip() or "(nothing)"), file=sys.stderr)
        errors = [l for l in out.splitlines() if l.startswith("E:")]
        self.assertEqual(errors, [])

    def test_desktop_file_is_valid(self):
        tmp = tempfile.mkdtemp(prefix="fraymark-rel-")
        self.addCleanup(shutil.rmtree, tmp)
        run(["dpkg-deb", "-x", artifact(DEB), tmp], check=True)
        desktop = os.path.join(tmp, "usr/share/applications/fraymark-uploader.desktop")
        r = run(["desktop-file-validate", desktop])
        self.assertEqual((r.returncode, r.stdout + r.stderr), (0, b""))
        text = open(desktop).read()
        self.assertIn("\nExec=fraymark-uploader\n", text)
        self.assertIn("\nIcon=fraymark-uploader\n", text)


class DebianInstallTest(unittest.TestCase):
    """The package installed into a fresh Debian root with its own
    dependencies only (no recommended packages), used as a player would."""

    root = None

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("installing into a fresh root needs root")
        cls.tmp = tempfile.mkdtemp(prefix="fraymark-debroot-")
        cls.root = os.path.join(cls.tmp, "root")
        mirror = apt_mirror()
        r = run(["debootstrap", "--variant=minbase", "bookworm", cls.root, mirror])
        if r.returncode != 0:
            raise AssertionError("debootstrap failed:\n" + r.stderr.decode()[-3000:])
        cls.mounts = []
        for src, dst, opts in (("/proc", "proc", ["-t", "proc"]),
                               ("/dev", "dev", ["--bind"]),
                               ("/tmp/.X11-unix", "tmp/.X11-unix", ["--bind"])):
            target = os.path.join(cls.root, dst)
            os.makedirs(target, exist_ok=True)
            if src.startswith("/tmp"):
                os.makedirs(src, mode=0o1777, exist_ok=True)
            run(["mount"] + opts + [src, target], check=True)
            cls.mounts.append(target)
        shutil.copy("/etc/resolv.conf", os.path.join(cls.root, "etc/resolv.conf"))
        shutil.copy(artifact(DEB), os.path.join(cls.root, "tmp", DEB))
        r = cls.chroot(["sh", "-c", "apt-get update -q && DEBIAN_FRONTEND=noninteractive "
                        "apt-get install -y -q --no-install-recommends /tmp/" + DEB])
        if r.returncode != 0:
            raise AssertionError("installing the package failed:\n" + r.stdout.decode()[-3000:]
                                 + r.stderr.decode()[-3000:])
        shutil.copytree(EXAMPLES, os.path.join(cls.root, "root/game"))

    @classmethod
    def tearDownClass(cls):
        if cls.root is None:
            return
        for m in reversed(cls.mounts):
            run(["umount", "-l", m])
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def chroot(cls, cmd, env=None, **kw):
        base = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": "/root", "LANG": "C.UTF-8"}
        base.update(env or {})
        return run(["chroot", cls.root] + cmd, env=base, **kw)

    def write_config(self, cfg):
        # In the player's state folder: the installed program's own folder
        # belongs to root.
        folder = os.path.join(self.root, "root/.config/FraymarkUploader")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "config.json"), "w") as f:
            json.dump(cfg, f)
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)

    def test_dump_and_once_with_the_config_in_the_state_folder(self):
        self.write_config({"wow_dir": "/root/game"})
        r = self.chroot(["fraymark-uploader", "-dump"])
        self.assertEqual(r.returncode, 0, r)
        self.assertEqual(r.stdout, examples_dump())
        with service.Service() as svc:
            self.write_config({"wow_dir": "/root/game", "api_url": svc.url, "api_key": "k-123"})
            r = self.chroot(["fraymark-uploader", "-once"])
            self.assertEqual(r.returncode, 0, r)
            sent = sum(len(req.json()["matches"]) for req in svc.requests)
        matches = json.loads(examples_dump())
        self.assertEqual(sent, len(matches))
        state = json.load(open(os.path.join(self.root, "root/.config/FraymarkUploader/state.json")))
        self.assertEqual(sorted(state["uploaded"]), sorted(m["matchId"] for m in matches))

    def test_launcher_opens_the_window(self):
        desktop = open(os.path.join(
            self.root, "usr/share/applications/fraymark-uploader.desktop")).read()
        exec_line = re.search(r"^Exec=(.*)$", desktop, re.M).group(1)
        self.write_config({"wow_dir": "/root/game"})
        expect_window(self, [shutil.which("chroot"), self.root] + exec_line.split(),
                      {"PATH": "/usr/bin:/bin", "HOME": "/root", "LANG": "C.UTF-8"},
                      "deb-window.png")


class WindowsZipTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="fraymark-rel-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)

    def unpacked_exe(self, into):
        with zipfile.ZipFile(artifact(ZIP)) as z:
            z.extractall(into)
        return os.path.join(into, "FraymarkUploader.exe")

    def test_members(self):
        with zipfile.ZipFile(artifact(ZIP)) as z:
            names = z.namelist()
            readme = z.read("README.txt").decode()
        self.assertEqual(names, ["FraymarkUploader.exe", "LICENSE.txt", "README.txt",
                                 "THIRD_PARTY_NOTICES.txt"])
        self.assertIn("Interface\\AddOns\\Fraymark\\uploader\\", readme)
        self.assertIn("%AppData%\\FraymarkUploader\\config.json", readme)
        self.assertNotIn("@VERSION@", readme)
        self.assertTrue(all(l.endswith("\r") for l in readme.split("\n")[:-1]))

    def test_icon_and_version_resource(self):
        exe = self.unpacked_exe(self.tmp)
        listing = run(["wrestool", "-l", exe], check=True).stdout.decode()
        self.assertIn("--type=14", listing)  # group icon
        self.assertIn("--type=16", listing)  # version
        ico = os.path.join(self.tmp, "icon.ico")
        run(["wrestool", "-x", "--type=14", "-o", ico, exe], check=True)
        sizes = set(re.findall(r"--width=(\d+)", run(["icotool", "-l", ico],
                                                       check=True).stdout.decode()))
        self.assertTrue({"16", "32", "48", "256"} <= sizes, sizes)
        raw = run(["wrestool", "-x", "--type=16", "--raw", exe], check=True).stdout
        text = raw.decode("utf-16-le", "replace")
        for key, value in (("ProductName", "Fraymark Uploader"),
                           ("ProductVersion", VERSION), ("FileVersion", VERSION),
                           ("OriginalFilename", "FraymarkUploader.exe")):
            self.assertRegex(text, key + "\x00+" + re.escape(value), key)
        self.assertIn("Copyright", text)

    def test_runs_from_inside_the_game_folder(self):
        game = os.path.join(self.tmp, "World of Warcraft")
        shutil.copytree(EXAMPLES, game)
        folder = os.path.join(game, "_retail_", "Interface", "AddOns", "Fraymark", "uploader")
        os.makedirs(folder)
        exe = self.unpacked_exe(folder)
        env = dict(os.environ, WINEDEBUG="-all")
        env.setdefault("WINEPREFIX", os.path.join(ROOT, "build", "wineprefix"))
        r = run(["wine", exe, "-dump"], env=env, cwd=self.tmp, timeout=300)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, examples_dump())

    def test_signed_copy_verifies(self):
        exe = self.unpacked_exe(self.tmp)
        key, cert, p12 = (os.path.join(self.tmp, n) for n in ("key.pem", "cert.pem", "cert.p12"))
        run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
             "-subj", "/CN=Fraymark Uploader test signer", "-keyout", key, "-out", cert,
             "-addext", "extendedKeyUsage=codeSigning",
             "-addext", "keyUsage=digitalSignature"], check=True)
        run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-out", p12,
             "-passout", "pass:throwaway pw"], check=True)
        signed = os.path.join(self.tmp, "signed.exe")
        r = run(["bash", os.path.join(ROOT, "scripts", "sign"), exe, signed],
                env=dict(os.environ, FRAYMARK_SIGN_PKCS12=p12,
                         FRAYMARK_SIGN_PASSWORD="throwaway pw"))
        self.assertEqual(r.returncode, 0, r.stderr)
        verify = run(["osslsigncode", "verify", "-CAfile", cert, "-in", signed])
        out = verify.stdout.decode()
        self.assertEqual(verify.returncode, 0, out + verify.stderr.decode())
        self.assertIn("Message digest algorithm  : SHA256", out)
        self.assertIn("Signature verification: ok", out)
        # The release's own .exe is unsigned, and says so when checked.
        self.assertNotEqual(run(["osslsigncode", "verify", "-CAfile", cert, "-in", exe]).returncode, 0)
        # A wrong password signs nothing.
        bad = os.path.join(self.tmp, "bad.exe")
        r = run(["bash", os.path.join(ROOT, "scripts", "sign"), exe, bad],
                env=dict(os.environ, FRAYMARK_SIGN_PKCS12=p12, FRAYMARK_SIGN_PASSWORD="wrong"))
        self.assertNotEqual(r.returncode, 0)
        self.assertFalse(os.path.exists(bad))


class PortableTarballTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="fraymark-rel-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        with tarfile.open(artifact(TARBALL)) as t:
            self.members = t.getmembers()
            t.extractall(self.tmp)
        self.dir = os.path.join(self.tmp, "FraymarkUploader-%s-linux-x86_64" % VERSION)
        self.exe = os.path.join(self.dir, "FraymarkUploader")

    def test_members(self):
        names = sorted(os.path.relpath(m.name, os.path.basename(self.dir))
                       for m in self.members if m.isfile())
        self.assertEqual(names, ["FraymarkUploader", "LICENSE", "README.txt", "THIRD_PARTY_NOTICES.txt",
                                 "fraymark-uploader.desktop", "fraymark-uploader.png",
                                 "libfraymark-window-gtk.so", "libfraymark-window.so"])
        self.assertTrue(all(m.uid == 0 and m.gid == 0 for m in self.members))
        readme = open(os.path.join(self.dir, "README.txt")).read()
        self.assertNotRegex(readme, "@[A-Z]+@")

    def test_needs_only_glibc(self):
        r = run(["ldd", self.exe], check=True)
        libs = [l.split()[0] for l in r.stdout.decode().splitlines() if l.strip()]
        glibc = re.compile(r"^(linux-vdso\.so\.1|/lib64/ld-linux-x86-64\.so\.2|"
                           r"lib(c|m|pthread|dl|rt|resolv)\.so\.\d+)$")
        self.assertEqual([l for l in libs if not glibc.match(l)], [], r.stdout.decode())
        versions = set(re.findall(r"GLIBC_([0-9.]+)", run(["objdump", "-T", self.exe],
                                                          check=True).stdout.decode()))
        newest = max(versions, key=lambda v: tuple(int(p) for p in v.split(".")))
        print("\nthe portable program needs glibc %s" % newest, file=sys.stderr)
        readme = open(os.path.join(self.dir, "README.txt")).read()
        self.assertIn("glibc %s or newer" % newest, readme)
        # The window modules keep the program's floor: they load on every
        # system that can run it.
        floor = tuple(int(p) for p in newest.split("."))
        for module in ("libfraymark-window.so", "libfraymark-window-gtk.so"):
            needs = set(re.findall(r"GLIBC_([0-9.]+)", run(
                ["objdump", "-T", os.path.join(self.dir, module)], check=True).stdout.decode()))
            top = max(needs, key=lambda v: tuple(int(p) for p in v.split(".")))
            self.assertLessEqual(tuple(int(p) for p in top.split(".")), floor, module)

    def test_opens_the_window(self):
        # The program (its own C++ runtime, linked in) opens the window
        # module (the system's, through Qt) across the module's C interface.
        home = os.path.join(self.tmp, "home")
        os.makedirs(home)
        cfg = os.path.join(self.tmp, "config.json")
        with open(cfg, "w") as f:
            json.dump({"wow_dir": EXAMPLES}, f)
        expect_window(self, [self.exe, "-config", cfg],
                      {"PATH": "/usr/bin:/bin", "HOME": home, "LANG": "C.UTF-8",
                       "XDG_CONFIG_HOME": os.path.join(home, ".config")},
                      "portable-window.png")

    def test_runs_in_a_root_with_only_glibc(self):
        need_root(self)
        r = run([sys.executable, os.path.join(HERE, "portable_check.py"), "--exe", self.exe],
                stdout=None, stderr=None)
        self.assertEqual(r.returncode, 0)


class DesktopRootsTest(unittest.TestCase):
    """The portable program in fresh Debian roots that stand in for players'
    desktops, each with only what such a desktop carries: GTK 3 and no Qt
    (GNOME, Cinnamon: Ubuntu, Fedora, Mint); Qt 5 and GTK 3 (a KDE desktop
    without Qt 6: SteamOS before 3.7, Kubuntu 22.04); and, as the control,
    Qt 6.4 and no GTK. In each, the program started without options opens
    its window at scale 1 and 2, its first pass and a click on "Sync now"
    each read the files and talk to a local service, and the window is
    photographed."""

    ROOTS = {
        "gnome": (["libgtk-3-0", "fonts-dejavu-core"], "libgtk-3.so.0"),
        "kde-qt5": (["libqt5widgets5", "libgtk-3-0", "fonts-dejavu-core"], "libgtk-3.so.0"),
        "qt6": (["libqt6widgets6", "qt6-qpa-plugins", "fonts-dejavu-core"],
                "libQt6Widgets.so.6"),
    }
    roots = {}

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("building the desktop roots needs root")
        cls.tmp = tempfile.mkdtemp(prefix="fraymark-desktops-")
        cls.mounts = []
        base = os.path.join(cls.tmp, "base")
        r = run(["debootstrap", "--variant=minbase", "bookworm", base, apt_mirror()])
        if r.returncode != 0:
            raise AssertionError("debootstrap failed:\n" + r.stderr.decode()[-3000:])
        shutil.copy("/etc/resolv.conf", os.path.join(base, "etc/resolv.conf"))
        for name, (packages, _) in cls.ROOTS.items():
            root = os.path.join(cls.tmp, name)
            run(["cp", "-a", base, root], check=True)
            for src, dst, opts in (("/proc", "proc", ["-t", "proc"]),
                                   ("/dev", "dev", ["--bind"]),
                                   ("/tmp/.X11-unix", "tmp/.X11-unix", ["--bind"])):
                target = os.path.join(root, dst)
                os.makedirs(target, exist_ok=True)
                os.makedirs(src, mode=0o1777, exist_ok=True) if src.startswith("/tmp") else None
                run(["mount"] + opts + [src, target], check=True)
                cls.mounts.append(target)
            r = cls.chroot(root, ["sh", "-c", "apt-get update -q && DEBIAN_FRONTEND=noninteractive "
                                  "apt-get install -y -q --no-install-recommends " + " ".join(packages)])
            if r.returncode != 0:
                raise AssertionError("installing %s failed:\n%s" % (
                    " ".join(packages), (r.stdout + r.stderr).decode()[-3000:]))
            with tarfile.open(artifact(TARBALL)) as t:
                t.extractall(os.path.join(root, "opt"))
            shutil.copytree(EXAMPLES, os.path.join(root, "root/game"))
            cls.roots[name] = root
        shutil.rmtree(base, ignore_errors=True)

    @classmethod
    def tearDownClass(cls):
        for m in reversed(getattr(cls, "mounts", [])):
            run(["umount", "-l", m])
        if hasattr(cls, "tmp"):
            shutil.rmtree(cls.tmp, ignore_errors=True)

    @staticmethod
    def chroot(root, cmd, env=None, **kw):
        base = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": "/root", "LANG": "C.UTF-8"}
        base.update(env or {})
        return run(["chroot", root] + cmd, env=base, **kw)

    def check_desktop(self, name, absent):
        root = self.roots[name]
        toolkit = self.ROOTS[name][1]
        libs = run(["chroot", root, "ldconfig", "-p"], check=True).stdout.decode()
        self.assertIn(toolkit, libs)
        for lib in absent:
            self.assertNotIn(lib, libs, "%s in the %s root" % (lib, name))
        folder = "/opt/FraymarkUploader-%s-linux-x86_64" % VERSION
        log = os.path.join(root, "root/.local/state/FraymarkUploader/uploader.log")
        for scale in (1, 2):
            with service.Service() as svc, Xvfb("1600x1000x24") as x:
                with open(os.path.join(root, folder.lstrip("/"), "config.json"), "w") as f:
                    json.dump({"wow_dir": "/root/game", "api_url": svc.url, "api_key": "k-1"}, f)
                shutil.rmtree(os.path.join(root, "root/.config"), ignore_errors=True)
                shutil.rmtree(os.path.join(root, "root/.local"), ignore_errors=True)
                env = {"PATH": "/usr/bin:/bin", "HOME": "/root", "LANG": "C.UTF-8",
                       "DISPLAY": x.display, "GDK_SCALE": str(scale),
                       "QT_SCALE_FACTOR": str(scale)}
                proc = subprocess.Popen([shutil.which("chroot"), root, folder + "/FraymarkUploader"],
                                        env=env,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL)
                try:
                    window = x.wait_window(TITLE)
                    # The first pass sends the examples' matches.
                    svc.wait_for_requests(1, timeout=30)

                    def passes():
                        text = open(log, encoding="utf-8").read() if os.path.exists(log) else ""
                        return text.count("match(es) in file")

                    wait_until(lambda: passes() == 2, "the first pass")
                    # "Sync now", at the right end of the bottom row.
                    geometry = run(["xwininfo", "-id", window], check=True,
                                   env=dict(os.environ, DISPLAY=x.display)).stdout.decode()
                    width = int(re.search(r"Width: (\d+)", geometry).group(1))
                    height = int(re.search(r"Height: (\d+)", geometry).group(1))
                    run(["xdotool", "mousemove", "--window", window, str(width - 30 * scale),
                         str(height - 20 * scale), "click", "1"], check=True,
                        env=dict(os.environ, DISPLAY=x.display))
                    wait_until(lambda: passes() == 4, "the pass of Sync now")
                    time.sleep(1)
                    x.shot(window, "desktop-%s-scale%d.png" % (name, scale))
                    self.assertIsNone(proc.poll())
                    maps = open("/proc/%d/maps" % proc.pid).read()
                    self.assertIn(toolkit, maps)
                    rollup = open("/proc/%d/smaps_rollup" % proc.pid).read()
                    kb = {k: int(v) for k, v in re.findall(r"^(\w+):\s+(\d+) kB", rollup, re.M)}
                    # Alone in its root, every page the process maps counts as
                    # private; what it wrote (private dirty) is its own cost.
                    print("\n%s, scale %d: %s window %dx%d, RSS %d kB, private dirty %d kB" % (
                        name, scale, toolkit, width, height, kb["Rss"], kb["Private_Dirty"]),
                        file=sys.stderr)
                finally:
                    proc.kill()
                    out = proc.communicate()[0]
                self.assertNotIn(b"error", out.lower(), out)

    def test_gnome_without_qt_gets_the_gtk_window(self):
        self.check_desktop("gnome", ["libQt6Widgets", "libQt5Widgets"])

    def test_kde_with_qt5_gets_the_gtk_window(self):
        self.check_desktop("kde-qt5", ["libQt6Widgets"])

    def test_qt6_without_gtk_keeps_the_qt_window(self):
        self.check_desktop("qt6", ["libgtk-3"])


class GameModeTest(unittest.TestCase):
    """The background uploads where no desktop starts autostart entries (a
    Steam Deck's Game Mode): in a Debian root booted with its own systemd
    (systemd-nspawn), the unpacked portable program's "Start at login" is
    ticked through the check box's code (fraymark_autostart_driver), and
    the user's service manager, started with no session at all (linger),
    must start its -watch, which uploads through the proxy that was set
    when the box was ticked and logs to the log file. Unticked, nothing
    starts; nor does anything before the box is ticked."""

    USER = "deck"
    UID = 1000
    HOME = "/home/deck"
    # A folder name with a space, a letter beyond ASCII and a $, which
    # systemd would take for a variable in an argument.
    FOLDER = "/home/deck/Jeux vid\u00e9o $1"
    SERVICE_NAME = "uploads.fraymark.test"

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("booting a root with systemd-nspawn needs root")
        if shutil.which("systemd-nspawn") is None:
            raise AssertionError("systemd-nspawn is missing (scripts/setup installs "
                                 "systemd-container)")
        cls.nspawn = None
        cls.tmp = tempfile.mkdtemp(prefix="fraymark-gamemode-")
        cls.root = os.path.join(cls.tmp, "deck")
        cls.clean_cgroups()
        r = run(["debootstrap", "--variant=minbase",
                 "--include=systemd,systemd-sysv,dbus,libpam-systemd",
                 "bookworm", cls.root, apt_mirror()])
        if r.returncode != 0:
            raise AssertionError("debootstrap failed:\n" + r.stderr.decode()[-3000:])
        run(["chroot", cls.root, "useradd", "-m", "-u", str(cls.UID), cls.USER], check=True)
        folder = os.path.join(cls.root, cls.FOLDER.lstrip("/"))
        os.makedirs(folder)
        with tarfile.open(artifact(TARBALL)) as t:
            t.extractall(folder)
        cls.exe = "%s/FraymarkUploader-%s-linux-x86_64/FraymarkUploader" % (cls.FOLDER, VERSION)
        driver = os.path.join(ROOT, "build", "portable", "fraymark_autostart_driver")
        shutil.copy(driver, os.path.join(cls.root, "usr/local/bin"))
        shutil.copytree(EXAMPLES, os.path.join(cls.root, "home/deck/game"))
        cls.certs = service.make_test_certs(os.path.join(cls.tmp, "certs"),
                                            ["localhost", "127.0.0.1", cls.SERVICE_NAME])
        # The test CA where Debian keeps the system's roots.
        os.makedirs(os.path.join(cls.root, "etc/ssl/certs"), exist_ok=True)
        shutil.copy(cls.certs["ca"], os.path.join(cls.root, "etc/ssl/certs/ca-certificates.crt"))
        cls.svc = service.Service(tls=cls.certs).start()
        # The service's made-up name is known to the proxy alone: an upload
        # that does not go through it cannot arrive.
        cls.proxy = service.Proxy(upstream_host="127.0.0.1").start()
        with open(os.path.join(cls.root, cls.exe.lstrip("/")[:-len("FraymarkUploader")]
                               + "config.json"), "w") as f:
            json.dump({"wow_dir": cls.HOME + "/game", "api_key": "k-deck",
                       "api_url": "https://%s:%d" % (cls.SERVICE_NAME, cls.svc.port)}, f)
        run(["chroot", cls.root, "chown", "-R", "%d:%d" % (cls.UID, cls.UID), cls.HOME],
            check=True)
        cls.boot()

    @classmethod
    def boot(cls):
        cls.nspawn_log = open(os.path.join(cls.tmp, "nspawn.log"), "wb")
        cls.nspawn = subprocess.Popen(
            ["systemd-nspawn", "-b", "-D", cls.root, "--register=no", "--keep-unit",
             "--console=pipe", "--machine=fraymark-deck"],
            stdout=cls.nspawn_log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        # The container's PID 1: the child of systemd-nspawn that runs systemd.
        end = time.monotonic() + 60
        cls.leader = None
        while cls.leader is None and time.monotonic() < end:
            for pid in os.listdir("/proc"):
                try:
                    stat = open("/proc/%s/stat" % pid).read()
                except (OSError, ValueError):
                    continue
                if not pid.isdigit():
                    continue
                ppid = int(stat.rsplit(")", 1)[1].split()[1])
                if ppid == cls.nspawn.pid and "systemd" in stat.split(")")[0]:
                    cls.leader = int(pid)
            if cls.nspawn.poll() is not None:
                break
            time.sleep(0.2)
        if cls.leader is None:
            raise AssertionError("the root did not boot:\n" + cls.read_nspawn_log())
        r = cls.inside(["systemctl", "is-system-running", "--wait"], timeout=120)
        if r.stdout.decode().strip() not in ("running", "degraded"):
            raise AssertionError("the root's systemd did not come up: %r\n%s" % (
                r, cls.read_nspawn_log()))

    @classmethod
    def read_nspawn_log(cls):
        cls.nspawn_log.flush()
        return open(os.path.join(cls.tmp, "nspawn.log"), "rb").read().decode(
            "utf-8", "replace")[-3000:]

    @classmethod
    def inside(cls, cmd, user=False, env=None, timeout=60):
        """Runs `cmd` in the booted root, as root or as the player."""
        prefix = ["nsenter", "-t", str(cls.leader), "-m", "-u", "-i", "-p", "--"]
        if user:
            prefix += ["setpriv", "--reuid=%d" % cls.UID, "--regid=%d" % cls.UID,
                       "--init-groups"]
        base = {"PATH": "/usr/local/bin:/usr/bin:/bin", "LANG": "C.UTF-8",
                "HOME": cls.HOME if user else "/root"}
        if user:
            base["XDG_RUNTIME_DIR"] = "/run/user/%d" % cls.UID
        base.update(env or {})
        return run(prefix + ["env", "-i"] + ["%s=%s" % kv for kv in base.items()] + cmd,
                   timeout=timeout)

    @classmethod
    def tearDownClass(cls):
        for name in ("svc", "proxy"):
            if getattr(cls, name, None) is not None:
                getattr(cls, name).stop()
        if getattr(cls, "nspawn", None) is not None:
            if cls.nspawn.poll() is None:
                cls.inside(["systemctl", "poweroff"])
                try:
                    cls.nspawn.wait(timeout=60)
                except subprocess.TimeoutExpired:
                    cls.nspawn.kill()
                    cls.nspawn.wait()
            cls.nspawn_log.close()
        cls.clean_cgroups()
        if hasattr(cls, "tmp"):
            shutil.rmtree(cls.tmp, ignore_errors=True)

    @staticmethod
    def clean_cgroups():
        """Removes the cgroups that systemd-nspawn --keep-unit leaves behind
        where the host's PID 1 is not systemd, and its propagation folder:
        the next boot would trip over them."""
        for hierarchy in glob.glob("/sys/fs/cgroup/*"):
            for name in ("payload", "supervisor"):
                top = os.path.join(hierarchy, name)
                for dirpath, _, _ in sorted(os.walk(top), key=lambda w: -len(w[0])):
                    try:
                        os.rmdir(dirpath)
                    except OSError:
                        pass
        shutil.rmtree("/run/systemd/nspawn/propagate/fraymark-deck", ignore_errors=True)

    def restart_user_manager(self):
        """The player's next login, without a desktop: the user's service
        manager starts anew, as linger starts it at boot."""
        r = self.inside(["systemctl", "restart", "user@%d.service" % self.UID])
        self.assertEqual(r.returncode, 0, r)
        wait_until(lambda: self.inside(["systemctl", "is-active", "user@%d.service" % self.UID]
                                       ).stdout.strip() == b"active", "the user manager")
        wait_until(lambda: self.inside(["systemctl", "--user", "is-system-running"], user=True
                                       ).stdout.strip() in (b"running", b"degraded"),
                   "the user manager's start-up")

    def log_text(self):
        path = os.path.join(self.root, "home/deck/.local/state/FraymarkUploader/uploader.log")
        return open(path, encoding="utf-8").read() if os.path.exists(path) else ""

    def program_runs(self):
        return self.inside(["pgrep", "-u", str(self.UID), "-f", "FraymarkUploader"]).returncode == 0

    def driver(self, *args, env=None):
        r = self.inside(["fraymark_autostart_driver"] + list(args) + [self.exe], user=True,
                        env=env)
        self.assertEqual(r.returncode, 0, r)
        return r.stdout.decode()

    def test_service_uploads_in_a_session_without_a_desktop(self):
        ids = sorted(m["matchId"] for m in json.loads(examples_dump()))
        # The control: the user's manager runs (linger, no session), the box
        # is unticked, nothing starts.
        r = self.inside(["loginctl", "enable-linger", self.USER])
        self.assertEqual(r.returncode, 0, r)
        self.restart_user_manager()
        time.sleep(3)
        self.assertEqual(self.driver("state"), "off (systemd user service)\n")
        self.assertFalse(self.program_runs())
        self.assertEqual(self.svc.requests, [])
        self.assertEqual(self.log_text(), "")
        self.assertEqual(self.inside(["loginctl", "list-sessions", "--no-legend"]).stdout, b"")

        # Ticked with a proxy set, as the window's process has it.
        self.assertEqual(self.driver("on", env={"HTTPS_PROXY": self.proxy.url}),
                         "on (systemd user service)\n")
        self.restart_user_manager()
        def sent():
            return sorted(m["matchId"] for req in self.svc.requests
                          for m in req.json()["matches"])
        wait_until(lambda: sent() == ids, "the upload of every match", timeout=60)
        wait_until(lambda: len(re.findall(r"^\S+ \[\d+\]   uploaded \d+ match\(es\)$",
                                          self.log_text(), re.M)) == 2,
                   "the log lines of both accounts' uploads")
        self.assertTrue(any(req.method == "CONNECT" and
                            req.target == "%s:%d" % (self.SERVICE_NAME, self.svc.port)
                            for req in self.proxy.requests), self.proxy.requests)
        log = self.log_text()
        self.assertIn("-watch", log.splitlines()[0])
        self.assertIn("watching %s/game/_retail_/WTF/Account/" % self.HOME, log)
        status = self.inside(["systemctl", "--user", "status", "fraymark-uploader"], user=True)
        print("\ngame mode: " + status.stdout.decode().splitlines()[0], file=sys.stderr)
        print("game mode: the log file:\n  " + "\n  ".join(log.splitlines()), file=sys.stderr)
        self.assertEqual(self.inside(["systemctl", "--user", "is-active", "fraymark-uploader"],
                                     user=True).stdout.strip(), b"active", status)
        self.assertEqual(self.inside(["loginctl", "list-sessions", "--no-legend"]).stdout, b"")

        # Unticked: at the next start of the manager, nothing starts.
        self.assertEqual(self.driver("off"), "off (systemd user service)\n")
        self.svc.reset()
        before = self.log_text()
        self.restart_user_manager()
        time.sleep(3)
        self.assertFalse(self.program_runs())
        self.assertEqual(self.svc.requests, [])
        self.assertEqual(self.log_text(), before)

    def test_service_waits_for_a_drive_mounted_late(self):
        # The game lies on an SD card that is mounted after login: the
        # first start finds no file and fails; the drive appears; a later
        # start, which systemd makes by itself, uploads.
        config = os.path.join(self.root, self.exe.lstrip("/")[:-len("FraymarkUploader")]
                              + "config.json")
        with open(config) as f:
            saved = f.read()

        def restore():
            with open(config, "w") as f:
                f.write(saved)
        self.addCleanup(restore)
        card = "/media/deck/sdcard"
        cfg = json.loads(saved)
        cfg["wow_dir"] = card + "/game"
        with open(config, "w") as f:
            json.dump(cfg, f)
        state = os.path.join(self.root, "home/deck/.config/FraymarkUploader/state.json")
        if os.path.exists(state):
            os.remove(state)
        self.svc.reset()
        r = self.inside(["loginctl", "enable-linger", self.USER])
        self.assertEqual(r.returncode, 0, r)
        # Ticked with the proxy, by which alone the service is reached.
        self.assertEqual(self.driver("on", env={"HTTPS_PROXY": self.proxy.url}),
                         "on (systemd user service)\n")
        self.addCleanup(self.driver, "off")
        self.restart_user_manager()

        def restarts():
            r = self.inside(["systemctl", "--user", "show", "fraymark-uploader", "-p",
                             "NRestarts", "--value"], user=True)
            return int(r.stdout.strip() or b"0")
        wait_until(lambda: restarts() >= 1, "a failed start, to be tried again", timeout=60)
        self.assertEqual(self.svc.requests, [])
        os.makedirs(os.path.join(self.root, card.lstrip("/")))
        shutil.copytree(EXAMPLES, os.path.join(self.root, card.lstrip("/"), "game"))
        run(["chroot", self.root, "chown", "-R", "%d:%d" % (self.UID, self.UID),
             "/media/deck"], check=True)
        ids = sorted(m["matchId"] for m in json.loads(examples_dump()))
        def sent():
            return sorted(m["matchId"] for req in self.svc.requests
                          for m in req.json()["matches"])
        wait_until(lambda: sent() == ids, "the upload once the drive is there", timeout=90)
        self.assertEqual(self.inside(["systemctl", "--user", "is-active", "fraymark-uploader"],
                                     user=True).stdout.strip(), b"active")
        print("\ngame mode: a late drive was caught after %d failed start(s)" % restarts(),
              file=sys.stderr)


def wait_until(done, what, timeout=30):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if done():
            return
        time.sleep(0.2)
    raise AssertionError("%s did not happen within %d s" % (what, timeout))


class ReproducibleTest(unittest.TestCase):
    def test_second_build_gives_the_same_bytes(self):
        if not DIST2:
            self.skipTest("no second release build given (--dist2)")

        def digest(path):
            return hashlib.sha256(open(path, "rb").read()).hexdigest()

        differ = [n for n in (ZIP, DEB, TARBALL)
                  if digest(os.path.join(DIST, n)) != digest(os.path.join(DIST2, n))]
        self.assertEqual(differ, [])


def main():
    global DIST, DIST2, SHOTS
    ap = argparse.ArgumentParser()
    ap.add_argument("--dist", required=True)
    ap.add_argument("--dist2")
    ap.add_argument("--shots", help="folder for screenshots of the installed window")
    ap.add_argument("-k", dest="pattern")
    args = ap.parse_args()
    DIST = os.path.abspath(args.dist)
    DIST2 = args.dist2 and os.path.abspath(args.dist2)
    SHOTS = args.shots and os.path.abspath(args.shots)
    suite = unittest.defaultTestLoader.loadTestsFromModule(sys.modules[__name__])

    def flatten(s):
        for t in s:
            if isinstance(t, unittest.TestSuite):
                yield from flatten(t)
            else:
                yield t

    tests = [t for t in flatten(suite) if not args.pattern or args.pattern in t.id()]
    result = unittest.TextTestRunner(verbosity=2).run(unittest.TestSuite(tests))
    failed = len(result.failures) + len(result.errors)
    print("release: %d passed, %d failed, %d skipped" % (
        result.testsRun - failed - len(result.skipped), failed, len(result.skipped)))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
