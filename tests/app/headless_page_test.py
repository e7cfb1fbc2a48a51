"""The example of docs/headless.md gives the answers the page shows: its command lines, written
with the input held open until each is answered (as the page tells a script to), get the page's
lines, the version aside (the program's own)."""

import json
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from headless_harness import App, AppCase  # noqa: E402

PAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs",
                    "headless.md")


def example():
    """(the command lines, the lines shown after them) of the page's first example."""
    with open(PAGE, encoding="utf-8") as f:
        block = re.search(r"```sh\n(.*?)```", f.read(), re.S).group(1)
    sent = re.findall(r"'(\{.*?\})'", block)
    shown = [line for line in block.splitlines() if line.startswith("{")]
    return sent, shown


class HeadlessPage(AppCase):
    def test_the_example_gives_the_answers_shown(self):
        sent, shown = example()
        self.assertEqual(len(sent), 2, sent)
        self.app = App(self.home)
        version = self.app.ready["version"]
        ids = []
        for line in sent:
            self.app.send_raw(line)
            ids.append(json.loads(line)["id"])
        for i in ids:
            self.app.finish(i)
        got = [self.app.raw[0]] + [self.app.raw_line(lambda line, i=i: line.get("id") == i)
                                   for i in ids]
        expected = [line.replace('"1.15.71"', json.dumps(version)) for line in shown]
        self.assertEqual(got, expected)


if __name__ == "__main__":
    unittest.main()
