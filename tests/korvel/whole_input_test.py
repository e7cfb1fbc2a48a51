#!/usr/bin/env python3
"""The commands that take a whole text from standard input, with an input that cannot be read (a
folder, whose reads fail with "Is a directory") or one that is not UTF-8: each ends with status 1
and the reason before it sends anything, where an unread input once passed for an empty text and
was saved. The same commands given a text do send it, so the first cases are not a command that
never sends.
Usage: whole_input_test.py KORVEL TESTNODE"""

import json
import os
import re
import shutil
import tempfile
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import node_cli  # noqa: E402
from github_test import FIXTURE as GITHUB_FIXTURE  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import process_end  # noqa: E402
import root_needs  # noqa: E402

KORVEL = TESTNODE = None
PROJECT = "9a0e0000-0000-4000-8000-000000000001"
REPORT = "4e900000-0000-4000-8000-000000000001"
REASON = "Is a directory"
NOT_UTF8 = "stream did not contain valid UTF-8"
TEXT = "the text of the input\n"

# (command, the error's first line, the type of the request that carries the text)
CASES = [
    (["file", "write", PROJECT, "src/main.rs"], "Error: " + REASON, "write_project_file"),
    (["report", "post", "--title", "T", "--body-file", "-"], "Error: reading standard input",
     "post_report"),
    (["report", "update", REPORT, "--body-file", "-"], "Error: reading standard input",
     "update_report"),
    (["factory", "files", "write", "--stdin", "--settings"],
     "Error: could not read the text from standard input", None),
    (["notes", "write", "a.md"], "Error: could not read the note from standard input", None),
    (["notes", "write", "a.md", "--base-sha256", "ab" * 32],
     "Error: could not read the note from standard input", None),
    (["settings", "set", "KEY"], "Error: could not read the value from standard input", None),
]


def run(node, args, stdin):
    """(status, stdout text, stderr text) of `korvel ARGS` reading `stdin` (a descriptor)."""
    done = subprocess.run([KORVEL] + args, stdin=stdin, capture_output=True, env=node.env(),
                          timeout=node_cli.LIMIT)
    process_end.no_signal(done, "korvel " + " ".join(args[:3]))
    return done.returncode, done.stdout.decode(errors="replace"), done.stderr.decode(
        errors="replace")


class WholeInputThatCannotBeRead(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.node = node_cli.Node(TESTNODE, {})

    @classmethod
    def tearDownClass(cls):
        cls.node.close()

    def test_a_failed_read_ends_the_command_before_anything_is_sent(self):
        for args, first_line, _ in CASES:
            with self.subTest(args=args):
                self.node.requests()
                folder = os.open(self.node.dir.name, os.O_RDONLY | os.O_DIRECTORY)
                try:
                    code, out, err = run(self.node, args, folder)
                finally:
                    os.close(folder)
                self.assertEqual(self.node.requests(), [])
                self.assertEqual(code, 1, err)
                self.assertEqual(out, "")
                self.assertIn(first_line + "\n", err)
                self.assertRegex(err, re.escape(REASON) + r"\n\Z")

    def test_an_input_that_is_not_utf8_ends_the_command_before_anything_is_sent(self):
        """Whichever way a command reads its text, bytes that are not UTF-8 never reach a text
        field: a text frame holding them made the node close the connection."""
        for args, first_line, _ in CASES:
            with self.subTest(args=args):
                self.node.requests()
                read_end, write_end = os.pipe()
                os.write(write_end, b"rules \xff end\n")
                os.close(write_end)
                try:
                    code, out, err = run(self.node, args, read_end)
                finally:
                    os.close(read_end)
                self.assertEqual(self.node.requests(), [])
                self.assertEqual(code, 1, err)
                self.assertEqual(out, "")
                self.assertIn(first_line.replace(REASON, NOT_UTF8), err)
                self.assertRegex(err, re.escape(NOT_UTF8) + r"\n\Z")

    def test_a_text_that_was_read_is_sent(self):
        """The same commands go on to the node with a text they could read: those of one request
        send the text in it, those over a tool (whose first request may be another) send
        something."""
        for args, _, request_type in CASES:
            with self.subTest(args=args):
                self.node.requests()
                read_end, write_end = os.pipe()
                os.write(write_end, TEXT.encode())
                os.close(write_end)
                try:
                    run(self.node, args, read_end)
                finally:
                    os.close(read_end)
                sent = self.node.requests()
                self.assertNotEqual(sent, [])
                if request_type is not None:
                    self.assertEqual(sent[0].get("type"), request_type, sent)
                    self.assertIn(TEXT, list(walk(sent[0])), sent)


LINE_BOUND = 1 << 20
BODY_BOUND = 64 << 20


def run_fed_endlessly(node, args):
    """(status, stdout text, stderr text, bytes it was given) of `korvel ARGS` whose standard
    input is a pipe fed one line without end: a line feed never comes, and the feed stops only
    when the program closes its end (or, for a program that would take it all, past 16 MiB)."""
    read_end, write_end = os.pipe()
    proc = subprocess.Popen([KORVEL] + args, stdin=read_end, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=node.env())
    os.close(read_end)
    given = [0]

    def feed():
        chunk = b"x" * 65536
        try:
            while given[0] < 16 << 20:
                given[0] += os.write(write_end, chunk)
        except BrokenPipeError:
            pass
        finally:
            os.close(write_end)

    feeder = threading.Thread(target=feed)
    feeder.start()
    try:
        out, err = proc.communicate(timeout=node_cli.LIMIT)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.communicate()
        feeder.join()
    process_end.no_signal(proc, "korvel " + " ".join(args[:3]))
    return proc.returncode, out.decode(errors="replace"), err.decode(errors="replace"), given[0]


class InputsPastTheirBound(unittest.TestCase):
    """A line asked for on standard input and a report's body in a file are bounded: past the
    bound the command ends in words before anything is sent, having read no further."""

    @classmethod
    def setUpClass(cls):
        cls.node = node_cli.Node(TESTNODE, {})

    @classmethod
    def tearDownClass(cls):
        cls.node.close()

    def test_an_endless_line_at_a_prompt_ends_the_command_at_the_lines_bound(self):
        self.node.requests()
        code, out, err, given = run_fed_endlessly(self.node, ["pairing", "set"])
        self.assertNotIn("set_pairing_secret", [r.get("type") for r in self.node.requests()])
        self.assertEqual(code, 1, err)
        self.assertEqual(out, "")
        self.assertIn("Error: reading the pairing password from stdin\n", err)
        self.assertRegex(err, "a line of standard input is longer than %d bytes\n\\Z" % LINE_BOUND)
        # What is read past the bound is at most what the pipe and a read's buffer hold.
        self.assertLess(given, LINE_BOUND + (2 << 20))

    def test_a_body_file_past_its_bound_is_refused_before_anything_is_sent(self):
        path = os.path.join(self.node.dir.name, "body.md")
        with open(path, "wb") as f:
            f.truncate(BODY_BOUND + 1)
        for args in (["report", "post", "--title", "T"], ["report", "update", REPORT]):
            with self.subTest(args=args):
                self.node.requests()
                with open(os.devnull, "rb") as nothing:
                    code, out, err = run(self.node, args + ["--body-file", path], nothing)
                self.assertEqual(self.node.requests(), [])
                self.assertEqual(code, 1, err)
                self.assertEqual(out, "")
                self.assertIn("Error: reading " + path + "\n", err)
                self.assertRegex(err, "larger than %d bytes\n\\Z" % BODY_BOUND)


# Options that name a file whose whole text goes into a text field: (the command before the file,
# the type of the request that would carry the text).
OPTION_FILES = [
    (["factory", "files", "write", "--settings", "--file"], "save_factory_file"),
    (["factory", "card", "edit", "c0c0", "--body-file"], "save_factory_card"),
]


class TextOptionFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.node = node_cli.Node(TESTNODE, {})

    @classmethod
    def tearDownClass(cls):
        cls.node.close()

    def test_a_file_that_is_not_utf8_ends_the_command_before_its_text_is_sent(self):
        path = os.path.join(self.node.dir.name, "rules.toml")
        with open(path, "wb") as f:
            f.write(b"rules \xff end\n")
        for args, request_type in OPTION_FILES:
            with self.subTest(args=args):
                self.node.requests()
                with open(os.devnull, "rb") as nothing:
                    code, out, err = run(self.node, args + [path], nothing)
                self.assertNotIn(request_type, [r.get("type") for r in self.node.requests()])
                self.assertEqual(code, 1, err)
                self.assertEqual(out, "")
                self.assertIn("Error: could not read " + path + "\n", err)
                self.assertRegex(err, re.escape(NOT_UTF8) + r"\n\Z")


# Options that name a file the user reads from: the command before the file. The node answers
# the GitHub App's requests, so that command goes on to send the key it read.
NAMED_FILES = [
    ["notes", "write", "a.md", "--file"],
    ["settings", "set", "KEY", "--file"],
    ["github", "app", "set", "3f2a0000-0000-4000-8000-000000000001", "--app-id", "42",
     "--key-file"],
    ["factory", "files", "write", "--settings", "--file"],
    ["factory", "card", "edit", "c0c0", "--body-file"],
]
SECRET = "-----BEGIN PRIVATE KEY-----\nthe user's secret\n-----END PRIVATE KEY-----\n"
OTHER = 65534


class NamedFilesThroughLinks(unittest.TestCase):
    """A file the user names is read through a link only when the link lies in a folder the user
    alone may change: another account's link in a shared folder such as /tmp (1777) to the
    user's own 0600 file is refused in words and nothing of the file is sent, while the user's
    own link in the user's own folder is followed."""

    @classmethod
    def setUpClass(cls):
        cls.node = node_cli.Node(TESTNODE, GITHUB_FIXTURE)
        cls.secret = os.path.join(cls.node.dir.name, "secret.pem")
        with open(cls.secret, "w") as f:
            f.write(SECRET)
        os.chmod(cls.secret, 0o600)
        cls.shared = tempfile.mkdtemp(prefix="korvel-shared-")
        os.chmod(cls.shared, 0o1777)
        cls.planted = os.path.join(cls.shared, "planted.pem")
        os.symlink(cls.secret, cls.planted)
        if root_needs.unmet(root_needs.ANOTHER_ACCOUNT) is None:
            os.lchown(cls.planted, OTHER, OTHER)
        cls.own = os.path.join(cls.node.dir.name, "own-link.pem")
        os.symlink(cls.secret, cls.own)

    @classmethod
    def tearDownClass(cls):
        cls.node.close()
        shutil.rmtree(cls.shared, ignore_errors=True)

    def sent_after(self, args):
        self.node.requests()
        with open(os.devnull, "rb") as nothing:
            code, out, err = run(self.node, args, nothing)
        return code, err, json.dumps(self.node.requests())

    def test_a_link_another_account_may_have_planted_is_not_followed(self):
        root_needs.require(root_needs.ANOTHER_ACCOUNT, self)
        for args in NAMED_FILES:
            with self.subTest(args=args):
                code, err, sent = self.sent_after(args + [self.planted])
                self.assertNotIn("the user's secret", sent)
                self.assertEqual(code, 1, err)
                self.assertIn("is a symbolic link in a folder another account may change, which "
                              "is not followed", err)

    def test_the_users_own_link_in_the_users_own_folder_is_followed(self):
        for args in NAMED_FILES:
            with self.subTest(args=args):
                _, err, sent = self.sent_after(args + [self.own])
                self.assertNotIn("could not read", err)
                self.assertNotIn("symbolic link", err)
                self.assertNotEqual(sent, "[]", err)
                if args[0] == "github":
                    self.assertIn("the user's secret", sent, err)


ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
# The rooms of the command line, and the one reader that may take standard input whole.
SCANNED = ["client", "core", "node"]
READER = os.path.join("core", "files", "input_reads")
# A stream named `in`, `io.in` or `std::cin` is standard input; a whole read of it is an
# iterator over its buffer, a block read, or its buffer taken at once.
STANDARD_INPUT = r"(?:std::cin|\b(?:context\.)?io\.in|\bin)"
WHOLE_READS = [
    re.compile(r"istreambuf_iterator<char>\s*\(\s*" + STANDARD_INPUT + r"\s*\)"),
    re.compile(STANDARD_INPUT + r"\s*\.\s*(?:read|readsome|rdbuf)\s*\("),
]


def whole_reads(text):
    return [line for line in text.splitlines() if any(p.search(line) for p in WHOLE_READS)]


class OneReaderOfWholeInput(unittest.TestCase):
    def test_the_forms_of_a_whole_read_are_found(self):
        for line, found in [
            ("bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());",
             True),
            ("std::string all(std::istreambuf_iterator<char>(context.io.in), {});", True),
            ("while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {", True),
            ("out << std::cin.rdbuf();", True),
            ("if (io.in.readsome(buffer, 4) > 0) {", True),
            ("std::string(std::istreambuf_iterator<char>(file), {});", False),
            ("auto line = files::read_input_line(context.io.in);", False),
            ("const bool terminal = &io.in == &std::cin;", False),
        ]:
            with self.subTest(line=line):
                self.assertEqual(whole_reads(line) != [], found)

    def test_nothing_but_the_reader_reads_standard_input_whole(self):
        found = []
        for room in SCANNED:
            for folder, _, names in os.walk(os.path.join(ROOT, room)):
                for name in names:
                    path = os.path.join(folder, name)
                    relative = os.path.relpath(path, ROOT)
                    if not name.endswith((".cpp", ".h")) or relative.startswith(READER):
                        continue
                    with open(path, encoding="utf-8") as f:
                        found += [relative + ": " + line.strip() for line in whole_reads(f.read())]
        self.assertEqual(found, [])


def walk(value):
    """Every value inside a JSON value, itself included."""
    yield value
    if isinstance(value, dict):
        for inner in value.values():
            yield from walk(inner)
    elif isinstance(value, list):
        for inner in value:
            yield from walk(inner)


if __name__ == "__main__":
    KORVEL, TESTNODE = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1])
