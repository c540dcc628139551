"""Runs the built program as a user would, natively or under Wine.

Each test makes a temporary game folder with real files, an optional
config.json and a state folder, runs the program with a command line and
checks its standard output, standard error and exit code.
"""

import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

EXE = None  # set by run_tests.py

# The program's version, from the file VERSION at the top of the tree.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "VERSION")) as _f:
    VERSION = _f.read().strip()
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
_wine_appdata_text = None


def wine_appdata_text():
    """%AppData% of the Wine prefix as the program sees it (C:\\users\\...)."""
    wine_appdata()
    return _wine_appdata_text


def wine_appdata():
    """The Linux path of the Wine prefix's %AppData% folder.

    Wine sets AppData itself from the prefix, whatever the environment
    says, so the tests under Wine share that folder and empty it before
    each test.
    """
    global _wine_appdata, _wine_appdata_text
    if _wine_appdata is None:
        env = dict(os.environ, WINEPREFIX=WINEPREFIX, WINEDEBUG="-all")
        out = subprocess.run(["wine", "cmd", "/c", "echo %AppData%"], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             stdin=subprocess.DEVNULL, check=True).stdout.decode().strip()
        drive, rest = out.split(":", 1)
        assert drive.upper() == "C", out
        _wine_appdata = os.path.join(WINEPREFIX, "drive_c", *[p for p in rest.split("\\") if p])
        _wine_appdata_text = out
    return _wine_appdata


_wine_localappdata = None


def wine_localappdata():
    """The Linux path of the Wine prefix's %LocalAppData% folder, where the
    log file lives; Wine sets it from the prefix as it does AppData."""
    global _wine_localappdata
    if _wine_localappdata is None:
        env = dict(os.environ, WINEPREFIX=WINEPREFIX, WINEDEBUG="-all")
        out = subprocess.run(["wine", "cmd", "/c", "echo %LocalAppData%"], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             stdin=subprocess.DEVNULL, check=True).stdout.decode().strip()
        drive, rest = out.split(":", 1)
        assert drive.upper() == "C", out
        _wine_localappdata = os.path.join(WINEPREFIX, "drive_c", *[p for p in rest.split("\\") if p])
    return _wine_localappdata


class Result:
    def __init__(self, proc):
        self.code = proc.returncode
        self.out = proc.stdout.decode("utf-8", "replace")
        self.err = proc.stderr.decode("utf-8", "replace")
        self.out_bytes = proc.stdout
        self.err_bytes = proc.stderr

    def __repr__(self):
        return "exit %d\n--- stdout\n%s--- stderr\n%s" % (self.code, self.out, self.err)


class Running:
    """A program running in the background, such as -watch.

    Threads collect its standard output and standard error line by line as
    they arrive, each line with the monotonic time of its arrival, so that
    a test can wait for a line with a timeout. The program runs in a
    process group of its own; stop() kills that group. Under Wine the
    started process is the Windows program itself and Wine's own services
    live in sessions of their own, so nothing else is disturbed.
    """

    def __init__(self, cmd, env, cwd):
        self._cond = threading.Condition()
        self._out = []  # (arrival time, line without its line break)
        self._err = []
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     stdin=subprocess.DEVNULL, env=env, cwd=cwd,
                                     start_new_session=True)
        self._readers = [threading.Thread(target=self._read, args=(stream, dest), daemon=True)
                         for stream, dest in ((self.proc.stdout, self._out),
                                              (self.proc.stderr, self._err))]
        for t in self._readers:
            t.start()

    @property
    def pid(self):
        return self.proc.pid

    def _read(self, stream, dest):
        for raw in iter(stream.readline, b""):
            line = raw.decode("utf-8", "replace")
            if line.endswith("\n"):
                line = line[:-1]
            with self._cond:
                dest.append((time.monotonic(), line))
                self._cond.notify_all()
        with self._cond:
            self._cond.notify_all()

    @property
    def out(self):
        """The standard output lines so far."""
        with self._cond:
            return [line for _, line in self._out]

    @property
    def err(self):
        with self._cond:
            return [line for _, line in self._err]

    def timed_lines(self):
        """The standard output lines so far, each as (arrival time, line)."""
        with self._cond:
            return list(self._out)

    def wait_line(self, match, start=0, timeout=20.0):
        """Waits for a standard output line at index `start` or later that
        equals `match` (text) or satisfies it (a function of the line).
        Gives its index; fails the test with all output on timeout."""
        test = match if callable(match) else (lambda line: line == match)
        end = time.monotonic() + timeout
        with self._cond:
            i = start
            while True:
                while i < len(self._out):
                    if test(self._out[i][1]):
                        return i
                    i += 1
                left = end - time.monotonic()
                if left <= 0:
                    break
                self._cond.wait(left)
        raise AssertionError("no line %r within %.0f s\n%s" % (match, timeout, self))

    def assert_no_line(self, match, start, seconds):
        """Waits `seconds` and fails if a standard output line at index
        `start` or later equals or satisfies `match` meanwhile."""
        try:
            i = self.wait_line(match, start, seconds)
        except AssertionError:
            return
        raise AssertionError("unexpected line %d %r\n%s" % (i, self.out[i], self))

    def wait_exit(self, timeout=20.0):
        """Waits for the program to end; gives its exit code."""
        code = self.proc.wait(timeout)
        for t in self._readers:
            t.join(timeout)
        return code

    def stop(self):
        """Kills the program's process group and collects what remains."""
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.proc.wait()
        for t in self._readers:
            t.join(5)
        self.proc.stdout.close()
        self.proc.stderr.close()

    def __repr__(self):
        with self._cond:
            out = "".join(line + "\n" for _, line in self._out)
            err = "".join(line + "\n" for _, line in self._err)
        return "pid %d, exit %r\n--- stdout\n%s--- stderr\n%s" % (
            self.proc.pid, self.proc.poll(), out, err)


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
        # The local state folder, where the log file is kept.
        if WINE:
            self.local_home = wine_localappdata()
            shutil.rmtree(os.path.join(self.local_home, "FraymarkUploader"), ignore_errors=True)
        else:
            self.local_home = os.path.join(self.tmp, "localstate")
        os.makedirs(self.local_home, exist_ok=True)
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

    def log_file(self, older=False):
        return os.path.join(self.local_home, "FraymarkUploader",
                            "uploader.1.log" if older else "uploader.log")

    def state_file(self):
        return os.path.join(self.state_home, "FraymarkUploader", "state.json")

    def env(self, extra=None):
        env = {k: v for k, v in os.environ.items()
               if k.upper() not in ("HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "ALL_PROXY")}
        env["HOME"] = self.tmp  # keeps the Linux default game folders empty
        env.pop("WINEPREFIX", None)
        env.pop("XDG_DATA_HOME", None)  # Lutris' game configurations: in HOME
        if WINE:
            env["WINEPREFIX"] = WINEPREFIX
            env["WINEDEBUG"] = "-all"
        else:
            env["XDG_CONFIG_HOME"] = self.state_home
            env["XDG_STATE_HOME"] = self.local_home
        if extra:
            env.update(extra)
        return env

    def command(self, exe, args):
        """The command line that runs `exe` (this test's copy by default)."""
        exe = exe or self.exe
        return (["wine", exe] if WINE else [exe]) + list(args)

    def run_program(self, *args, exe=None, env=None, cwd=None, timeout=120):
        def run():
            return subprocess.run(self.command(exe, args), stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                  env=env or self.env(), cwd=cwd or self.tmp, timeout=timeout)

        def wine_failed(proc):
            # The program writes its reason before every exit with code 1;
            # Wine's own start-up failures end the same way and say nothing
            # under WINEDEBUG=-all.
            return WINE and proc.returncode == 1 and not proc.stdout and not proc.stderr

        proc = run()
        if wine_failed(proc):
            # Seen once in a fresh prefix, on the run's first program: the
            # program never ran, so starting it again changes nothing else.
            time.sleep(2)
            proc = run()
        if wine_failed(proc):
            raise AssertionError(
                "Wine ended the program (%s) with exit code 1 before it wrote anything: "
                "the program writes its reason before every exit with code 1, so Wine "
                "failed to start or run it (see start_wine_server in run_tests.py)"
                % " ".join(args))
        return Result(proc)

    def start_program(self, *args, exe=None, env=None, cwd=None):
        """Starts the program in the background (Running); it is killed at
        the end of the test."""
        running = Running(self.command(exe, args), env or self.env(), cwd or self.tmp)
        self.addCleanup(running.stop)
        return running

    def hp(self, p):
        return host_path(p)
