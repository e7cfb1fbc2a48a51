"""The Windows program's install, daemon commands and doctor in their Windows places. With
%LOCALAPPDATA% (and %APPDATA%, %USERPROFILE%) beneath a user of the test's own, `install --user`
puts korveld.exe in %LOCALAPPDATA%\\Programs\\Korvel and writes the value "Korvel Daemon" under the
current user's Run key, its data the quoted program alone (the daemon reads its settings where
the install writes them); `daemon status`
(for people and as JSON), `version` and `doctor` (in the Windows words) see that node; the Run value goes with the user's service
(`local-node demote` removes it where `promote` wrote it, the backend's remove in the platform's
contract test). An olmetd.exe in %LOCALAPPDATA%\\Programs\\Olmet is an install of the older product
to `daemon status`, and to `doctor` an [info] row with the verdict of Olmet data on the machine.
`install --user` read through pipes to their end ends when the command does, while the daemon it
started (the stand-in node, stand_in_service.exe, run as a program) runs on with streams of its own.

units_start.exe, built beside korvel.exe, starts the program with the user's folders set (a Linux
parent cannot set them for a Windows program: Wine sets them from the prefix); the prefix's own
reg.exe reads the Run value back. KORVEL_WINDOWS_BUILD names the Windows build, whose korvel.exe
runs in a prefix of this test's own (wine-prefix-install-places)."""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

from wine_paths import backslashes, run_in_prefix, with_folders

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from own_test_folder import made_own_folder  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
WINDOWS_BUILD = os.environ.get("KORVEL_WINDOWS_BUILD", "")
WINDOWS_RUN = os.path.join(HERE, "..", "support", "windows_run")
# A first run under Wine makes the prefix: minutes on a loaded machine.
RUN_SECONDS = 600
# How long the install takes once the prefix is made, well within the stand-in daemon's run (ten
# minutes): output held open by the daemon would last past it.
OUTPUT_SECONDS = 300
RUN_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"
VALUE = "Korvel Daemon"
OLMET_VERDICT = ("Olmet data is on this machine, but no daemon service uses it. To keep that node, "
                 "reinstall the Olmet daemon it came from and update it. Otherwise move the paths "
                 "listed above somewhere else (nothing is deleted for you), then run "
                 "`korvel install`.\n")


def program(name):
    return os.path.join(WINDOWS_BUILD, "bin", name)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def programs_in(folder):
    """What an install put in the program folder, the lock of its turn there aside."""
    return sorted(name for name in os.listdir(folder) if name != "korvel-folder.lock")


@unittest.skipUnless(WINDOWS_BUILD and os.path.exists(program("korvel.exe"))
                     and os.path.exists(program("units_start.exe")),
                     "the Windows build has no korvel.exe")
class InstallPlaces(unittest.TestCase):

    def setUp(self):
        self.prefix = os.path.join(WINDOWS_BUILD, "wine-prefix-install-places")
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("KORVEL_")}
        # The user's folders and the programs in a folder of the account's own
        # (own_test_folder.py): neither the temporary folder, which another account may write
        # (the program rightly installs nothing from or into it), nor the checkout, which a run
        # of the fault table shows to Wine through a mount.
        self.root = made_own_folder("install-places-")
        self.addCleanup(shutil.rmtree, self.root)
        profile = os.path.join(self.root, "Users", "tester")
        self.local = os.path.join(profile, "AppData", "Local")
        self.roaming = os.path.join(profile, "AppData", "Roaming")
        for folder in (self.local, self.roaming):
            os.makedirs(folder)
        self.variables = {"USERPROFILE": backslashes(profile), "APPDATA": backslashes(self.roaming),
                          "LOCALAPPDATA": backslashes(self.local)}
        # The program and the daemon image it carries beside it (a copy of itself, which answers
        # --version as a daemon would).
        self.bin = os.path.join(self.root, "bin")
        os.makedirs(self.bin)
        shutil.copy(program("korvel.exe"), os.path.join(self.bin, "korvel.exe"))
        shutil.copy(program("korvel.exe"), os.path.join(self.bin, "korveld.exe"))
        self.delete_run_value()
        self.addCleanup(self.delete_run_value)
        # The node's port of the case's installs: one of its own, free when it starts, so that no
        # other run's node answers there.
        self.port = free_port()

    def run_windows(self, arguments):
        return run_in_prefix(self, WINDOWS_RUN, self.prefix, self.env, arguments, RUN_SECONDS)

    def korvel(self, *arguments):
        """(status, standard output, standard error) of korvel.exe run with the user's folders."""
        return self.run_windows(with_folders(program("units_start.exe"), self.variables,
                                             os.path.join(self.bin, "korvel.exe"), arguments))

    def reg(self, *arguments):
        return self.run_windows([os.path.join(self.prefix, "drive_c", "windows", "system32",
                                              "reg.exe"), *arguments])

    def run_value(self):
        """The data of the Run value, or None when there is none."""
        status, out, _ = self.reg("query", RUN_KEY, "/v", VALUE)
        if status != 0:
            return None
        for line in out.splitlines():
            words = line.strip().split("    ")
            if len(words) >= 3 and words[0] == VALUE and words[1].strip() == "REG_SZ":
                return "    ".join(words[2:]).strip()
        return None

    def delete_run_value(self):
        if os.path.exists(os.path.join(self.prefix, "system.reg")):
            self.reg("delete", RUN_KEY, "/v", VALUE, "/f")

    def install_user(self):
        status, out, err = self.korvel("install", "--user", "--non-interactive", "--json",
                                       "--bind", "127.0.0.1", "--port", str(self.port))
        self.assertEqual(status, 0, out + err)
        return json.loads(out)

    def test_a_user_install_lands_in_local_programs_and_writes_the_run_value(self):
        installed = self.install_user()
        daemon = backslashes(os.path.join(self.local, "Programs", "Korvel", "korveld.exe"))
        self.assertEqual(installed["binary"], daemon)
        self.assertTrue(installed["user_install"])
        self.assertNotIn("autostart_error", installed)
        self.assertTrue(os.path.isfile(os.path.join(self.local, "Programs", "Korvel",
                                                    "korveld.exe")))
        self.assertFalse(os.path.exists(os.path.join(self.roaming, "korvel", "korveld.exe")))
        # Its settings are where the daemon reads them when it is named none: the value is the
        # quoted program alone.
        self.assertEqual(installed["config"], backslashes(os.path.join(
            self.roaming, "tessim", "Korvel", "config", "config.toml")))
        self.assertEqual(self.run_value(), '"%s"' % daemon)

        status, out, err = self.korvel("daemon", "status")
        self.assertEqual(status, 0, out + err)
        self.assertTrue(out.startswith("Installed:    yes\nBinary:       %s\n" % daemon), out)
        self.assertIn("\nVersion:      korvel", out)

        status, out, err = self.korvel("daemon", "status", "--json")
        self.assertEqual(status, 0, out + err)
        self.assertEqual(json.loads(out), {"binary": daemon, "config": installed["config"],
                                           "installed": True, "state": "stopped",
                                           "user_install": True})

        status, out, err = self.korvel("version")
        self.assertEqual(status, 0, out + err)
        self.assertIn("\nkorveld (local): korvel", out)

        # The doctor finds the user's node, stopped, and says where its repair is run.
        status, out, err = self.korvel("doctor")
        self.assertIn("  [FAIL] korveld service - stopped, %s, config %s\n"
                      % (daemon, installed["config"]), out, err)
        self.assertIn("\nThe korveld service is installed but not running.\n"
                      "\nRun `korvel doctor --fix` from an Administrator terminal to start the "
                      "korveld service.\n", out)
        self.assertNotIn("sudo", out)

    def test_terminal_holders_keep_their_sessions_through_a_stop_and_a_reinstall(self):
        # The node's program is child_words here: started with pty-hold first it is a terminal
        # holder whose session answers on a port of its own; with --wait, a daemon.
        shutil.copy(os.path.join(WINDOWS_BUILD, "tests", "child_words.exe"),
                    os.path.join(self.bin, "korveld.exe"))
        self.install_user()
        folder = os.path.join(self.local, "Programs", "Korvel")
        daemon = os.path.join(folder, "korveld.exe")
        holders = [self.start_windows([daemon, "pty-hold", "--answer"]) for _ in range(2)]
        ports = [int(holder.stdout.readline().split()[1]) for holder in holders]
        self.assertEqual(self.sessions_answering(ports), 2)
        node = self.start_windows([daemon, "--wait"])
        status, out, err = self.korvel("daemon", "status", "--json")
        self.assertEqual(json.loads(out)["state"], "running", err)

        # The stop ends the daemon alone.
        status, out, err = self.korvel("daemon", "stop")
        self.assertEqual((status, out), (0, "korveld is stopped.\n"), err)
        self.assertGreaterEqual(node.wait(timeout=RUN_SECONDS), 0, "the daemon ended at a signal")
        self.assertEqual(self.sessions_answering(ports), 2)
        status, out, err = self.korvel("daemon", "status", "--json")
        self.assertEqual(json.loads(out)["state"], "stopped", err)
        # The holders run the daemon's program, and are no daemon all the same.
        status, out, err = self.korvel("daemon", "status")
        self.assertTrue(out.endswith("\nRunning:      no\n"), out + err)

        # The reinstall puts the new program in the place of the one the holders run, which Windows
        # keeps from being replaced: it moves aside, and stays while they run.
        status, out, err = self.korvel("install", "--user", "--non-interactive", "--json",
                                       "--reinstall", "--bind", "127.0.0.1", "--port",
                                       str(self.port))
        self.assertEqual(status, 0, out + err)
        self.assertEqual(self.sessions_answering(ports), 2)
        aside = [name for name in os.listdir(folder) if name.startswith("korveld.exe.old-")]
        self.assertEqual(len(aside), 1, os.listdir(folder))
        self.assertTrue(aside[0][len("korveld.exe.old-"):].isdigit(), aside)
        self.assertTrue(os.path.isfile(daemon))

        for holder, port in zip(holders, ports):
            with socket.create_connection(("127.0.0.1", port), timeout=30) as session:
                session.sendall(b"end\n")
            self.assertEqual(holder.wait(timeout=RUN_SECONDS), 0)
        # Once nothing runs it, the next install removes what was moved aside.
        status, out, err = self.korvel("install", "--user", "--non-interactive", "--json",
                                       "--reinstall", "--bind", "127.0.0.1", "--port",
                                       str(self.port))
        self.assertEqual(status, 0, out + err)
        self.assertEqual(programs_in(folder), ["korveld.exe"])

    def test_the_machine_service_is_registered_as_the_system_shows_it(self):
        # The machine's places below a root of the test's own; the service is the prefix's own.
        system = os.path.join(self.root, "system")
        os.makedirs(system)
        self.variables["KORVEL_SYSTEM_ROOT"] = backslashes(system)
        shutil.copy(program("korvel.exe"), os.path.join(self.bin, "korvel-runas.exe"))
        self.addCleanup(self.delete_service)
        status, out, err = self.korvel("install", "--non-interactive", "--json", "--bind",
                                       "127.0.0.1", "--port", str(self.port))
        self.assertEqual(status, 0, out + err)
        installed = json.loads(out.splitlines()[-1])
        self.assertNotIn("autostart_error", installed)
        folder = os.path.join(system, "Program Files", "Korvel")
        self.assertEqual(programs_in(folder),
                         ["clients", "daemons", "korvel-runas.exe", "korveld.exe"])

        values = self.service_values()
        self.assertEqual(values.get("DisplayName"), ("REG_SZ", "Korvel Daemon"), values)
        self.assertEqual(values.get("Description"),
                         ("REG_SZ", "Korvel daemon - manages coding-agent sessions remotely"))
        self.assertEqual(values.get("Start"), ("REG_DWORD", "0x2"))
        self.assertEqual(values.get("ImagePath", ("",))[1],
                         '"%s" --config "%s"' % (backslashes(os.path.join(folder, "korveld.exe")),
                                                 installed["config"]))

        # Installed again, in words: the run-as helper's line is said, and the one service stays.
        status, out, err = self.korvel("install", "--non-interactive", "--reinstall", "--bind",
                                       "127.0.0.1", "--port", str(self.port))
        self.assertIn("\nInstalling run-as-user helper to %s...\n"
                      % backslashes(os.path.join(folder, "korvel-runas.exe")), out, err)
        self.assertIn("\nRegistered Windows service korveld (starts automatically at boot)\n", out)
        self.assertEqual(self.service_values().get("DisplayName"), ("REG_SZ", "Korvel Daemon"))

    def service_values(self):
        """The values of the korveld service's key, by name: (type, data)."""
        status, out, _ = self.reg("query", "HKLM\\SYSTEM\\CurrentControlSet\\Services\\korveld")
        values = {}
        if status != 0:
            return values
        for line in out.splitlines():
            words = line.strip().split("    ")
            if len(words) >= 3 and words[1].startswith("REG_"):
                values[words[0]] = (words[1], "    ".join(words[2:]).strip())
        return values

    def delete_service(self):
        self.run_windows([os.path.join(self.prefix, "drive_c", "windows", "system32", "sc.exe"),
                          "delete", "korveld"])

    def start_windows(self, arguments):
        """A Windows program of the test's own, running; ended by the test (or at its cleanup)."""
        started = subprocess.Popen([WINDOWS_RUN, "--prefix", self.prefix, *arguments],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   env=self.env, text=True)
        self.addCleanup(self.end_started, started)
        return started

    def end_started(self, started):
        if started.poll() is None:
            started.kill()
        started.wait(timeout=RUN_SECONDS)
        started.stdout.close()

    def sessions_answering(self, ports):
        """How many of the holders on `ports` answer their session."""
        answering = 0
        for port in ports:
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=30) as session:
                    session.sendall(b"here?\n")
                    if session.makefile().readline() == "alive\n":
                        answering += 1
            except OSError:
                pass
        return answering

    def test_the_user_install_says_the_windows_words(self):
        status, out, err = self.korvel("install", "--user", "--non-interactive", "--bind",
                                       "127.0.0.1", "--port", str(self.port))
        self.assertEqual(status, 0, out + err)
        daemon = backslashes(os.path.join(self.local, "Programs", "Korvel", "korveld.exe"))
        self.assertIn("\nAutostart: starts when you sign in to Windows\n", out)
        # The Run value starts nothing before the next sign-in: the install starts the program,
        # and says it started only once its node answers. The daemon copy (korvel.exe) ends at
        # its unknown option without answering.
        # (Its own words, on the console it shares, come between.)
        starting = out.index("\nStarting %s...\n" % daemon)
        self.assertIn("\nDaemon not started: korveld stopped as it started, without answering "
                      "on port %d (`korvel doctor` looks into why)\n" % self.port,
                      out[starting:])
        self.assertNotIn("Daemon started", out)
        self.assertIn("\n  $env:KORVEL_TOKEN = korvel daemon get-token\n", out)
        self.assertNotIn("export KORVEL_TOKEN", out)
        self.assertNotIn("has no autostart", out)
        self.assertIsNotNone(self.run_value())

    def end_prefix_processes(self):
        """Ends every process of the test's prefix (the daemon the install started among them)
        through its server."""
        loader = shutil.which("wine64") or "/usr/lib/wine/wine64"
        server = os.path.join(os.path.dirname(os.path.realpath(loader)), "wineserver")
        if not os.path.exists(server):
            server = shutil.which("wineserver")
        if server:
            subprocess.run([server, "-k"], env=dict(self.env, WINEPREFIX=self.prefix),
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=RUN_SECONDS,
                           check=False)

    def test_the_user_install_ends_with_its_output_while_its_daemon_runs(self):
        # A daemon that answers and runs on: the stand-in node, run as a program of its own.
        shutil.copy(program("stand_in_service.exe"), os.path.join(self.bin, "korveld.exe"))
        self.addCleanup(self.end_prefix_processes)
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        sets = [word for name, value in self.variables.items()
                for word in ("--set", name + "=" + value)]
        # Its output read through a pipe to its end, as `$x = korvel install --user` or a CI step
        # reads it. Its error goes to a file: Wine hands every process it starts the Unix standard
        # error of its starter for Wine's own messages, whatever the Windows handles say, so under
        # Wine a daemon holds its starter's error stream however it was started.
        errors = tempfile.TemporaryFile()
        self.addCleanup(errors.close)
        proc = subprocess.Popen([WINDOWS_RUN, "--prefix", self.prefix, program("units_start.exe"),
                                 *sets, os.path.join(self.bin, "korvel.exe"), "install", "--user",
                                 "--non-interactive", "--bind", "127.0.0.1", "--port", str(port)],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=errors,
                                env=self.env)
        try:
            out, _ = proc.communicate(timeout=OUTPUT_SECONDS)
        except subprocess.TimeoutExpired:
            ended = proc.poll() is not None
            # What holds the output may run on: the pipes are let go rather than read to an end.
            proc.kill()
            proc.wait(timeout=60)
            for stream in (proc.stdout, proc.stderr):
                if stream:
                    stream.close()
            self.fail("its output stayed open after it ended" if ended else "it did not end")
        self.assertGreaterEqual(proc.returncode, 0, "the program ended at a signal")
        errors.seek(0)
        out, err = out.decode("utf-8", "replace"), errors.read().decode("utf-8", "replace")
        self.assertEqual(proc.returncode, 0, out + err)
        self.assertIn("\nDaemon started.\n", out)

    def test_a_promoted_node_starts_at_sign_in_and_a_demoted_one_no_more(self):
        node = backslashes(os.path.join(self.local, "app-node"))
        status, out, err = self.korvel("local-node", "setup", "--dir", node)
        self.assertEqual(status, 0, out + err)
        status, out, err = self.korvel("local-node", "promote", "--dir", node)
        self.assertEqual((status, out),
                         (0, '{"autostart":"starts when you sign in to Windows","started":false}\n'),
                         err)
        self.assertEqual(self.run_value(),
                         '"%s\\bin\\korveld.exe" "--config" "%s\\config\\config.toml"' % (node, node))
        status, out, err = self.korvel("local-node", "demote", "--dir", node)
        self.assertEqual(status, 0, out + err)
        self.assertIsNone(self.run_value())

    def test_an_older_user_node_is_an_install_and_the_doctors_info_row(self):
        older = os.path.join(self.local, "Programs", "Olmet", "olmetd.exe")
        os.makedirs(os.path.dirname(older))
        shutil.copy(program("korvel.exe"), older)
        status, out, err = self.korvel("daemon", "status")
        self.assertEqual(status, 0, out + err)
        self.assertTrue(out.startswith("Installed:    yes\nBinary:       %s\n" % backslashes(older)),
                        out)

        status, out, err = self.korvel("doctor")
        self.assertIn("  [n/a ] korveld service - not installed\n", out, err)
        self.assertIn("  [info] Olmet program - %s\n" % backslashes(older), out)
        self.assertIn("\n" + OLMET_VERDICT, out)
        self.assertNotIn("No Korvel daemon is installed", out)

    def test_the_older_products_data_folder_is_its_roaming_data(self):
        data = os.path.join(self.roaming, "olmet", "Olmet", "data")
        os.makedirs(data)
        status, out, err = self.korvel("doctor")
        self.assertIn("  [info] Olmet state - %s\n" % backslashes(data), out, err)
        self.assertIn("\n" + OLMET_VERDICT, out)


if __name__ == "__main__":
    unittest.main()
