"""The node's service as an earlier release registered it on Windows, brought to this release's by
the commands that touch the install. The machine's service `korveld` is registered again as the
first Windows release made it (sc.exe makes the calls it made): shown as its name, described
"Korvel Daemon - manages coding-agent sessions remotely", restarted once after 5 s with the
failures counted for ever (Wine's service manager keeps no restarts, whichever are set), its
command line quoting its settings only where they hold a blank. `daemon start` and `korvel update`
(after its swap) rewrite those values as this release writes them and say so in one line; a
service the user changed beyond them (started on demand) is kept, and the doctor names it. The
user's sign-in value as an earlier release wrote it (naming the settings the daemon reads by
default) becomes the quoted program alone.

KORVEL_WINDOWS_BUILD names the Windows build, whose korvel.exe (KORVEL_EXE) runs in a prefix of this test's own
(wine-prefix-earlier-definitions) with the user's folders and the machine's places below a root of
the test's own; the prefix's reg.exe and sc.exe read and set the service's values.
KORVEL_RELEASE_SIGN and KORVEL_RELEASE_SERVER (the Linux build's signer and the loopback release
server, over HTTPS with a CA only the prefix trusts, put there by trusted_root.exe) make the
update's release."""

import json
import os
import shutil
import socket
import sys
import unittest

from wine_paths import backslashes, made_prefix, run_in_prefix, with_folders

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "app"))
sys.path.insert(0, os.path.join(HERE, "..", "windows_app"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import update_kit  # noqa: E402
from own_test_folder import made_own_folder  # noqa: E402
from update_over_https_test import make_certificates  # noqa: E402

WINDOWS_BUILD = os.environ.get("KORVEL_WINDOWS_BUILD", "")
# The program under test, named apart so that whoever builds what the test runs sees it.
KORVEL_EXE = os.environ.get("KORVEL_EXE", os.path.join(WINDOWS_BUILD, "bin", "korvel.exe"))
WINDOWS_RUN = os.path.join(HERE, "..", "support", "windows_run")
# A first run under Wine makes the prefix: minutes on a loaded machine.
RUN_SECONDS = 600
SERVICE_KEY = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\korveld"
RUN_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"
RUN_VALUE = "Korvel Daemon"
DESCRIPTION_NOW = "Korvel daemon - manages coding-agent sessions remotely"
FIRST_DESCRIPTION = "Korvel Daemon - manages coding-agent sessions remotely"


def program(name):
    return KORVEL_EXE if name == "korvel.exe" else os.path.join(WINDOWS_BUILD, "bin", name)


def earlier_argument(word):
    """A word of the command line as the first Windows release wrote it: quoted only where it
    holds a blank, a tab or a quote."""
    return '"%s"' % word if any(c in word for c in ' \t"') else word


@unittest.skipUnless(WINDOWS_BUILD and os.path.exists(program("korvel.exe"))
                     and os.path.exists(program("stand_in_service.exe")),
                     "the Windows build has no korvel.exe")
class EarlierDefinitions(unittest.TestCase):

    def setUp(self):
        self.prefix = os.path.join(WINDOWS_BUILD, "wine-prefix-earlier-definitions")
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("KORVEL_")}
        # Made by a first run, so that its own reg.exe and sc.exe are there.
        made_prefix(WINDOWS_RUN, self.prefix, program("korvel.exe"), RUN_SECONDS)
        # In a folder of the account's own, not the temporary folder, which another account may
        # write, nor the checkout, which a run of the fault table sees through a mount of its
        # own (a point Wine shows as a link, which the programs rightly never follow).
        self.root = made_own_folder("earlier-definitions-")
        self.addCleanup(shutil.rmtree, self.root)
        profile = os.path.join(self.root, "Users", "tester")
        self.local = os.path.join(profile, "AppData", "Local")
        self.roaming = os.path.join(profile, "AppData", "Roaming")
        for folder in (self.local, self.roaming):
            os.makedirs(folder)
        self.system = os.path.join(self.root, "system")
        os.makedirs(self.system)
        self.variables = {"USERPROFILE": backslashes(profile), "APPDATA": backslashes(self.roaming),
                          "LOCALAPPDATA": backslashes(self.local)}
        # The daemon image beside the program: the stand-in service, which the service manager
        # starts and which answers on the port of its settings.
        self.bin = os.path.join(self.root, "bin")
        os.makedirs(self.bin)
        shutil.copy(program("korvel.exe"), os.path.join(self.bin, "korvel.exe"))
        shutil.copy(program("korvel.exe"), os.path.join(self.bin, "korvel-runas.exe"))
        # The libraries it loads beside itself (its HTTP client's, for the update).
        for name in os.listdir(os.path.dirname(program("korvel.exe"))):
            if name.endswith(".dll"):
                shutil.copy(program(name), os.path.join(self.bin, name))
        shutil.copy(program("stand_in_service.exe"), os.path.join(self.bin, "korveld.exe"))
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            self.port = str(probe.getsockname()[1])

    def run_windows(self, arguments):
        return run_in_prefix(self, WINDOWS_RUN, self.prefix, self.env, arguments, RUN_SECONDS)

    def korvel(self, *arguments):
        """(status, standard output, standard error) of korvel.exe run with the user's folders."""
        return self.run_windows(with_folders(program("units_start.exe"), self.variables,
                                             os.path.join(self.bin, "korvel.exe"), arguments))

    def tool(self, name, *arguments):
        return self.run_windows([os.path.join(self.prefix, "drive_c", "windows", "system32",
                                              name), *arguments])

    def service_values(self):
        """The values of the korveld service's key, by name: (type, data)."""
        status, out, _ = self.tool("reg.exe", "query", SERVICE_KEY)
        values = {}
        if status != 0:
            return values
        for line in out.splitlines():
            words = line.strip().split("    ")
            if len(words) >= 3 and words[1].startswith("REG_"):
                values[words[0]] = (words[1], "    ".join(words[2:]).strip())
        return values

    def delete_service(self):
        self.tool("sc.exe", "stop", "korveld")
        self.tool("sc.exe", "delete", "korveld")

    def install_machine(self):
        """A machine-wide install below the test's root, its service stopped; its settings."""
        self.variables["KORVEL_SYSTEM_ROOT"] = backslashes(self.system)
        self.delete_service()
        self.addCleanup(self.delete_service)
        status, out, err = self.korvel("install", "--non-interactive", "--json", "--bind",
                                       "127.0.0.1", "--port", self.port)
        self.assertEqual(status, 0, out + err)
        installed = json.loads(out.splitlines()[-1])
        status, out, err = self.korvel("daemon", "stop")
        self.assertEqual((status, out), (0, "korveld is stopped.\n"), err)
        return installed

    def register_as_the_first_release(self, installed, start="auto", changed=()):
        """The service made again as the first Windows release made it, with the words of sc.exe
        `changed` (such as a type or an error control the user set) added to its creation."""
        self.delete_service()
        line = '"%s" --config %s' % (installed["binary"], earlier_argument(installed["config"]))
        for words in (("create", "korveld", "binpath=", line, "displayname=", "korveld",
                       "start=", start) + tuple(changed),
                      ("description", "korveld", FIRST_DESCRIPTION),
                      ("failure", "korveld", "reset=", "INFINITE", "actions=", "restart/5000")):
            status, out, err = self.tool("sc.exe", *words)
            self.assertEqual(status, 0, out + err)
        values = self.service_values()
        self.assertEqual(values.get("DisplayName"), ("REG_SZ", "korveld"), values)
        self.assertEqual(values.get("ImagePath"), ("REG_SZ", line))
        return line

    def assert_this_releases(self, installed):
        values = self.service_values()
        self.assertEqual(values.get("DisplayName"), ("REG_SZ", "Korvel Daemon"), values)
        self.assertEqual(values.get("Description"), ("REG_SZ", DESCRIPTION_NOW))
        self.assertEqual(values.get("Start"), ("REG_DWORD", "0x2"))
        self.assertEqual(values.get("ImagePath"),
                         ("REG_SZ", self.line_now(installed)))

    @staticmethod
    def line_now(installed):
        return '"%s" --config "%s"' % (installed["binary"], installed["config"])

    def updated_line(self, installed):
        return ("Updated the korveld service's definition at %s to v1.15.71's: display name "
                '"Korvel Daemon"; description "%s"; command line %s.\n'
                % (SERVICE_KEY, DESCRIPTION_NOW,
                   self.line_now(installed)))

    def test_daemon_start_brings_the_first_releases_service_up_to_date(self):
        installed = self.install_machine()
        self.register_as_the_first_release(installed)
        status, out, err = self.korvel("doctor")
        self.assertIn("  [warn] korveld service definition - %s is an earlier release's: v1.15.71 "
                      'writes display name "Korvel Daemon"; description "%s"; command line %s\n'
                      % (SERVICE_KEY, DESCRIPTION_NOW, self.line_now(installed)), out, err)
        self.assertEqual(self.service_values().get("DisplayName"), ("REG_SZ", "korveld"),
                         "the doctor's look changed the service")

        status, out, err = self.korvel("daemon", "start")
        self.assertEqual(status, 0, out + err)
        self.assertTrue(out.startswith(self.updated_line(installed)), out)
        self.assertTrue(out.endswith("korveld is running.\n"), out)
        self.assertEqual(self.service_values().get("ObjectName"), ("REG_SZ", "LocalSystem"))
        self.assert_this_releases(installed)
        # Nothing is left to bring up to date.
        status, out, err = self.korvel("daemon", "stop")
        self.assertEqual((status, out), (0, "korveld is stopped.\n"), err)

    def test_the_doctor_fix_brings_the_first_releases_service_up_to_date(self):
        installed = self.install_machine()
        self.register_as_the_first_release(installed)
        status, out, err = self.korvel("doctor", "--fix")
        self.assertIn("==> Bring the korveld service's definition up to v1.15.71's\n"
                      + self.updated_line(installed) + "==> Start the korveld service\n", out, err)
        self.assert_this_releases(installed)
        self.korvel("daemon", "stop")

    def test_an_update_brings_the_first_releases_service_up_to_date_after_its_swap(self):
        installed = self.install_machine()
        self.register_as_the_first_release(installed)
        release = os.path.join(self.root, "release")
        os.makedirs(release)
        # The release's program is this one again: the commands after the update still run.
        shutil.copy(program("korvel.exe"), os.path.join(release, "korvel-new.exe"))
        update_kit.write_manifest(release, "manifest.json",
                                  [update_kit.record("korvel-new.exe", kind="cli")])
        # Over HTTPS, its certificate from a CA of the test's own that its prefix alone trusts:
        # the holder of a plain port on loopback Wine cannot name, and nothing is sent there.
        certificate, tls = make_certificates(self.root)
        status, out, err = self.run_windows([program("trusted_root.exe"), "add",
                                             backslashes(certificate)])
        self.assertEqual(status, 0, out + err)
        self.addCleanup(self.run_windows, [program("trusted_root.exe"), "remove",
                                           backslashes(certificate)])
        server = update_kit.release_server(release, tls=tls)
        self.addCleanup(server.stop)
        status, out, err = self.korvel("update", "--from", "https://" + server.address)
        self.assertEqual(status, 0, out + err)
        self.assertTrue(out.endswith(
            "Installed korvel v1.15.72 in place of v1.15.71: the next korvel command runs it.\n"
            + self.updated_line(installed)), out)
        self.assert_this_releases(installed)

    def test_a_service_the_user_changed_is_kept_and_named(self):
        installed = self.install_machine()
        # What the user changed, the value it leaves, and how the doctor names it.
        cases = (
            (dict(start="demand"), ("Start", "0x3"), "its start (on demand) is none korvel writes"),
            (dict(changed=("error=", "ignore")), ("ErrorControl", "0x0"),
             "its error control 0 is none korvel writes"),
            (dict(changed=("type=", "share")), ("Type", "0x20"),
             "its type 32 is none korvel writes"),
        )
        for how, (value, kept), named in cases:
            with self.subTest(named):
                line = self.register_as_the_first_release(installed, **how)
                status, out, err = self.korvel("daemon", "stop")
                self.assertEqual((status, out), (0, "korveld is stopped.\n"), err)
                values = self.service_values()
                self.assertEqual(values.get("DisplayName"), ("REG_SZ", "korveld"), values)
                self.assertEqual(values.get("Description"), ("REG_SZ", FIRST_DESCRIPTION))
                self.assertEqual(values.get(value), ("REG_DWORD", kept), values)
                self.assertEqual(values.get("ImagePath"), ("REG_SZ", line))
                status, out, err = self.korvel("doctor")
                self.assertIn("  [info] korveld service definition - %s was edited beyond what "
                              "korvel writes (%s), so it is kept as it is; v1.15.71 writes "
                              "display name" % (SERVICE_KEY, named), out, err)

    def test_an_earlier_sign_in_value_becomes_the_quoted_program_alone(self):
        shutil.copy(program("korvel.exe"), os.path.join(self.bin, "korveld.exe"))
        self.tool("reg.exe", "delete", RUN_KEY, "/v", RUN_VALUE, "/f")
        self.addCleanup(self.tool, "reg.exe", "delete", RUN_KEY, "/v", RUN_VALUE, "/f")
        status, out, err = self.korvel("install", "--user", "--non-interactive", "--json",
                                       "--bind", "127.0.0.1", "--port", self.port)
        self.assertEqual(status, 0, out + err)
        installed = json.loads(out)
        earlier = '"%s" "--config" "%s"' % (installed["binary"], installed["config"])
        status, out, err = self.tool("reg.exe", "add", RUN_KEY, "/v", RUN_VALUE, "/t", "REG_SZ",
                                     "/d", earlier, "/f")
        self.assertEqual(status, 0, out + err)
        # The doctor names it and changes nothing without --fix.
        _, out, err = self.korvel("doctor")
        self.assertIn("  [warn] korveld service definition - HKEY_CURRENT_USER\\Software\\"
                      "Microsoft\\Windows\\CurrentVersion\\Run (the value Korvel Daemon) is an "
                      "earlier release's", out, err)
        status, out, _ = self.tool("reg.exe", "query", RUN_KEY, "/v", RUN_VALUE)
        self.assertIn("    REG_SZ    %s\n" % earlier, out.replace("\r", ""))

        status, out, err = self.korvel("daemon", "stop")
        self.assertEqual(status, 0, out + err)
        self.assertEqual(out, "Updated the korveld service's definition at HKEY_CURRENT_USER\\"
                         "Software\\Microsoft\\Windows\\CurrentVersion\\Run (the value Korvel "
                         "Daemon) to v1.15.71's: command line \"%s\".\nkorveld is stopped.\n"
                         % installed["binary"])
        status, out, _ = self.tool("reg.exe", "query", RUN_KEY, "/v", RUN_VALUE)
        self.assertIn('    REG_SZ    "%s"\n' % installed["binary"], out.replace("\r", ""))
        # As this release writes it, the value is named by no one.
        _, out, err = self.korvel("doctor")
        self.assertIn("korveld service", out, err)
        self.assertNotIn("korveld service definition", out, err)


if __name__ == "__main__":
    unittest.main()
