"""The desktop's update from a release manifest, korvel_app.exe under Wine against the release
server over HTTPS on loopback: a plain http:// port there is never sent to (Wine's TCP listing
names no holder), while an https:// server is answered for by its certificate, trusted as the
system trusts it.

Each run makes a CA of its own with openssl and a certificate of it for 127.0.0.1. The CA goes
into the ROOT store of this suite's prefix (trusted_root.exe, through the system's certificate
store calls) and out of it again at the end; a second prefix of the suite's own never has it.
The host's trust is never touched. The Linux program, given the same manifest over plain HTTP on
loopback (whose holder Linux names), gives the answers the Windows program is held to."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "app"))
from headless_harness import App, Home  # noqa: E402
import update_kit as kit  # noqa: E402

BUILD = os.environ.get("KORVEL_WINDOWS_BUILD", "")
LINUX = os.environ.get("KORVEL_APP_LINUX", "")
PREFIX = os.environ.get("KORVEL_WINE_PREFIX", "")
UNTRUSTING = os.environ.get("KORVEL_UNTRUSTING_PREFIX", "")
WINDOWS_RUN = os.path.join(HERE, "..", "support", "windows_run")
# A first start in a prefix copies it; on a loaded machine a run under Wine takes seconds.
TOOL_SECONDS = 300
SIZE = 300000
HELPER = os.path.join(BUILD, "bin", "trusted_root.exe")


def payload():
    return bytes((i * 11 + 5) % 251 for i in range(SIZE))


def wine_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, capture_output=True, timeout=60)


def make_certificates(folder):
    """A CA of the run's own (its certificate also in DER, the form the system's store takes)
    and a server certificate of it for 127.0.0.1; the certificate and key files' paths."""
    path = lambda name: os.path.join(folder, name)  # noqa: E731
    curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
    openssl("req", "-x509", *curve, "-keyout", path("ca.key"), "-out", path("ca.pem"),
            "-days", "2", "-subj", "/CN=Korvel update test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("x509", "-in", path("ca.pem"), "-outform", "DER", "-out", path("ca.der"))
    openssl("req", "-new", *curve, "-keyout", path("server.key"), "-out", path("server.csr"),
            "-subj", "/CN=127.0.0.1")
    with open(path("server.ext"), "w") as f:
        f.write("basicConstraints=critical,CA:FALSE\nsubjectAltName=IP:127.0.0.1\n"
                "extendedKeyUsage=serverAuth\nkeyUsage=critical,digitalSignature\n")
    openssl("x509", "-req", "-in", path("server.csr"), "-CA", path("ca.pem"), "-CAkey",
            path("ca.key"), "-CAcreateserial", "-days", "2", "-extfile", path("server.ext"),
            "-out", path("server.pem"))
    return path("ca.der"), (path("server.pem"), path("server.key"))


def trusted_root(prefix, verb, certificate):
    """trusted_root.exe VERB CERT in `prefix` (made by its first run); its status and words."""
    ran = subprocess.run([sys.executable, WINDOWS_RUN, "--prefix", prefix, HELPER, verb,
                          wine_path(certificate)],
                         stdin=subprocess.DEVNULL, capture_output=True, timeout=TOOL_SECONDS)
    return ran.returncode, ran.stderr.decode("utf-8", "replace")


@unittest.skipUnless(BUILD and LINUX and PREFIX and UNTRUSTING and os.path.exists(HELPER) and
                     shutil.which("openssl"),
                     "needs the Windows build's trusted_root.exe, the Linux korvel_app, two "
                     "prefixes of the suite's own and openssl")
class UpdateOverHttps(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.keys = tempfile.TemporaryDirectory(prefix="korvel-test-ca-")
        cls.ca, cls.tls = make_certificates(cls.keys.name)
        status, words = trusted_root(PREFIX, "add", cls.ca)
        if status != 0:
            cls.keys.cleanup()
            raise unittest.SkipTest("the test CA cannot be put in %s: %s" % (PREFIX, words[-300:]))
        try:
            # The other prefix does not have it: its store finds no such certificate.
            status, words = trusted_root(UNTRUSTING, "remove", cls.ca)
            assert status == 1 and "CertFindCertificateInStore failed" in words, (status, words)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            status, words = trusted_root(PREFIX, "remove", cls.ca)
            assert status == 0, words
        finally:
            cls.keys.cleanup()

    def setUp(self):
        self.homes = []
        self.apps = []
        self.rel = tempfile.TemporaryDirectory(prefix="korvel-rel-")
        self.addCleanup(self.rel.cleanup)
        with open(os.path.join(self.rel.name, "setup.exe"), "wb") as f:
            f.write(payload())
        self.signed = kit.write_manifest(self.rel.name, "manifest.json",
                                         [kit.record("setup.exe")])
        # A record changed after signing: its signature no longer verifies.
        kit.write_manifest(self.rel.name, "altered.json",
                           [dict(self.signed[0], size=SIZE + 1)], sign=False)
        self.https = self.serve(tls=self.tls)

    def tearDown(self):
        for app in self.apps:
            app.close()
        for home in self.homes:
            home.cleanup()

    def serve(self, tls=None):
        server = kit.release_server(self.rel.name, tls=tls)
        self.addCleanup(server.stop)
        return server

    def start(self, prefix=PREFIX, program=None):
        home = Home()
        self.homes.append(home)
        env = {} if program else {"KORVEL_WINE_PREFIX": prefix}
        app = App(home, extra_env=env, program=program)
        self.apps.append(app)
        return home, app

    def linux_answer(self, name):
        """The Linux program's answer for the manifest `name` over plain HTTP on loopback, with
        the manifest's URL as the Windows program is given it, and its staged file's path."""
        server = self.serve()
        home, app = self.start(program=LINUX)
        url = "http://%s/%s" % (server.address, name)
        answer = app.call("update_app_from_url", {"manifestUrl": url, "token": "tok"})
        folder = os.path.join(home.env["XDG_CACHE_HOME"], "dev.tessim.korvel", "updates")
        text = str(answer.get("err", "")).replace(url, self.url(name))
        return dict(answer, err=text) if "err" in answer else answer, folder

    def url(self, name):
        return "https://%s/%s" % (self.https.address, name)

    @staticmethod
    def updates(home):
        return os.path.join(home.root, "AppData", "Local", "dev.tessim.korvel", "updates")

    def windows_answer(self, name, prefix=PREFIX):
        home, app = self.start(prefix)
        answer = app.call("update_app_from_url", {"manifestUrl": self.url(name), "token": "tok"})
        return home, answer

    def requests(self, server, at_least):
        return [(json.loads(line)["path"], json.loads(line)["authorization"])
                for line in server.logged(at_least=at_least)]

    def test_a_signed_manifest_stages_its_installer_as_on_linux(self):
        home, answer = self.windows_answer("manifest.json")
        staged = os.path.join(self.updates(home), "setup.exe")
        self.assertEqual(answer.get("ok"), {"artifact": kit.client_artifact(self.signed[0]),
                                            "path": home.as_the_program_names(staged)}, answer)
        with open(staged, "rb") as f:
            self.assertEqual(f.read(), payload())
        self.assertEqual(sorted(os.listdir(self.updates(home))), ["setup.exe"])
        # Over HTTPS the user's token goes along, to the manifest and the installer.
        self.assertEqual(self.requests(self.https, 2),
                         [("/manifest.json", True), ("/setup.exe", True)])
        linux, folder = self.linux_answer("manifest.json")
        self.assertEqual(linux["ok"], dict(answer["ok"], path=os.path.join(folder, "setup.exe")))

    def test_a_manifest_whose_signature_fails_is_refused_as_on_linux(self):
        home, answer = self.windows_answer("altered.json")
        self.assertIn("no valid signature from a trusted key", answer.get("err", ""), answer)
        self.assertEqual(answer, self.linux_answer("altered.json")[0])
        self.assertEqual(self.requests(self.https, 1), [("/altered.json", True)])
        self.assertFalse(os.path.exists(self.updates(home)))

    def test_a_server_the_prefix_does_not_trust_is_refused(self):
        home, answer = self.windows_answer("manifest.json", prefix=UNTRUSTING)
        self.assertEqual(answer.get("err"),
                         "manifest fetch failed: fetching manifest from %s: SSL peer certificate "
                         "or SSH remote key was not OK" % self.url("manifest.json"), answer)
        # Not a request, not the token: the connection ended in its handshake.
        self.assertEqual(self.https.logged(), [])
        self.assertFalse(os.path.exists(self.updates(home)))


if __name__ == "__main__":
    unittest.main()
