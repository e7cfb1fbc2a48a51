"""Calls on paths that lie on a file system that stopped answering: a FUSE server of the tests'
own (hung_fuse) answers the kernel's first request and nothing more, in a mount namespace that
only the program under test sees. Each command that touches a path there answers in words by its
deadline while the others answer at once; the program's end is orderly and prompt with such calls
under way; a file dialog whose default path lies there still shows, and the window goes on."""

import json
import os
import signal
import subprocess
import tempfile
import threading
import time
import unittest

from fixture_case import FixtureCase, b64
from headless_harness import App, Home, WAIT
import process_end  # noqa: E402 (found through the harness's path)
from hung_mount import fuse_missing  # noqa: E402 (the same path)
from window_test import APP, remove_home, scripted_app
import x_client

HUNG_FUSE = os.environ.get("HUNG_FUSE", "hung_fuse")
KORVEL = os.environ.get("KORVEL", "korvel")
# The deadlines of the calls (app/waits/named_path_waits.h, app/stores/store_calls.h) and the
# slack an answer gets past one.
LOOK_LIMIT = 2.0
WORK_LIMIT = 20.0
STORE_READ_LIMIT = 5.0
STORE_WORK_LIMIT = 20.0
# The calls on such paths that may be under way at once (core/threads/named_path_calls.h).
MOST_UNDER_WAY = 16
SLACK = 3.0
NO_ANSWER = "its file system did not answer within"
# A program still running this long after its end was asked is taken as held by the mount: an
# end that waited for a call the mount holds would never come. How long an end takes is not
# checked here (bench/app_exit_timing measures ends).
HUNG_AFTER = process_end.END_WAIT + process_end.EXIT_SCAN
# A command that touches no path answers within this while calls on the mount hang.
AT_ONCE = 2.0


MISSING = fuse_missing(HUNG_FUSE)
PROJECT = "7d1f2a3b-4c5d-4e6f-8a9b-0c1d2e3f4a5b"


def hung_app(home, mount, extra_env=None):
    os.makedirs(mount, exist_ok=True)
    return App(home, extra_env, launcher=[HUNG_FUSE, mount])


class StoresThatStopAnswering:
    """The application's own stores (the profiles, the log, the project UI state) in a folder
    reached through a link: it leads to a healthy folder while the program starts, and then into
    the hung mount, as a home folder on a network mount whose server goes away."""

    def __init__(self, home, mount):
        self.link = os.path.join(home.root, "stores")
        self.mount = mount
        healthy = os.path.join(home.root, "healthy")
        for folder in ("config", "data", "runtime"):
            os.makedirs(os.path.join(healthy, folder), mode=0o700)
        os.symlink(healthy, self.link)
        self.env = {"KORVEL_PROFILES_PATH": os.path.join(self.link, "config", "profiles.json"),
                    "XDG_DATA_HOME": os.path.join(self.link, "data"),
                    "XDG_RUNTIME_DIR": os.path.join(self.link, "runtime"),
                    "KORVEL_PROJECT_UI_STATE_PATH": os.path.join(self.link, "config",
                                                                 "ui-state.json")}

    def stop_answering(self):
        """The link leads into the mount, which only the program sees hung."""
        swapped = self.link + ".new"
        os.symlink(self.mount, swapped)
        os.replace(swapped, self.link)


def app_with_hung_stores(home, mount):
    stores = StoresThatStopAnswering(home, mount)
    app = hung_app(home, mount, stores.env)
    stores.stop_answering()
    return app


def ended(app, ask, what):
    """Asks `app` to end, checks it ended by itself with status 0, and answers what it wrote to
    its standard error."""
    ask(app)
    process_end.expect_end(app.proc, what, 0, HUNG_AFTER)
    err = app.proc.stderr.read().decode(errors="replace")
    for stream in (app.proc.stdin, app.proc.stdout, app.proc.stderr):
        try:
            stream.close()
        except (OSError, ValueError):
            pass
    return err


def rest_of(app):
    """The lines the program wrote before it ended and that were not read yet."""
    out = []
    while True:
        text = app.lines.get(timeout=5)
        if text is None:
            return out
        out.append(json.loads(text))


def end_of_input(app):
    app.proc.stdin.close()


def sigterm(app):
    app.proc.send_signal(signal.SIGTERM)


@unittest.skipIf(MISSING, MISSING)
class AHungFileSystem(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.cleanup)
        self.mount = os.path.join(self.home.root, "hung")

    def calls_on_the_mount(self, mount=None):
        """(name, command, args, deadline) of each command that touches a path there."""
        mount = mount or self.mount
        inside = os.path.join(mount, "folder")
        # The application's data folder, as StoresThatStopAnswering leads it into the mount.
        app_data = os.path.join(os.path.dirname(mount), "stores", "data", "dev.tessim.korvel")
        profile = {"name": "hung", "nodes": [{"node_id": "n", "address": "127.0.0.1:9"}],
                   "token": "T", "is_default": False}
        return [
            ("list_host_tree", "list_host_tree", {"paths": [inside]}, WORK_LIMIT),
            ("save_file_to_disk", "save_file_to_disk",
             {"path": os.path.join(mount, "saved.txt"), "dataBase64": "aGk="}, WORK_LIMIT),
            ("reveal_in_file_manager", "reveal_in_file_manager", {"path": inside}, LOOK_LIMIT),
            # The runtime folder, where clipboard files are staged (StoresThatStopAnswering).
            ("stage_clipboard_file", "stage_clipboard_file",
             {"name": "shot.png", "dataBase64": "aGk="}, LOOK_LIMIT),
            # The application's own stores (StoresThatStopAnswering).
            ("save_profile", "save_profile", {"profile": profile}, STORE_WORK_LIMIT),
            ("delete_profile", "delete_profile", {"name": "hung"}, STORE_WORK_LIMIT),
            ("read_app_log", "read_app_log", {"limit": 5}, STORE_WORK_LIMIT),
            ("clear_app_log", "clear_app_log", {}, STORE_WORK_LIMIT),
            ("load_project_runners", "load_project_runners", {"projectId": PROJECT},
             STORE_READ_LIMIT),
            ("record_project_usage", "record_project_usage", {"projectId": PROJECT},
             STORE_WORK_LIMIT),
            # The file manager's menu, in the data folder.
            ("explorer_menu_status", "explorer_menu_status", {}, LOOK_LIMIT),
            ("set_explorer_menu", "set_explorer_menu", {"enabled": True}, WORK_LIMIT),
            ("get_client_storage_info", "get_client_storage_info", {}, WORK_LIMIT),
            ("open_client_storage_folder", "open_client_storage_folder", {"path": app_data},
             LOOK_LIMIT),
        ]

    def test_the_commands_answer_in_words_by_their_deadlines_and_others_at_once(self):
        app = app_with_hung_stores(self.home, self.mount)
        try:
            calls = self.calls_on_the_mount()
            started = [(name, app.start(command, args), time.monotonic(), limit)
                       for name, command, args, limit in calls]
            # As many again as the bound of calls under way leaves room for: each holds a thread
            # of its own, none of the pool's workers.
            for name, command, args, limit in calls[:MOST_UNDER_WAY - len(calls)]:
                started.append((name + " again", app.start(command, args), time.monotonic(), limit))
            began = time.monotonic()
            self.assertEqual(app.finish(app.start("get_app_version"), AT_ONCE).get("ok"), "1.15.71")
            print("%s: get_app_version answered in %.3f s" % (self.id(), time.monotonic() - began))
            # A path that is missing, off the mount, answers at once with the system's words.
            missing = os.path.join(self.home.root, "missing")
            answer = app.finish(app.start("list_host_tree", {"paths": [missing]}), AT_ONCE)
            self.assertIn("No such file or directory", answer.get("err", ""), answer)
            # The shortest deadline first, so that each answer is read as it comes.
            for name, call, since, limit in sorted(started, key=lambda s: s[3]):
                with self.subTest(command=name):
                    answer = app.finish(call, since + limit + SLACK - time.monotonic())
                    took = time.monotonic() - since
                    print("%s: %s answered in %.2f s" % (self.id(), name, took))
                    self.assertIn(NO_ANSWER, answer.get("err", ""), answer)
                    self.assertGreaterEqual(took, limit - 0.5)
            # The window of calls stuck on the mount is bounded, the rest of the program not.
            self.assertEqual(app.call("get_app_version").get("ok"), "1.15.71")
        finally:
            app.close()

    def test_each_end_is_orderly_and_prompt_with_calls_on_the_mount(self):
        for end_name, ask in (("the end of input", end_of_input), ("SIGTERM", sigterm)):
            with self.subTest(end=end_name):
                home = Home()
                self.addCleanup(home.cleanup)
                app = app_with_hung_stores(home, os.path.join(home.root, "hung"))
                try:
                    calls = [app.start(command, args) for _, command, args, _ in
                             self.calls_on_the_mount(os.path.join(home.root, "hung"))]
                    self.assertEqual(app.call("get_app_version").get("ok"), "1.15.71")
                    time.sleep(0.3)
                    ended(app, ask, "korvel_app --headless (%s, calls on a hung mount)" % end_name)
                    # Each call's caller was answered before the end, in words.
                    answers = {l.get("id"): l for l in app.other + rest_of(app)}
                    for call in calls:
                        self.assertIn("err", answers.get(call, {}), answers)
                finally:
                    if app.proc.poll() is None:
                        process_end.stop(app.proc, "korvel_app --headless", 0)


@unittest.skipIf(MISSING, MISSING)
class AStorageFolderThatStopsAnswering(unittest.TestCase):
    """The hung mount inside the application's data folder, which the storage info walks: many
    callers at once share one walk, so the calls on named paths keep their places for the other
    commands, and each caller answers in words by its deadline."""

    CALLERS = 200

    def test_many_callers_answer_by_the_deadline_and_others_at_once(self):
        home = Home()
        self.addCleanup(home.cleanup)
        app = hung_app(home, os.path.join(home.env["XDG_DATA_HOME"], "dev.tessim.korvel", "hung"))
        try:
            since = time.monotonic()
            calls = [app.start("get_client_storage_info") for _ in range(self.CALLERS)]
            began = time.monotonic()
            self.assertIs(app.finish(app.start("is_connected"), AT_ONCE).get("ok"), False)
            self.assertIsInstance(app.finish(app.start("read_app_log", {"limit": 5}),
                                             AT_ONCE).get("ok"), list)
            print("%s: is_connected and read_app_log answered in %.3f s" % (
                self.id(), time.monotonic() - began))
            for call in calls:
                answer = app.finish(call, since + WORK_LIMIT + SLACK - time.monotonic())
                self.assertEqual(answer.get("err"), "%s 20 s" % NO_ANSWER, answer)
            self.assertGreaterEqual(time.monotonic() - since, WORK_LIMIT - 0.5)
            # A caller after them joins the walk still stuck, holding no further place.
            again = app.start("get_client_storage_info")
            self.assertIsInstance(app.finish(app.start("read_app_log", {"limit": 5}),
                                             AT_ONCE).get("ok"), list)
            self.assertIn(NO_ANSWER, app.finish(again, WORK_LIMIT + SLACK).get("err", ""))
            ended(app, end_of_input, "korvel_app --headless (storage info on a hung mount)")
        finally:
            if app.proc.poll() is None:
                process_end.stop(app.proc, "korvel_app --headless", 0)


@unittest.skipIf(MISSING, MISSING)
class ACacheFolderThatStopsAnswering(unittest.TestCase):
    """The removal of stale downloads the start begins looks into the cache folder: on the hung
    mount it holds neither the commands nor either end."""

    def test_each_end_is_prompt_and_says_nothing_held_it(self):
        for end_name, ask in (("the end of input", end_of_input), ("SIGTERM", sigterm)):
            with self.subTest(end=end_name):
                home = Home()
                self.addCleanup(home.cleanup)
                mount = os.path.join(home.root, "hung")
                app = hung_app(home, mount, {"XDG_CACHE_HOME": os.path.join(mount, "cache")})
                try:
                    self.assertEqual(app.call("get_app_version").get("ok"), "1.15.71")
                    time.sleep(0.3)
                    err = ended(app, ask, "korvel_app --headless (%s, its cache on a hung mount)"
                                % end_name)
                    self.assertNotIn("did not finish within", err)
                finally:
                    if app.proc.poll() is None:
                        process_end.stop(app.proc, "korvel_app --headless", 0)


NODE = "0b6f7c52-1c3e-4b8e-9a51-3c2f1d6e7a90"
ARCHIVE = "5e0c1b2a-3d4e-4f50-8a6b-7c8d9e0f1a2b"
REPORT = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d"
ATTACHMENT = "2b3c4d5e-6f7a-4b8c-9d0e-1f2a3b4c5d6e"


def fs_chunk(data, kind="fs_chunk"):
    return {"type": kind, "request_id": None, "data": b64(data), "offset": 0,
            "total_size": len(data), "eof": True, "node_id": NODE}


@unittest.skipIf(MISSING, MISSING)
class DownloadsOntoAHungMount(FixtureCase):
    """Each download onto a path the user names on the hung mount: every call on that path is a
    call on a named path, so the download answers in words by its deadline, holding no worker, and
    the program goes on."""

    connect_first = True
    fixture = {"fs_read_chunk": [fs_chunk(b"file")],
               "read_project_file_chunk": [fs_chunk(b"proj", "project_file_chunk")],
               "read_note_chunk": [fs_chunk(b"# note")],
               "read_archive_chunk": [fs_chunk(b"zip")],
               "read_report_attachment_chunk": [fs_chunk(b"pdf", "report_attachment_chunk")]}

    # Each answer, with the mount's path in place of {mount}.
    answer_pattern = r"^failed to create {mount}/\.[^/]+\.part: %s 2 s$" % NO_ANSWER

    def start_app(self):
        self.mount = os.path.join(self.home.root, "hung")
        os.makedirs(self.mount)
        self.app = App(self.home, self.extra_env, launcher=[HUNG_FUSE, self.mount])

    def downloads(self):
        """(command, args) of each download onto a path of the mount."""
        dest = lambda name: os.path.join(self.mount, name)
        return [
            ("fs_download_to_path", {"srcPath": "/f", "destPath": dest("f.txt"), "nodeId": NODE}),
            ("download_project_file_to_path",
             {"projectId": PROJECT, "srcPath": "p.txt", "destPath": dest("p.txt")}),
            ("note_download_to_path", {"path": "n.md", "destPath": dest("n.md")}),
            ("download_archive_to_path", {"archiveId": ARCHIVE, "destPath": dest("a.zip")}),
            ("download_report_attachment_to_path",
             {"reportId": REPORT, "attachmentId": ATTACHMENT, "destPath": dest("r.pdf")}),
        ]

    def test_each_answers_in_words_by_its_deadline_while_others_answer_at_once(self):
        # Twice each: more downloads than the pool has workers, none of which they hold.
        started = [(command, self.app.start(command, args), time.monotonic())
                   for command, args in self.downloads() * 2]
        began = time.monotonic()
        self.assertEqual(self.app.finish(self.app.start("get_app_version"), AT_ONCE).get("ok"),
                         "1.15.71")
        print("%s: get_app_version answered in %.3f s" % (self.id(), time.monotonic() - began))
        for command, call, since in started:
            with self.subTest(command=command):
                answer = self.app.finish(call, since + LOOK_LIMIT + SLACK - time.monotonic())
                took = time.monotonic() - since
                print("%s: %s answered in %.2f s" % (self.id(), command, took))
                self.assertRegex(answer.get("err", ""),
                                 self.answer_pattern.replace("{mount}", self.mount), answer)
                self.assertGreaterEqual(took, LOOK_LIMIT - 0.5)
        self.assertEqual(self.app.call("get_app_version").get("ok"), "1.15.71")
        # None of them asked the node for a window: the file had nowhere to go.
        self.assertEqual([r for r in self.requests() if "chunk" in r.get("type", "")], [])


@unittest.skipIf(MISSING, MISSING)
class DownloadsFolderOnAHungMount(DownloadsOntoAHungMount):
    """The same with the Downloads folder (user-dirs.dirs) on the hung mount: its open is a call on
    a named path, for each download into it and for the bytes the page saves there."""

    answer_pattern = r"^failed to create downloads dir: %s 2 s$" % NO_ANSWER

    def start_app(self):
        self.mount = os.path.join(self.home.root, "hung")
        os.makedirs(self.mount)
        config = self.home.env["XDG_CONFIG_HOME"]
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "user-dirs.dirs"), "w", encoding="utf-8") as f:
            f.write('XDG_DOWNLOAD_DIR="%s"\n' % os.path.join(self.mount, "Downloads"))
        self.app = App(self.home, self.extra_env, launcher=[HUNG_FUSE, self.mount])

    def downloads(self):
        return [
            ("fs_download_to_downloads", {"srcPath": "/f", "filename": "f.txt", "nodeId": NODE}),
            ("download_project_file_to_downloads",
             {"projectId": PROJECT, "srcPath": "p.txt", "filename": "p.txt"}),
            ("note_download_to_downloads", {"path": "n.md", "filename": "n.md"}),
            ("download_archive_to_downloads", {"archiveId": ARCHIVE, "filename": "a.zip"}),
            ("download_report_attachment_to_downloads",
             {"reportId": REPORT, "attachmentId": ATTACHMENT, "filename": "r.pdf"}),
            ("stage_local_download", {"filename": "s.txt", "dataBase64": b64(b"saved")}),
        ]


def held_start(home, mount, env, args=("--headless",)):
    """The program started with `env` pointing into the hung mount, which holds its start."""
    os.makedirs(mount, exist_ok=True)
    full = dict(home.env)
    full.update(env)
    return subprocess.Popen([HUNG_FUSE, mount, APP, *args], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=full)


@unittest.skipIf(MISSING, MISSING)
class AnEndAStuckCallHolds(unittest.TestCase):
    """The whole end has one deadline: a step held in the kernel by the hung mount (the start's
    open of the log or of the settings folder, a window start) is left past the grace, and the program ends with its orderly status after one line naming the
    step. A signal is taken while the main thread is held in the kernel."""

    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.cleanup)
        self.mount = os.path.join(self.home.root, "hung")

    def expect_held_end(self, proc, since, what, step):
        try:
            process_end.expect_end(proc, what, 0, HUNG_AFTER)
            took = time.monotonic() - since
            print("%s: %s ended in %.2f s" % (self.id(), what, took))
            err = proc.stderr.read().decode(errors="replace")
            self.assertIn(" did not finish within 2000 ms: %s held it; the program ends without it"
                          % step, err)
            self.assertEqual(err.count("did not finish within"), 1, err)
        finally:
            for stream in (proc.stdin, proc.stdout, proc.stderr):
                if stream:
                    stream.close()

    def test_a_signal_ends_a_start_the_mount_holds(self):
        cases = [
            ("the log folder", {"XDG_DATA_HOME": os.path.join(self.mount, "data")},
             "the start's open of the log"),
            # Its profiles are the first file read there.
            ("the settings folder", {"XDG_CONFIG_HOME": os.path.join(self.mount, "config")},
             "the start's load of the profiles"),
            ("the profiles file", {"KORVEL_PROFILES_PATH": os.path.join(self.mount, "p.json")},
             "the start's load of the profiles"),
        ]
        for what, env, step in cases:
            with self.subTest(folder=what):
                proc = held_start(self.home, self.mount, env)
                with process_end.killed_past(proc, 2 * WAIT):
                    time.sleep(1.0)
                    self.assertIsNone(proc.poll(), "the start was not held")
                    since = time.monotonic()
                    proc.send_signal(signal.SIGTERM)
                    self.expect_held_end(proc, since, "korvel_app --headless (%s on a hung mount)"
                                         % what, step)


def tool_call(id_, name, arguments):
    return json.dumps({"jsonrpc": "2.0", "id": id_, "method": "tools/call",
                       "params": {"name": name, "arguments": arguments}})


@unittest.skipIf(MISSING, MISSING)
class AToolServerOnAHungFileSystem(unittest.TestCase):
    """`korvel mcp` serves many calls: one whose folder lies on the hung mount answers in words by
    its deadline, and the calls after it are answered too. The client keeps the input open until
    it has its answers, as a client that waits for them does: the look's deadline is past the grace
    a server gives its calls once its input has ended."""

    TOOL_LOOK_LIMIT = 3.0

    def test_the_call_answers_by_its_deadline_and_the_server_goes_on(self):
        with tempfile.TemporaryDirectory() as home:
            mount = os.path.join(home, "hung")
            os.makedirs(mount)
            env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
                   "XDG_CONFIG_HOME": os.path.join(home, "config"), "KORVEL_HOST": "127.0.0.1",
                   "KORVEL_PORT": "9", "KORVEL_TOKEN": "hung-file-system-test-token-0123456789"}
            folder = os.path.join(mount, "project")
            lines = [tool_call(1, "korvel_workspace_create", {"name": "Hung", "dir": folder}),
                     tool_call(2, "korvel_workspace_create", {"name": "Rel", "dir": "rel/x"}),
                     '{"jsonrpc":"2.0","id":3,"method":"ping"}']
            what = "korvel mcp (a folder on a hung mount)"
            since = time.monotonic()
            proc = subprocess.Popen([HUNG_FUSE, mount, KORVEL, "mcp"], stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
            # A server that stops answering is killed, and the answers missing fail the case.
            with process_end.killed_past(proc, WAIT):
                proc.stdin.write("".join(l + "\n" for l in lines).encode())
                proc.stdin.flush()
                out = [proc.stdout.readline() for _ in lines]
                took = time.monotonic() - since
                proc.stdin.close()
                process_end.expect_end(proc, what, 0, WAIT)
            answers = {a["id"]: a for a in map(json.loads, filter(None, out))}
            self.assertEqual(sorted(answers), [1, 2, 3])
            result = answers[1]["result"]
            self.assertTrue(result["isError"])
            self.assertEqual(result["content"][0]["text"], "error: cannot look at %s: %s 3 s" % (
                folder, NO_ANSWER))
            self.assertEqual(answers[2]["result"]["content"][0]["text"],
                             "error: dir must be an absolute path, got rel/x")
            self.assertLess(took, self.TOOL_LOOK_LIMIT + SLACK + process_end.EXIT_SCAN)


@unittest.skipIf(MISSING, MISSING)
@unittest.skipUnless(os.environ.get("DISPLAY"), "needs a display (run under xvfb-run)")
class ADialogOnAHungFileSystem(unittest.TestCase):
    def setUp(self):
        self.display = x_client.Display()
        self.addCleanup(self.display.close)
        self.home = Home()
        self.addCleanup(remove_home, self.home)
        self.mount = os.path.join(self.home.root, "hung")
        os.makedirs(self.mount)

    def test_a_signal_ends_a_window_start_whose_settings_folder_the_mount_holds(self):
        app = scripted_app(self.home, [["get_app_platform", {}]],
                           {"XDG_CONFIG_HOME": os.path.join(self.mount, "config")},
                           launcher=[HUNG_FUSE, self.mount])
        try:
            time.sleep(2.0)
            self.assertIsNone(app.proc.poll(), "the start was not held")
            since = time.monotonic()
            app.proc.send_signal(signal.SIGTERM)
            process_end.expect_end(app.proc, "korvel_app (its settings folder on a hung mount)", 0,
                                   HUNG_AFTER)
            print("%s: the window start ended in %.2f s" % (self.id(), time.monotonic() - since))
        finally:
            app.close()

    def test_the_dialog_shows_and_the_window_goes_on_answering(self):
        for kind in ("open", "save"):
            with self.subTest(dialog=kind):
                title = "Hung %s dialog" % kind
                options = {"title": title, "defaultPath": os.path.join(self.mount, "folder")}
                app = scripted_app(self.home, [["get_app_platform", {}],
                                               ["plugin:dialog|" + kind, {"options": options}]],
                                   launcher=[HUNG_FUSE, self.mount])
                try:
                    app.wait(lambda l: l.get("ok") == "windows-x64")
                    since = time.monotonic()
                    # Shown once the look at its default path has given up, without that folder.
                    self.display.wait_for_title(title, LOOK_LIMIT + WAIT)
                    print("%s: the %s dialog showed in %.2f s" % (
                        self.id(), kind, time.monotonic() - since))
                    # A second start hands over to the window's thread, which answers at once.
                    second = subprocess.run([APP, "--shell-open", "session", self.home.root],
                                            env=app.env, timeout=WAIT, capture_output=True)
                    self.assertEqual(second.returncode, 0, second.stderr)
                    app.wait(lambda l: l.get("event") == "page:received")
                    app.proc.send_signal(signal.SIGTERM)
                    process_end.expect_end(app.proc, "korvel_app (a dialog open on a hung path)",
                                           0, HUNG_AFTER)
                finally:
                    app.close()


if __name__ == "__main__":
    unittest.main()
