"""Runs the built program as a user would, natively or under Wine.

Each test makes a temporary game folder with real files, an optional
config.json and a state folder, runs the program with a command line and
checks its standard output, standard error and exit code.
"""

import os
import shutil
import subprocess
import tempfile
import unittest

EXE = None  # set by run_tests.py
WINE = False
WINEPREFIX = os.environ.get("WINEPREFIX", os.path.join(tempfile.gettempdir(), "fraymark-wineprefix"))

EM = "\u2014"


def host_path(p):
    """The path as the program under test sees it (Z:\\... under Wine)."""
    if not WINE:
        return p
    return "Z:" + os.path.abspath(p).replace("/", "\\")


def sv_text(matches_lua, extra=""):
    """A SavedVariables file holding the given Lua list items as matches."""
    return "FraymarkDB = {\n\t[\"matches\"] = {\n" + matches_lua + "\t},\n" + extra + "}\n"


def match_lua(mid, schema=2, cipher="QUJD", extra=""):
    return ('\t\t{\n\t\t\t["matchId"] = "%s",\n\t\t\t["schemaVersion"] = %s,\n'
            '\t\t\t["ciphertext"] = "%s",\n%s\t\t}, -- [n]\n' % (mid, schema, cipher, extra))


_wine_appdata = None


def wine_appdata():
    """The Linux path of the Wine prefix's %AppData% folder.

    Wine sets AppData itself from the prefix, whatever the environment
    says, so the tests under Wine share that folder and empty it before
    each test.
    """
    global _wine_appdata
    if _wine_appdata is None:
        env = dict(os.environ, WINEPREFIX=WINEPREFIX, WINEDEBUG="-all")
        out = subprocess.run(["wine", "cmd", "/c", "echo %AppData%"], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             stdin=subprocess.DEVNULL, check=True).stdout.decode().strip()
        drive, rest = out.split(":", 1)
        assert drive.upper() == "C", out
        _wine_appdata = os.path.join(WINEPREFIX, "drive_c", *[p for p in rest.split("\\") if p])
    return _wine_appdata


class Result:
    def __init__(self, proc):
        self.code = proc.returncode
        self.out = proc.stdout.decode("utf-8", "replace")
        self.err = proc.stderr.decode("utf-8", "replace")
        self.out_bytes = proc.stdout
        self.err_bytes = proc.stderr

    def __repr__(self):
        return "exit %d\n--- stdout\n%s--- stderr\n%s" % (self.code, self.out, self.err)


class ProgramTest(unittest.TestCase):
    """A temporary world: game folder, config, state folder, program copy."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="fraymark-bb-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.game = os.path.join(self.tmp, "World of Warcraft")
        if WINE:
            self.state_home = wine_appdata()
            shutil.rmtree(os.path.join(self.state_home, "FraymarkUploader"), ignore_errors=True)
        else:
            self.state_home = os.path.join(self.tmp, "appdata")
        os.makedirs(self.state_home, exist_ok=True)
        # A copy of the program in a folder of its own, so that no
        # config.json or game folder lies beside it unless a test puts one.
        self.bindir = os.path.join(self.tmp, "bin")
        os.makedirs(self.bindir)
        self.exe = self.place_exe(self.bindir)

    def place_exe(self, folder):
        os.makedirs(folder, exist_ok=True)
        dest = os.path.join(folder, os.path.basename(EXE))
        shutil.copy2(EXE, dest)
        return dest

    def write(self, path, text, mode="w"):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        data = text.encode("utf-8") if isinstance(text, str) else text
        with open(path, "wb") as f:
            f.write(data)
        return path

    def account_file(self, account, text, retail=True, base=None):
        base = base or self.game
        parts = [base] + (["_retail_"] if retail else []) + ["WTF", "Account", account, "SavedVariables", "Fraymark.lua"]
        return self.write(os.path.join(*parts), text)

    def config(self, **members):
        import json
        path = os.path.join(self.tmp, "config.json")
        self.write(path, json.dumps(members))
        return path

    def state_file(self):
        return os.path.join(self.state_home, "FraymarkUploader", "state.json")

    def env(self, extra=None):
        env = {k: v for k, v in os.environ.items()
               if k.upper() not in ("HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "ALL_PROXY")}
        env["HOME"] = self.tmp  # keeps the Linux default game folders empty
        env.pop("WINEPREFIX", None)
        if WINE:
            env["WINEPREFIX"] = WINEPREFIX
            env["WINEDEBUG"] = "-all"
        else:
            env["XDG_CONFIG_HOME"] = self.state_home
        if extra:
            env.update(extra)
        return env

    def run_program(self, *args, exe=None, env=None, cwd=None, timeout=120):
        exe = exe or self.exe
        cmd = (["wine", exe] if WINE else [exe]) + list(args)
        proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              stdin=subprocess.DEVNULL, env=env or self.env(),
                              cwd=cwd or self.tmp, timeout=timeout)
        return Result(proc)

    def hp(self, p):
        return host_path(p)
