"""The Windows program takes the proxy the user set in the account's Internet settings when no
proxy variable names one: korvel.exe `update --dry-run --from https://releases.example.invalid/...`
under Wine, the settings written into a prefix of the test's own (`wine reg add`), asks a stand-in
proxy on loopback for a tunnel to that host (which it refuses with 502, so nothing resolves the
name or reaches outside). A host of the bypass list ("<local>", a wildcard) goes direct, as does
every host while ProxyEnable is 0: then a listener on this machine's own address is reached and
the proxy is asked nothing.

KORVEL_WINDOWS_BUILD names the Windows build."""

import ipaddress
import os
import socket
import subprocess
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import process_end  # noqa: E402
from wine_paths import wine_tool  # noqa: E402
from wine_environment import for_wine  # noqa: E402

WINDOWS_BUILD = os.environ.get("KORVEL_WINDOWS_BUILD", "")
WINDOWS_RUN = os.path.join(HERE, "..", "support", "windows_run")
WINE = ("wine64", "/usr/lib/wine/wine64", "wine")
RUN_SECONDS = 300
# How long a stand-in waits for the program before it stops listening.
LISTEN_SECONDS = 120
SETTINGS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings"
PROXY_VARIABLES = ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                   "ALL_PROXY", "no_proxy", "NO_PROXY")


def own_address():
    """An IPv4 address of this machine's own that is not loopback: a connection to it stays here.
    None when the machine has none."""
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        # A datagram socket's connect sends nothing: it only picks the address a route would use.
        probe.connect(("192.0.2.1", 9))
        address = probe.getsockname()[0]
    except OSError:
        return None
    finally:
        probe.close()
    return None if ipaddress.ip_address(address).is_loopback else address


class Recorder:
    """A listener that keeps the first line of what each connection sends, answering `answer`."""

    def __init__(self, host, answer=b""):
        self.lines = []
        self.answer = answer
        self.socket = socket.create_server((host, 0))
        # Short accepts, so that its close is seen at once: closing a listener does not wake an
        # accept another thread is blocked in.
        self.socket.settimeout(0.2)
        self.deadline = time.monotonic() + LISTEN_SECONDS
        self.port = self.socket.getsockname()[1]
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while not self.done.is_set() and time.monotonic() < self.deadline:
            try:
                connection, _ = self.socket.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            with connection:
                connection.settimeout(10)
                try:
                    first = connection.recv(4096)
                    self.lines.append(first.split(b"\r\n", 1)[0])
                    if self.answer:
                        connection.sendall(self.answer)
                except OSError:
                    self.lines.append(b"")

    def close(self):
        self.done.set()
        self.thread.join(timeout=LISTEN_SECONDS)
        self.socket.close()


@unittest.skipUnless(WINDOWS_BUILD and os.path.exists(os.path.join(WINDOWS_BUILD, "bin",
                                                                   "korvel.exe")),
                     "the Windows build has no korvel.exe")
@unittest.skipUnless(wine_tool(*WINE), "Wine is not installed")
class SystemProxy(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.prefix = os.path.join(WINDOWS_BUILD, "wine-prefix-system-proxy")
        cls.program = os.path.join(WINDOWS_BUILD, "bin", "korvel.exe")
        cls.env = {k: v for k, v in os.environ.items()
                   if not k.startswith("KORVEL_") and k not in PROXY_VARIABLES}
        done = subprocess.run([sys.executable, WINDOWS_RUN, "--prefix", cls.prefix, cls.program,
                               "--version"], stdin=subprocess.DEVNULL, capture_output=True,
                              env=cls.env, timeout=RUN_SECONDS)
        process_end.no_signal(done, "korvel.exe --version")
        if done.returncode != 0:
            raise AssertionError("the prefix was not made: %r" % done.stderr)

    def setUp(self):
        self.proxy = Recorder("127.0.0.1", b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n"
                                           b"Connection: close\r\n\r\n")
        self.addCleanup(self.proxy.close)

    def set_value(self, name, kind, data):
        env = for_wine(self.env, WINEPREFIX=self.prefix, WINEDEBUG="-all")
        done = subprocess.run([wine_tool(*WINE), "reg", "add", SETTINGS, "/v", name, "/t", kind,
                               "/d", data, "/f"], stdin=subprocess.DEVNULL, capture_output=True,
                              env=env, timeout=RUN_SECONDS)
        process_end.no_signal(done, "reg add")
        self.assertEqual(done.returncode, 0, done.stderr)

    def set_proxy(self, enabled, bypass=""):
        self.set_value("ProxyEnable", "REG_DWORD", "1" if enabled else "0")
        self.set_value("ProxyServer", "REG_SZ", "127.0.0.1:%d" % self.proxy.port)
        self.set_value("ProxyOverride", "REG_SZ", bypass or "none.invalid")

    def update_from(self, base):
        done = subprocess.run([sys.executable, WINDOWS_RUN, "--prefix", self.prefix, self.program,
                               "update", "--dry-run", "--from", base],
                              stdin=subprocess.DEVNULL, capture_output=True, env=self.env,
                              timeout=RUN_SECONDS)
        process_end.no_signal(done, "korvel.exe update")
        # No manifest comes back from either stand-in: the update fails, as it should.
        self.assertEqual(done.returncode, 1, done.stderr)
        return done.stderr.decode("utf-8", "replace")

    def direct_listener(self):
        address = own_address()
        if address is None:
            self.skipTest("this machine has no address of its own but loopback")
        listener = Recorder(address)
        self.addCleanup(listener.close)
        return address, listener

    def test_an_enabled_proxy_is_asked_for_the_tunnel(self):
        self.set_proxy(True, "<local>;*.bypassed.invalid")
        err = self.update_from("https://releases.example.invalid/korvel")
        self.assertIn("https://releases.example.invalid/korvel/manifest.json", err)
        self.assertEqual(self.proxy.lines, [b"CONNECT releases.example.invalid:443 HTTP/1.1"])

    def test_a_bypassed_host_goes_direct(self):
        address, listener = self.direct_listener()
        # A wildcard of the address's first part: the host is in the list only through it.
        wildcard = address.split(".")[0] + ".*"
        self.set_proxy(True, "<local>;" + wildcard)
        self.update_from("https://%s:%d/korvel" % (address, listener.port))
        self.assertEqual(self.proxy.lines, [])
        self.assertEqual(len(listener.lines), 1, listener.lines)

    def test_a_disabled_proxy_is_not_used(self):
        address, listener = self.direct_listener()
        self.set_proxy(False)
        self.update_from("https://%s:%d/korvel" % (address, listener.port))
        self.assertEqual(self.proxy.lines, [])
        self.assertEqual(len(listener.lines), 1, listener.lines)


if __name__ == "__main__":
    unittest.main()
