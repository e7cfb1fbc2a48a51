"""korvel_app in a real window on a virtual display (run under xvfb-run): the stand-in front end
is served from the asset table, calls the back end through the page's channel, has its inline
script refused by the policy and receives the application's events. KORVEL_SHELL_TRACE=1 shows
what the page saw."""

import json
import os
import queue
import subprocess
import threading
import unittest

from headless_harness import APP, Home, WAIT


class WindowedApp:
    def __init__(self, home):
        env = dict(home.env)
        for name in ("DISPLAY", "XAUTHORITY"):
            if name in os.environ:
                env[name] = os.environ[name]
        env["KORVEL_SHELL_TRACE"] = "1"
        self.env = env
        self.proc = subprocess.Popen([APP], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, env=env)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stderr:
            text = raw.decode("utf-8", "replace").strip()
            if text.startswith("{"):
                try:
                    self.lines.put(json.loads(text))
                except ValueError:
                    pass
        self.lines.put(None)

    def wait(self, predicate, timeout=WAIT):
        for line in self.seen:
            if predicate(line):
                return line
        while True:
            line = self.lines.get(timeout=timeout)
            if line is None:
                raise EOFError("korvel_app ended")
            self.seen.append(line)
            if predicate(line):
                return line

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


@unittest.skipUnless(os.environ.get("DISPLAY"), "needs a display (run under xvfb-run)")
class Window(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.app = WindowedApp(self.home)

    def tearDown(self):
        self.app.close()
        self.home.cleanup()

    def test_page_calls_the_back_end_under_the_policy_and_hears_events(self):
        self.app.wait(lambda l: l.get("ok") == "1.15.71")
        violation = self.app.wait(lambda l: l.get("event") == "page:csp-violation")
        self.assertTrue(violation["payload"]["directive"].startswith("script-src"))
        # A second start hands its request to the running one, whose page listens for it.
        second = subprocess.run([APP, "--shell-open", "session", self.home.root], env=self.app.env,
                                timeout=WAIT, capture_output=True)
        self.assertEqual(second.returncode, 0)
        received = self.app.wait(lambda l: l.get("event") == "page:received")
        self.assertEqual(received["payload"],
                         {"event": "korvel:shell-open",
                          "payload": {"action": "session", "path": self.home.root}})
        # The inline script would have asked for the platform; it never ran.
        self.assertFalse(any(l.get("ok") == "windows-x64" for l in self.app.seen))


if __name__ == "__main__":
    unittest.main()
