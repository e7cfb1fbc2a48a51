"""A loopback HTTP server for redirect tests.

GET /hop/N redirects to /hop/N-1 until /hop/0, which answers 200; GET /to?url=U redirects to U;
every 200 answer echoes the Authorization header it received. Prints its port, then serves
until standard input closes."""

import http.server
import sys
import threading
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        path = urllib.parse.urlparse(self.path)
        if path.path.startswith("/hop/"):
            n = int(path.path[5:])
            if n > 0:
                return self.redirect(f"/hop/{n - 1}")
        elif path.path == "/to":
            return self.redirect(urllib.parse.parse_qs(path.query)["url"][0])
        body = ("auth=" + self.headers.get("Authorization", "none")).encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def redirect(self, location):
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
threading.Thread(target=server.serve_forever, daemon=True).start()
sys.stdin.read()
