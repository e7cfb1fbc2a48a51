"""The tests that state a need of what only root has (tests/support/root_needs.*, and the
fixtures that play another account or make a namespace) run as a developer's own account would
run them: as an account of its own (not uid 65534, which the tests play as the other account),
made visible in a mount namespace of this test's own, where the checkout and the build show as
that account's (an idmapped mount: on disk nothing changes), with a private /tmp and a home only
it may enter. Each must pass or skip in words; none may fail or hang; and what they
leave in /tmp is listed, and is a fault.

Usage: regular_account_test.py CHECKOUT BUILD (as ctest runs it; needs root, and skips in words
without it)."""

import concurrent.futures
import ctypes
import json
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import root_needs  # noqa: E402

ACCOUNT = 2742  # the developer's account, in the namespace's own list of accounts
ACCOUNT_NAME = "korvel-dev"
ACCOUNTS = "/tmp/.accounts"  # the namespace's /etc/passwd and /etc/group, bound over them
# The system's interpreter, which every account may run: the build's may lie in a folder only
# root enters.
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
INTERPRETER = re.compile(r"(^|/)python3(\.\d+)?$")
PATH = "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"
HOME = "/tmp/home"  # in the private /tmp
LONGEST = 600.0  # seconds for one run of a test binary or script, its own timeout or less
AT_ONCE = 6
TAIL = 3000  # characters of a failed run's output shown
# What a machine's /tmp holds for its X server, which the tests' virtual displays start.
MACHINES_OWN = re.compile(r"^\.(X11|ICE|font|XIM|Test)-unix$|^\.accounts$")

# What a source states when its tests need what only root has.
CPP_NEEDS = re.compile(r"KORVEL_TEST_NEEDS_ROOT|RowsNeedingRoot|OtherAccountFilesTest|"
                       r"OtherAccountPort\b")
PYTHON_NEEDS = re.compile(r"\broot_needs\b|\bother_account\b|\brun_in_namespace\b|"
                          r"\brerun_script_in_namespace\b")
CPP_TEST = re.compile(r"^\s*(?:TEST|TEST_F|TEST_P)\(\s*(\w+)\s*,\s*(\w+)\s*\)", re.M)
CPP_FIXTURE = re.compile(r"^\s*class\s+(\w+)\s*(?:final\s*)?(:[^{;]*)?\{", re.M)
GTEST_SKIP_WORDS = re.compile(r"^\S+:\d+: Skipped\n(?!\[)(.+)$", re.M)
GTEST_SKIPPED = re.compile(r"^\[  SKIPPED \] \S+ \(\d+ ms\)$", re.M)

# ---- In the namespace: the idmapped mount ----

SYS_OPEN_TREE, SYS_MOVE_MOUNT, SYS_MOUNT_SETATTR = 428, 429, 442
OPEN_TREE_CLONE, AT_RECURSIVE, AT_EMPTY_PATH = 1, 0x8000, 0x1000
MOVE_MOUNT_F_EMPTY_PATH, MOUNT_ATTR_IDMAP = 0x4, 0x00100000
CLONE_NEWUSER = 0x10000000


class MountAttr(ctypes.Structure):
    _fields_ = [("attr_set", ctypes.c_uint64), ("attr_clr", ctypes.c_uint64),
                ("propagation", ctypes.c_uint64), ("userns_fd", ctypes.c_uint64)]


def user_namespace_of_root_as_account():
    """A file descriptor of a user namespace whose uid and gid 0 are ACCOUNT's: through it, an
    idmapped mount shows root's files as that account's."""
    reader, writer = os.pipe()
    child = os.fork()
    if child == 0:
        os.close(writer)
        try:
            ctypes.CDLL(None, use_errno=True).unshare(CLONE_NEWUSER)
        finally:
            os.read(reader, 1)  # until the parent has taken the namespace
            os._exit(0)
    os.close(reader)
    try:
        for _ in range(200):  # until the child has its namespace, within 2 s
            if os.readlink("/proc/%d/ns/user" % child) != os.readlink("/proc/self/ns/user"):
                break
            time.sleep(0.01)
        else:
            raise OSError("no user namespace of its own could be made for the mount")
        for name in ("uid_map", "gid_map"):
            with open("/proc/%d/%s" % (child, name), "w") as f:
                f.write("0 %d 1\n" % ACCOUNT)
        return os.open("/proc/%d/ns/user" % child, os.O_RDONLY | os.O_CLOEXEC)
    finally:
        os.write(writer, b"x")
        os.close(writer)
        os.waitpid(child, 0)


def cloned_tree(folder):
    """A detached copy of the mounts at `folder` and below, to be put somewhere by put_tree."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.syscall.restype = ctypes.c_long
    tree = libc.syscall(SYS_OPEN_TREE, -100, folder.encode(),
                        OPEN_TREE_CLONE | os.O_CLOEXEC | AT_RECURSIVE)
    if tree < 0:
        raise OSError(ctypes.get_errno(), "open_tree " + folder)
    return tree


def put_tree(tree, folder):
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.syscall(SYS_MOVE_MOUNT, tree, b"", -100, folder.encode(),
                    MOVE_MOUNT_F_EMPTY_PATH) != 0:
        raise OSError(ctypes.get_errno(), "move_mount " + folder)
    os.close(tree)


def under_tmp(folder):
    return folder.startswith("/tmp/")


def private_tmp_keeping(folders):
    """Mounts a private /tmp, the folders of `folders` that lie in /tmp (a checkout cloned there)
    kept at their paths in it; answers the names of /tmp they lie in."""
    kept = [(folder, cloned_tree(folder)) for folder in folders if under_tmp(folder)]
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", "/tmp"], check=True)
    for folder, tree in kept:
        os.makedirs(folder, 0o755, exist_ok=True)
        put_tree(tree, folder)
    return {folder.split("/")[2] for folder, _ in kept}


def show_as_account(folder, userns):
    """Mounts `folder` over itself, its root-owned files shown as ACCOUNT's."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.syscall.restype = ctypes.c_long
    tree = cloned_tree(folder)
    attr = MountAttr(MOUNT_ATTR_IDMAP, 0, 0, userns)
    if libc.syscall(SYS_MOUNT_SETATTR, tree, b"", AT_EMPTY_PATH | AT_RECURSIVE,
                    ctypes.byref(attr), ctypes.sizeof(attr)) != 0:
        raise OSError(ctypes.get_errno(), "an idmapped mount of " + folder)
    put_tree(tree, folder)


def make_account_visible():
    """Adds the account to the namespace's lists of accounts and groups."""
    os.mkdir(ACCOUNTS, 0o755)
    for name, line in (("passwd", "%s:x:%d:%d:a developer:%s:/bin/sh\n" % (
            ACCOUNT_NAME, ACCOUNT, ACCOUNT, HOME)), ("group", "%s:x:%d:\n" % (
            ACCOUNT_NAME, ACCOUNT))):
        listed = os.path.join(ACCOUNTS, name)
        with open("/etc/" + name) as f:
            text = f.read()
        if re.search(r"^[^:]*:[^:]*:%d:" % ACCOUNT, text, re.M):
            raise OSError("the machine has an account of id %d already" % ACCOUNT)
        with open(listed, "w") as f:
            f.write(text + ("" if text.endswith("\n") else "\n") + line)
        os.chmod(listed, 0o644)
        subprocess.run(["mount", "--bind", listed, "/etc/" + name], check=True)


def become_account():
    os.setgroups([])
    os.setgid(ACCOUNT)
    os.setuid(ACCOUNT)


def run_as_account(job):
    """Runs one job as ACCOUNT in its own process group, ended whole at its bound."""
    env = {"PATH": PATH, "HOME": HOME, "LANG": "C.UTF-8", "USER": ACCOUNT_NAME,
           "LOGNAME": ACCOUNT_NAME,
           "PYTHONDONTWRITEBYTECODE": "1"}
    env.update(job["env"])
    try:
        proc = subprocess.Popen(job["argv"], cwd=job["cwd"], env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                preexec_fn=become_account, start_new_session=True)
    except OSError as error:
        return dict(job, status=None, signal=0, hung=False, out="not started: %s" % error,
                    seconds=0.0)
    began = time.monotonic()
    try:
        out, _ = proc.communicate(timeout=job["timeout"])
        hung = False
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        out, _ = proc.communicate()
        hung = True
    try:
        os.killpg(proc.pid, signal.SIGKILL)  # what it left running
    except ProcessLookupError:
        pass
    status = proc.returncode
    return dict(job, status=status if status >= 0 else None,
                signal=-status if status < 0 else 0, hung=hung,
                out=out.decode(errors="replace"), seconds=time.monotonic() - began)


def kept_channel_folder(name):
    """The account's own folder of the desktop program's instance channel, made where the account
    has no runtime folder and kept across runs (as a terminal multiplexer keeps its own): only
    while it is the account's, private, and holds nothing (each run removes its socket)."""
    if name != "korvel-app-%d" % ACCOUNT:
        return False
    path = os.path.join("/tmp", name)
    info = os.lstat(path)
    return (stat.S_ISDIR(info.st_mode) and info.st_uid == ACCOUNT
            and stat.S_IMODE(info.st_mode) == 0o700 and not os.listdir(path))


def inside(checkout, build, jobs_file):
    """In the mount namespace, as root: makes the account's world, runs the jobs, and prints
    their outcomes and what is left in /tmp, as JSON."""
    with open(jobs_file) as f:
        jobs = json.load(f)
    folders = [checkout] + ([] if build.startswith(checkout + os.sep) else [build])
    # A checkout that lies in /tmp stays where it is, in the private /tmp.
    holding = private_tmp_keeping(folders)
    make_account_visible()
    userns = user_namespace_of_root_as_account()
    for folder in folders:
        show_as_account(folder, userns)
    os.mkdir(HOME, 0o700)
    os.chown(HOME, ACCOUNT, ACCOUNT)
    with concurrent.futures.ThreadPoolExecutor(AT_ONCE) as pool:
        outcomes = list(pool.map(run_as_account, jobs))
    left = sorted(name for name in os.listdir("/tmp")
                  if name != os.path.basename(HOME) and name not in holding
                  and not MACHINES_OWN.match(name) and not kept_channel_folder(name))
    json.dump({"outcomes": outcomes, "left": left}, sys.stdout)


# ---- Outside: which tests state a need, and the verdict ----

def sources(checkout, suffixes):
    for at, dirs, files in os.walk(os.path.join(checkout, "tests")):
        dirs[:] = [d for d in dirs if d not in ("node_modules", "__pycache__", "sdk")]
        for name in files:
            if name.endswith(suffixes):
                yield os.path.join(at, name)


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def braced(text, at):
    """The text between the brace at `at` and the one that closes it."""
    depth = 0
    for end in range(at, len(text)):
        depth += {"{": 1, "}": -1}.get(text[end], 0)
        if depth == 0:
            return text[at + 1:end]
    return text[at + 1:]


def cpp_declaring(text):
    """(suites, cases) of one C++ source that state a need: a fixture that does (in its SetUp,
    or by its base) gives its whole suite, a case that does in its body gives itself."""
    suites, cases = set(), set()
    fixtures = [(f.group(1), f.group(2) or "", braced(text, f.end() - 1))
                for f in CPP_FIXTURE.finditer(text)]
    grew = True
    while grew:  # a fixture derived from one that states a need states it too
        grew = False
        for name, bases, body in fixtures:
            if name not in suites and (CPP_NEEDS.search(bases) or CPP_NEEDS.search(body) or
                                       set(re.findall(r"\w+", bases)) & suites):
                suites.add(name)
                grew = True
    tests = list(CPP_TEST.finditer(text))
    for at, test in enumerate(tests):
        end = tests[at + 1].start() if at + 1 < len(tests) else len(text)
        if test.group(1) in suites or CPP_NEEDS.search(text[test.end():end]):
            cases.add((test.group(1), test.group(2)))
    return suites, cases


def declaring(checkout):
    """(the GoogleTest cases as (suite, name), the Python modules, the scripts' folders) whose
    tests state a need of root."""
    cases, modules, folders = set(), set(), set()
    for path in sources(checkout, (".cpp", ".h")):
        text = read(path)
        if CPP_NEEDS.search(text):
            cases |= cpp_declaring(text)[1]
    for path in list(sources(checkout, ".py")) + [
            os.path.join(checkout, "bench", "scaling", "rows_discovery.py")]:
        if os.path.exists(path) and path != os.path.abspath(__file__) and \
                PYTHON_NEEDS.search(read(path)):
            modules.add(os.path.basename(path)[:-3])
            folders.add(os.path.dirname(path))
    modules -= {"root_needs", "other_account", "other_account_port", "namespace_run", "netns"}
    return cases, modules, folders


def gtest_case(case):
    """("BadRelease", "IsRefused...") of a listed case ("Update/BadRelease.IsRefused.../3")."""
    suite, _, name = case.partition(".")
    return suite.split("/")[-1], name.split("/")[0]


def properties(test):
    return {p["name"]: p["value"] for p in test.get("properties", [])}


def jobs_of(build, checkout):
    """The runs to make: each test binary once with a filter of its declaring cases, each
    declaring script once, with the environment ctest gives it."""
    listed = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                            capture_output=True, timeout=300)
    if listed.returncode != 0:
        raise AssertionError("ctest --show-only: " + listed.stderr.decode(errors="replace"))
    cases, modules, folders = declaring(checkout)
    binaries, scripts = {}, []
    for test in json.loads(listed.stdout)["tests"]:
        argv, props = test.get("command") or [], properties(test)
        if not argv:
            continue
        env = dict(e.split("=", 1) for e in props.get("ENVIRONMENT", []))
        timeout = min(float(props.get("TIMEOUT", 300)), LONGEST)
        cwd = props.get("WORKING_DIRECTORY", build)
        named = [a for a in argv if a.startswith("--gtest_filter=")]
        if named:
            case = named[0][len("--gtest_filter="):]
            if gtest_case(case) in cases:
                run = binaries.setdefault(argv[0], {"cases": [], "env": env, "cwd": cwd,
                                                    "timeout": 0.0})
                run["cases"].append(case)
                run["timeout"] = min(run["timeout"] + timeout, LONGEST)
            continue
        words = set(argv) | {os.path.basename(a)[:-3] for a in argv if a.endswith(".py")}
        in_folder = any(os.path.dirname(os.path.abspath(os.path.join(cwd, a))) in folders
                        for a in argv[1:] if not a.startswith("-") and not a.endswith(".py")
                        and os.path.isfile(os.path.join(cwd, a)))
        if words & modules or in_folder:
            scripts.append({"name": test["name"], "cwd": cwd, "env": env, "timeout": timeout,
                            "argv": [PYTHON if INTERPRETER.search(a) else a for a in argv]})
    jobs = [{"name": os.path.basename(binary), "argv": [binary, "--gtest_filter=" +
                                                        ":".join(run["cases"])],
             "cwd": run["cwd"], "env": run["env"], "timeout": run["timeout"]}
            for binary, run in sorted(binaries.items())]
    return jobs + scripts


def fault(outcome):
    """What is wrong with one run, or None: it failed, hung, ended by a signal, or skipped a
    case without words."""
    if outcome["hung"]:
        return "did not end within %d s" % outcome["timeout"]
    if outcome["signal"]:
        return "ended by signal %d" % outcome["signal"]
    if outcome["status"] != 0:
        return "ended with status %s" % outcome["status"]
    skipped = len(GTEST_SKIPPED.findall(outcome["out"]))
    said = len(GTEST_SKIP_WORDS.findall(outcome["out"]))
    if skipped > said:
        return "skipped %d case(s), %d with words" % (skipped, said)
    return None


SAMPLE = """
class Theirs : public ::testing::Test {
 protected:
  void SetUp() override { KORVEL_TEST_NEEDS_ROOT(RootNeed::mount); }
};
class Derived : public Theirs {};
class Plain : public ::testing::Test {};
class Files : public account_testing::OtherAccountFilesTest {};
TEST_F(Theirs, A) {}
TEST_P(Derived, B) {}
TEST_F(Plain, NeedsNothing) { EXPECT_TRUE(true); }
TEST_F(Plain, NeedsAnother) {
  KORVEL_TEST_NEEDS_ROOT(RootNeed::another_account);
}
TEST(Free, Port) { OtherAccountPort other; }
TEST_F(Files, C) {}
"""


class Declaring(unittest.TestCase):
    def test_a_fixture_that_states_a_need_gives_its_suite_and_a_case_itself(self):
        suites, cases = cpp_declaring(SAMPLE)
        self.assertEqual(suites, {"Theirs", "Derived", "Files"})
        self.assertEqual(cases, {("Theirs", "A"), ("Derived", "B"), ("Plain", "NeedsAnother"),
                                 ("Free", "Port"), ("Files", "C")})

    def test_a_listed_case_is_found_by_its_suite_and_name(self):
        for listed, case in [("Plain.NeedsAnother", ("Plain", "NeedsAnother")),
                             ("Update/BadRelease.IsRefused/NotJson", ("BadRelease", "IsRefused")),
                             ("InPlace/Derived.B/0", ("Derived", "B"))]:
            with self.subTest(listed):
                self.assertEqual(gtest_case(listed), case)


class RegularAccount(unittest.TestCase):
    def test_the_tests_that_need_root_skip_in_words_as_a_regular_account(self):
        root_needs.require(root_needs.ANOTHER_ACCOUNT, self)
        for tool in ("unshare", "mount", "ctest"):
            if not shutil.which(tool, path=os.environ.get("PATH", "") + ":" + PATH):
                self.skipTest("%s is not installed" % tool)
        checkout, build = CHECKOUT, BUILD
        jobs = jobs_of(build, checkout)
        self.assertTrue(jobs, "no test states a need of root: the search finds nothing")
        jobs_file = os.path.join(build, "Testing", "regular-account-jobs.json")
        os.makedirs(os.path.dirname(jobs_file), exist_ok=True)
        with open(jobs_file, "w") as f:
            json.dump(jobs, f)
        bound = sum(job["timeout"] for job in jobs) / AT_ONCE + LONGEST
        done = subprocess.run(
            # A process namespace too, whose end ends whatever the runs left; its first process
            # a shell, which reaps what ends there as a machine's first process does.
            [shutil.which("unshare", path=PATH), "--mount", "--propagation", "private", "--pid",
             "--fork", "--kill-child", "--mount-proc", "sh", "-c", '"$@" & wait $!', "sh", PYTHON, os.path.abspath(__file__), "--inside", checkout, build, jobs_file],
            capture_output=True, timeout=bound)
        self.assertEqual((done.returncode, -done.returncode if done.returncode < 0 else 0),
                         (0, 0), done.stderr.decode(errors="replace")[-TAIL:])
        found = json.loads(done.stdout)
        for o in found["outcomes"]:
            skips = len(GTEST_SKIPPED.findall(o["out"])) + sum(
                int(n) for n in re.findall(r"^OK \(.*skipped=(\d+)", o["out"], re.M)) + len(
                re.findall(r"^  SKIPPED: ", o["out"], re.M))  # a benchmark's rows
            print("as uid %d: %-40s status %s, %d skipped, %.1f s" % (
                ACCOUNT, o["name"], o["status"], skips, o["seconds"]), flush=True)
        faults = [(o["name"], fault(o), o["out"][-TAIL:]) for o in found["outcomes"]]
        faults = [f for f in faults if f[1]]
        self.assertEqual([], faults, "\n\n".join("%s: %s\n%s" % f for f in faults))
        self.assertEqual([], found["left"], "left in /tmp by the tests run as uid %d" % ACCOUNT)


if __name__ == "__main__":
    if len(sys.argv) >= 2 and sys.argv[1] == "--inside":
        inside(*sys.argv[2:5])
        sys.exit(0)
    CHECKOUT, BUILD = (os.path.abspath(p) for p in sys.argv[1:3])
    del sys.argv[1:3]
    unittest.main()
