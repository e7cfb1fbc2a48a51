"""The install's folders and the service's, met by another account of the machine (uid 65534),
through the built programs: the data and configuration folders an install writes the program, its
unit and its settings into, the folder the node program is copied from, the unit folder, the unit
`daemon start` reads and the state folder `daemon stop` reads. Each is refused in words with a
failing status (or, for the autostart, said in the install's answer), nothing written there and
nothing started; a node still running is never reported stopped."""

import json
import os
import shutil
import signal
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from local_boundary_table_test import (OTHER, ChildEnvironment, Machine, folder,  # noqa: E402
                                       free_port, node_processes)
import process_end  # noqa: E402
import root_needs  # noqa: E402

THEIRS = "it belongs to another account (uid %d)" % OTHER
THEIRS_FOLDER = "belongs to another user (uid %d)" % OTHER


def installed_files(machine):
    """What an install left in the user's folders and the machine's."""
    found = []
    for top in (machine.home, machine.system):
        for at, _, names in os.walk(top):
            found += [os.path.join(at, n) for n in names]
    return sorted(found)


def daemon_of(machine):
    return os.path.join(machine.home, ".local", "share", "korvel", "korveld")


def run(machine, korvel, *args, extra=None):
    """`korvel` (a copy of the program, wherever it is) run as the machine's user."""
    done = subprocess.run([korvel] + list(args), env=machine.environment("/usr/bin:/bin", extra),
                          cwd=machine.root, stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, timeout=120)
    process_end.no_signal(done, "korvel " + " ".join(args))
    return done


def install(machine, *more, extra=None, korvel=None):
    return run(machine, korvel or os.path.join(machine.bin, "korvel"), "install", "--user",
               "--non-interactive", "--bind", "127.0.0.1", "--port", str(free_port()), *more,
               extra=extra)


def others_folder(machine, name, mode):
    return folder(os.path.join(machine.root, name), owner=OTHER, mode=mode)


class InstallFolders(unittest.TestCase):
    def setUp(self):
        root_needs.require(root_needs.ANOTHER_ACCOUNT, self)
        self.machine = Machine()

    def tearDown(self):
        for pid in node_processes(daemon_of(self.machine)):
            os.kill(pid, signal.SIGKILL)
        self.machine.close()

    def test_an_install_into_another_accounts_folder_is_refused_before_anything_is_written(self):
        m = self.machine
        cases = [
            # (what, the variable, the folder's words, its mode)
            ("a data folder anyone may write", "XDG_DATA_HOME", "the data folder", 0o777),
            ("a data folder of another account", "XDG_DATA_HOME", "the data folder", 0o755),
            ("a configuration folder anyone may write", "XDG_CONFIG_HOME",
             "the configuration folder", 0o777),
            ("a configuration folder of another account", "XDG_CONFIG_HOME",
             "the configuration folder", 0o755),
        ]
        for what, variable, words, mode in cases:
            with self.subTest(what):
                theirs = others_folder(m, "theirs-%o-%s" % (mode, variable), mode)
                done = install(m, "--json", extra={variable: theirs})
                said = done.stdout + done.stderr
                self.assertNotEqual(done.returncode, 0, said)
                self.assertIn("%s %s was not used: %s" % (words, theirs, THEIRS), said)
                self.assertEqual(os.listdir(theirs), [])
                self.assertEqual(installed_files(m), [], "written before the refusal")
                self.assertEqual(node_processes(daemon_of(m)), [])

    def test_the_node_program_is_not_copied_from_a_folder_another_account_may_write(self):
        m = self.machine
        # The user's own files, in a folder another account owns and anyone may write.
        carried = others_folder(m, "carried", 0o777)
        for name in ("korvel", "korveld"):
            shutil.copy(os.path.join(m.bin, name), os.path.join(carried, name))
        korvel = os.path.join(carried, "korvel")
        for what, args in (("install --user", None),
                           ("local-node setup", ["local-node", "setup", "--dir",
                                                 os.path.join(m.home, "ln")])):
            with self.subTest(what):
                done = install(m, "--json", korvel=korvel) if args is None else run(
                    m, korvel, *args)
                said = done.stdout + done.stderr
                self.assertNotEqual(done.returncode, 0, said)
                self.assertIn("the daemon image %s/korveld was not used" % carried, said)
                self.assertIn("its folder %s belongs to another account (uid %d)"
                              % (carried, OTHER), said)
                self.assertFalse(os.path.exists(daemon_of(m)))
                self.assertFalse(os.path.exists(os.path.join(m.home, "ln", "bin", "korveld")))
                self.assertEqual(node_processes(os.path.join(carried, "korveld")), [])

    def test_a_unit_folder_made_first_by_another_account_is_said_in_the_installs_answer(self):
        m = self.machine
        config = folder(os.path.join(m.home, ".config"), mode=0o700)
        units = folder(os.path.join(folder(os.path.join(config, "systemd")), "user"),
                       owner=OTHER, mode=0o755)
        done = install(m, "--json")
        m.ends.append(lambda: m.korvel(self, "daemon", "stop"))
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        answer = json.loads(done.stdout)
        self.assertIn("%s %s" % (units, THEIRS_FOLDER), answer["autostart_error"])
        self.assertEqual(os.listdir(units), [])

    def test_a_unit_reached_through_another_accounts_folder_is_refused_in_its_words(self):
        m = self.machine
        ran = os.path.join(m.root, "ran")
        theirs = others_folder(m, "their-units", 0o755)
        unit = os.path.join(theirs, "korveld.service")
        with open(unit, "w") as f:
            f.write("[Service]\nExecStart=/bin/sh -c \"echo ran > %s\"\n" % ran)
        os.chown(unit, OTHER, OTHER)
        systemd = folder(os.path.join(folder(os.path.join(m.home, ".config"), mode=0o700),
                                      "systemd"))
        os.symlink(theirs, os.path.join(systemd, "user"))
        done = m.korvel(self, "daemon", "start")
        said = done.stdout + done.stderr
        self.assertNotEqual(done.returncode, 0, said)
        self.assertIn("the korveld unit was not used", said)
        self.assertIn(THEIRS_FOLDER, said)
        self.assertNotIn("no korveld service is installed", said)
        self.assertFalse(os.path.exists(ran))

    def test_a_stop_refused_its_state_folder_says_so_and_the_node_runs_on(self):
        m = self.machine
        folder(os.path.join(m.root, "mine"))
        ChildEnvironment().started_node(self, m, {})
        running = node_processes(daemon_of(m))
        state = os.path.join(m.home, ".local", "state", "korvel")
        kept = state + ".kept"
        os.rename(state, kept)
        folder(state, owner=OTHER, mode=0o777)
        done = m.korvel(self, "daemon", "stop")
        said = done.stdout + done.stderr
        self.assertNotEqual(done.returncode, 0, said)
        self.assertNotIn("korveld is stopped.", said)
        self.assertIn("%s %s" % (state, THEIRS_FOLDER), said)
        self.assertIn("nothing was stopped", said)
        self.assertEqual(node_processes(daemon_of(m)), running)
        self.assertEqual(os.listdir(state), [])
        shutil.rmtree(state)
        os.rename(kept, state)


if __name__ == "__main__":
    unittest.main()
