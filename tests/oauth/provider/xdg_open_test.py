#!/usr/bin/env python3
"""The browser stand-in (xdg-open beside this file) against a small HTTP
server of the test's own on 127.0.0.1: a whole login (cookie, form, POST,
redirects to the last page), the failures it must report, and the URLs it
must refuse without sending a byte, the first one or any redirect's.

Run by xdg_open_test.sh in a network namespace with only loopback up, so
that even a stand-in that failed to refuse could reach nothing beyond the
machine. Prints "N passed, N failed"; exits non-zero on a failure.
"""

import http.server
import os
import subprocess
import sys
import threading
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
BROWSER = os.path.join(HERE, "xdg-open")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self):
        super().__init__(("127.0.0.1", 0), Handler)
        self.lock = threading.Lock()
        self.requests = []  # (method, path, cookie header, body)

    @property
    def base(self):
        return f"http://127.0.0.1:{self.server_address[1]}"


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, location=None, page=b"", cookie=None):
        self.send_response(status)
        if location:
            self.send_header("Location", location)
        if cookie:
            self.send_header("Set-Cookie", cookie)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(page)))
        self.end_headers()
        self.wfile.write(page)

    def handle_one(self, body):
        server = self.server
        path = urllib.parse.urlsplit(self.path).path
        with server.lock:
            server.requests.append((self.command, path, self.headers.get("Cookie"), body))
        port = server.server_address[1]
        routes = {
            # The sign-in: a session cookie, the form, its POST, the
            # redirect to the listener, the listener's page.
            "/authorize": lambda: self.answer(303, "/login/1", cookie="session=s1; Path=/; HttpOnly"),
            "/login/1": lambda: self.answer(200, page=b'<html><form method="post" action="/login/1/submit">'
                                            b'<input type="text" name="login" value="alice">'
                                            b'<button type="submit">Sign in</button></form></html>'),
            "/login/1/submit": lambda: self.answer(303, f"http://127.0.0.1:{port}/callback?code=c&state=s"),
            "/callback": lambda: self.answer(200, page=b"<p>Signed in.</p>"),
            # Failures.
            "/refused-callback": lambda: self.answer(303, "/login/2"),
            "/login/2": lambda: self.answer(200, page=b'<form method="post" action="/login/2/submit">'
                                            b'<input name="login" value="alice"></form>'),
            "/login/2/submit": lambda: self.answer(303, "/bad-state"),
            "/bad-state": lambda: self.answer(400, page=b"bad request"),
            "/no-form": lambda: self.answer(200, page=b"<p>nothing to sign in with</p>"),
            "/form-again": lambda: self.answer(303, "/login/3"),
            "/login/3": lambda: self.answer(200, page=b'<form method="post" action="/login/3">'
                                            b'<input name="login" value="alice"></form>'),
            "/loop": lambda: self.answer(302, "/loop"),
            # Redirects off loopback, or to a name: never taken.
            "/to-name": lambda: self.answer(302, f"http://localhost:{port}/never"),
            "/to-other-network": lambda: self.answer(302, "http://10.0.0.1/never"),
            "/to-short-form": lambda: self.answer(302, f"http://127.1:{port}/never"),
            "/to-https": lambda: self.answer(302, f"https://127.0.0.1:{port}/never"),
            "/to-ipv6": lambda: self.answer(302, f"http://[::1]:{port}/never"),
        }
        route = routes.get(path)
        if route:
            route()
        else:
            self.answer(404)

    def do_GET(self):
        self.handle_one(b"")

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.handle_one(self.rfile.read(length))


def browse(url):
    """The stand-in's exit status and standard error for url."""
    run = subprocess.run([BROWSER, url], capture_output=True, text=True, timeout=40,
                         env={**os.environ, "http_proxy": "http://10.0.0.1:3128", "HTTP_PROXY": "http://10.0.0.1:3128",
                              "no_proxy": "", "NO_PROXY": ""})
    return run.returncode, run.stderr


def main():
    server = Server()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base, port = server.base, server.server_address[1]
    passed = failed = 0

    def check(name, condition, detail=""):
        nonlocal passed, failed
        if condition:
            passed += 1
            print(f"ok   {name}")
        else:
            failed += 1
            print(f"FAIL {name} {detail}")

    def paths():
        with server.lock:
            return [p for _, p, _, _ in server.requests]

    def reset():
        with server.lock:
            server.requests.clear()

    # The whole login, as the sign-in goes: the cookie comes back, the form
    # is posted with its value, and the listener's page ends it with 0. The
    # environment names a proxy off the machine, which must not be used.
    status, error = browse(f"{base}/authorize?client_id=x&state=s")
    check("a whole login ends 0", status == 0, error)
    check("a whole login takes each step", paths() == ["/authorize", "/login/1", "/login/1/submit", "/callback"],
          str(paths()))
    with server.lock:
        submit = [r for r in server.requests if r[1] == "/login/1/submit"]
    check("the form is posted with its value and the session cookie",
          len(submit) == 1 and submit[0][0] == "POST" and submit[0][3] == b"login=alice" and submit[0][2] == "session=s1",
          str(submit))
    check("nothing of the query is printed", "code=" not in error and "state=" not in error, error)
    reset()

    # Failures: each is non-zero with one line on standard error.
    for name, path in [("the listener answers 400", "/refused-callback"),
                       ("a page without a login form", "/no-form"),
                       ("a second login form", "/form-again"),
                       ("a redirect loop", "/loop"),
                       ("a page that is not there", "/missing")]:
        status, error = browse(base + path)
        check(f"{name}: non-zero", status != 0)
        check(f"{name}: one line on standard error", len(error.strip().splitlines()) == 1, repr(error))
    reset()

    # Refused before anything is sent: the server, on the port each URL
    # names, must see no connection at all.
    for url in [f"http://localhost:{port}/authorize", f"https://127.0.0.1:{port}/authorize",
                f"http://127.1:{port}/authorize", f"http://2130706433:{port}/authorize",
                f"http://0x7f.0.0.1:{port}/authorize", f"http://[::1]:{port}/authorize",
                f"http://user@127.0.0.1:{port}/authorize", f"ftp://127.0.0.1:{port}/authorize",
                "http://10.0.0.1/authorize", "http://192.0.2.1:8080/authorize", "http://0.0.0.0/authorize",
                "file:///etc/passwd", "not a url"]:
        status, error = browse(url)
        check(f"{url}: refused", status != 0 and error.strip() != "", repr(error))
    check("no refused URL reached the server", paths() == [], str(paths()))
    reset()

    # A redirect off loopback or to a name is refused at that hop: the
    # first request was made, the redirect's target never.
    for path in ["/to-name", "/to-other-network", "/to-short-form", "/to-https", "/to-ipv6"]:
        status, error = browse(base + path)
        check(f"redirect {path}: refused", status != 0 and error.strip() != "", repr(error))
        check(f"redirect {path}: not followed", paths() == [path], str(paths()))
        reset()

    server.shutdown()
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
