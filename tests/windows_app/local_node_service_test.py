"""The node service of a Windows machine through korvel_app.exe's local node commands, under Wine,
in a prefix of this suite's own (its services are the prefix's machine-wide state): the Windows
build's korvel.exe installed where the machine-wide install puts it, and a stand-in node daemon
(stand_in_service.exe, a service program of the test build) registered as the korveld service
with the prefix's sc.exe, as the installer registers it. The program asks the service manager for
the kind of node, reads the service through the installed program's `daemon status --json`, and
starts, stops and restarts it through `daemon` run with the administrator's rights; once the
service is deleted it is missing again. The answers are the Linux program's (local_node_test.py
holds its cases of the same commands). Wine's account is an administrator with an elevated token,
as an Administrator terminal's (not the local system account): as it, `korvel install` registers
the service, starts it and is answered, and `doctor --fix` starts it again; run with the
Administrators group for deny only (restricted_run.exe), both are refused in their words before
anything changes, and the desktop's repair answers with the installer's own words.

KORVEL_WINDOWS_BUILD names the Windows build; KORVEL_WINE_PREFIX the prefix, which the suite ends
(its wineserver and every process in it) once it is done."""

import os
import shutil
import socket
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "app"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from wine_environment import for_wine  # noqa: E402
from headless_harness import App, Home  # noqa: E402
from own_test_folder import made_own_folder  # noqa: E402

BUILD = os.environ.get("KORVEL_WINDOWS_BUILD", "")
PREFIX = os.environ.get("KORVEL_WINE_PREFIX", "")
WINDOWS_RUN = os.path.join(HERE, "..", "support", "windows_run")
# A first start in a prefix copies it; on a loaded machine a tool's run under Wine takes seconds.
TOOL_SECONDS = 300
STATE_SECONDS = 60

MACHINE_FOLDER = ("Program Files", "Korvel")
DAEMON = "C:\\Program Files\\Korvel\\korveld.exe"
CONFIG = "C:\\ProgramData\\Korvel\\config.toml"


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine_server():
    """The wineserver beside the Wine loader windows_run uses."""
    for place in ("wine64", "/usr/lib/wine/wine64"):
        found = shutil.which(place)
        if found:
            server = os.path.join(os.path.dirname(os.path.realpath(found)), "wineserver")
            if os.path.exists(server):
                return server
    return shutil.which("wineserver")


def prefix_environment():
    """The environment of a run in the prefix, where its one server is met."""
    return for_wine()


def run_in_prefix(program, *arguments):
    """Runs a Windows program in the suite's prefix and answers its end; the run's end is
    checked by the caller."""
    return subprocess.run([sys.executable, WINDOWS_RUN, "--prefix", PREFIX, program, *arguments],
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=TOOL_SECONDS,
                          env=prefix_environment())


def sc(*arguments):
    ran = run_in_prefix(os.path.join(PREFIX, "drive_c", "windows", "system32", "sc.exe"),
                        *arguments)
    return ran.returncode, ran.stdout.decode("utf-8", "replace")


def ended(ran, what):
    """The run's (status, output, error) once it ended with a status of its own, not a signal."""
    if ran.returncode < 0:
        raise AssertionError("%s ended at signal %d" % (what, -ran.returncode))
    return (ran.returncode, ran.stdout.decode("utf-8", "replace"),
            ran.stderr.decode("utf-8", "replace"))


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


NEEDS_RIGHTS = ("Error: installing the korveld service needs administrator rights.\n"
                "Run `korvel install` from an Administrator terminal, install with:\n"
                "  irm https://korvel.dev/install.ps1 | iex\n"
                "or install it for your account only, without administrator rights:\n"
                "  korvel install --user\n")
REPAIR_NEEDS_RIGHTS = ("Error: repairing the daemon services needs administrator rights: run "
                       "this from an Administrator terminal\n")


@unittest.skipUnless(BUILD and PREFIX and os.path.exists(os.path.join(BUILD, "bin", "korvel.exe")),
                     "needs the Windows build's korvel.exe and a prefix of the suite's own")
class MachineService(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The prefix is made by its first run, of a program that only says its version (the
        # stand-in service, run by hand, is a node of its own); a prefix that cannot be made is
        # the suite's failure, not a skip that hides it. A leftover service of an earlier run goes
        # first.
        ran = run_in_prefix(os.path.join(BUILD, "bin", "korvel.exe"), "--version")
        if ran.returncode != 0:
            raise AssertionError("the prefix %s cannot be made (status %d): %s" % (
                PREFIX, ran.returncode, ran.stderr.decode("utf-8", "replace")[-300:]))
        for name in ("korveld", "olmetd"):
            sc("stop", name)
            sc("delete", name)
        # A console program started with the administrator's rights gets a console of its own,
        # whose window needs a display driver: Wine's null driver stands for the desktop a
        # Windows session has (without one, writes to that console fail).
        ran = run_in_prefix(os.path.join(PREFIX, "drive_c", "windows", "system32", "reg.exe"),
                            "add", "HKCU\\Software\\Wine\\Drivers", "/v", "Graphics", "/d",
                            "null", "/f")
        if ran.returncode != 0:
            raise unittest.SkipTest("the prefix takes no display driver: " +
                                    ran.stderr.decode("utf-8", "replace")[-300:])

    @classmethod
    def tearDownClass(cls):
        server = wine_server()
        if server:
            # Every process of the prefix is this suite's: the service it started among them.
            subprocess.run([server, "-k"], env=dict(prefix_environment(), WINEPREFIX=PREFIX),
                           timeout=TOOL_SECONDS, check=False)

    def setUp(self):
        self.home = Home()
        self.folder = os.path.join(PREFIX, "drive_c", *MACHINE_FOLDER)
        shutil.rmtree(self.folder, ignore_errors=True)
        self.record = os.path.join(self.home.root, "service-record")
        self.app = None

    def tearDown(self):
        if self.app:
            self.app.close()
        for name in ("korveld", "olmetd"):
            sc("stop", name)
            sc("delete", name)
        shutil.rmtree(self.folder, ignore_errors=True)
        shutil.rmtree(os.path.join(PREFIX, "drive_c", "ProgramData", "Korvel"), ignore_errors=True)
        self.home.cleanup()

    def start_app(self):
        self.app = App(self.home, extra_env={"KORVEL_WINE_PREFIX": PREFIX})

    def install_cli(self):
        """The Windows build's korvel.exe (and the libraries beside it) in the machine-wide
        install's folder, with the stand-in daemon as its korveld.exe."""
        os.makedirs(self.folder)
        bin_folder = os.path.join(BUILD, "bin")
        for name in os.listdir(bin_folder):
            if name == "korvel.exe" or name.lower().endswith(".dll"):
                shutil.copy2(os.path.join(bin_folder, name), os.path.join(self.folder, name))
        shutil.copy2(os.path.join(bin_folder, "stand_in_service.exe"),
                     os.path.join(self.folder, "korveld.exe"))

    def register(self, name="korveld"):
        # The node's settings name a free port of this machine, where the stand-in answers as a
        # node that listens: a start is said done only once the node answers there.
        config = os.path.join(PREFIX, "drive_c", "ProgramData", "Korvel", "config.toml")
        os.makedirs(os.path.dirname(config), exist_ok=True)
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        with open(config, "w") as f:
            f.write("port = %d\n" % port)
        line = '"%s" --config "%s" --record "%s"' % (DAEMON, CONFIG, windows_path(self.record))
        status, said = sc("create", name, "binpath=", line, "start=", "demand")
        self.assertEqual(status, 0, said)

    def call(self, command, args=None):
        answer = self.app.call(command, args)
        answer.pop("id", None)
        return answer

    def starts_and_stops(self):
        try:
            with open(self.record) as f:
                return f.read().split()
        except FileNotFoundError:
            return []

    def service_record(self, state):
        return {"installed": state != "missing", "user_install": False, "state": state,
                "binary": DAEMON if state != "missing" else None,
                "config": CONFIG if state != "missing" else None,
                "app_managed": False, "promoted": False}

    def installer(self):
        """korvel.exe (and the libraries beside it) in a folder of the account's own outside the
        checkout (own_test_folder.py), with the stand-in daemon beside it as the korveld.exe it
        installs and as the run-as helper a machine install places beside the daemon."""
        folder = made_own_folder("installer-")
        self.addCleanup(shutil.rmtree, folder, True)
        bin_folder = os.path.join(BUILD, "bin")
        for name in os.listdir(bin_folder):
            if name == "korvel.exe" or name.lower().endswith(".dll"):
                shutil.copy2(os.path.join(bin_folder, name), os.path.join(folder, name))
        for image in ("korveld.exe", "korvel-runas.exe"):
            shutil.copy2(os.path.join(bin_folder, "stand_in_service.exe"),
                         os.path.join(folder, image))
        return os.path.join(folder, "korvel.exe")

    def service_state(self):
        """The state word of `sc query korveld` (RUNNING, STOPPED), or None without the service."""
        status, said = sc("query", "korveld")
        if status != 0:
            return None
        for line in said.splitlines():
            words = line.split()
            if words[:1] == ["STATE"] and len(words) >= 4:
                return words[3]
        return None

    def wait_for_state(self, state):
        deadline = time.monotonic() + STATE_SECONDS
        while self.service_state() != state and time.monotonic() < deadline:
            time.sleep(0.2)
        return self.service_state()

    def test_an_administrator_installs_the_machine_node_and_repairs_it(self):
        # Wine's account is an administrator with an elevated token, as an Administrator terminal
        # runs: not the local system account.
        korvel = self.installer()
        status, out, err = ended(run_in_prefix(korvel, "install", "--non-interactive", "--bind",
                                               "127.0.0.1", "--port", str(free_port())),
                                 "korvel install")
        self.assertEqual(status, 0, out + err)
        self.assertNotIn("needs administrator rights", err)
        self.assertIn("\nRegistered Windows service korveld (starts automatically at boot)\n", out)
        # Said once the node answered on its port.
        self.assertIn("\nDaemon started (Windows service korveld).\n", out)
        self.assertEqual(self.service_state(), "RUNNING")

        status, said = sc("stop", "korveld")
        self.assertEqual(status, 0, said)
        self.assertEqual(self.wait_for_state("STOPPED"), "STOPPED")
        status, out, err = ended(run_in_prefix(korvel, "doctor", "--fix"), "korvel doctor --fix")
        self.assertNotIn("needs administrator rights", err)
        self.assertIn("\n==> Start the korveld service\n", out)
        self.assertEqual(self.wait_for_state("RUNNING"), "RUNNING")
        self.assertIn("  [ok  ] korveld service - running", out[out.index("==> Start"):])

    def test_a_token_without_the_administrators_role_is_refused(self):
        # The same account with the Administrators group for deny only: an administrator's
        # terminal opened without "Run as administrator".
        korvel = self.installer()
        restricted = os.path.join(BUILD, "bin", "restricted_run.exe")
        status, out, err = ended(run_in_prefix(restricted, korvel, "install", "--non-interactive",
                                               "--bind", "127.0.0.1", "--port",
                                               str(free_port())), "korvel install")
        if status == 125 and "restricted_run:" in err:
            self.skipTest("Wine starts no program with a restricted token: " + err)
        self.assertEqual((status, err), (1, NEEDS_RIGHTS), out)
        self.assertIsNone(self.service_state(), "nothing was registered")
        self.assertFalse(os.path.exists(os.path.join(self.folder, "korveld.exe")))

        # A stopped service the doctor would start: the repair is refused before it changes
        # anything.
        self.install_cli()
        self.register()
        status, out, err = ended(run_in_prefix(restricted, korvel, "doctor", "--fix"),
                                 "korvel doctor --fix")
        self.assertEqual((status, err), (1, REPAIR_NEEDS_RIGHTS), out)
        self.assertEqual(self.service_state(), "STOPPED")
        self.assertEqual(self.starts_and_stops(), [])

    def test_the_error_report_goes_only_into_the_empty_file_handed_over(self):
        # The installer's report, for a caller that cannot read its console, in the empty file of
        # the caller's own in a folder of its own; a file that holds anything is left as it was.
        korvel = self.installer()
        restricted = os.path.join(BUILD, "bin", "restricted_run.exe")
        folder = made_own_folder("reports-")
        self.addCleanup(shutil.rmtree, folder, True)
        fresh = os.path.join(folder, "installer-error")
        kept = os.path.join(folder, "kept")
        open(fresh, "w").close()
        with open(kept, "w") as f:
            f.write("kept")
        for path, report, warning in ((fresh, NEEDS_RIGHTS, ""),
                                      (kept, "kept", "warning: writing the error report to %s: "
                                       "it is not empty: only a fresh file is written; nothing "
                                       "was written\n" % windows_path(kept))):
            with self.subTest(path=path):
                status, out, err = ended(run_in_prefix(restricted, korvel, "install",
                                                       "--non-interactive", "--error-file",
                                                       windows_path(path)), "korvel install")
                if status == 125 and "restricted_run:" in err:
                    self.skipTest("Wine starts no program with a restricted token: " + err)
                self.assertEqual((status, err), (1, warning + NEEDS_RIGHTS), out)
                with open(path) as f:
                    self.assertEqual(f.read().replace("\r\n", "\n"), report)

    def test_nothing_installed(self):
        self.start_app()
        self.assertEqual(self.call("local_daemon_kind"), {"ok": "none"})
        self.assertEqual(self.call("local_node_service_status"), {"ok": None})
        self.assertEqual(self.call("local_node_service_control", {"action": "start"}),
                         {"err": "No Korvel node is installed on this PC."})

    def test_the_kind_of_installed_daemon(self):
        self.install_cli()
        self.start_app()
        self.register("olmetd")
        self.assertEqual(self.call("local_daemon_kind"), {"ok": "olmetd"})
        self.register("korveld")
        self.assertEqual(self.call("local_daemon_kind"), {"ok": "korveld"})
        # The older product's service, running, is the one that serves the machine.
        status, said = sc("start", "olmetd")
        self.assertEqual(status, 0, said)
        self.assertEqual(self.call("local_daemon_kind"), {"ok": "olmetd"})

    def test_a_program_without_its_service(self):
        self.install_cli()
        self.start_app()
        self.assertEqual(self.call("local_node_service_status"),
                         {"ok": self.service_record("missing")})
        self.assertEqual(self.call("local_node_service_control", {"action": "start"}),
                         {"err": "No Korvel node service is installed on this PC."})

    def test_the_service_is_started_stopped_and_restarted_through_the_service_manager(self):
        self.install_cli()
        self.register()
        self.start_app()
        self.assertEqual(self.call("local_daemon_kind"), {"ok": "korveld"})
        self.assertEqual(self.call("local_node_service_status"),
                         {"ok": self.service_record("stopped")})
        steps = [("start", "running", ["start"]),
                 ("restart", "running", ["start", "stop", "start"]),
                 ("stop", "stopped", ["start", "stop", "start", "stop"]),
                 ("stop", "stopped", ["start", "stop", "start", "stop"])]
        for action, state, record in steps:
            with self.subTest(action=action):
                self.assertEqual(self.call("local_node_service_control", {"action": action}),
                                 {"ok": None})
                self.assertEqual(self.call("local_node_service_status"),
                                 {"ok": self.service_record(state)})
                # The stand-in writes its stop just before it says it stopped.
                deadline = time.monotonic() + STATE_SECONDS
                while self.starts_and_stops() != record and time.monotonic() < deadline:
                    time.sleep(0.1)
                self.assertEqual(self.starts_and_stops(), record)
        self.assertIn("local node service control done", self.home.log_with("control done"))

    def test_a_failing_control_names_its_action_and_exit_code(self):
        self.install_cli()
        # The service's program is not there: the service manager cannot start it.
        status, said = sc("create", "korveld", "binpath=",
                          '"C:\\Program Files\\Korvel\\gone.exe" --config "%s"' % CONFIG,
                          "start=", "demand")
        self.assertEqual(status, 0, said)
        self.start_app()
        self.assertEqual(self.call("local_node_service_control", {"action": "restart"}),
                         {"err": "`korvel daemon restart` failed (exit code 1). Run it in an "
                                 "administrator terminal to see why."})

    def test_a_failed_repair_answers_with_the_installers_words(self):
        # The build's korvel.exe beside the program is the installer the repair runs with the
        # administrator's rights, which this program holds already under Wine (an elevated
        # administrator): it runs as this program's child, its error output this program's to
        # read. With no node program beside it, it stops at once and says why.
        self.start_app()
        self.assertEqual(self.app.finish(self.app.start("repair_local_node"), 240).get("err"),
                         "The installer did not finish: Error: the daemon image %s is not beside "
                         "this program" % windows_path(os.path.join(BUILD, "bin", "korveld.exe")))
        self.assertFalse(os.path.exists(os.path.join(self.folder, "korveld.exe")))

    def test_a_desktop_without_the_rights_answers_with_the_elevated_installers_words(self):
        # The desktop of an administrator's session not started "as administrator": the
        # installer is started through the consent prompt on a console of its own, whose output
        # this program cannot read; its report comes back through the empty file of this
        # program's own it was handed.
        self.app = App(self.home, extra_env={"KORVEL_WINE_PREFIX": PREFIX,
                                             "KORVEL_APP_RESTRICTED": "1"})
        # Wine's consent verb starts the installer with this program's token, without the rights
        # (a system's prompt would give them): it refuses in its words, which come back whole.
        answer = self.app.finish(self.app.start("repair_local_node"), 240).get("err")
        self.assertEqual(answer, "The installer did not finish: " + " ".join(
            NEEDS_RIGHTS.replace("\n", " ").split()))
        self.assertFalse(os.path.exists(os.path.join(self.folder, "korveld.exe")))

    def test_an_uninstalled_service_is_missing_again(self):
        self.install_cli()
        self.register()
        self.start_app()
        self.assertEqual(self.call("local_node_service_control", {"action": "start"}),
                         {"ok": None})
        # The uninstaller's steps: the service stopped, then deleted.
        self.assertEqual(self.call("local_node_service_control", {"action": "stop"}),
                         {"ok": None})
        status, said = sc("delete", "korveld")
        self.assertEqual(status, 0, said)
        deadline = time.monotonic() + STATE_SECONDS
        while self.call("local_daemon_kind") != {"ok": "none"} and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertEqual(self.call("local_daemon_kind"), {"ok": "none"})
        self.assertEqual(self.call("local_node_service_status"),
                         {"ok": self.service_record("missing")})
        self.assertEqual(self.call("local_node_service_control", {"action": "restart"}),
                         {"err": "No Korvel node service is installed on this PC."})


if __name__ == "__main__":
    unittest.main()
