"""Every desktop command's declared bounds, read from its declaration (app/commands/declarations/)
with the command compiler's own reader, and judged through korvel_app --headless: each text at its
bound and one byte past it, each list and map at its most items and one past (counted as sent,
before an item is read), each list of texts with an item one byte past its bound, each number at
its range's ends and past them. A value past its bound is refused in the readers' words; a value at
its bound passes its reading, which the refusal of the next argument (sent of a wrong type) shows,
or, for a command's last argument, the command's own answer. The program runs in a network
namespace of its own, so that a command that reaches its body reaches no host. A command whose
body judges some arguments itself, in its own order (the menu plugin's `late` ones), is left to
that body's tests."""

import glob
import os
import queue
import shutil
import sys
import unittest

from headless_harness import App, Home

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools", "schemagen"))

import argument_bounds  # noqa: E402
from command_parser import Reader  # noqa: E402
from emit_desktop_commands import camel_key  # noqa: E402

UUID = "00000000-0000-0000-0000-000000000000"
# A command whose body runs is given this long to answer; one that waits longer is still past its
# reading, which is all that is judged of it.
BODY_WAIT = 5.0


def declared_commands():
    """The desktop's commands, then the shell's plugin commands (read leniently: a value of
    another type counts as absent), each with whether it is a plugin's."""
    reader = Reader()
    for folder in (("app", "commands"), ("app", "shell", "plugins")):
        for path in sorted(glob.glob(os.path.join(ROOT, *folder, "declarations", "*.kc"))):
            with open(path, encoding="utf-8") as f:
                reader.read(os.path.relpath(path, ROOT), f.read())
    return [(c, False) for c in reader.desktop.commands] + \
        [(c, True) for c in reader.plugins.commands]


def call_name(command):
    return command.key or command.name


def value_params(command):
    return [p for p in command.params if not p.injected]


def low_end(p):
    return p.clamp[0] if p.minimum is None else p.minimum


def filler(p):
    """A value of the parameter's type that its reading takes and its bound holds; none for a
    type this test has no value of."""
    t = p.type
    if t == "string":
        return ""
    if t.startswith(("list<", "array<")):
        return [] if t.startswith("list<") else None
    if t.startswith(("map<", "omap<", "umap<")):
        return {}
    if t in argument_bounds.UNSIGNED + argument_bounds.SIGNED + argument_bounds.FLOATS:
        return low_end(p)
    return {"bool": False, "uuid": UUID, "json": {}}.get(t)


def wrong_type(p):
    """A JSON value the parameter's reading refuses as of another type; none for `json`."""
    if p.type == "json":
        return None
    return 1 if p.type in ("string", "uuid", "timestamp") else "x"


def refusal(command, p, text):
    return "invalid args `%s` for command `%s`: %s" % (camel_key(p.name), call_name(command),
                                                       text)


# The expectation of a list at its bound whose items its reader refuses: a refusal of the
# argument, in words other than its count's.
COUNT_PASSED = "count passed"


def text_past(n, most):
    return "invalid length %d, expected a text of at most %d bytes" % (n, most)


def cases(command):
    """(name, arguments, the argument whose value is judged, the expected refusal or none for
    a value within its bound) of the command's bounded parameters."""
    params = value_params(command)
    out = []
    for at, p in enumerate(params):
        before = {}
        for q in params[:at]:
            if q.required:
                value = filler(q)
                if value is None:
                    break
                before[camel_key(q.name)] = value
        else:
            out += [(name, dict(before, **{camel_key(p.name): value}), p, expected)
                    for name, value, expected in values(command, p)]
    return out


def items_of(p, count, item):
    """A list, or a map, of `count` items, each `item`."""
    if p.type.startswith("list<"):
        return [item] * count
    return {"k%d" % at: item for at in range(count)}


def element_type(p):
    return p.type[p.type.index("<") + 1:-1]


def values(command, p):
    """(name, value, expected refusal) at and past the parameter's bound. A list's items are
    counted as sent, before one is read: at its bound a list of items its reader refuses is
    refused for its items, not its count (COUNT_PASSED), and one past it for its count."""
    if p.max_items is not None and p.type != "list<string>":
        items = p.max_items
        # An item of the wrong type, or for an element of any type, a null.
        item = None if element_type(p) == "json" else "x" if element_type(p) != "string" else 1
        return [("%d items" % items, items_of(p, items, item),
                 None if item is None else COUNT_PASSED),
                ("%d items" % (items + 1), items_of(p, items + 1, item),
                 refusal(command, p, "invalid length %d, expected at most %d items" %
                         (items + 1, items)))]
    if p.max_items is not None:
        most, items = p.max_bytes, p.max_items
        return [("%d items, one of %d bytes" % (items, most), ["a" * most] + [""] * (items - 1),
                 None),
                ("%d items" % (items + 1), [""] * (items + 1),
                 refusal(command, p, "invalid length %d, expected at most %d items" %
                         (items + 1, items))),
                ("an item of %d bytes" % (most + 1), ["a" * (most + 1)],
                 refusal(command, p, text_past(most + 1, most)))]
    if p.max_bytes is not None:
        most = p.max_bytes
        return [("%d bytes" % most, "a" * most, None),
                ("%d bytes" % (most + 1), "a" * (most + 1),
                 refusal(command, p, text_past(most + 1, most)))]
    if p.minimum is None:
        return []
    low, high = p.minimum, p.maximum
    out = [("its low end", low, None), ("its high end", high, None)]
    floating = p.type in argument_bounds.FLOATS
    kind = argument_bounds.TYPE_RANGE.get(p.type, (None, None))
    shown = "floating point" if floating else "integer"
    for name, past, end in (("below its range", low - 1, kind[0]),
                            ("above its range", high + 1, kind[1])):
        # A number the type itself cannot hold is the type's reader's to refuse.
        if end is not None and (past < end if past < low else past > end):
            continue
        text = ("invalid value: %s `%s`, expected a number from %s to %s" %
                (shown, past, low, high))
        out.append((name, past, refusal(command, p, text) if not floating else
                    refusal(command, p, "invalid value: floating point")))
    return out


class DeclaredBounds(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.commands = declared_commands()
        cls.home = Home()
        unshare = shutil.which("unshare")
        launcher = [unshare, "-rn"] if unshare else []
        cls.app = App(cls.home, launcher=launcher)

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        cls.home.cleanup()

    def stoppers(self, command, plugin, p):
        """The arguments after `p` whose value of a wrong type is refused: for a plugin's
        command, where such a value counts as absent, only those it requires."""
        params = value_params(command)
        return [q for q in params[params.index(p) + 1:]
                if wrong_type(q) is not None and (q.required or not plugin)]

    def judge(self, command, plugin, name, args, p, expected):
        later = self.stoppers(command, plugin, p)
        with self.subTest(command=call_name(command), argument=p.name, value=name):
            if expected is COUNT_PASSED:
                # A plugin's command takes a list of a wrong item as absent, and may run its body.
                call = self.app.start(call_name(command), args)
                try:
                    answer = self.app.finish(call, timeout=BODY_WAIT)
                except queue.Empty:
                    self.assertTrue(plugin, "no answer to a list its reader refuses")
                    return
                err = answer.get("err", "")
                self.assertTrue(plugin or err.startswith("invalid args `%s` for command `%s`: " %
                                                         (camel_key(p.name), call_name(command))),
                                str(answer)[:300])
                self.assertNotIn("expected at most", err)
            elif expected is not None:
                answer = self.app.call(call_name(command), args)
                if p.type in argument_bounds.FLOATS:
                    self.assertTrue(answer.get("err", "").startswith(expected), answer)
                else:
                    self.assertEqual(answer.get("err"), expected, str(answer)[:300])
            elif later:
                # The next argument, of a wrong type, is refused: this one passed its reading.
                stop = later[0]
                answer = self.app.call(call_name(command),
                                       dict(args, **{camel_key(stop.name): wrong_type(stop)}))
                self.assertTrue(answer.get("err", "").startswith(
                    "invalid args `%s` for command `%s`: " % (camel_key(stop.name),
                                                              call_name(command))),
                    str(answer)[:300])
            else:
                call = self.app.start(call_name(command), args)
                try:
                    answer = self.app.finish(call, timeout=BODY_WAIT)
                except queue.Empty:  # still at work in its body: past its reading
                    return
                self.assertFalse(answer.get("err", "").startswith(
                    "invalid args `%s`" % camel_key(p.name)), str(answer)[:300])

    def test_each_bound_holds_at_its_end_and_refuses_past_it(self):
        bodies = []
        for command, plugin in self.commands:
            # A body that judges some of its arguments itself (a menu's `late` ones) does so in
            # an order of its own, after arguments it looks at first: only its body's tests know
            # which refusal comes first.
            if any(p.late for p in value_params(command)):
                continue
            for name, args, p, expected in cases(command):
                case = (command, plugin, name, args, p, expected)
                # The calls whose bodies run go last, so that none of them holds up the others.
                if expected is None and not self.stoppers(command, plugin, p):
                    bodies.append(case)
                else:
                    self.judge(*case)
        for case in bodies:
            self.judge(*case)
        self.assertIsNone(self.app.proc.poll(), "korvel_app ended during the calls")


if __name__ == "__main__":
    unittest.main()
