#!/usr/bin/env python3
"""Test fixture server on 127.0.0.1: serves tests/fixtures and a few scripted routes.

Started by the tests themselves; prints "PORT <n>" once it listens. Requests are
recorded and can be read back from /__log (JSON lines: method, path, headers);
the server's own /__ routes are not recorded.

/held?key=K answers (with body=, like /slow) only once /__release?key=K has been
asked for, before or after it: a page that stays loading until the test lets it go.

--tls-cert/--tls-key serve HTTPS with that certificate instead of HTTP.
--proxy-auth user:pass makes the server a forward proxy for names that do not
resolve (http://public.example/...): such requests arrive in absolute form and are
answered here from the same routes, after a Proxy-Authorization check. Without
--proxy-auth such requests are answered without a check. Every request is still
recorded, so a test sees what went through the proxy.

--tunnel-to port: a CONNECT request (an https URL through the proxy) is relayed to
127.0.0.1:port, such as another fixture server in HTTPS mode.

/auth/<any>?cred=user:pass requires those Basic credentials; with challenge=1 the
first request of that path is refused even when it carries them.
/digest/<any>?cred=user:pass requires those credentials by HTTP Digest (MD5, qop=auth).

/nodoc answers 204 No Content, /nodoc?kind=download a download (ms= delays either): no
document either way.

Any file with late=<ms> in its query is answered that many milliseconds late.

/noise.png?w=&h= is an image of random pixels, which no compression makes smaller. An
HTML file asked for with noise=WxH has each {{noise}} in it replaced by the base64 of such
an image: the payload of an inline data: URL.

/login/submit takes a sign-in form (user, pass; ms= delays the answer), sets the
session cookie and sends the browser on to /login/welcome.html; /login/private
shows its content only with that cookie; /login/echo shows the method, the
session and the form fields it was sent.
"""
import argparse
import base64
import hashlib
import html
import json
import os
import re
import select
import socket
import socketserver
import ssl
import struct
import sys
import threading
import time
import urllib.parse
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures")
LOG = []
LOG_LOCK = threading.Lock()
CHALLENGED = set()  # paths of /auth/...?challenge=1 refused once already
RELEASED = set()  # keys of /held pages let go by /__release
RELEASE = threading.Condition()
NONCES = set()  # Digest nonces handed out
DIGEST_REALM = "fixture-digest"


def noise_png(w, h):
    raw = b"".join(b"\x00" + os.urandom(w * 3) for _ in range(h))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 1)) + chunk(b"IEND", b""))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def send_body(self, status, body, ctype="text/html; charset=utf-8", headers=None):
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        if "Cache-Control" not in (headers or {}):
            self.send_header("Cache-Control", "no-store")
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def record(self, body=b""):
        with LOG_LOCK:
            LOG.append({"method": self.command, "path": self.path,
                        "headers": {k: v for k, v in self.headers.items()},
                        "body": body.decode("utf-8", "replace")})

    def digest_ok(self, cred):
        """Whether the request answers one of our Digest challenges (MD5, qop=auth) for user:pass."""
        header = self.headers.get("Authorization") or ""
        if not header.startswith("Digest "):
            return False
        f = {k: (quoted if quoted else bare) for k, quoted, bare in
             re.findall(r'(\w+)=(?:"([^"]*)"|([^\s,]*))', header[7:])}
        user, _, password = cred.partition(":")
        with LOG_LOCK:
            known = f.get("nonce") in NONCES
        if not known or f.get("username") != user or f.get("realm") != DIGEST_REALM or f.get("uri") != self.path:
            return False
        md5 = lambda text: hashlib.md5(text.encode()).hexdigest()
        ha1 = md5("%s:%s:%s" % (user, DIGEST_REALM, password))
        ha2 = md5("%s:%s" % (self.command, f["uri"]))
        if f.get("qop") != "auth":
            return False
        want = md5(":".join([ha1, f["nonce"], f.get("nc", ""), f.get("cnonce", ""), "auth", ha2]))
        return f.get("response") == want

    def proxy_refused(self):
        """A request in absolute form (through the proxy) without the right credentials: 407."""
        want = self.server.proxy_auth
        if not want or not self.path.startswith("http://"):
            return False
        expected = "Basic " + base64.b64encode(want.encode()).decode()
        if self.headers.get("Proxy-Authorization") == expected:
            return False
        self.send_body(407, "<html><body>proxy says no</body></html>",
                       headers={"Proxy-Authenticate": 'Basic realm="fixture-proxy"'})
        return True

    def do_POST(self):
        n = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(n) if n else b""
        self.body = body
        self.record(body)
        if not self.proxy_refused():
            self.route()

    def do_CONNECT(self):
        self.record()
        self.close_connection = True
        if not self.server.tunnel_to:
            return self.send_body(405, "<html><body>no tunnel</body></html>")
        upstream = socket.create_connection(("127.0.0.1", self.server.tunnel_to))
        self.send_response(200, "Connection established")
        self.end_headers()
        ends = [self.connection, upstream]
        try:
            while True:
                readable, _, _ = select.select(ends, [], [])
                for end in readable:
                    data = end.recv(65536)
                    if not data:
                        return
                    (upstream if end is self.connection else self.connection).sendall(data)
        except OSError:
            pass
        finally:
            upstream.close()

    def do_GET(self):
        if not self.path.startswith("/__"):
            self.record()
        if not self.proxy_refused():
            self.route()

    def route(self):
        url = urllib.parse.urlsplit(self.path)
        q = dict(urllib.parse.parse_qsl(url.query))
        p = url.path
        if p == "/__log":
            with LOG_LOCK:
                body = "\n".join(json.dumps(e) for e in LOG)
            return self.send_body(200, body, "text/plain")
        if p == "/noise.png":
            return self.send_body(200, noise_png(int(q.get("w", "100")), int(q.get("h", "100"))), "image/png")
        if p == "/__clear":
            with LOG_LOCK:
                LOG.clear()
            return self.send_body(200, "ok", "text/plain")
        if p == "/__release":
            with RELEASE:
                RELEASED.add(q.get("key", ""))
                RELEASE.notify_all()
            return self.send_body(200, "ok", "text/plain")
        if p.startswith("/status/"):
            code = int(p.split("/")[2])
            return self.send_body(code, "<html><body><p>status %d</p></body></html>" % code)
        if p == "/redirect":
            code = int(q.get("code", "302"))
            self.send_response(code)
            self.send_header("Location", q.get("to", "/"))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if p == "/hang":
            # Never answers; the connection stays open until the server stops.
            time.sleep(3600)
            return
        if p == "/held":
            with RELEASE:
                RELEASE.wait_for(lambda: q.get("key", "") in RELEASED)
            return self.send_body(200, q.get("body", "<html><body><p>held</p></body></html>"))
        if p == "/slow":
            time.sleep(float(q.get("ms", "1000")) / 1000.0)
            return self.send_body(200, q.get("body", "<html><body><p>slow</p></body></html>"))
        if p == "/cached":
            # A response the browser may keep in its HTTP cache for an hour.
            return self.send_body(200, q.get("body", "cached"), q.get("type", "text/css"),
                                  headers={"Cache-Control": "max-age=3600"})
        if p == "/html":
            return self.send_body(200, q.get("body", ""))
        if p == "/nodoc":
            # Answers that give the browser no document: 204 No Content, or a download;
            # ms= delays the answer.
            time.sleep(float(q.get("ms", "0")) / 1000.0)
            if q.get("kind") == "download":
                return self.send_body(200, b"not a page\n", "application/octet-stream",
                                      headers={"Content-Disposition": 'attachment; filename="file.bin"'})
            self.send_response(204)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if p.startswith("/auth/"):
            # challenge=1: the first request of this path is refused whatever it
            # carries, so that the client has to answer a challenge.
            first = False
            if q.get("challenge") == "1":
                with LOG_LOCK:
                    first = self.path not in CHALLENGED
                    CHALLENGED.add(self.path)
            want = "Basic " + base64.b64encode(q.get("cred", "user:pass").encode()).decode()
            if first or self.headers.get("Authorization") != want:
                return self.send_body(401, "<html><body>denied</body></html>",
                                      headers={"WWW-Authenticate": 'Basic realm="fixture"'})
            return self.send_body(200, "<html><body><p>authorised</p></body></html>")
        if p.startswith("/digest/"):
            if not self.digest_ok(q.get("cred", "user:pass")):
                nonce = os.urandom(16).hex()
                with LOG_LOCK:
                    NONCES.add(nonce)
                challenge = 'Digest realm="%s", qop="auth", algorithm=MD5, nonce="%s"' % (DIGEST_REALM, nonce)
                return self.send_body(401, "<html><body>denied</body></html>", headers={"WWW-Authenticate": challenge})
            return self.send_body(200, "<html><body><p>digest authorised</p></body></html>")
        if p in ("/login/submit", "/login/private", "/login/echo"):
            return self.login_route(p, q)
        # A file asked for with late=<ms> is answered that much later, as a slow host does.
        time.sleep(float(q.get("late", "0")) / 1000.0)
        return self.serve_file(p, q)

    def login_route(self, p, q):
        form = urllib.parse.parse_qsl(getattr(self, "body", b"").decode("utf-8", "replace"), keep_blank_values=True)
        cookies = {}
        for part in (self.headers.get("Cookie") or "").split(";"):
            name, _, value = part.strip().partition("=")
            cookies[name] = value
        session = urllib.parse.unquote(cookies.get("vtrx_session", ""))
        if p == "/login/submit":
            time.sleep(float(q.get("ms", "0")) / 1000.0)
            fields = dict(form)
            if not fields.get("user") or not fields.get("pass"):
                return self.send_body(403, "<html><body><p>sign-in refused</p></body></html>")
            self.send_response(303)
            self.send_header("Location", "/login/welcome.html")
            self.send_header("Set-Cookie", "vtrx_session=%s; Path=/" % urllib.parse.quote(fields["user"], safe=""))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if p == "/login/private":
            text = "PRIVATE CONTENT for %s" % html.escape(session) if session else "NOT LOGGED IN"
            return self.send_body(200, "<html><body><p>%s</p></body></html>" % text)
        rows = "".join("<p>FIELD %s = %s</p>" % (html.escape(k), html.escape(v)) for k, v in form)
        return self.send_body(200, "<html><body><p>METHOD %s</p><p>SESSION %s</p>%s</body></html>" %
                              (self.command, html.escape(session) or "none", rows))

    def serve_file(self, p, q):
        rel = os.path.normpath(urllib.parse.unquote(p)).lstrip("/")
        full = os.path.join(ROOT, rel)
        if os.path.isdir(full):
            full = os.path.join(full, "index.html")
        if not os.path.abspath(full).startswith(os.path.abspath(ROOT)) or not os.path.isfile(full):
            return self.send_body(404, "<html><body>not found</body></html>")
        ctype = {"html": "text/html; charset=utf-8", "css": "text/css", "js": "application/javascript",
                 "png": "image/png", "svg": "image/svg+xml", "json": "application/json"}.get(
                     full.rsplit(".", 1)[-1], "application/octet-stream")
        with open(full, "rb") as f:
            body = f.read()
        if full.endswith(".html") and "noise" in q:
            w, h = map(int, q["noise"].split("x"))
            body = body.replace(b"{{noise}}", base64.b64encode(noise_png(w, h)))
        return self.send_body(200, body, ctype)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    tls = None  # ssl.SSLContext in HTTPS mode
    proxy_auth = ""
    tunnel_to = 0

    def finish_request(self, request, client_address):
        # The TLS handshake runs on the request's own thread, so a client that
        # refuses the certificate never holds up the others.
        if self.tls:
            try:
                request = self.tls.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        pass  # peers that hang up early are normal here


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--tls-cert")
    ap.add_argument("--tls-key")
    ap.add_argument("--proxy-auth", default="")
    ap.add_argument("--tunnel-to", type=int, default=0)
    args = ap.parse_args()
    srv = Server(("127.0.0.1", args.port), Handler)
    if args.tls_cert:
        srv.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        srv.tls.load_cert_chain(args.tls_cert, args.tls_key)
    srv.proxy_auth = args.proxy_auth
    srv.tunnel_to = args.tunnel_to
    print("PORT %d" % srv.server_address[1], flush=True)
    # Stop when the test that started us goes away.
    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    srv.serve_forever()


if __name__ == "__main__":
    main()
