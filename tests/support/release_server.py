#!/usr/bin/env python3
"""A loopback release server for update tests (Python standard library only).

    release_server.py --dir D [--mode MODE] [--redirect-to URL] [--drip-ms N] [--extra-bytes N]
                      [--tls-cert CERT.pem --tls-key KEY.pem]

Serves the files of folder D over HTTP on 127.0.0.1 (a free port), or over HTTPS with the
certificate chain and key given, and prints
"listening on 127.0.0.1:PORT" as its first line. Each request is logged on standard output as
one JSON line {"method", "path", "authorization": true|false}, so a test can see whether a
bearer token arrived. Modes:

  normal          the files as they are (default)
  404             every request is answered 404
  wrong-length    a Content-Length one larger than the body sent (the connection then closes)
  longer          the file followed by one extra byte, with a Content-Length that counts it
  unannounced     no Content-Length: the file, then --extra-bytes zero bytes (default 1 MiB) in
                  pieces of 64 KiB, ended by closing the connection; a reader that stops
                  early just ends the sending
  drip            the body one byte at a time, --drip-ms apart (default 50)
  redirect        every request is redirected (302) to --redirect-to URL + the same path,
                  typically another origin whose log shows whether Authorization followed
"""

import argparse
import http.server
import json
import os
import ssl
import sys
import time
import urllib.parse


def make_handler(args):
    root = os.path.realpath(args.dir)

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def record(self):
            line = {"method": self.command, "path": self.path,
                    "authorization": "Authorization" in self.headers}
            print(json.dumps(line), flush=True)

        def file_bytes(self):
            path = urllib.parse.urlsplit(self.path).path
            full = os.path.realpath(os.path.join(root, urllib.parse.unquote(path).lstrip("/")))
            if not full.startswith(root + os.sep) or not os.path.isfile(full):
                return None
            with open(full, "rb") as f:
                return f.read()

        def send_body(self, status, body, length=None):
            self.send_response(status)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(body) if length is None else length))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)
            self.wfile.flush()
            self.close_connection = True

        def send_unannounced(self, body):
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            piece = 64 * 1024
            try:
                self.wfile.write(body)
                for sent in range(0, args.extra_bytes, piece):
                    self.wfile.write(b"\0" * min(piece, args.extra_bytes - sent))
                self.wfile.flush()
            except (BrokenPipeError, ConnectionResetError):
                pass
            return None

        def do_GET(self):
            self.record()
            if args.mode == "404":
                return self.send_body(404, b"not found\n")
            if args.mode == "redirect":
                self.send_response(302)
                self.send_header("Location", args.redirect_to.rstrip("/") + self.path)
                self.send_header("Content-Length", "0")
                self.send_header("Connection", "close")
                self.end_headers()
                self.close_connection = True
                return None
            body = self.file_bytes()
            if body is None:
                return self.send_body(404, b"not found\n")
            if args.mode == "wrong-length":
                return self.send_body(200, body, len(body) + 1)
            if args.mode == "longer":
                return self.send_body(200, body + b"\0")
            if args.mode == "unannounced":
                return self.send_unannounced(body)
            if args.mode == "drip":
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Connection", "close")
                self.end_headers()
                for i in range(len(body)):
                    self.wfile.write(body[i:i + 1])
                    self.wfile.flush()
                    time.sleep(args.drip_ms / 1000.0)
                self.close_connection = True
                return None
            return self.send_body(200, body)

    return Handler


def main():
    parser = argparse.ArgumentParser(description="loopback release server for tests")
    parser.add_argument("--dir", required=True)
    parser.add_argument("--mode", default="normal",
                        choices=["normal", "404", "wrong-length", "longer", "unannounced", "drip",
                                 "redirect"])
    parser.add_argument("--redirect-to", default="")
    parser.add_argument("--drip-ms", type=int, default=50)
    parser.add_argument("--extra-bytes", type=int, default=1024 * 1024)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--tls-cert", default="")
    parser.add_argument("--tls-key", default="")
    args = parser.parse_args()
    if args.mode == "redirect" and not args.redirect_to:
        parser.error("--mode redirect needs --redirect-to URL")
    if bool(args.tls_cert) != bool(args.tls_key):
        parser.error("--tls-cert and --tls-key go together")
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), make_handler(args))
    if args.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        # The handshake in the request's own thread: a client that refuses the certificate, or
        # never speaks, holds no other request up.
        server.socket = context.wrap_socket(server.socket, server_side=True,
                                            do_handshake_on_connect=False)
    # SIGINT is the orderly stop; it may come as soon as the address is shown.
    try:
        print("listening on 127.0.0.1:%d" % server.server_address[1], flush=True)
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
