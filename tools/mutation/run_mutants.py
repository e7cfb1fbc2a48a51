#!/usr/bin/env python3
"""Puts one-line faults into the rules that guard the user's files, the machine and the programs'
inputs, one at a time, and runs the tests that must catch each: a rule is guarded when its fault
fails one of them.

The faults are the rows of mutants.toml beside this file (or of another table, --table): the file,
the text of the line the fault is put in (it must stand on exactly one line of the file), the line
that takes its place (empty: the line goes), the tests (ctest names, as regular expressions matched
whole) that must catch it in the Linux build and those (`windows_tests`) that must catch it in the
Windows build, run under Wine, the rule in words, and whether the row is in the quick run CI makes
(`ci = true`). A row is caught on a body when one of the tests it names for that body fails: a
test ctest adds for a fixture (the suite's closing check) failing alone catches nothing, and the
body is told "broken". A row with both bodies is told by the worse of the two.

Each fault is put into a copy of the tree, never into the tree itself: the tree and its build
folder (built as the tree is, `cmake --build --preset default`) seen through an overlay mounted
over them in a mount namespace of the run's own (root's, as the suite's runs are), whose upper
layer is a scratch folder of its own for each fault, thrown away after it. So the fault, the
objects made again from it and the programs linked again lie in that layer alone, and the tree
and its build are as they were; only the programs and libraries the row's tests run are rebuilt
(through ccache, as the tree's own build); the Windows tree of the checkout (build-windows, or the
folder of the account's own windows_suite.py names) is seen through an overlay of its own in the
same way, and its programs rebuilt there. Wine shows a mount point to a Windows program as a
reparse point, which the programs rightly never walk through: a Windows test keeps what it hands
them (a user's folders, a home, a program it installs) in a folder of the account's own outside
both trees (tests/support/own_test_folder.py), and names the programs it runs in
KORVEL_BUILT_PROGRAMS, so that a layer rebuilds them. Each run of ctest in a layer is in a process
namespace of its own: whatever its tests leave running ends with it, and its closing check sees
its processes alone, never those of the tree's own suite or another checkout's at the same path.
Before the faults, the rows' tests run once on the tree as it is: a row whose tests fail there is
told so, not counted. A test ctest skips neither catches a fault nor fails. A run holds its build
folder (a lock in it): a second run on the same tree does not start while the first lasts.

  run_mutants.py            every row
  run_mutants.py --ci       the rows marked for CI, which fit in a few minutes once the tree
                            has been built
  run_mutants.py --only ID  the rows named (repeatable)
  run_mutants.py --list     the rows, nothing run
  run_mutants.py --check    each row's line is found once in its file, nothing built (a test)
  run_mutants.py --table FILE   the rows of another table of the same form (any of the options
                            above with it), in place of mutants.toml
  run_mutants.py --tests-of REVISION   the same faults met by the tests of another revision
                            (its tests/ folder), in one overlay: the table before those tests

It ends with a table: each row, caught (by which tests), survived, broken, or not built, on each
body it names, and the counts; the status is 1 when a row survived, was broken, or its fault
could not be put in, else 0. --markdown writes the table as Markdown, for a note."""

import argparse
import contextlib
import fcntl
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import time
import tomllib

HERE = os.path.dirname(os.path.abspath(__file__))
TREE = os.path.dirname(os.path.dirname(HERE))
TABLE = os.path.join(HERE, "mutants.toml")
# A test that runs longer is stopped and counted as catching its fault (a fault that hangs a
# program is caught).
TEST_TIMEOUT = 600
JOBS = 8


class Row:
    def __init__(self, fields):
        self.id = fields["id"]
        self.file = fields["file"]
        self.match = fields["match"]
        self.change = fields.get("change", "")
        # Which of the identical lines the fault goes in, and how many there are: a rule written
        # alike in two places is met in each.
        self.nth = fields.get("nth", 1)
        self.stands = fields.get("stands", 1)
        self.tests = fields.get("tests", [])
        self.windows_tests = fields.get("windows_tests", [])
        if not self.tests and not self.windows_tests:
            raise KeyError("tests")
        self.rule = fields["rule"]
        self.ci = fields.get("ci", False)
        self.unobservable = fields.get("unobservable")

    def tests_on(self, body):
        return self.windows_tests if body.name == "windows" else self.tests

    def pattern(self, body=None):
        return pattern_of(self.tests_on(body or LINUX))


def pattern_of(tests):
    return "^(" + "|".join(tests) + ")$"


class Body:
    """A build of the tree the faults are met in ("linux", or "windows": the rows' windows_tests)
    and its folder (None: not configured here)."""

    def __init__(self, name, build):
        self.name, self.build = name, build


def windows_build_of(tree):
    """The Windows tree of the checkout, as the Windows suite builds it."""
    sys.path.insert(0, os.path.join(tree, "tools", "windows_build"))
    try:
        import windows_suite  # noqa: E402
        return windows_suite.build_folder(tree) or os.path.join(tree, "build-windows")
    finally:
        sys.path.pop(0)


LINUX = Body("linux", os.path.join(TREE, "build"))


def read_table(path=TABLE):
    name = os.path.basename(path)
    try:
        with open(path, "rb") as f:
            table = tomllib.load(f)
    except OSError as error:
        raise SystemExit("%s: %s" % (path, error.strerror))
    except tomllib.TOMLDecodeError as error:
        raise SystemExit("%s: %s" % (name, error))
    if not isinstance(table.get("mutant"), list):
        raise SystemExit("%s: no [[mutant]] rows" % name)
    try:
        rows = [Row(fields) for fields in table["mutant"]]
    except KeyError as missing:
        raise SystemExit("%s: a row has no %s" % (name, missing))
    seen = set()
    for row in rows:
        if row.id in seen:
            raise SystemExit("%s: the id %s stands twice" % (name, row.id))
        seen.add(row.id)
    return rows


def place_of(text, row):
    """The index of the line of `text` whose text (spaces around it aside) is the row's: the one,
    or the row's nth of as many as it says stand."""
    lines = text.split("\n")
    found = [i for i, line in enumerate(lines) if line.strip() == row.match.strip()]
    if len(found) != row.stands or not 1 <= row.nth <= row.stands:
        raise ValueError("%s: the line %r stands %d times" % (row.file, row.match, len(found)))
    return lines, found[row.nth - 1]


def mutated(text, row):
    lines, at = place_of(text, row)
    indent = lines[at][: len(lines[at]) - len(lines[at].lstrip())]
    if row.change:
        lines[at] = indent + row.change.strip()
    else:
        del lines[at]
    return "\n".join(lines)


def run(argv, cwd=None, timeout=None, quiet=True):
    # A test may print bytes that are not UTF-8; they must not end the whole run.
    return subprocess.run(argv, cwd=cwd, timeout=timeout, text=True, errors="replace",
                          stdout=subprocess.PIPE if quiet else None,
                          stderr=subprocess.STDOUT if quiet else None)


def in_own_mount_namespace():
    """Runs this program again in a mount namespace of its own, unless it already is there."""
    if os.environ.get("KORVEL_MUTANTS_INSIDE"):
        return None
    if os.geteuid() != 0:
        raise SystemExit("the faults are put in through an overlay, which only root mounts")
    done = subprocess.run(["unshare", "--mount", "--propagation", "private", sys.executable,
                           os.path.abspath(__file__)] + sys.argv[1:],
                          env=dict(os.environ, KORVEL_MUTANTS_INSIDE="1"))
    return done.returncode


class Overlay:
    """The tree (and each other folder given, the Windows tree kept elsewhere) seen at its own path
    through an overlay whose changes lie in a scratch folder of their own; ended, each is seen as
    it is again and the scratch folder is gone."""

    def __init__(self, tree, scratch, others=()):
        self.folders, self.scratch = [tree] + [f for f in others if not inside(f, tree)], scratch
        self.mounted = []

    def __enter__(self):
        shutil.rmtree(self.scratch, ignore_errors=True)
        try:
            for n, folder in enumerate(self.folders):
                upper = os.path.join(self.scratch, str(n), "upper")
                work = os.path.join(self.scratch, str(n), "work")
                os.makedirs(upper)
                os.makedirs(work)
                subprocess.run(["mount", "-t", "overlay", "overlay", "-o",
                                "lowerdir=%s,upperdir=%s,workdir=%s" % (folder, upper, work),
                                folder], check=True)
                self.mounted.append(folder)
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *_):
        for folder in reversed(self.mounted):
            subprocess.run(["umount", "-l", folder], check=True)
        self.mounted = []
        shutil.rmtree(self.scratch, ignore_errors=True)


def inside(path, folder):
    path, folder = os.path.realpath(path), os.path.realpath(folder)
    return path == folder or path.startswith(folder + os.sep)


# Held by the run on its build folder: a second run on the same tree would rebuild its programs
# under the first's tests, and the suite's end check of each kills the other's programs.
LOCK_NAME = ".mutants.lock"


@contextlib.contextmanager
def tree_held(build):
    """The build folder held by this run for as long as it lasts; refused (the run does not
    start) while another run holds it. The lock is the kernel's, so a run that ended in any way
    holds nothing."""
    path = os.path.join(build, LOCK_NAME)
    fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC | os.O_NOFOLLOW, 0o600)
    try:
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            raise SystemExit("another mutation run holds %s (%s); this one does not start" % (
                build, path))
        yield
    finally:
        os.close(fd)


def tests_of(build, pattern):
    """The ctest entries the pattern names: each with the build's files it runs."""
    out = run(["ctest", "--test-dir", build, "-R", pattern, "--show-only=json-v1"], timeout=600)
    if out.returncode != 0:
        raise SystemExit("ctest could not list the tests:\n" + out.stdout)
    return json.loads(out.stdout[out.stdout.index("{"):])["tests"]


def targets_of(build, tests):
    """The build's outputs the tests run: their command's program and every file of the build
    their environment names (the programs and libraries a script test is handed)."""
    outputs = set()
    prefix = os.path.realpath(build) + os.sep

    def add(path):
        path = os.path.realpath(path)
        if path.startswith(prefix) and not path.endswith((".py", ".cmake")):
            outputs.add(os.path.relpath(path, build))

    for test in tests:
        for word in test.get("command", []):
            add(word)
        for prop in test.get("properties", []):
            if prop["name"] == "ENVIRONMENT":
                for setting in prop["value"]:
                    for value in setting.split("=", 1)[-1].split(":"):
                        add(value)
    return sorted(outputs)


def outputs_of(build):
    """What the build's rules make (a file the tests' environment names may be none of them: a
    Wine prefix a test makes)."""
    done = run(["ninja", "-C", build, "-t", "targets", "all"])
    return {line.rsplit(":", 1)[0] for line in done.stdout.splitlines() if ":" in line}


def build_targets(build, targets):
    if targets:
        made = outputs_of(build)
        targets = [target for target in targets if target in made]
    if not targets:
        return True, ""
    done = run(["ninja", "-C", build, "-j", str(JOBS)] + targets)
    return done.returncode == 0, done.stdout


# A line of ctest's closing lists: "  12 - Name (Failed)", the name of a value-parameterised test
# followed by "  # GetParam() = ...". The list under "The following tests FAILED:" names the
# failed tests; the one under "The following tests did not run:" names those skipped (a skip is
# neither a catch nor a failure).
TEST_LINE = re.compile(r"^\s*\d+ - (\S+)(?:\s+#.*)? \(([^()]+)\)\s*$")
FAILED_LIST = "The following tests FAILED:"
NOT_RUN_LIST = "The following tests did not run:"


def closing_list(out, heading):
    """The (name, state) lines of ctest's closing list under `heading`: its last one, as a test's
    own output before it may print the same words."""
    lines = out.splitlines()
    at = max((i for i, line in enumerate(lines) if line.strip() == heading), default=None)
    if at is None:
        return []
    entries = []
    for line in lines[at + 1:]:
        found = TEST_LINE.match(line)
        if not found:
            break
        entries.append((found.group(1), found.group(2)))
    return entries


def own_processes():
    """The words that run a command in a process namespace of its own (root's; elsewhere none):
    whatever the command leaves running ends with it, and a closing check in it sees its
    processes alone."""
    if os.geteuid() != 0:
        return []
    return ["unshare", "--pid", "--fork", "--mount-proc", "--kill-child"]


def run_tests(build, pattern):
    """The names of the tests that failed (none: all passed; a test ctest added for a fixture
    among them), how many ran (skipped ones aside), ctest's output, and the last line of that
    output when ctest failed without naming a failed test (none otherwise)."""
    done = run(own_processes() + ["ctest", "--test-dir", build, "-R", pattern, "-j", "4",
                                  "--timeout", str(TEST_TIMEOUT), "--output-on-failure"])
    failed = [name for name, _ in closing_list(done.stdout, FAILED_LIST)]
    skipped = [name for name, state in closing_list(done.stdout, NOT_RUN_LIST)
               if state == "Skipped"]
    ran = re.search(r"tests passed, \d+ tests failed out of (\d+)", done.stdout)
    # ctest counts a skipped test among those out of which it tells the failures.
    total = int(ran.group(1)) - len(skipped) if ran else 0
    trouble = None
    if done.returncode != 0 and not failed:
        trouble = "ctest: " + (done.stdout.strip().splitlines() or ["(no output)"])[-1]
    return failed, total, done.stdout, trouble


# The outcomes of a row on one body, the worst first: a row with two bodies is told by the worse.
OUTCOMES = ("survived", "not built", "no tests", "broken", "unknown", "unobservable", "caught")
FAILING = ("survived", "not built", "no tests", "broken")


def report(results, markdown):
    counts = {}
    for _, outcome, _ in results:
        counts[outcome] = counts.get(outcome, 0) + 1
    if markdown:
        print("| row | file | rule | outcome | on each body |")
        print("| --- | --- | --- | --- | --- |")
        for row, outcome, detail in results:
            print("| %s | %s | %s | %s | %s |" % (row.id, row.file, row.rule, outcome, detail))
    else:
        width = max(len(row.id) for row, _, _ in results)
        for row, outcome, detail in results:
            print("%-*s  %-12s %s" % (width, row.id, outcome, detail))
    print("tried %d: %s" % (len(results), ", ".join(
        "%s %d" % (k, counts[k]) for k in sorted(counts))))


def tests_of_revision(revision):
    """The tree's tests/ folder as it is at `revision` (read from git's objects; only the overlay
    is written)."""
    shutil.rmtree(os.path.join(TREE, "tests"))
    archive = subprocess.run(["git", "-C", TREE, "archive", revision, "tests"], check=True,
                             capture_output=True).stdout
    # Given the time of the extraction, so that the build makes their objects again; the build
    # is configured again for their lists.
    subprocess.run(["tar", "-x", "-m", "-C", TREE], input=archive, check=True)
    configured = run(["cmake", os.path.join(TREE, "build")])
    if configured.returncode != 0:
        raise SystemExit("the tree with the tests of %s could not be configured:\n%s" % (
            revision, configured.stdout[-4000:]))


def everything_on(rows, body):
    tests = [t for row in rows for t in row.tests_on(body)]
    return pattern_of(tests) if tests else None


def built_as_is(rows, body):
    """The body's programs the rows' tests run, built as the tree is; the pattern of those tests
    (None: no row names a test of the body, or the body has no tree)."""
    everything = everything_on(rows, body)
    if everything is None or body.build is None:
        return None
    built, log = build_targets(body.build, targets_of(body.build, tests_of(body.build, everything)))
    if not built:
        raise SystemExit("the %s tree does not build as it is:\n%s" % (body.name, log[-4000:]))
    return everything


def run_rows(rows, bodies, layer):
    """Each row's fault in `layer()` (a fresh overlay, or the one the run is in), its tests run
    on each body it names; the rows' tests first run once on each body as the tree is."""
    failing_before = {}
    with layer():
        for body in bodies:
            everything = built_as_is(rows, body)
            if everything is None:
                continue
            failing, _, _, trouble = run_tests(body.build, everything)
            if trouble:
                print("the %s tests ran badly before any fault: %s" % (body.name, trouble),
                      file=sys.stderr)
            if failing:
                print("failing on %s before any fault: %s" % (body.name, ", ".join(failing)),
                      file=sys.stderr)
            failing_before[body.name] = set(failing)
    results = []
    for row in rows:
        started = time.monotonic()
        named = [body for body in bodies if row.tests_on(body)]
        outcomes = {}
        listed = {}
        for body in named:
            if body.build is None:
                outcomes[body.name] = ("not built", "no %s tree is configured (cmake --preset "
                                       "%s; cmake --build --preset %s)" % ((body.name,) * 3))
                continue
            listed[body.name] = tests_of(body.build, row.pattern(body))
            if not listed[body.name]:
                outcomes[body.name] = ("no tests", "no test is named " + row.pattern(body))
            elif any(t["name"] in failing_before.get(body.name, ()) for t in listed[body.name]):
                outcomes[body.name] = ("unknown", "its tests fail without the fault")
        if len(outcomes) < len(named):
            with layer():
                path = os.path.join(TREE, row.file)
                with open(path) as f:
                    original = f.read()
                with open(path, "w") as f:
                    f.write(mutated(original, row))
                try:
                    for body in named:
                        if body.name not in outcomes:
                            outcomes[body.name] = run_row(row, body.build, listed[body.name],
                                                          body)
                finally:
                    # Written anew (in a layer the run keeps), so that the next build makes its
                    # object again, from ccache.
                    with open(path, "w") as f:
                        f.write(original)
        outcome = min((o for o, _ in outcomes.values()), key=OUTCOMES.index)
        detail = "; ".join("%s: %s %s" % (name, o, d) for name, (o, d) in outcomes.items())
        detail += " (%.0f s)" % (time.monotonic() - started)
        print("%s: %s %s" % (row.id, outcome, detail), file=sys.stderr, flush=True)
        results.append((row, outcome, detail))
    return results


def build_failure(log):
    """What stopped a build: the first error a compiler or the linker gave, else its last line."""
    lines = log.strip().splitlines() or ["(no output)"]
    said = ([line for line in lines if " error: " in line] +
            [line for line in lines if line.startswith("FAILED: ")] + lines[-1:])
    return said[0][:200]


def run_row(row, build, tests, body=LINUX):
    """The row's outcome on one body, its fault in place: caught when a test the row names for
    the body fails; a failure of a test ctest added for a fixture alone (the suite's closing
    check) is no catch but "broken"."""
    built, log = build_targets(build, targets_of(build, tests))
    if not built:
        return "not built", build_failure(log)
    failed, total, out, trouble = run_tests(build, row.pattern(body))
    named = re.compile(row.pattern(body))
    caught = [name for name in failed if named.match(name)]
    others = [name for name in failed if not named.match(name)]
    if caught:
        return "caught", " ".join(caught) + ("" if not others else
                                             " (and, not counted: %s)" % " ".join(others))
    if others:
        return "broken", "only what no row names failed: " + " ".join(others)
    # ctest failed without naming a test: nothing says that the fault was caught.
    if trouble:
        said = [line.strip() for line in out.splitlines() if "rror" in line]
        return "unknown", "; ".join([trouble] + said[:2])[:300]
    if total == 0:
        return "no tests", "none ran"
    if row.unobservable:
        return "unobservable", row.unobservable
    return "survived", "%d tests passed" % total


def run_all(rows, bodies, scratch, revision):
    others = [body.build for body in bodies if body.build is not None]
    if revision:
        # One overlay for the whole run, its tests those of the revision: what the table says of
        # the suite before the tests of this tree were written.
        with Overlay(TREE, scratch, others):
            tests_of_revision(revision)
            return run_rows(rows, bodies, lambda: contextlib.nullcontext())
    # Each build as the tree is, before any layer, so that a layer makes again only what its
    # fault changes.
    for body in bodies:
        built_as_is(rows, body)
    return run_rows(rows, bodies, lambda: Overlay(TREE, scratch, others))


def main():
    global JOBS
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--ci", action="store_true", help="only the rows marked for CI")
    parser.add_argument("--only", action="append", default=[], help="only this row (repeatable)")
    parser.add_argument("--list", action="store_true", help="list the rows and stop")
    parser.add_argument("--check", action="store_true",
                        help="check that each row's line stands once in its file, and stop")
    parser.add_argument("--markdown", action="store_true", help="the table as Markdown")
    parser.add_argument("--table", metavar="FILE", default=TABLE,
                        help="the rows of this table in place of mutants.toml")
    parser.add_argument("--jobs", type=int, default=JOBS,
                        help="the build's jobs at once (on a machine others share, fewer)")
    parser.add_argument("--tests-of", metavar="REVISION",
                        help="run the faults against the tests of REVISION (its tests/ folder), "
                             "to tell what the suite caught before")
    # One scratch folder for each tree: a run on another checkout at the same time (its own lock
    # is in its own build folder) must not throw away this run's layers.
    tree_key = hashlib.sha256(TREE.encode()).hexdigest()[:12]
    parser.add_argument("--scratch", default=os.path.join(
        os.environ.get("TMPDIR", "/tmp"), "korvel-mutants-%d-%s" % (os.getuid(), tree_key)),
                        help="where each fault's layer is kept while it runs (outside the tree)")
    args = parser.parse_args()
    JOBS = args.jobs

    rows = read_table(args.table)
    if args.ci:
        rows = [row for row in rows if row.ci]
    if args.only:
        unknown = set(args.only) - {row.id for row in rows}
        if unknown:
            raise SystemExit("no such row: " + ", ".join(sorted(unknown)))
        rows = [row for row in rows if row.id in args.only]
    if args.list:
        for row in rows:
            print("%s%s  %s: %s" % (row.id, " (ci)" if row.ci else "", row.file, row.rule))
        return 0

    # Every row's line is found before anything is built.
    for row in rows:
        with open(os.path.join(TREE, row.file)) as f:
            text = f.read()
        if mutated(text, row) == text:
            raise SystemExit("%s: the fault changes nothing" % row.id)
    if args.check:
        print("%d rows, each line found once" % len(rows))
        return 0
    outside = in_own_mount_namespace()
    if outside is not None:
        return outside

    build = os.path.join(TREE, "build")
    scratch = os.path.abspath(args.scratch)
    bodies = [Body("linux", build)]
    if any(row.windows_tests for row in rows):
        windows = windows_build_of(TREE)
        if os.path.exists(os.path.join(windows, "CTestTestfile.cmake")):
            bodies.append(Body("windows", windows))
        else:
            # Its rows are told so on that body, and the Linux body runs.
            bodies.append(Body("windows", None))
    # Taken on the build folder itself, before any overlay is mounted over it.
    with tree_held(build):
        results = run_all(rows, bodies, scratch, args.tests_of)
    report(results, args.markdown)
    return 1 if any(outcome in FAILING for _, outcome, _ in results) else 0


if __name__ == "__main__":
    sys.exit(main())
