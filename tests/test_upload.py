"""-once end to end: the program uploads to a real local service.

The service (tests/service.py) records every request and answers as each
test tells it; the program runs natively or, with --wine, as the .exe with
WinHTTP.
"""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

import harness
from harness import EM, ProgramTest, match_lua, sv_text
from service import Proxy, Service, make_test_certs

KEY = "SECRET-key-4242"
FAIL = "sync failed (will retry on next change): "


def matches(prefix, n, cipher="QUJD"):
    return "".join(match_lua("%s%d" % (prefix, i), cipher=cipher) for i in range(n))


class ServiceTest(ProgramTest):
    """Tests against one plain-HTTP service, emptied before each test."""

    @classmethod
    def setUpClass(cls):
        cls.svc = Service().start()

    @classmethod
    def tearDownClass(cls):
        cls.svc.stop()

    def setUp(self):
        super().setUp()
        self.svc.reset()


class UploadTest(ServiceTest):
    def once(self, api_url=None, key=KEY, env=None, **extra):
        members = {"api_url": api_url or self.svc.url, "wow_dir": self.hp(self.game)}
        if key is not None:
            members["api_key"] = key
        members.update(extra)
        cfg = self.config(**members)
        r = self.run_program("-once", "-config", self.hp(cfg), env=env)
        # The key is a secret: never in any output, whatever happened.
        self.assertNotIn(KEY, r.out + r.err)
        return r

    def lines(self, r):
        self.assertEqual(r.code, 0, r)
        self.assertEqual(r.err, "", r)
        return r.out.split("\n")[:-1]

    def saved(self):
        with open(self.state_file(), encoding="utf-8") as f:
            return json.load(f)["uploaded"]

    def test_batches_of_200_then_all_already_uploaded(self):
        self.account_file("ACC", sv_text(matches("m", 450)))
        out = self.lines(self.once())
        self.assertEqual(out[0], "ACC: 450 match(es) in file " + EM + " 0 already uploaded, 450 new")
        self.assertEqual(out[1], "  new: [m0] schemaVersion=2, 4 bytes ciphertext")
        self.assertEqual(out[-1], "  uploaded 450 match(es)")
        self.assertEqual(len(out), 452)
        posts = self.svc.requests
        self.assertEqual([len(p.json()["matches"]) for p in posts], [200, 200, 50])
        first = posts[0]
        self.assertEqual(first.method, "POST")
        self.assertEqual(first.path, "/v1/matches")
        self.assertEqual(first.header("Authorization"), "Bearer " + KEY)
        self.assertEqual(first.header("Content-Type"), "application/json")
        self.assertEqual(first.header("Content-Length"), str(len(first.body)))
        self.assertTrue(first.body.startswith(
            b'{"uploaderVersion":"%s","matches":[{"ciphertext":"QUJD","matchId":"m0"' % harness.VERSION.encode()))
        # One connection carries all three batches.
        self.assertEqual(len({p.conn_id for p in posts}), 1)
        self.assertEqual(len(self.saved()), 450)

        self.svc.reset()
        out = self.lines(self.once())
        self.assertEqual(out, ["ACC: 450 match(es) in file " + EM + " 450 already uploaded, 0 new"])
        self.assertEqual(self.svc.requests, [])

    def test_statuses_and_rejected_lines(self):
        self.account_file("ACC", sv_text(matches("m", 5)))
        self.svc.script([{"json": {"results": [
            {"matchId": "m0", "status": "accepted"},
            {"matchId": "m1", "status": "duplicate"},
            {"matchId": "m2", "status": "rejected", "reason": "bad schema"},
            {"matchId": "m3", "status": "Accepted"},
            {"matchId": "m4", "status": "queued"},
        ]}}])
        out = self.lines(self.once())
        self.assertEqual(out[-2:], ["  rejected m2: bad schema", "  uploaded 2 match(es)"])
        self.assertEqual(sorted(self.saved()), ["m0", "m1", "m2"])
        out = self.lines(self.once())
        self.assertEqual(out[0], "ACC: 5 match(es) in file " + EM + " 3 already uploaded, 2 new")

    def test_empty_or_absent_results_save_nothing_new(self):
        self.account_file("ACC", sv_text(matches("m", 2)))
        for answer in ({"json": {"results": []}}, {"json": {}}):
            with self.subTest(answer=answer):
                self.svc.script([answer])
                out = self.lines(self.once())
                self.assertEqual(out[-1], "  uploaded 0 match(es)")
                self.assertEqual(self.saved(), {})

    def test_error_answers_fail_the_pass_and_exit_zero(self):
        self.account_file("ACC", sv_text(matches("m", 1)))
        self.account_file("BCC", sv_text(matches("n", 1)))
        cases = [
            ({"status": 201, "body": "made"}, "server returned 201 Created: made"),
            ({"status": 204}, "server returned 204 No Content: "),
            ({"status": 500, "reason": "Kaputt Today", "body": "x" * 1000},
             "server returned 500 Kaputt Today: " + "x" * 300 + "..."),
            ({"status": 200, "body": ""}, "bad response body: unexpected end of JSON input"),
            ({"status": 200, "body": '{"results": [{"matchId": "m0", "sta', "cut": 20},
             "bad response body: unexpected end of JSON input"),
            ({"status": 200, "body": "[" * 10 + " " * (1 << 20)},
             "bad response body: unexpected end of JSON input"),
            ({"status": 200, "gzip": True, "json": {"results": "no"}},
             "bad response body: "),
        ]
        for answer, message in cases:
            with self.subTest(answer=str(answer)[:60]):
                self.svc.reset()
                self.svc.script([answer])
                out = self.lines(self.once())
                self.assertEqual(out[:2], ["ACC: 1 match(es) in file " + EM + " 0 already uploaded, 1 new",
                                           "  new: [m0] schemaVersion=2, 4 bytes ciphertext"])
                # The pass ends at the failure: the second file is not read.
                self.assertEqual(len(out), 3, out)
                self.assertTrue(out[2].startswith(FAIL + message), out[2])
                self.assertFalse(os.path.exists(self.state_file()))

    def test_gzip_answer_is_unpacked(self):
        self.account_file("ACC", sv_text(matches("m", 2)))
        self.svc.script([{"gzip": True, "json": {"results": [
            {"matchId": "m0", "status": "accepted"}, {"matchId": "m1", "status": "accepted"}]}}])
        out = self.lines(self.once())
        self.assertEqual(out[-1], "  uploaded 2 match(es)")
        self.assertIn("gzip", self.svc.requests[0].header("Accept-Encoding", ""))

    def test_redirects(self):
        self.account_file("ACC", sv_text(matches("m", 1)))
        for code in (301, 302, 303, 307, 308):
            with self.subTest(code=code):
                self.svc.reset()
                self.svc.script([{"status": code, "location": "/v1/matches?via=%d" % code}])
                r = self.once()
                out = self.lines(r)
                reqs = self.svc.requests
                self.assertEqual(len(reqs), 2, reqs)
                self.assertEqual(reqs[1].target, "/v1/matches?via=%d" % code)
                if code in (307, 308):
                    self.assertEqual(reqs[1].method, "POST")
                    self.assertEqual(reqs[1].body, reqs[0].body)
                    self.assertEqual(reqs[1].header("Authorization"), "Bearer " + KEY)
                    self.assertEqual(out[-1], "  uploaded 1 match(es)")
                else:
                    self.assertEqual(reqs[1].method, "GET")
                    self.assertEqual(reqs[1].body, b"")
                    self.assertIsNone(reqs[1].header("Content-Type"))
                    self.assertIn(FAIL + "server returned 404 Not Found: not found", r.out)
                shutil.rmtree(os.path.dirname(self.state_file()), ignore_errors=True)

    def test_redirect_to_another_host_drops_the_key(self):
        self.account_file("ACC", sv_text(matches("m", 1)))
        other = "http://localhost:%d/v1/matches" % self.svc.port
        self.svc.script([{"status": 307, "location": other}])
        out = self.lines(self.once())
        self.assertEqual(out[-1], "  uploaded 1 match(es)")
        reqs = self.svc.requests
        self.assertEqual(reqs[0].header("Authorization"), "Bearer " + KEY)
        self.assertIsNone(reqs[1].header("Authorization"))
        self.assertEqual(reqs[1].header("Host"), "localhost:%d" % self.svc.port)

    def test_redirect_chain_stops_after_ten(self):
        self.account_file("ACC", sv_text(matches("m", 1)))
        self.svc.script([{"status": 307, "location": "/r%d" % i} for i in range(12)])
        out = self.lines(self.once())
        self.assertEqual(len(self.svc.requests), 10)
        self.assertTrue(out[-1].startswith(FAIL + 'Post "'), out[-1])
        self.assertTrue(out[-1].endswith("stopped after 10 redirects"), out[-1])

    def test_unreachable_service(self):
        import socket
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
        s.close()
        self.account_file("ACC", sv_text(matches("m", 1)))
        out = self.lines(self.once(api_url="http://127.0.0.1:%d/" % port))
        self.assertTrue(out[-1].startswith(FAIL + 'Post "http://127.0.0.1:%d/v1/matches": ' % port), out[-1])

    def test_no_key_note_comes_first_and_no_header(self):
        self.account_file("ACC", sv_text(matches("m", 1)))
        out = self.lines(self.once(key=""))
        self.assertEqual(out[0], "note: no api_key configured " + EM + " uploading without authentication")
        self.assertIsNone(self.svc.requests[0].header("Authorization"))

    def test_same_id_in_two_accounts_is_sent_once(self):
        self.account_file("A1", sv_text(matches("m", 2)))
        self.account_file("A2", sv_text(matches("m", 1) + match_lua("m0")))
        out = self.lines(self.once())
        self.assertEqual(out, [
            "A1: 2 match(es) in file " + EM + " 0 already uploaded, 2 new",
            "  new: [m0] schemaVersion=2, 4 bytes ciphertext",
            "  new: [m1] schemaVersion=2, 4 bytes ciphertext",
            "  uploaded 2 match(es)",
            "A2: 2 match(es) in file " + EM + " 2 already uploaded, 0 new",
        ])
        self.assertEqual(len(self.svc.requests), 1)

    def test_broken_file_is_a_warning_and_the_pass_goes_on(self):
        self.account_file("A1", "FraymarkDB = {\n")
        self.account_file("A2", sv_text(match_lua("x", schema="nil", cipher="") .replace('["ciphertext"] = "",', '["ciphertext"] = 12,')))
        out = self.lines(self.once())
        self.assertTrue(out[0].startswith("warning: executing "), out)
        self.assertEqual(out[1:], [
            "A2: 1 match(es) in file " + EM + " 0 already uploaded, 1 new",
            "  new: [x] schemaVersion=<nil>, -1 bytes ciphertext",
            "  uploaded 1 match(es)",
        ])

    def test_corrupt_state_starts_fresh(self):
        self.account_file("ACC", sv_text(matches("m", 1)))
        self.write(self.state_file(), "{not json")
        out = self.lines(self.once())
        self.assertTrue(out[0].startswith("warning: state file corrupt, starting fresh: "), out)
        self.assertEqual(list(self.saved()), ["m0"])

    def test_undefined_state_folder_fails_the_pass_before_any_file(self):
        self.account_file("ACC", sv_text(matches("m", 1)))
        cfg = self.config(api_url=self.svc.url, api_key=KEY, wow_dir=self.hp(self.game))
        if harness.WINE:
            # Wine sets AppData itself; cmd can clear it for the program.
            proc = subprocess.run(
                ["wine", "cmd", "/c", "set AppData=&& %s -once -config %s" % (self.hp(self.exe), self.hp(cfg))],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                env=self.env(), cwd=self.tmp, timeout=120)
            out, code = proc.stdout.decode(), proc.returncode
            want = FAIL + "%AppData% is not defined\n"
        else:
            env = self.env()
            env.pop("XDG_CONFIG_HOME")
            env.pop("HOME")
            r = self.run_program("-once", "-config", self.hp(cfg), env=env)
            out, code = r.out, r.code
            want = FAIL + "neither $XDG_CONFIG_HOME nor $HOME is defined\n"
        self.assertEqual(code, 0)
        self.assertEqual(out, want)
        self.assertEqual(self.svc.requests, [])

    def test_state_file_layout(self):
        self.account_file("ACC", sv_text(matches("m", 2)))
        self.lines(self.once())
        with open(self.state_file(), "rb") as f:
            text = f.read().decode()
        lines = text.split("\n")
        self.assertEqual(lines[0], "{")
        self.assertEqual(lines[1], '  "uploaded": {')
        self.assertRegex(lines[2], r'^    "m0": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?Z",$')
        self.assertRegex(lines[3], r'^    "m1": "[^"]+"$')
        self.assertEqual(lines[4:], ["  }", "}"])
        self.assertNotIn(KEY, text)
        self.assertFalse(os.path.exists(self.state_file() + ".tmp"))


class ProxyTest(ProgramTest):
    """Proxies from the environment; made-up host names reach the service
    only through the proxy, which connects every request to 127.0.0.1."""

    NAME = "uploads.fraymark.test"

    @classmethod
    def setUpClass(cls):
        cls.svc = Service().start()
        cls.proxy = Proxy().start()

    @classmethod
    def tearDownClass(cls):
        cls.svc.stop()
        cls.proxy.stop()

    def run_with(self, proxy_env):
        self.svc.reset()
        self.seen = len(self.proxy.requests)
        self.account_file("ACC", sv_text(matches("m", 1)))
        cfg = self.config(api_url="http://%s:%d" % (self.NAME, self.svc.port), api_key=KEY,
                          wow_dir=self.hp(self.game))
        r = self.run_program("-once", "-config", self.hp(cfg), env=self.env(proxy_env))
        self.assertEqual(r.code, 0, r)
        self.assertNotIn(KEY, r.out + r.err)
        return r

    def test_http_proxy_is_used_in_either_case(self):
        for name in ("HTTP_PROXY", "http_proxy"):
            with self.subTest(name=name):
                r = self.run_with({name: self.proxy.url})
                self.assertTrue(r.out.endswith("  uploaded 1 match(es)\n"), r)
                targets = [q.target for q in self.proxy.requests[self.seen:]]
                self.assertEqual(targets, ["http://%s:%d/v1/matches" % (self.NAME, self.svc.port)])
                shutil.rmtree(os.path.dirname(self.state_file()), ignore_errors=True)

    def test_no_proxy_bypasses_it(self):
        r = self.run_with({"HTTP_PROXY": self.proxy.url, "NO_PROXY": ".fraymark.test"})
        self.assertIn(FAIL + 'Post "http://%s:%d/v1/matches": ' % (self.NAME, self.svc.port), r.out)
        self.assertEqual(self.proxy.requests[self.seen:], [])


class TlsTest(ProgramTest):
    """A TLS service whose certificate a test CA signed."""

    @classmethod
    def setUpClass(cls):
        cls.tmpdir = tempfile.mkdtemp(prefix="fraymark-tls-")
        cls.certs = make_test_certs(os.path.join(cls.tmpdir, "certs"),
                                    ["localhost", "127.0.0.1", ProxyTest.NAME])
        cls.svc = Service(tls=cls.certs).start()
        cls.proxy = Proxy().start()

    @classmethod
    def tearDownClass(cls):
        cls.svc.stop()
        cls.proxy.stop()
        shutil.rmtree(cls.tmpdir, ignore_errors=True)

    def trust_env(self):
        """An environment in which the system's roots include the test CA."""
        if not harness.WINE:
            return self.env({"SSL_CERT_FILE": self.certs["ca"]})
        tool = os.path.join(self.tmpdir, "wine_add_root_ca.exe")
        if not os.path.exists(tool):
            src = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tools", "wine_add_root_ca.c")
            subprocess.run(["x86_64-w64-mingw32-gcc", "-O2", "-o", tool, src, "-lcrypt32"], check=True)
        env = self.env()
        subprocess.run(["wine", tool, self.certs["ca"]], env=env, check=True,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        return env

    def url(self):
        # Wine refuses certificates issued for an IP address: use a name.
        return "https://localhost:%d" % self.svc.port

    def run_once(self, env, url=None):
        self.svc.reset()
        self.account_file("ACC", sv_text(matches("m", 1)))
        cfg = self.config(api_url=url or self.url(), api_key=KEY, wow_dir=self.hp(self.game))
        r = self.run_program("-once", "-config", self.hp(cfg), env=env)
        self.assertEqual(r.code, 0, r)
        self.assertNotIn(KEY, r.out + r.err)
        return r

    def test_unknown_ca_is_refused(self):
        # A CA that no store was ever told about.
        certs = make_test_certs(os.path.join(self.tmp, "untrusted"))
        with Service(tls=certs) as other:
            url = "https://localhost:%d" % other.port
            r = self.run_once(self.env(), url)
            self.assertEqual(other.requests, [])
        self.assertIn(FAIL + 'Post "%s/v1/matches": ' % url, r.out)
        self.assertFalse(os.path.exists(self.state_file()))

    def test_trusted_ca_is_accepted(self):
        r = self.run_once(self.trust_env())
        self.assertTrue(r.out.endswith("  uploaded 1 match(es)\n"), r)
        self.assertEqual(len(self.svc.requests), 1)

    def test_https_proxy_tunnels_in_either_case(self):
        url = "https://%s:%d" % (ProxyTest.NAME, self.svc.port)
        for name in ("HTTPS_PROXY", "https_proxy"):
            with self.subTest(name=name):
                seen = len(self.proxy.requests)
                env = self.trust_env()
                env[name] = self.proxy.url
                r = self.run_once(env, url)
                self.assertTrue(r.out.endswith("  uploaded 1 match(es)\n"), r)
                self.assertEqual([(q.method, q.target) for q in self.proxy.requests[seen:]],
                                 [("CONNECT", "%s:%d" % (ProxyTest.NAME, self.svc.port))])
                self.assertEqual(self.svc.requests[0].header("Authorization"), "Bearer " + KEY)
                shutil.rmtree(os.path.dirname(self.state_file()), ignore_errors=True)

    def test_key_follows_a_redirect_only_where_it_stays_encrypted(self):
        # The upload follows each redirect; the key goes along to another
        # port of the same host over https, never to plain http.
        env = self.trust_env()
        with Service() as plain, Service(tls=self.certs) as other:
            cases = [
                ("http://localhost:%d/v1/matches" % plain.port, plain, False),
                ("https://localhost:%d/v1/matches" % other.port, other, True),
            ]
            for location, target, keeps in cases:
                with self.subTest(location=location):
                    target.reset()
                    self.svc.reset()
                    self.svc.script([{"status": 307, "location": location}])
                    self.account_file("ACC", sv_text(matches("m", 1)))
                    cfg = self.config(api_url=self.url(), api_key=KEY,
                                      wow_dir=self.hp(self.game))
                    r = self.run_program("-once", "-config", self.hp(cfg), env=env)
                    self.assertEqual(r.code, 0, r)
                    self.assertTrue(r.out.endswith("  uploaded 1 match(es)\n"), r)
                    self.assertEqual(len(self.svc.requests), 1)
                    self.assertEqual(self.svc.requests[0].header("Authorization"),
                                     "Bearer " + KEY)
                    self.assertEqual(len(target.requests), 1, r)
                    hop = target.requests[0]
                    self.assertEqual((hop.method, hop.path), ("POST", "/v1/matches"))
                    self.assertEqual(hop.header("Authorization"),
                                     "Bearer " + KEY if keeps else None)
                    self.assertEqual(hop.json()["matches"][0]["matchId"], "m0")
                    shutil.rmtree(os.path.dirname(self.state_file()), ignore_errors=True)


class TimeLimitTest(ServiceTest):
    def test_thirty_seconds_for_the_whole_exchange(self):
        self.account_file("ACC", sv_text(matches("m", 1)))
        self.svc.script([{"delay": 40, "json": {"results": []}}])
        cfg = self.config(api_url=self.svc.url, api_key=KEY, wow_dir=self.hp(self.game))
        r = self.run_program("-once", "-config", self.hp(cfg), timeout=120)
        self.assertEqual(r.code, 0, r)
        self.assertIn(FAIL + 'Post "%s/v1/matches": ' % self.svc.url, r.out)
        self.assertFalse(os.path.exists(self.state_file()))


if __name__ == "__main__":
    unittest.main()
