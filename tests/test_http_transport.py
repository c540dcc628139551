"""The platform's HTTP transport against the test service, without the program.

Starts the test service (plain and TLS), a recording proxy and a closed port,
then runs the HttpTransportTest cases of the unit-test binary that was built
beside the program (fraymark_tests, or fraymark_tests.exe under Wine) with
their addresses in the environment, and checks what reached the service and
the proxy. FRAYMARK_TESTS_BIN names another unit-test binary.
"""

import os
import shutil
import socket
import subprocess
import tempfile
import unittest

import harness
from service import Proxy, Service, make_test_certs

PROXY_ONLY_NAME = "fraymark-upload.test"


def unit_test_binary():
    explicit = os.environ.get("FRAYMARK_TESTS_BIN")
    if explicit:
        return explicit
    if not harness.EXE:
        return None
    name = "fraymark_tests.exe" if harness.WINE else "fraymark_tests"
    path = os.path.join(os.path.dirname(harness.EXE), name)
    return path if os.path.exists(path) else None


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class HttpTransportTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.binary = unit_test_binary()
        if cls.binary is None:
            raise unittest.SkipTest("no unit-test binary beside the program")
        cls.tmp = tempfile.mkdtemp(prefix="fraymark-http-")
        cls.certs = make_test_certs(os.path.join(cls.tmp, "certs"),
                                    ["localhost", "127.0.0.1", PROXY_ONLY_NAME])
        cls.plain = Service().start()
        cls.secure = Service(tls=cls.certs).start()
        cls.proxy = Proxy().start()

    @classmethod
    def tearDownClass(cls):
        cls.plain.stop()
        cls.secure.stop()
        cls.proxy.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def run_cases(self, trusted, gtest_filter="HttpTransportTest.*"):
        env = {k: v for k, v in os.environ.items()
               if k.upper() not in ("HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "ALL_PROXY",
                                    "SSL_CERT_FILE", "SSL_CERT_DIR")}
        env.update({
            "FRAYMARK_TEST_HTTP": self.plain.url,
            "FRAYMARK_TEST_HTTPS": self.secure.url,
            "FRAYMARK_TEST_HTTPS_TRUSTED": "1" if trusted else "0",
            "FRAYMARK_TEST_PROXY": self.proxy.url,
            "FRAYMARK_TEST_CLOSED": "http://127.0.0.1:%d" % closed_port(),
        })
        if trusted:
            # The Linux transport takes its roots from here, as OpenSSL
            # programs do.
            env["SSL_CERT_FILE"] = self.certs["ca"]
        cmd = [self.binary, "--gtest_filter=" + gtest_filter, "--gtest_brief=0"]
        if harness.WINE:
            cmd = ["wine"] + cmd
            env["WINEPREFIX"] = harness.WINEPREFIX
            env["WINEDEBUG"] = "-all"
        proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              stdin=subprocess.DEVNULL, env=env, timeout=300)
        out = proc.stdout.decode("utf-8", "replace")
        self.assertEqual(proc.returncode, 0, out)
        self.assertIn("[  PASSED  ]", out, out)
        return out

    def test_transport_cases(self):
        # The Linux transport can be told to trust the test CA; under Wine
        # the system's store decides, so there the certificate must fail.
        trusted = not harness.WINE
        cases = "HttpTransportTest.*"
        if harness.WINE:
            # Wine's WinHTTP refuses a status line without a reason phrase.
            cases += "-HttpTransportTest.StatusLineWithoutReason"
        out = self.run_cases(trusted, cases)
        self.assertNotIn("SKIPPED", out, out)

        # The proxy saw the plain request for the made-up name and, when the
        # CA was trusted, the tunnel for the https one.
        targets = [(r.method, r.target) for r in self.proxy.requests]
        self.assertIn(("GET", "http://%s:%d/t/echo" % (PROXY_ONLY_NAME, self.plain.port)), targets)
        if trusted:
            self.assertIn(("CONNECT", "%s:%d" % (PROXY_ONLY_NAME, self.secure.port)), targets)

        # The POST of the request test reached the service as sent.
        posts = [r for r in self.plain.requests if r.method == "POST" and r.path == "/t/echo"]
        self.assertTrue(posts)
        first = posts[0]
        self.assertEqual(first.header("Authorization"), "Bearer key with spaces")
        self.assertEqual(first.json()["matches"], [{"matchId": "m1"}])

    @unittest.skipIf(harness.WINE, "the Linux transport's roots only")
    def test_unknown_certificate_is_refused(self):
        del self.secure.tls_errors[:]
        self.run_cases(False, "HttpTransportTest.TlsCertificateIsVerified")
        self.assertTrue(self.secure.tls_errors)


if __name__ == "__main__":
    unittest.main()
