"""A page's messages in a real window on a virtual display (run under xvfb-run): a page that posts
faster than the shell reads, or posts what is not a text, has its process ended and its page
loaded again, and the back end's memory stays within a bound; the bundled front end posts a long
message in parts, so that a save as large as the command takes still works, and a message past
the bound of one is refused in words while the page goes on."""

import os
import queue
import time
import unittest

from headless_harness import Home, WAIT
import sanitized_run  # noqa: E402 (found through the harness's path)
from window_test import WindowedApp, remove_home, scripted_app

MIB = 1 << 20
# Without the bound, 64 messages of 32 MiB took the back end to some 2 GiB (the engine keeps
# each until the shell reads it); with it, well under this.
FLOOD_PEAK_BOUND = 1280 * MIB
ENDED = "its process is ended and its page loaded again"

# The page first posts a call of its own, refused (it is of another origin), so that each load of
# the page shows in the trace; then what the case posts.
PAGE = """<!doctype html><html><body><script>
const post = (m) => window.webkit.messageHandlers.korvel.postMessage(m);
post(JSON.stringify({id: 41, cmd: "get_app_version", args: {}}));
%s
</script></body></html>"""

FLOODS = [
    ("texts faster than they are read",
     """const s = "x".repeat(32 * 1048576);
for (let i = 0; i < 64; i++) {
  post('{"id":' + (100 + i) + ',"cmd":"get_app_version","args":{"a":"' + s + '"}}');
}""",
     "posted more than 64 MiB of messages faster than they were read"),
    ("a message that is not a text", "post({ a: 1 });", "posted a message that is not a text"),
]


def peak_memory(pid):
    with open("/proc/%d/status" % pid, encoding="ascii") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmHWM for %d" % pid)


@unittest.skipUnless(os.environ.get("DISPLAY"), "needs a display (run under xvfb-run)")
class AFloodingPage(unittest.TestCase):
    def test_its_process_is_ended_the_page_loaded_again_and_the_memory_held(self):
        for name, script, said in FLOODS:
            with self.subTest(name):
                home = Home()
                self.addCleanup(remove_home, home)
                page = os.path.join(home.root, "flood.html")
                with open(page, "w", encoding="utf-8") as f:
                    f.write(PAGE % script)
                app = WindowedApp(home, {"KORVEL_SHELL_PAGE": "file://" + page})
                try:
                    # The page's first call is answered on each load: twice, once it came back.
                    app.wait(lambda l: len([s for s in app.seen if s.get("id") == 41]) >= 2)
                    peak = peak_memory(app.proc.pid)
                finally:
                    app.close()
                log = home.log_text()
                self.assertIn("a window's page %s; %s" % (said, ENDED), log)
                self.assertIn("ended by the shell", log)
                if not sanitized_run.SANITIZED:
                    self.assertLess(peak, FLOOD_PEAK_BOUND, "%d MiB" % (peak // MIB))


    def test_a_page_whose_process_keeps_ending_is_stopped_and_logged_once(self):
        # Each load of the page posts what ends its process at once: loaded again up to the
        # shell's bound of ends (3 within 60 s), then shown the shell's own words in its place.
        home = Home()
        self.addCleanup(remove_home, home)
        page = os.path.join(home.root, "ends.html")
        with open(page, "w", encoding="utf-8") as f:
            f.write(PAGE % "post({ a: 1 });")
        stopped = ("a window's page process ended more than 3 times within 60 s; its page is not "
                   "loaded again")
        app = WindowedApp(home, {"KORVEL_SHELL_PAGE": "file://" + page})
        try:
            self.assertIn(stopped, home.log_with(stopped, timeout=WAIT))
            # A while for loads that should not come, then every line written so far.
            time.sleep(2)
            while True:
                try:
                    line = app.lines.get_nowait()
                except queue.Empty:
                    break
                if line is None:
                    break
                app.seen.append(line)
            loads = len([s for s in app.seen if s.get("id") == 41])
        finally:
            app.close()
        log = home.log_text()
        self.assertEqual(loads, 4)
        self.assertEqual(log.count(stopped), 1, log)
        self.assertEqual(log.count("a window's page process ended; its page is loaded again"), 3)
        self.assertEqual(log.count("posted a message that is not a text; its process is ended"), 4)


@unittest.skipUnless(os.environ.get("DISPLAY"), "needs a display (run under xvfb-run)")
class TheBundledFrontEndsLongMessages(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.addCleanup(remove_home, self.home)

    def run_script(self, script):
        """The stand-in front end's script run to its end (a last call answered), and the lines."""
        app = scripted_app(self.home, script + [["get_app_platform", {}]])
        try:
            app.wait(lambda l: l.get("ok") == "windows-x64", timeout=4 * WAIT)
        finally:
            app.close()
        self.assertNotIn(ENDED, self.home.log_text())
        return app.seen

    def test_a_save_as_large_as_the_command_takes_goes_in_parts(self):
        # 64 MiB of base64 less one group, the most the save takes: a message of some 64 MiB.
        groups = 16 * MIB - 1
        seen = self.run_script([["stage_local_download", {
            "filename": "big.bin", "dataBase64": {"repeat": "QUFB", "times": groups}}]])
        (saved,) = [l["ok"] for l in seen if str(l.get("ok", "")).endswith("big.bin")]
        self.assertEqual(os.path.getsize(saved), 3 * groups)
        with open(saved, "rb") as f:
            while block := f.read(MIB):
                self.assertEqual(block, b"A" * len(block))

    def test_a_message_past_the_bound_of_one_is_refused_in_words(self):
        seen = self.run_script([["get_app_version", {"pad": {"repeat": "x", "times": 100 * MIB}}]])
        words = "a message's parts are larger than 96 MiB together, so the message was not read"
        refused = {l["id"] for l in seen if l.get("err") == words}
        self.assertTrue(refused, [l for l in seen if "err" in l])
        # The page holds the long text several times over while it posts its parts, and the
        # engine may end its process past the memory limit meanwhile and load it again (the
        # script then runs once more): the version the page asks for as it loads, at most once a
        # load, and no answer to the long call, which never ran.
        versions = [l["id"] for l in seen if l.get("ok") == "1.15.71"]
        self.assertFalse(refused & set(versions), seen)
        loads = 1 + self.home.log_text().count("reason=exceeded its memory limit")
        self.assertLessEqual(len(versions), loads)


if __name__ == "__main__":
    unittest.main()
