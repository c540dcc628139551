#!/usr/bin/env python3
"""A small upload service and a recording proxy for tests and the demo.

Python 3 standard library only. The service speaks HTTP/1.1 with keep-alive,
optionally over TLS, records every request (method, target, headers, body and
the number of the connection it came on) and answers as the test tells it.

From Python:

    svc = Service()                 # or Service(tls=make_test_certs(folder))
    svc.start()
    svc.script([{"status": 503, "reason": "Down For Maintenance",
                 "body": "later"}])
    ... run the program against svc.url ...
    svc.requests[0].json()["matches"]
    svc.stop()

From a shell:

    python3 tests/service.py --port 8787 --log requests.jsonl
    python3 tests/service.py --port 0 --tls /tmp/certs   # prints the URL
    python3 tests/service.py --proxy --port 0

What the service answers, in this order:
  1. /_svc/... is the control API (never recorded, never scripted):
     POST /_svc/script   a JSON list of answers, queued after those waiting
     GET  /_svc/requests the recorded requests as a JSON list
     POST /_svc/reset    forgets the queue and the recorded requests
  2. the next queued answer (Service.script, /_svc/script, --script);
  3. Service.handler(request), when set and it returns an answer;
  4. the built-in answers:
     POST /v1/matches  200 {"results":[{"matchId":ID,"status":"accepted"},...]}
                       with one result per match of the request body
     ANY  /t/echo      200, text: "METHOD TARGET", one "Name: value" line per
                       header as received, an empty line, then the body
     ANY  /t/reply?... an answer made of the query's parameters (the keys of
                       an answer below, with delay, pause in milliseconds as
                       delay_ms, pause_ms; repeat=N repeats the body N times)
     anything else     404 Not Found

An answer is a dict (JSON object) with these optional keys:
  status       the code (200)
  reason       the reason phrase (the standard one for the code)
  status_line  the whole status line instead, e.g. "HTTP/1.1 200"
  headers      {"Name": "value"} or [["Name", "value"], ...]
  body         text (UTF-8) or bytes; body_base64 for bytes in JSON
  json         a value sent compactly as the body, as application/json
  gzip         true: the body is sent gzip-compressed (Content-Encoding)
  location     a Location header (use with a 3xx status)
  delay        seconds to wait before the status line (a slow answer)
  cut          send only this many bytes of the body, with the full
               Content-Length, then close the connection (a body cut short)
  pause_after, pause
               send this many bytes of the body, wait `pause` seconds, then
               send the rest (a slow body)
  chunked      true: Transfer-Encoding chunked instead of Content-Length
  close        true: close the connection after the answer
Every answer carries "X-Connection-Id: N", the number of the connection
(1, 2, ...), so that connection reuse can be seen from the client too.

Proxy is a forward proxy for "http://" requests and a CONNECT tunnel for
"https://" ones. It records each request it receives (method, target,
headers). It connects to `upstream_host` (127.0.0.1) whatever host the
client named, so tests can use made-up host names that only the proxy
"resolves". Forwarded plain requests get "Connection: close" and
"X-Proxied-By: fraymark-test-proxy".

make_test_certs(folder) makes a test CA and a server certificate for
localhost, 127.0.0.1 and any extra names with openssl, at test time.
"""

import argparse
import base64
import gzip
import http.server
import json
import os
import select
import signal
import socket
import socketserver
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

__all__ = ["Service", "Proxy", "Recorded", "make_test_certs"]


class Recorded:
    """One request as the service or the proxy received it."""

    def __init__(self, method, target, headers, body=b"", conn_id=0, tls=False):
        self.method = method
        self.target = target  # as sent: path and query (absolute for a proxy)
        self.path = urllib.parse.urlsplit(target).path if target.startswith("/") else target
        self.headers = headers  # list of (name, value) in the order received
        self.body = body
        self.conn_id = conn_id
        self.tls = tls

    def header(self, name, default=None):
        """The first value of a header, by name without regard to case."""
        for k, v in self.headers:
            if k.lower() == name.lower():
                return v
        return default

    def header_all(self, name):
        return [v for k, v in self.headers if k.lower() == name.lower()]

    def text(self):
        return self.body.decode("utf-8", "replace")

    def json(self):
        return json.loads(self.body.decode("utf-8"))

    def to_dict(self):
        return {
            "method": self.method,
            "target": self.target,
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers],
            "body": self.body.decode("utf-8", "replace"),
            "body_base64": base64.b64encode(self.body).decode("ascii"),
            "conn": self.conn_id,
            "tls": self.tls,
        }

    def __repr__(self):
        return "<%s %s conn=%d %d bytes>" % (self.method, self.target, self.conn_id, len(self.body))


def reason_for(status):
    try:
        return http.HTTPStatus(status).phrase
    except ValueError:
        return ""


def matches_answer(body):
    """The built-in answer of POST /v1/matches: every match accepted."""
    try:
        doc = json.loads(body.decode("utf-8"))
        matches = doc.get("matches") or []
        results = [{"matchId": m.get("matchId", ""), "status": "accepted"}
                   for m in matches if isinstance(m, dict)]
    except (ValueError, AttributeError):
        return {"status": 400, "body": "bad request body\n"}
    return {"status": 200, "json": {"results": results}}


def answer_from_query(query):
    """An answer from /t/reply's query parameters."""
    q = dict(urllib.parse.parse_qsl(query, keep_blank_values=True))
    ans = {}
    for key in ("status", "cut", "pause_after", "repeat"):
        if key in q:
            ans[key] = int(q[key])
    for key in ("reason", "status_line", "body", "location"):
        if key in q:
            ans[key] = q[key]
    for key in ("gzip", "chunked", "close"):
        if key in q:
            ans[key] = q[key] not in ("", "0", "false")
    if "delay_ms" in q:
        ans["delay"] = int(q["delay_ms"]) / 1000.0
    if "pause_ms" in q:
        ans["pause"] = int(q["pause_ms"]) / 1000.0
    if "repeat" in ans:
        ans["body"] = ans.get("body", "") * ans.pop("repeat")
    return ans


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FraymarkTestService/1"

    def setup(self):
        super().setup()
        self.conn_id = self.server.owner._next_conn_id()

    def log_message(self, fmt, *args):  # quiet; the owner prints its own lines
        pass

    def _read_body(self):
        te = (self.headers.get("Transfer-Encoding") or "").lower()
        if "chunked" in te:
            chunks = []
            while True:
                size_line = self.rfile.readline()
                if not size_line:
                    break
                size = int(size_line.split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    break
                chunks.append(self.rfile.read(size))
                self.rfile.readline()
            return b"".join(chunks)
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def _serve(self):
        body = self._read_body()
        target = self.path
        if target.startswith("http://") or target.startswith("https://"):
            parts = urllib.parse.urlsplit(target)
            target = parts.path + ("?" + parts.query if parts.query else "")
        req = Recorded(self.command, target, list(self.headers.items()), body,
                       self.conn_id, self.server.owner.tls)
        owner = self.server.owner
        if req.path.startswith("/_svc/"):
            self._send(owner._control(req))
            return
        owner._record(req)
        self._send(owner._answer_for(req))

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_OPTIONS = _serve

    def do_HEAD(self):
        self._serve()

    def _send(self, ans):
        ans = dict(ans or {})
        if ans.get("delay"):
            time.sleep(float(ans["delay"]))
        status = int(ans.get("status", 200))
        reason = ans.get("reason")
        if reason is None:
            reason = reason_for(status)
        headers = ans.get("headers") or []
        if isinstance(headers, dict):
            headers = list(headers.items())
        headers = [(str(k), str(v)) for k, v in headers]
        names = {k.lower() for k, _ in headers}

        if "json" in ans:
            body = json.dumps(ans["json"], separators=(",", ":")).encode("utf-8")
            if "content-type" not in names:
                headers.append(("Content-Type", "application/json"))
        elif "body_base64" in ans:
            body = base64.b64decode(ans["body_base64"])
        else:
            body = ans.get("body", b"")
            if isinstance(body, str):
                body = body.encode("utf-8")
            if body and "content-type" not in names:
                headers.append(("Content-Type", "text/plain; charset=utf-8"))
        if ans.get("location") is not None:
            headers.append(("Location", ans["location"]))
        if ans.get("gzip"):
            body = gzip.compress(body)
            headers.append(("Content-Encoding", "gzip"))
        headers.append(("X-Connection-Id", str(self.conn_id)))
        chunked = bool(ans.get("chunked"))
        if chunked:
            headers.append(("Transfer-Encoding", "chunked"))
        else:
            headers.append(("Content-Length", str(len(body))))
        close = bool(ans.get("close")) or ans.get("cut") is not None
        if close:
            headers.append(("Connection", "close"))

        line = ans.get("status_line") or ("HTTP/1.1 %d %s" % (status, reason))
        head = line + "\r\n" + "".join("%s: %s\r\n" % kv for kv in headers) + "\r\n"
        out = self.wfile
        try:
            out.write(head.encode("latin-1", "replace") if isinstance(head, str) else head)
            if self.command != "HEAD":
                send = body
                if ans.get("cut") is not None:
                    send = body[: int(ans["cut"])]
                if chunked:
                    send = b"%x\r\n%s\r\n0\r\n\r\n" % (len(send), send) if send else b"0\r\n\r\n"
                if ans.get("pause_after") is not None:
                    n = int(ans["pause_after"])
                    out.write(send[:n])
                    out.flush()
                    time.sleep(float(ans.get("pause", 0)))
                    send = send[n:]
                out.write(send)
            out.flush()
        except OSError:
            close = True
        if close:
            self.close_connection = True


class _HTTPServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, addr, owner, ssl_context):
        self.owner = owner
        self.ssl_context = ssl_context
        super().__init__(addr, _Handler)

    def finish_request(self, request, client_address):
        # The TLS handshake runs here, on the connection's own thread, so a
        # slow or failing client never holds up the others.
        if self.ssl_context is None:
            self.RequestHandlerClass(request, client_address, self)
            return
        try:
            request.settimeout(10)
            tls = self.ssl_context.wrap_socket(request, server_side=True)
            tls.settimeout(None)
        except (ssl.SSLError, OSError) as e:
            self.owner.tls_errors.append(str(e))
            return
        try:
            self.RequestHandlerClass(tls, client_address, self)
        finally:
            try:
                tls.close()
            except OSError:
                pass

    def handle_error(self, request, client_address):
        pass  # a client that goes away is part of many tests


class _Running:
    """What the service and the proxy share: a server run on a thread of
    its own, and the numbering of the connections it accepts. Subclasses
    set self._server, self._lock and self._conns."""

    def start(self):
        threading.Thread(target=self._server.serve_forever, daemon=True).start()
        return self

    def stop(self):
        self._server.shutdown()
        self._server.server_close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    @property
    def port(self):
        return self._server.server_address[1]

    def _next_conn_id(self):
        with self._lock:
            self._conns += 1
            return self._conns


class Service(_Running):
    """The test upload service. See the module's text for what it answers."""

    def __init__(self, host="127.0.0.1", port=0, tls=None, log_path=None, verbose=False):
        """tls: None for plain HTTP, else the dict of make_test_certs (or a
        (certfile, keyfile) pair)."""
        self.host = host
        self.tls = tls is not None
        ctx = None
        if tls is not None:
            cert, key = (tls["cert"], tls["key"]) if isinstance(tls, dict) else tls
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(cert, key)
        self.handler = None  # callable(Recorded) -> answer dict or None
        self.tls_errors = []
        self._lock = threading.Lock()
        self._cond = threading.Condition(self._lock)
        self._queue = []
        self._requests = []
        self._conns = 0
        self._log_path = log_path
        self._verbose = verbose
        self._server = _HTTPServer((host, port), self, ctx)

    @property
    def url(self):
        host = self.host if ":" not in self.host else "[%s]" % self.host
        return "%s://%s:%d" % ("https" if self.tls else "http", host, self.port)

    # -- what tests use
    def script(self, answers):
        """Queues answers for the next requests, in order."""
        with self._lock:
            self._queue.extend(answers)

    @property
    def pending(self):
        with self._lock:
            return len(self._queue)

    @property
    def requests(self):
        with self._lock:
            return list(self._requests)

    @property
    def connections(self):
        """How many connections were accepted so far."""
        with self._lock:
            return self._conns

    def wait_for_requests(self, n, timeout=10.0):
        """Waits until at least n requests were recorded; gives them."""
        end = time.monotonic() + timeout
        with self._cond:
            while len(self._requests) < n:
                left = end - time.monotonic()
                if left <= 0:
                    break
                self._cond.wait(left)
            return list(self._requests)

    def reset(self):
        with self._lock:
            self._queue.clear()
            self._requests.clear()

    # -- internals
    def _record(self, req):
        with self._cond:
            self._requests.append(req)
            self._cond.notify_all()
        if self._log_path:
            with open(self._log_path, "a", encoding="utf-8") as f:
                f.write(json.dumps(req.to_dict()) + "\n")
        if self._verbose:
            extra = ""
            if req.path == "/v1/matches":
                try:
                    extra = " (%d matches)" % len(req.json().get("matches") or [])
                except (ValueError, AttributeError):
                    extra = " (unreadable body)"
            print("service: %s %s%s" % (req.method, req.target, extra), flush=True)

    def _answer_for(self, req):
        with self._lock:
            if self._queue:
                return self._queue.pop(0)
        if self.handler is not None:
            ans = self.handler(req)
            if ans is not None:
                return ans
        if req.method == "POST" and req.path == "/v1/matches":
            return matches_answer(req.body)
        if req.path == "/t/echo":
            lines = ["%s %s" % (req.method, req.target)]
            lines += ["%s: %s" % kv for kv in req.headers]
            return {"status": 200, "body": ("\n".join(lines) + "\n\n").encode("utf-8") + req.body}
        if req.path == "/t/reply":
            return answer_from_query(urllib.parse.urlsplit(req.target).query)
        return {"status": 404, "body": "not found\n"}

    def _control(self, req):
        if req.path == "/_svc/script" and req.method == "POST":
            try:
                answers = json.loads(req.body.decode("utf-8"))
                if not isinstance(answers, list):
                    raise ValueError("not a list")
            except ValueError as e:
                return {"status": 400, "body": "bad script: %s\n" % e}
            self.script(answers)
            return {"status": 200, "json": {"queued": len(answers)}}
        if req.path == "/_svc/requests":
            return {"status": 200, "json": [r.to_dict() for r in self.requests]}
        if req.path == "/_svc/reset" and req.method == "POST":
            self.reset()
            return {"status": 200, "json": {}}
        return {"status": 404, "body": "unknown control path\n"}


class _ProxyHandler(socketserver.BaseRequestHandler):
    def handle(self):
        owner = self.server.owner
        client = self.request
        client.settimeout(30)
        data = b""
        try:
            while b"\r\n\r\n" not in data:
                chunk = client.recv(65536)
                if not chunk:
                    return
                data += chunk
                if len(data) > 1 << 20:
                    return
        except OSError:
            return
        head, rest = data.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        try:
            method, target, version = lines[0].split(" ", 2)
        except ValueError:
            client.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
            return
        headers = []
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers.append((name.strip(), value.strip()))
        rec = Recorded(method, target, headers, b"", owner._next_conn_id())
        owner._record(rec)

        if method == "CONNECT":
            host, _, port = target.rpartition(":")
            upstream = self._dial(owner, host.strip("[]"), port)
            if upstream is None:
                return
            client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            self._pipe(client, upstream, rest)
            return

        parts = urllib.parse.urlsplit(target)
        if parts.scheme != "http" or not parts.hostname:
            client.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        upstream = self._dial(owner, parts.hostname, parts.port or 80)
        if upstream is None:
            return
        origin = (parts.path or "/") + ("?" + parts.query if parts.query else "")
        drop = {"proxy-connection", "proxy-authorization", "connection", "keep-alive"}
        out = ["%s %s %s" % (method, origin, version)]
        out += ["%s: %s" % (k, v) for k, v in headers if k.lower() not in drop]
        out += ["Connection: close", "X-Proxied-By: fraymark-test-proxy"]
        upstream.sendall(("\r\n".join(out) + "\r\n\r\n").encode("latin-1"))
        self._pipe(client, upstream, rest)

    def _dial(self, owner, host, port):
        try:
            return socket.create_connection((owner.upstream_host or host, int(port)), timeout=10)
        except (OSError, ValueError):
            self.request.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return None

    def _pipe(self, client, upstream, pending):
        try:
            if pending:
                upstream.sendall(pending)
            client.settimeout(None)
            upstream.settimeout(None)
            socks = [client, upstream]
            while True:
                readable, _, _ = select.select(socks, [], [], 60)
                if not readable:
                    return
                for s in readable:
                    chunk = s.recv(65536)
                    if not chunk:
                        return
                    (upstream if s is client else client).sendall(chunk)
        except OSError:
            return
        finally:
            upstream.close()


class _ProxyServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, addr, owner):
        self.owner = owner
        super().__init__(addr, _ProxyHandler)

    def handle_error(self, request, client_address):
        pass


class Proxy(_Running):
    """A recording forward proxy and CONNECT tunnel on 127.0.0.1."""

    def __init__(self, host="127.0.0.1", port=0, upstream_host="127.0.0.1", verbose=False):
        self.host = host
        self.upstream_host = upstream_host  # None: connect to the named host
        self._lock = threading.Lock()
        self._requests = []
        self._conns = 0
        self._verbose = verbose
        self._server = _ProxyServer((host, port), self)

    @property
    def url(self):
        return "http://%s:%d" % (self.host, self.port)

    @property
    def requests(self):
        """Each CONNECT and each forwarded request, as Recorded (no body)."""
        with self._lock:
            return list(self._requests)

    def _record(self, rec):
        with self._lock:
            self._requests.append(rec)
        if self._verbose:
            print("proxy: %s %s" % (rec.method, rec.target), flush=True)


def make_test_certs(folder, names=("localhost", "127.0.0.1")):
    """Makes a test CA and a server certificate signed by it, for `names`
    (host names and IP addresses), in `folder`. Gives the paths:
    {"ca": ca.pem, "cert": server.pem, "key": server.key}. Needs openssl."""
    os.makedirs(folder, exist_ok=True)
    p = lambda name: os.path.join(folder, name)  # noqa: E731
    names = list(names)
    for must in ("localhost", "127.0.0.1"):
        if must not in names:
            names.append(must)

    def is_ip(n):
        try:
            socket.inet_pton(socket.AF_INET6 if ":" in n else socket.AF_INET, n)
            return True
        except OSError:
            return False

    san = ",".join(("IP:" if is_ip(n) else "DNS:") + n for n in names)

    def run(*args):
        subprocess.run(["openssl"] + list(args), check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "7",
        "-keyout", p("ca.key"), "-out", p("ca.pem"), "-subj", "/CN=Fraymark Test CA",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", "-newkey", "rsa:2048", "-nodes", "-sha256",
        "-keyout", p("server.key"), "-out", p("server.csr"), "-subj", "/CN=localhost")
    with open(p("server.ext"), "w") as f:
        f.write("basicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\n"
                "subjectAltName=%s\n" % san)
    run("x509", "-req", "-sha256", "-days", "7", "-in", p("server.csr"),
        "-CA", p("ca.pem"), "-CAkey", p("ca.key"), "-CAcreateserial",
        "-extfile", p("server.ext"), "-out", p("server.pem"))
    return {"ca": p("ca.pem"), "cert": p("server.pem"), "key": p("server.key")}


def main(argv=None):
    ap = argparse.ArgumentParser(description="Test upload service (or proxy) on 127.0.0.1.")
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=8787, help="0 picks a free port")
    ap.add_argument("--tls", metavar="DIR",
                    help="serve https with a test certificate made in DIR (its CA is DIR/ca.pem)")
    ap.add_argument("--name", action="append", default=[],
                    help="extra host name or IP for the test certificate")
    ap.add_argument("--log", metavar="FILE", help="append each request to FILE as a JSON line")
    ap.add_argument("--script", metavar="FILE", help="JSON list of answers for the first requests")
    ap.add_argument("--proxy", action="store_true", help="run the recording proxy instead")
    ap.add_argument("--quiet", action="store_true", help="no line per request")
    args = ap.parse_args(argv)

    if args.proxy:
        server = Proxy(args.host, args.port, verbose=not args.quiet)
    else:
        tls = None
        if args.tls:
            if os.path.exists(os.path.join(args.tls, "server.pem")):
                tls = {"ca": os.path.join(args.tls, "ca.pem"),
                       "cert": os.path.join(args.tls, "server.pem"),
                       "key": os.path.join(args.tls, "server.key")}
            else:
                tls = make_test_certs(args.tls, ["localhost", "127.0.0.1"] + args.name)
        server = Service(args.host, args.port, tls=tls, log_path=args.log,
                         verbose=not args.quiet)
        if args.script:
            with open(args.script, encoding="utf-8") as f:
                server.script(json.load(f))
    server.start()
    print("listening on %s" % server.url, flush=True)
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *a: stop.set())
    try:
        while not stop.wait(3600):
            pass
    except KeyboardInterrupt:
        pass
    server.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
