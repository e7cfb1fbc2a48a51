"""Waits on what lies outside korvel_app hold none of its workers and none of its local commands:
another program holding the settings folder's lock, an account service that accepts and never
answers, and thousands of commands waiting for a silent node. Meanwhile get_profiles,
is_connected and disconnect answer within the harness's ordinary time-out, and past the bound a
new waiting command is refused at once. A service that never answers holds up only the calls to
itself, and a call that waits too long for its turn there fails in words. An orderly exit does not
wait for the calls to such a service, nor for saves waiting at another program's lock: it ends
with status 0 within a few seconds and answers each of them. Driven through korvel_app
--headless."""

import json
import os
import queue
import socket
import subprocess
import sys
import time
import unittest

from headless_harness import App, AppCase, Home, threads_of
import process_end  # noqa: E402  (on the path the harness sets)
from raw_node import RawNode
from silent_listener import SilentListener  # noqa: E402  (on the path the harness sets)

WAIT = 20.0
CLOSING = "the application is closing"
PROJECT = "22222222-3333-4444-5555-666666666666"
# Far fewer than one thread for each waiting command.
MOST_THREADS = 64
MOST_WAITING = 8192
# An orderly exit ends within this, whatever its calls to other services are doing.
EXIT_LIMIT = 10.0
# The calls to one service that are under way at once: the account service's, the update servers'.
BLOCKING_THREADS = 16
UPDATE_CALLS = 4
# How long a call waits for its turn at a service before it fails.
TURN_WAIT = 10
# An exit while saves wait for another program's lock is over within this.
SAVES_EXIT_LIMIT = 2.0
REFUSED = ("too many commands are waiting for an answer (8192); this one was not started: "
           "try it again once some of them have answered")

# Holds an exclusive flock on the file named by its argument until its input ends.
LOCK_HOLDER = """
import fcntl, sys
with open(sys.argv[1], "a") as f:
    fcntl.flock(f, fcntl.LOCK_EX)
    print("held", flush=True)
    sys.stdin.read()
"""


def closed_port_url():
    """An address on loopback where nothing listens: a call there fails at once. The socket stays
    bound (without listening) so that no other program takes the port meanwhile."""
    holder = socket.socket()
    holder.bind(("127.0.0.1", 0))
    return holder, "http://127.0.0.1:%d" % holder.getsockname()[1]


def too_many(service, bound):
    return ("too many calls to %s are under way (%d); this one waited %d s and was not made: try "
            "it again once some of them have answered" % (service, bound, TURN_WAIT))


def profile(name):
    return {"name": name, "token": "t-" + name, "is_default": False,
            "nodes": [{"address": "127.0.0.1:9178"}]}


class Case(AppCase):
    def start_app(self, extra_env=None):
        self.app = App(self.home, extra_env)

    def end_app(self):
        """Ends the program as the user would and checks how it ended."""
        self.app.close()
        self.assertEqual(self.app.proc.returncode, 0, "korvel_app ended with %s"
                         % self.app.proc.returncode)

    def assert_at_once_commands_answer(self, connected):
        for command, expected in (("get_profiles", []), ("is_connected", connected)):
            with self.subTest(command=command):
                answer = self.app.finish(self.app.start(command), timeout=WAIT)
                self.assertEqual(answer.get("ok", "missing"), expected, answer)

    def assert_few_threads(self):
        threads = threads_of(self.app.proc.pid)
        self.assertLess(threads, MOST_THREADS, "korvel_app runs %d threads" % threads)


class SettingsLockCase(Case):
    def hold_lock(self):
        holder = subprocess.Popen([sys.executable, "-c", LOCK_HOLDER, self.lock_path],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.assertEqual(holder.stdout.readline().strip(), "held")
        return holder

    def release_lock(self, holder):
        holder.stdin.close()
        self.assertEqual(holder.wait(WAIT), 0)
        holder.stdout.close()

    def save_all(self, names):
        return [self.app.start("save_profile", {"profile": profile(n)}) for n in names]


class HeldSettingsLock(SettingsLockCase):
    def test_saves_wait_for_another_programs_lock_without_holding_the_profiles(self):
        self.start_app()
        os.makedirs(self.home.store, mode=0o700, exist_ok=True)
        self.lock_path = os.path.join(self.home.store, "settings.lock")
        kept_too_long = "failed to save profiles to %s: locking %s: another program kept it for " \
                        "10 s" % (os.path.join(self.home.store, "profiles.json"), self.lock_path)
        holder = self.hold_lock()
        try:
            # While another program holds the lock, the list is read at once.
            saves = self.save_all("late%03d" % i for i in range(300))
            self.assert_at_once_commands_answer(connected=False)
            self.assert_few_threads()
            # Held past their limit, the saves fail as they always did.
            for call_id in saves:
                answer = self.app.finish(call_id, timeout=WAIT)
                self.assertEqual(answer.get("err"), kept_too_long, answer)
            # Saves that wait while the lock is held go through once it is let go.
            names = ["p%02d" % i for i in range(50)]
            saves = self.save_all(names)
            self.assert_at_once_commands_answer(connected=False)
            time.sleep(1)
        finally:
            self.release_lock(holder)
        for call_id in saves:
            answer = self.app.finish(call_id, timeout=WAIT)
            self.assertEqual(answer.get("ok", "missing"), None, answer)
        listed = self.app.call("get_profiles")["ok"]
        self.assertEqual(sorted(p["name"] for p in listed), names)
        with open(os.path.join(self.home.store, "profiles.json")) as f:
            self.assertEqual(sorted(p["name"] for p in json.load(f)), names)
        self.end_app()


class ExitWhileSavesWait(SettingsLockCase):
    def test_an_exit_ends_the_saves_waiting_for_another_program_and_keeps_those_answered(self):
        cases = [("the lock kept, end of input", False, end_input),
                 ("the lock kept, exit line", False, send_exit),
                 ("the lock let go just before the exit", True, send_exit)]
        for name, let_go, how in cases:
            with self.subTest(name):
                self.home.cleanup()
                self.home = Home()
                self.start_app()
                os.makedirs(self.home.store, mode=0o700, exist_ok=True)
                self.lock_path = os.path.join(self.home.store, "settings.lock")
                profiles_path = os.path.join(self.home.store, "profiles.json")
                closing = "failed to save profiles to %s: the application is closing" \
                    % profiles_path
                before = ["before%02d" % i for i in range(20)]
                for call_id in self.save_all(before):
                    self.assertEqual(self.app.finish(call_id).get("ok", "missing"), None)
                holder = self.hold_lock()
                try:
                    saves = dict(zip(self.save_all("late%03d" % i for i in range(300)),
                                     ("late%03d" % i for i in range(300))))
                    listed = self.app.finish(self.app.start("get_profiles"), timeout=WAIT)
                    self.assertEqual(sorted(p["name"] for p in listed.get("ok", [])), before)
                    if let_go:
                        self.release_lock(holder)
                    how(self.app)
                    process_end.expect_end(self.app.proc, "korvel_app --headless", 0,
                                           SAVES_EXIT_LIMIT)
                finally:
                    if not let_go:
                        self.release_lock(holder)
                    ended = self.app.proc.returncode
                    lines = list(self.app.other)
                    if ended is not None:
                        self.app.proc.stdin.close()
                        while True:
                            try:
                                lines.append(self.app.line(WAIT))
                            except EOFError:
                                break
                    self.app.close(0 if ended is None else ended)
                    self.app = None
                answers = {line.get("id"): line for line in lines}
                saved = []
                for call_id, saved_name in saves.items():
                    answer = answers.get(call_id, {})
                    if "ok" in answer:
                        saved.append(saved_name)
                    else:
                        # A save that had not started when the end came is not started.
                        self.assertIn(answer.get("err"), (closing, CLOSING), answer)
                if not let_go:
                    self.assertEqual(saved, [])
                with open(profiles_path) as f:
                    self.assertEqual(sorted(p["name"] for p in json.load(f)),
                                     sorted(before + saved))


class SilentAccountService(Case):
    def test_requests_to_a_service_that_never_answers_hold_no_worker(self):
        service = SilentListener(backlog=512, wait=WAIT)
        try:
            self.start_app({"KORVEL_CLOUD_URL": service.url})
            calls = [self.app.start("cloud_api", {"method": "GET", "path": "/api/me"})
                     for _ in range(200)]
            self.assert_at_once_commands_answer(connected=False)
            self.assert_few_threads()
        finally:
            service.stop()
        # Once the service drops its connections every request ends with the client's error.
        for call_id in calls:
            answer = self.app.finish(call_id, timeout=90)
            self.assertTrue(answer.get("err", "").startswith("cloud request failed: "), answer)
        self.end_app()


class OneSilentServiceHoldsUpOnlyItsOwnCalls(Case):
    def test_the_other_services_answer_at_once(self):
        cloud = ("cloud_api", lambda url: {"method": "GET", "path": "/api/me"},
                 "cloud request failed: ")
        manifest = ("check_remote_manifest", lambda url: {"manifestUrl": url + "/manifest.json"},
                    "manifest fetch failed: ")
        github = ("github_app_exists", lambda url: {"slug": "korvel-test"},
                  "Could not reach GitHub: ")
        # (name, the silent service's calls, how many, the call that must answer at once)
        cases = [("the account service silent, a manifest check", cloud, 64, manifest),
                 ("the account service silent, a GitHub check", cloud, 64, github),
                 ("the update servers silent, an account call", manifest, 64, cloud)]
        for name, (hung, hung_args, _), count, (command, args, failure) in cases:
            with self.subTest(name):
                service = SilentListener(backlog=512, wait=WAIT)
                port, closed = closed_port_url()
                try:
                    silent_is_account = hung == "cloud_api"
                    self.start_app({
                        "KORVEL_CLOUD_URL": service.url if silent_is_account else closed,
                        "KORVEL_GITHUB_URL": closed})
                    for _ in range(count):
                        self.app.start(hung, hung_args(service.url))
                    deadline = time.monotonic() + WAIT
                    under_way = BLOCKING_THREADS if silent_is_account else UPDATE_CALLS
                    while len(service.accepted) < under_way and time.monotonic() < deadline:
                        time.sleep(0.05)
                    self.assertGreaterEqual(len(service.accepted), under_way)
                    try:
                        answer = self.app.finish(self.app.start(command, args(closed)),
                                                 timeout=WAIT)
                    except queue.Empty:
                        self.fail("%s got no answer within %g s" % (command, WAIT))
                    self.assertTrue(answer.get("err", "").startswith(failure), answer)
                finally:
                    port.close()
                    service.stop()
                    self.app.close()
                    self.app = None

    def test_a_call_that_waits_too_long_for_its_turn_fails_in_words(self):
        service = SilentListener(backlog=512, wait=WAIT)
        try:
            self.start_app({"KORVEL_CLOUD_URL": service.url})
            cases = [("the account service", ("cloud_api", {"method": "GET", "path": "/api/me"}),
                      BLOCKING_THREADS, "cloud request failed: " +
                      too_many("the account service", BLOCKING_THREADS)),
                     ("the update servers",
                      ("check_remote_manifest", {"manifestUrl": service.url + "/manifest.json"}),
                      UPDATE_CALLS, too_many("the update servers", UPDATE_CALLS))]
            for _, (command, args), bound, _ in cases:
                for _ in range(bound):
                    self.app.start(command, args)
            deadline = time.monotonic() + WAIT
            while (len(service.accepted) < BLOCKING_THREADS + UPDATE_CALLS
                   and time.monotonic() < deadline):
                time.sleep(0.05)
            self.assertEqual(len(service.accepted), BLOCKING_THREADS + UPDATE_CALLS)
            waiting = [(name, self.app.start(command, args), failure)
                       for name, (command, args), _, failure in cases]
            for name, call_id, failure in waiting:
                with self.subTest(name):
                    try:
                        answer = self.app.finish(call_id, timeout=TURN_WAIT + WAIT)
                    except queue.Empty:
                        self.fail("no answer within %g s" % (TURN_WAIT + WAIT))
                    self.assertEqual(answer.get("err"), failure, answer)
            # Nothing more was sent to the service than the calls under way.
            self.assertEqual(len(service.accepted), BLOCKING_THREADS + UPDATE_CALLS)
        finally:
            service.stop()
        self.end_app()


def end_input(app):
    app.proc.stdin.close()


def send_exit(app):
    app.send_raw('{"op":"exit"}')


class ExitWithCallsToASilentService(Case):
    def lines_until_the_end(self):
        lines = list(self.app.other)
        while True:
            try:
                lines.append(self.app.line(WAIT))
            except EOFError:
                return lines

    def test_an_orderly_exit_stops_the_calls_and_answers_each(self):
        account = ("cloud_api", lambda url: {"method": "GET", "path": "/api/me"},
                   "cloud request failed: ")
        manifest = ("check_remote_manifest", lambda url: {"manifestUrl": url + "/manifest.json"},
                    "manifest fetch failed: ")
        cases = [
            ("one account call, end of input", account, 1, end_input),
            ("a few account calls, exit line", account, 3, send_exit),
            ("200 account calls, end of input", account, 200, end_input),
            ("200 account calls, exit line", account, 200, send_exit),
            ("a manifest fetch, end of input", manifest, 1, end_input),
        ]
        for name, (command, args, failure), count, how in cases:
            with self.subTest(name):
                service = SilentListener(backlog=512, wait=WAIT)
                try:
                    self.start_app({"KORVEL_CLOUD_URL": service.url})
                    calls = [self.app.start(command, args(service.url)) for _ in range(count)]
                    under_way = min(count, BLOCKING_THREADS)
                    deadline = time.monotonic() + WAIT
                    while len(service.accepted) < under_way and time.monotonic() < deadline:
                        time.sleep(0.05)
                    self.assertEqual(len(service.accepted), under_way)
                    began = time.monotonic()
                    how(self.app)
                    # Killed past the limit, which fails the case.
                    process_end.expect_end(self.app.proc, "korvel_app --headless", 0, EXIT_LIMIT)
                    # Measured for the record, not asserted.
                    sys.stderr.write("\n%s: ended after %.2f s\n"
                                     % (name, time.monotonic() - began))
                    answers = {line.get("id"): line for line in self.lines_until_the_end()}
                    for call_id in calls:
                        answer = answers.get(call_id, {})
                        # A call not yet started when the end came is not started.
                        self.assertTrue(answer.get("err", "").startswith(failure)
                                        or answer.get("err") == CLOSING, answer)
                finally:
                    service.stop()
                    # How it ended is checked above; one killed there is not checked again.
                    ended = self.app.proc.returncode
                    if ended is not None:
                        self.app.proc.stdin.close()
                    self.app.close(0 if ended is None else ended)
                    self.app = None


class ManyWaitsForASilentNode(Case):
    def test_past_the_bound_a_waiting_command_is_refused_and_the_local_ones_answer(self):
        self.start_app()
        node = RawNode("silent")
        try:
            answer = self.app.call("connect", {"addresses": [node.address], "token": "T"})
            self.assertIn("ok", answer, answer)
            self.assertTrue(node.authenticated.wait(WAIT))
            total = 10000
            calls = [self.app.start("git_log", {"projectId": PROJECT, "filter": {}, "skip": 0,
                                                "limit": 10}) for _ in range(total)]
            # The ones past the bound are refused at once, without being started.
            refused = set()
            deadline = time.monotonic() + 2 * WAIT
            while len(refused) < total - MOST_WAITING and time.monotonic() < deadline:
                line = self.app.line(max(0.1, deadline - time.monotonic()))
                if line.get("err") == REFUSED:
                    refused.add(line["id"])
                else:
                    self.app.other.append(line)
            self.assertEqual(len(refused), total - MOST_WAITING)
            self.assert_at_once_commands_answer(connected=True)
            self.assert_few_threads()
            answer = self.app.finish(self.app.start("disconnect"), timeout=WAIT)
            self.assertEqual(answer.get("ok", "missing"), None, answer)
            # Every started wait ends with the connection.
            answers = {line["id"]: line for line in self.app.other if "id" in line}
            self.app.other.clear()
            started = set(calls) - refused
            deadline = time.monotonic() + WAIT
            while not started <= answers.keys() and time.monotonic() < deadline:
                line = self.app.line(max(0.1, deadline - time.monotonic()))
                answers[line.get("id")] = line
            # A wait still queued for sending when the connection went, and one sent, meet the
            # connection's loss alike; one that began only after the disconnect found none.
            for call_id in sorted(started):
                self.assertIn(answers.get(call_id, {}).get("err"),
                              ("connection lost before git answered", "not connected to daemon"),
                              answers.get(call_id))
            self.assertEqual(self.app.call("is_connected").get("ok"), False)
            self.end_app()
        finally:
            node.stop()


if __name__ == "__main__":
    unittest.main()
