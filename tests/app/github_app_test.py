"""The GitHub App set-up of korvel_app --headless: the names it takes, the local listener's start
page with its headers, requests that do not belong to the set-up, the redirect with the code that
goes to the node, and whether an app exists on a loopback stand-in for GitHub's web site."""

import http.server
import json
import os
import re
import socket
import subprocess
import sys
import threading
import time
import unittest
import urllib.parse

from connection_test import ConnectedCase
import root_needs

ACCOUNT = "7d1f2a3b-4c5d-4e6f-8a9b-0c1d2e3f4a5b"


def exchange(port, raw, timeout=15):
    """Sends raw bytes to the listener; its whole answer (b"" when it closed without one)."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(raw)
        chunks = []
        while True:
            piece = s.recv(65536)
            if not piece:
                return b"".join(chunks)
            chunks.append(piece)


def get(port, target):
    return exchange(port, f"GET {target} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())


def status_and_body(answer):
    head, _, body = answer.partition(b"\r\n\r\n")
    return head.split(b"\r\n")[0].decode(), body.decode()


NOBODY = 65534

# Another account of the machine at the listener: for each request given (bytes as text, "" for
# a connection that sends nothing) it prints the whole answer it gets, as one JSON line.
OTHER_ACCOUNT_CLIENT = """
import encodings.idna, json, os, socket, sys
os.setgroups([]); os.setgid(%d); os.setuid(%d)
port = int(sys.argv[1])
for raw in json.loads(sys.argv[2]):
    with socket.create_connection(("127.0.0.1", port), timeout=15) as s:
        if raw:
            s.sendall(raw.encode())
        got = b""
        while True:
            try:
                piece = s.recv(65536)
            except ConnectionResetError:
                break
            if not piece:
                break
            got += piece
    print(json.dumps(got.decode("utf-8", "replace")), flush=True)
""" % (NOBODY, NOBODY)


def as_other_account(port, requests):
    """The answers another account's connections get, one for each request."""
    ran = subprocess.run([sys.executable, "-c", OTHER_ACCOUNT_CLIENT, str(port),
                          json.dumps([r.decode() for r in requests])],
                         capture_output=True, timeout=60)
    assert ran.returncode == 0, (ran.returncode, ran.stderr)
    return [json.loads(line).encode() for line in ran.stdout.decode().splitlines()]


def started_setup(test, answer):
    """From the answer of a set-up's begin: its listener's port, the start page, the form's
    action and the state that action carries."""
    url = answer["ok"]
    match = re.fullmatch(r"http://127\.0\.0\.1:(\d+)/start", url)
    test.assertIsNotNone(match, url)
    port = int(match.group(1))
    page = get(port, "/start?from=app")
    action = re.search(r'action="([^"]*)"', status_and_body(page)[1]).group(1)
    state = urllib.parse.parse_qs(urllib.parse.urlparse(action).query)["state"][0]
    return port, page, action, state


def manifest_codes(recorded, count, timeout=10.0):
    """The codes of the app creations the node was sent (`recorded()` gives its record), once
    there are `count` of them or the limit passes."""
    deadline = time.monotonic() + timeout
    while True:
        sent = [r.get("code") for r in recorded()
                if r["type"] == "create_github_app_from_manifest"]
        if len(sent) >= count or time.monotonic() > deadline:
            return sent
        time.sleep(0.05)


class GithubPages(http.server.BaseHTTPRequestHandler):
    def do_HEAD(self):
        codes = {"/apps/korvel-yes": 200, "/apps/korvel-no": 404}
        self.send_response(codes.get(self.path, 503))
        self.end_headers()

    def log_message(self, *args):
        pass


class GithubAppSetup(ConnectedCase):
    @classmethod
    def setUpClass(cls):
        cls.github = http.server.ThreadingHTTPServer(("127.0.0.1", 0), GithubPages)
        threading.Thread(target=cls.github.serve_forever, daemon=True).start()
        cls.extra_env = {"KORVEL_GITHUB_URL": f"http://127.0.0.1:{cls.github.server_port}"}

    @classmethod
    def tearDownClass(cls):
        cls.github.shutdown()

    def begin(self, name="Korvel Factory", org=None):
        args = {"accountId": ACCOUNT.upper(), "name": name}
        if org is not None:
            args["org"] = org
        return self.app.call("github_app_begin", args)

    def started(self, **more):
        return started_setup(self, self.begin(**more))

    def refused(self, port, timeout=10.0):
        """The port stops taking connections: the listener is closed on its own thread, so this
        waits for it within the limit."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=5).close()
            except ConnectionRefusedError:
                return
            except ConnectionResetError:
                pass  # a connection the closing listener had queued, reset as it closed
            if time.monotonic() > deadline:
                self.fail("port %d still takes connections" % port)
            time.sleep(0.05)

    def test_names_are_checked_before_anything_listens(self):
        for name, org, error in [
                ("x" * 35, None, "The app name must be 1-34 characters"),
                ("   ", None, "The app name must be 1-34 characters"),
                ("ok", "-lab", "'-lab' is not a GitHub organization name"),
                ("ok", "la--b", "'la--b' is not a GitHub organization name"),
                ("ok", "lab_x", "'lab_x' is not a GitHub organization name"),
                ("ok", "a" * 40, "'" + "a" * 40 + "' is not a GitHub organization name")]:
            with self.subTest(name=name, org=org):
                self.assertEqual(self.begin(name, org), {"id": self.app.next_id - 1, "err": error})
        self.assertIn("ok", self.begin("é" * 34))

    def test_start_page_headers_and_manifest(self):
        port, page, action, state = self.started(name="  Korvel Factory  ", org="  ")
        head, _, body = page.partition(b"\r\n\r\n")
        self.assertEqual(head.decode().split("\r\n"), [
            "HTTP/1.1 200 OK", "Content-Type: text/html; charset=utf-8",
            f"Content-Length: {len(body)}", "Cache-Control: no-store",
            "Referrer-Policy: no-referrer", "Connection: close"])
        base = self.extra_env["KORVEL_GITHUB_URL"]
        self.assertEqual(action, f"{base}/settings/apps/new?state={state}")
        self.assertRegex(state, r"^[0-9a-f]{32}$")
        manifest = re.search(r'name="manifest" value="([^"]*)"', body.decode()).group(1)
        manifest = manifest.replace("&quot;", '"')
        self.assertIn('"name":"Korvel Factory"', manifest)
        self.assertIn(f'"redirect_url":"http://127.0.0.1:{port}/github-app"', manifest)
        self.assertTrue(manifest.startswith('{"default_events":[],"default_permissions":'
                                            '{"actions":"write","checks":"read"'))
        _, _, org_action, _ = self.started(org="lab-42")
        self.assertIn("/organizations/lab-42/settings/apps/new?state=", org_action)

    def test_requests_that_do_not_belong_to_the_setup_leave_it_waiting(self):
        port, _, _, state = self.started()
        host = f"Host: 127.0.0.1:{port}\r\n"
        cases = [
            (f"POST /start HTTP/1.1\r\n{host}\r\n".encode(), "HTTP/1.1 404 Not Found",
             "Not found."),
            (f"GET /start/ HTTP/1.1\r\n{host}\r\n".encode(), "HTTP/1.1 404 Not Found",
             "Not found."),
            (f"GET /github-app?state={state.upper()}&code=abc HTTP/1.1\r\n{host}\r\n".encode(),
             "HTTP/1.1 400 Bad Request", "This link does not belong to the setup"),
            (f"GET /github-app?code=a-b&state={state} HTTP/1.1\r\n{host}\r\n".encode(),
             "HTTP/1.1 400 Bad Request", "GitHub did not send a code."),
            (f"GET /github-app?state={state} HTTP/1.1\r\n{host}\r\n".encode(),
             "HTTP/1.1 400 Bad Request", "GitHub did not send a code."),
        ]
        for raw, status, text in cases:
            with self.subTest(raw=raw[:40]):
                answered = status_and_body(exchange(port, raw))
                self.assertEqual(answered[0], status)
                self.assertIn(text, answered[1])
        # A head that never ends, bytes that are not UTF-8 and a silent client get no answer.
        self.assertEqual(exchange(port, b"GET /start?" + b"a" * 9000), b"")
        # The head is bounded through its blank line at 8 KiB exactly, however it is read.
        def head_of(size):
            start = f"GET /start HTTP/1.1\r\n{host}X: ".encode()
            return start + b"a" * (size - len(start) - 4) + b"\r\n\r\n"
        self.assertEqual(status_and_body(exchange(port, head_of(8192)))[0], "HTTP/1.1 200 OK")
        for size in [8193, 9000]:
            with self.subTest(head=size):
                self.assertEqual(exchange(port, head_of(size)), b"")
        self.assertEqual(exchange(port, b"GET /start\xff HTTP/1.1\r\n\r\n"), b"")
        begun = time.monotonic()
        self.assertEqual(exchange(port, b"GET /st", timeout=30), b"")
        self.assertLess(time.monotonic() - begun, 25)
        self.assertEqual(status_and_body(get(port, "/start"))[0], "HTTP/1.1 200 OK")
        self.assertEqual([r for r in self.recorded() if r["type"] == "create_github_app_from_manifest"], [])

    def test_only_requests_for_its_own_address_are_served(self):
        self.assertIn("ok", self.connect())
        port, _, _, state = self.started()
        for host_lines in [b"Host: evil.example\r\n",
                           f"Host: evil.example:{port}\r\n".encode(),
                           b"Host: 127.0.0.1\r\n",
                           f"Host: localhost:{port}\r\n".encode(),
                           f"Host: 127.0.0.1:{port + 1}\r\n".encode(),
                           f"Host: 127.0.0.1:{port}\r\nHost: evil.example\r\n".encode(),
                           f"Host: evil.example\r\nHost: 127.0.0.1:{port}\r\n".encode(),
                           b""]:
            with self.subTest(host=host_lines):
                for target in ["/start", f"/github-app?state={state}&code=abc"]:
                    raw = b"GET " + target.encode() + b" HTTP/1.1\r\n" + host_lines + b"\r\n"
                    status, body = status_and_body(exchange(port, raw))
                    self.assertEqual(status, "HTTP/1.1 421 Misdirected Request")
                    self.assertIn("only served at Korvel&#39;s own local address", body)
                    self.assertNotIn(state, body)
        # None of them counted as the redirect: the listener still serves its own address, also
        # with the header name in another case.
        raw = f"GET /start HTTP/1.1\r\nhOsT:  127.0.0.1:{port} \r\n\r\n".encode()
        status, body = status_and_body(exchange(port, raw))
        self.assertEqual(status, "HTTP/1.1 200 OK")
        self.assertIn(state, body)
        self.assertEqual(status_and_body(get(port, f"/github-app?state={state}&code=ok1"))[0],
                         "HTTP/1.1 200 OK")
        self.refused(port)
        self.assertEqual(manifest_codes(self.recorded, 1), ["ok1"])

    @root_needs.needs(root_needs.ANOTHER_ACCOUNT)
    def test_another_account_is_refused_and_the_setup_goes_on(self):
        self.assertIn("ok", self.connect())
        port, _, _, state = self.started()
        host = f"Host: 127.0.0.1:{port}\r\n"
        # Even knowing the address, the Host and the state, it reads no page and brings no code;
        # a connection that sends nothing is answered the same, at once.
        answers = as_other_account(port, [
            f"GET /start HTTP/1.1\r\n{host}\r\n".encode(),
            f"GET /github-app?state={state}&code=EvilCode42 HTTP/1.1\r\n{host}\r\n".encode(),
            b""])
        self.assertEqual(len(answers), 3)
        for answer in answers:
            status, body = status_and_body(answer)
            self.assertEqual(status, "HTTP/1.1 403 Forbidden")
            self.assertIn("This setup belongs to another account on this computer.", body)
            self.assertNotIn(state, body)
        # The user's own browser is served as before and its redirect is the one that counts.
        self.assertIn(state, status_and_body(get(port, "/start"))[1])
        self.assertEqual(status_and_body(get(port, f"/github-app?state={state}&code=Own1"))[0],
                         "HTTP/1.1 200 OK")
        self.refused(port)
        self.assertEqual(manifest_codes(self.recorded, 1), ["Own1"])

    @root_needs.needs(root_needs.ANOTHER_ACCOUNT)
    def test_idle_connections_do_not_hold_the_browser(self):
        port, _, _, state = self.started()
        # Silent connections, of this account and of another, opened before the browser's.
        other = subprocess.Popen(
            [sys.executable, "-c", OTHER_ACCOUNT_CLIENT, str(port), json.dumps([""] * 3)],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        idle = [socket.create_connection(("127.0.0.1", port), timeout=5) for _ in range(3)]
        try:
            self.assertIn(state, status_and_body(get(port, "/start"))[1])
            # Each silent connection of this account still holds its own place: the browser was
            # served beside them, not after their limit.
            for s in idle:
                s.setblocking(False)
                with self.assertRaises(BlockingIOError):
                    s.recv(1)
        finally:
            for s in idle:
                s.close()
        out, errors = other.communicate(timeout=60)
        self.assertEqual(other.returncode, 0, errors)
        self.assertEqual([status_and_body(json.loads(l).encode())[0] for l in out.splitlines()],
                         ["HTTP/1.1 403 Forbidden"] * 3)

    def test_connections_past_the_bound_wait_for_a_place(self):
        port, _, _, state = self.started()
        idle = [socket.create_connection(("127.0.0.1", port), timeout=5) for _ in range(8)]
        late = {}
        waiting = threading.Thread(target=lambda: late.update(answer=get(port, "/start")))
        try:
            waiting.start()
            time.sleep(0.5)
            # Eight silent connections hold every place; the ninth waits for one of them.
            self.assertEqual(late, {})
            idle.pop().close()
            waiting.join(timeout=15)
            self.assertIn(state, status_and_body(late["answer"])[1])
        finally:
            for s in idle:
                s.close()
            waiting.join(timeout=30)

    def test_a_trickled_head_is_cut_off_as_a_whole(self):
        port, _, _, _ = self.started()
        begun = time.monotonic()
        with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
            closed = False
            # One byte every half second never lets a read wait long, yet the head as a whole
            # has its limit; the loop is bounded well past it.
            for byte in (b"GET /start?" + b"a" * 60):
                try:
                    s.sendall(bytes([byte]))
                    s.setblocking(False)
                    try:
                        if s.recv(1) == b"":
                            closed = True
                            break
                    except BlockingIOError:
                        pass
                    finally:
                        s.setblocking(True)
                except (BrokenPipeError, ConnectionResetError):
                    closed = True
                    break
                time.sleep(0.5)
        self.assertTrue(closed)
        self.assertLess(time.monotonic() - begun, 25)
        self.assertEqual(status_and_body(get(port, "/start"))[0], "HTTP/1.1 200 OK")

    def test_the_redirect_hands_the_code_to_the_node_and_closes_the_port(self):
        self.assertIn("ok", self.connect())
        port, _, _, state = self.started()
        encoded = "".join(f"%{ord(c):02X}" for c in state)
        status, body = status_and_body(get(port, f"/github-app?code=Zx81code&state={encoded}"
                                                 f"&state=other"))
        self.assertEqual(status, "HTTP/1.1 200 OK")
        self.assertIn("The GitHub App was created. Go back to Korvel to install it.", body)
        deadline = time.monotonic() + 10
        sent = []
        while not sent and time.monotonic() < deadline:
            sent = [r for r in self.recorded() if r["type"] == "create_github_app_from_manifest"]
            time.sleep(0.05)
        self.assertEqual(sent, [{"type": "create_github_app_from_manifest",
                                 "account_id": ACCOUNT, "code": "Zx81code"}])
        self.refused(port)
        self.assertNotIn("Zx81code", self.log_text())

    def test_without_a_node_the_code_becomes_an_error_event(self):
        port, _, _, state = self.started()
        get(port, f"/github-app?state={state}&code=abc")
        event = self.app.wait_other(lambda line: line.get("event") == "korvel:github-error")
        self.assertEqual(event["payload"], {"account_id": ACCOUNT,
                                            "message": "not connected to daemon",
                                            "request_id": None})

    def test_a_second_setup_or_a_cancel_stops_the_first_quietly(self):
        first, _, _, _ = self.started()
        second, _, _, _ = self.started()
        self.refused(first)
        self.assertEqual(self.app.call("github_app_cancel")["ok"], None)
        self.refused(second)
        self.assertEqual(self.app.call("github_app_cancel")["ok"], None)
        time.sleep(0.2)
        self.assertFalse([l for l in self.app.other if l.get("event") == "korvel:github-error"])

    def test_whether_an_app_exists(self):
        for slug, answer in [("korvel-yes", {"ok": True}), ("korvel-no", {"ok": False}),
                             ("korvel-down", {"err": "GitHub answered 503 Service Unavailable "
                                                     "for the app page"}),
                             ("Korvel", {"err": "'Korvel' is not a GitHub App name"}),
                             ("", {"err": "'' is not a GitHub App name"})]:
            with self.subTest(slug=slug):
                got = self.app.call("github_app_exists", {"slug": slug})
                got.pop("id")
                self.assertEqual(got, answer)


class GithubAppMarkedAddress(ConnectedCase):
    """A configured GitHub address with marks that mean something in HTML."""
    extra_env = {"KORVEL_GITHUB_URL": 'http://127.0.0.1:9/a"b<c'}

    def test_the_form_action_is_escaped(self):
        answer = self.app.call("github_app_begin", {"accountId": ACCOUNT, "name": "Korvel"})
        port = int(re.fullmatch(r"http://127\.0\.0\.1:(\d+)/start", answer["ok"]).group(1))
        body = status_and_body(get(port, "/start"))[1]
        action = re.search(r'<form id="f" method="post" action="([^"]*)">', body)
        self.assertIsNotNone(action, body)
        self.assertTrue(action.group(1).startswith(
            "http://127.0.0.1:9/a&quot;b&lt;c/settings/apps/new?state="), action.group(1))
        self.assertNotIn('a"b', body)
        self.assertNotIn("b<c", body)


if __name__ == "__main__":
    unittest.main()
