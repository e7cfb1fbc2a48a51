"""The window's dialogs and clipboard reads on a virtual display (run under xvfb-run) wait for
the user or another program without holding the window: a dialog or the file picker open, or a
clipboard read from a program that holds the clipboard and never answers, and then the
program's end (a signal, the window manager's close of the main window) ends the program in
order, closes the dialog and answers its caller. A page's own download writes no file."""

import glob
import os
import signal
import subprocess
import time
import unittest

from headless_harness import Home, WAIT
import process_end  # noqa: E402 (found through the harness's path)
import sanitized_run  # noqa: E402 (found through the harness's path)
import virtual_display  # noqa: E402 (found through the harness's path)
from window_test import WindowedApp, remove_home, scripted_app
import x_client

# Every orderly exit is over within this, counted from what starts it.
EXIT_BOUND = 2.0 + process_end.EXIT_SCAN
CLOSING = "the application is closing"
# How long a signal's end waits for a window whose display does not let it go.
WINDOW_END_LIMIT = 10
SILENT_CLIPBOARD = "the program that holds the clipboard did not answer in time"

DIALOGS = [
    ("a message dialog", ["plugin:dialog|message", {"message": "Wait", "title": "Waiting dialog"}],
     "Waiting dialog", CLOSING),
    ("an open dialog", ["plugin:dialog|open", {"options": {"title": "Waiting picker"}}],
     "Waiting picker", CLOSING),
    ("the file picker", ["pick_device_file_paths", {"kind": "documents"}], "Choose files",
     CLOSING),
]


# GLib's quark table leaks its first block (16 KiB, allocated by GLib's own constructor as the
# library loads) once the file chooser's names outgrow it. The default unwinder records that
# allocation only as far as g_malloc, which is no frame to tell it by; a sanitized program that
# opens the dialogs records whole stacks, and the suppression of library constructors'
# allocations (tests/sanitize/lsan.supp) holds for it.
DIALOG_ENV = {"ASAN_OPTIONS": "fast_unwind_on_malloc=0"} if sanitized_run.SANITIZED else {}


def ask_signal(display, app):
    app.proc.send_signal(signal.SIGTERM)


def window_manager_close(display, app):
    display.ask_to_close(display.wait_for_title("Korvel", WAIT))


@unittest.skipUnless(os.environ.get("DISPLAY"), "needs a display (run under xvfb-run)")
class OpenDialogsAtTheEnd(unittest.TestCase):
    def setUp(self):
        self.display = x_client.Display()
        self.addCleanup(self.display.close)

    ENDS = [("SIGTERM", ask_signal), ("the window manager's close", window_manager_close)]

    def test_each_end_closes_every_open_dialog_and_answers_its_caller(self):
        for end_name, end in self.ENDS:
            for name, command, title, answer in DIALOGS:
                with self.subTest(dialog=name, end=end_name):
                    home = Home()
                    app = scripted_app(home, [["get_app_platform", {}], command], DIALOG_ENV)
                    try:
                        app.wait(lambda l: l.get("ok") == "windows-x64")
                        self.display.wait_for_title(title, WAIT)
                        since = time.monotonic()
                        end(self.display, app)
                        process_end.expect_end(app.proc, "korvel_app (%s open)" % name, 0,
                                               since + EXIT_BOUND - time.monotonic())
                        self.assertIn({"err": answer}, [
                            {"err": l["err"]} for l in app.seen + drain(app) if "err" in l])
                        self.assertNotIn(title, self.display.titled())
                    finally:
                        app.close()
                        remove_home(home)


@unittest.skipUnless(os.environ.get("DISPLAY"), "needs a display (run under xvfb-run)")
class AFrozenDisplay(unittest.TestCase):
    """A display that stops answering (its server stopped, as a hung display does) holds the
    window's thread inside the toolkit: a signal still ends the program once its bound for the
    window has passed, as the display's loss does (status 3), what the run made removed."""

    def test_a_signal_ends_the_program_whose_display_is_frozen(self):
        server = virtual_display.VirtualDisplay(screen="1024x768x24")
        self.addCleanup(server.close)
        home = Home()
        self.addCleanup(remove_home, home)
        kept = {name: os.environ.get(name) for name in server.env()}
        os.environ.update(server.env())
        try:
            app = scripted_app(home, [["get_app_platform", {}]])
        finally:
            for name, value in kept.items():
                if value is None:
                    os.environ.pop(name, None)
                else:
                    os.environ[name] = value
        self.addCleanup(lambda: app.proc.poll() is None and (app.proc.kill(), app.proc.wait()))
        app.wait(lambda l: l.get("ok") == "windows-x64")
        server.proc.send_signal(signal.SIGSTOP)
        # A second start's hand-over has the window's thread ask the frozen display; the start
        # ends by itself once it got there, told that the running one took it or past its wait.
        second = subprocess.run([app.proc.args[0], "--shell-open", "session", home.root],
                                env=app.env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, timeout=WAIT)
        self.assertIn(second.returncode, (0, 1))
        app.proc.send_signal(signal.SIGTERM)
        try:
            process_end.expect_end(app.proc, "korvel_app (its display frozen)", 3,
                                   WINDOW_END_LIMIT + EXIT_BOUND + 5)
        finally:
            server.proc.send_signal(signal.SIGCONT)
        run = home.env["XDG_RUNTIME_DIR"]
        self.assertEqual([n for n in os.listdir(run) if n.endswith(".sock")], [])
        self.assertEqual(glob.glob(os.path.join(run, ".flatpak", "webkit-%d-*" % app.proc.pid)),
                         [])
        self.assertFalse(os.path.lexists(os.path.join(run, "korvel-engine.%d" % app.proc.pid)))


def drain(app):
    """The lines the program wrote before it ended."""
    out = []
    while True:
        line = app.lines.get(timeout=WAIT)
        if line is None:
            return out
        out.append(line)


@unittest.skipUnless(os.environ.get("DISPLAY"), "needs a display (run under xvfb-run)")
class AClipboardOwnerThatNeverAnswers(unittest.TestCase):
    READS = ["plugin:clipboard|read_text", "plugin:clipboard|has_text",
             "plugin:clipboard|read_files", "plugin:clipboard|has_image"]

    def setUp(self):
        self.display = x_client.Display()
        self.addCleanup(self.display.close)
        self.display.hold_clipboard()
        self.home = Home()
        self.addCleanup(remove_home, self.home)

    def test_each_read_answers_in_words_and_the_window_goes_on(self):
        script = [["get_app_platform", {}]] + [[read, {}] for read in self.READS]
        script.append(["plugin:window|title", {}])
        app = scripted_app(self.home, script)
        try:
            app.wait(lambda l: l.get("ok") == "windows-x64")
            started = time.monotonic()
            app.wait(lambda l: l.get("ok") == "Korvel")
            # Each read waits its limit of 3 s for the owner, no longer.
            self.assertLess(time.monotonic() - started, 3 * len(self.READS) + 5)
            refused = [l["err"] for l in app.seen if "err" in l]
            self.assertEqual(refused, [SILENT_CLIPBOARD] * len(self.READS))
        finally:
            app.close()

    def test_the_end_during_a_read_is_orderly(self):
        app = scripted_app(self.home,
                           [["get_app_platform", {}], ["plugin:clipboard|read_text", {}]])
        try:
            app.wait(lambda l: l.get("ok") == "windows-x64")
            self.display.wait_for_clipboard_request(WAIT)
            since = time.monotonic()
            app.proc.send_signal(signal.SIGTERM)
            process_end.expect_end(app.proc, "korvel_app (a clipboard read pending)", 0,
                                   since + EXIT_BOUND - time.monotonic())
        finally:
            app.close()


DOWNLOADING_PAGE = """<!DOCTYPE html><html><body><script>
window.__korvelAnswer = function () {};
function save(href, name) {
  const link = document.createElement("a");
  link.href = href;
  link.download = name;
  document.body.appendChild(link);
  link.click();
}
const bytes = new Blob(["written behind the application's back"],
                       {type: "application/octet-stream"});
for (let i = 0; i < 3; i++) save(URL.createObjectURL(bytes), "page-file-" + i + ".bin");
save("data:application/octet-stream;base64,QUJD", "page-data.bin");
location.href = URL.createObjectURL(bytes);
setTimeout(function () {
  window.webkit.messageHandlers.korvel.postMessage(
      JSON.stringify({id: 77, cmd: "get_app_version", args: {}}));
}, 1500);
</script></body></html>"""


@unittest.skipUnless(os.environ.get("DISPLAY"), "needs a display (run under xvfb-run)")
class APageDownload(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.addCleanup(remove_home, self.home)
        self.page = os.path.join(self.home.root, "downloading.html")
        with open(self.page, "w", encoding="utf-8") as f:
            f.write(DOWNLOADING_PAGE)

    def written(self):
        return sorted(name for _, _, names in os.walk(self.home.root) for name in names
                      if name.startswith("page-"))

    def test_blob_and_data_downloads_write_nothing(self):
        app = WindowedApp(self.home, {"KORVEL_SHELL_PAGE": "file://" + self.page})
        try:
            # The page's call after its downloads is answered (and refused: another origin).
            app.wait(lambda l: l.get("id") == 77)
            # An engine that saves a download does so a few seconds after the page asked.
            deadline = time.monotonic() + 6
            while time.monotonic() < deadline and not self.written():
                time.sleep(0.1)
            self.assertEqual(self.written(), [])
        finally:
            app.close()


if __name__ == "__main__":
    unittest.main()
