"""A loopback stand-in for the account service: the token exchange, an API that rotates the
token, team member certificates (licence "L-ok" gets the stand-in node's token "T"), and the
usage-data posts. Every request is recorded."""

import http.server
import json
import threading


class CloudStandIn:
    def __init__(self):
        self.requests = []
        self.next_token = None
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def _answer(self, status, body, headers=()):
                data = body if isinstance(body, bytes) else json.dumps(body).encode()
                self.send_response(status)
                for name, value in headers:
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def _handle(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                owner.requests.append({"method": self.command, "path": self.path,
                                       "headers": {k.lower(): v for k, v in self.headers.items()},
                                       "body": body.decode()})
                if self.path == "/api/client/token":
                    sent = json.loads(body)
                    if sent.get("code") == "B" * 43:
                        return self._answer(500, {"error": "no"})
                    return self._answer(200, {"token": "tok-" + sent["client"]})
                if self.path == "/api/me":
                    headers = [("set-auth-token", owner.next_token)] if owner.next_token else []
                    return self._answer(200, {"user": "u", "auth": self.headers.get("Authorization")},
                                        headers)
                if self.path == "/api/2fa":
                    return self._answer(200, {"twoFactorRedirect": True},
                                        [("set-auth-token", "never-stored")])
                if self.path == "/api/team/member-cert":
                    licence = json.loads(body).get("licenseId")
                    if licence == "L-ok":
                        return self._answer(200, {"token": "T",
                                                  "expiresAt": "2999-01-01T02:00:00+02:00"})
                    return self._answer(401, {"statusMessage": "licence " + str(licence)})
                if self.path == "/api/plain":
                    return self._answer(401, b"not json")
                if self.path.startswith("/api/t/"):
                    return self._answer(202, b"")
                return self._answer(404, {"error": "not found"})

            do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = _handle

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()
