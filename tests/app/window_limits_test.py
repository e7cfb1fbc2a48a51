"""The real torn-out windows on a virtual display (run under xvfb-run), with misuses of the
toolkit fatal: a title far longer than the display takes, saved bounds past what the toolkit
takes, and the cap on open windows, each from the page's open and from the saved list."""

import json
import os
import unittest
import urllib.parse

from headless_harness import Home
from shell_test import label_of
from window_test import WindowedApp, remove_home

# Past the display's largest request, which a title is sent in whole.
LONG_TITLE = 20 * 1024 * 1024
# The cap a test build is lowered to, so that it is reached with a few windows.
CAP = 2
CAP_TEXT = ("at most %d detached windows may be open at once: close one to open another" % CAP)


def entry(resource, title=None, bounds=None):
    return {"context": {"kind": "layout", "resourceId": resource, "title": title or resource,
                        "label": label_of("layout", resource)},
            "bounds": bounds}


def open_layout(resource, title=None):
    return ["open_detached_window", {"request": {"kind": "layout", "resourceId": resource,
                                                 "title": title or resource}}]


@unittest.skipUnless(os.environ.get("DISPLAY"), "needs a display (run under xvfb-run)")
class TornOutWindowLimits(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.app = None

    def tearDown(self):
        if self.app is not None:
            self.app.close()
        remove_home(self.home)

    def saved(self, entries):
        os.makedirs(self.home.store, exist_ok=True)
        with open(os.path.join(self.home.store, "torn-out-windows.json"), "w",
                  encoding="utf-8") as f:
            json.dump(entries, f)

    def run_script(self, script, env=None):
        """Runs the script's commands in the page, then answers every line the program wrote
        once the last (the platform's) has come. The pages of the windows opened call the
        program too, between the script's calls, so the script's answers are found by what
        they hold."""
        page = "index.html?script=" + urllib.parse.quote(
            json.dumps(script + [["get_app_platform", {}]]))
        self.app = WindowedApp(self.home, dict(env or {}, KORVEL_SHELL_PAGE=page))
        self.app.wait(lambda l: l.get("ok") == "windows-x64")
        return self.app.seen

    def listed(self, lines):
        """The resources of the windows the script's list named."""
        lists = [l["ok"] for l in lines if isinstance(l.get("ok"), list) and
                 all(isinstance(c, dict) and "resourceId" in c for c in l["ok"])]
        self.assertTrue(lists, "no list of windows answered")
        return lists[-1]

    def assert_one_line_title(self, title):
        self.assertLessEqual(len(title.encode()), 1024 + len(" ... (%d bytes)" % LONG_TITLE))
        self.assertTrue(title.startswith("x" * 1000), title[:80])
        self.assertTrue(title.endswith("(%d bytes)" % LONG_TITLE), title[-80:])

    def test_a_long_title_opens_as_one_bounded_line(self):
        long_title = {"repeat": "x", "times": LONG_TITLE}
        lines = self.run_script([open_layout("L", long_title), ["list_detached_windows", {}]])
        self.assertIn(label_of("layout", "L"), [l.get("ok") for l in lines])
        (window,) = self.listed(lines)
        self.assert_one_line_title(window["title"])

    def test_a_saved_long_title_restores_as_one_bounded_line(self):
        self.saved([entry("L", title="x" * LONG_TITLE)])
        lines = self.run_script([["restore_torn_out_windows", {}],
                                 ["list_detached_windows", {}]])
        (window,) = self.listed(lines)
        self.assertEqual(window["resourceId"], "L")
        self.assert_one_line_title(window["title"])

    def test_saved_bounds_past_what_the_toolkit_takes_are_brought_within_it(self):
        self.saved([entry("huge", bounds={"x": 10, "y": 10, "width": 1e12, "height": 1e12}),
                    entry("wide", bounds={"x": 10, "y": 10, "width": 100000,
                                          "height": 100000})])
        lines = self.run_script([["restore_torn_out_windows", {}],
                                 ["list_detached_windows", {}]])
        self.assertEqual(sorted(w["resourceId"] for w in self.listed(lines)), ["huge", "wide"])

    def test_the_cap_refuses_an_open_in_words(self):
        script = [open_layout("a"), open_layout("b"), open_layout("c"), open_layout("a"),
                  ["list_detached_windows", {}]]
        lines = self.run_script(script, env={"KORVEL_DETACHED_WINDOW_CAP": str(CAP)})
        answers = [l.get("ok", l.get("err")) for l in lines if "id" in l]
        # The third is refused; the first, open, is still brought forward at the cap.
        self.assertEqual(answers.count(CAP_TEXT), 1)
        self.assertEqual(answers.count(label_of("layout", "a")), 2)
        self.assertEqual(answers.count(label_of("layout", "b")), 1)
        self.assertNotIn(label_of("layout", "c"), answers)
        self.assertEqual(sorted(w["resourceId"] for w in self.listed(lines)), ["a", "b"])

    def test_a_restore_opens_no_more_than_the_cap_and_keeps_the_rest(self):
        self.saved([entry("a"), entry("b"), entry("c")])
        lines = self.run_script([["restore_torn_out_windows", {}],
                                 ["list_detached_windows", {}]],
                                env={"KORVEL_DETACHED_WINDOW_CAP": str(CAP)})
        self.assertEqual(sorted(w["resourceId"] for w in self.listed(lines)), ["a", "b"])
        self.app.close()
        self.app = None
        with open(os.path.join(self.home.store, "torn-out-windows.json"), encoding="utf-8") as f:
            kept = json.load(f)
        self.assertEqual([e["context"]["resourceId"] for e in kept], ["a", "b", "c"])


if __name__ == "__main__":
    unittest.main()
