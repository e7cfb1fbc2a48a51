"""What korvel.exe finds on this machine in the places Windows gives it, under Wine.

- `ps` lists an agent's process (a program named claude.exe, here a copy of child_words.exe that
  waits) with the whole command line it was started with, as the process keeps it, and the
  folder of its program.
- `history config --offline` reads the node's data folder in the roaming application data's
  tessim\\Korvel\\data; a folder an earlier release kept in korvel\\data there is read where it
  is while the new one is not there, nothing of it moved or made.
- `cert` finds Tailscale's command line where its installer puts it (stand_in_tailscale.exe,
  beneath KORVEL_SYSTEM_ROOT): Program Files first, then Program Files (x86).

units_start.exe starts the program with the user's folders set (a Linux parent cannot set them
for a Windows program: Wine sets them from the prefix). KORVEL_WINDOWS_BUILD names the Windows
build, whose programs run in a prefix of this test's own (wine-prefix-local-places)."""

import json
import os
import shutil
import subprocess
import sys
import time
import unittest

from wine_paths import backslashes, run_in_prefix, with_folders

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from own_test_folder import made_own_folder  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
WINDOWS_BUILD = os.environ.get("KORVEL_WINDOWS_BUILD", "")
WINDOWS_RUN = os.path.join(HERE, "..", "support", "windows_run")
# A first run under Wine makes the prefix: minutes on a loaded machine.
RUN_SECONDS = 600
# How long the agent's process is looked for in the list once it was started.
LISTED_SECONDS = 120
NOT_INSTALLED = ("Error: Tailscale is not installed on this node, so wss/TLS cannot be enabled.\n"
                 "Korvel serves the web client over wss:// using a Tailscale HTTPS certificate for "
                 "the node's MagicDNS name. Install Tailscale, join the tailnet, and enable HTTPS "
                 "certificates (admin console: DNS -> HTTPS Certificates), then retry.\n"
                 "If Tailscale is installed at a non-standard path, set KORVEL_TAILSCALE_BIN.\n")


def program(name):
    return os.path.join(WINDOWS_BUILD, "bin", name)


def shortened(folder):
    """A folder as the WORKING DIR column shows it: at most 28 characters."""
    return folder if len(folder) <= 28 else "..." + folder[-25:]


def wine_server():
    for place in ("wine64", "/usr/lib/wine/wine64"):
        found = shutil.which(place)
        if found:
            server = os.path.join(os.path.dirname(os.path.realpath(found)), "wineserver")
            if os.path.exists(server):
                return server
    return shutil.which("wineserver")


@unittest.skipUnless(WINDOWS_BUILD and os.path.exists(program("korvel.exe"))
                     and os.path.exists(program("units_start.exe")),
                     "the Windows build has no korvel.exe")
class LocalPlaces(unittest.TestCase):

    def setUp(self):
        self.prefix = os.path.join(WINDOWS_BUILD, "wine-prefix-local-places")
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("KORVEL_")}
        # In a folder of the account's own (own_test_folder.py): neither the temporary folder,
        # which another account may write (the program rightly runs and reads nothing from it),
        # nor the checkout, which a run of the fault table shows to Wine through a mount.
        self.root = made_own_folder("local-places-")
        self.addCleanup(shutil.rmtree, self.root)
        profile = os.path.join(self.root, "Users", "tester")
        self.local = os.path.join(profile, "AppData", "Local")
        self.roaming = os.path.join(profile, "AppData", "Roaming")
        self.system = os.path.join(self.root, "system")
        for folder in (self.local, self.roaming, self.system):
            os.makedirs(folder)
        self.variables = {"USERPROFILE": backslashes(profile), "APPDATA": backslashes(self.roaming),
                          "LOCALAPPDATA": backslashes(self.local),
                          "KORVEL_SYSTEM_ROOT": backslashes(self.system)}

    def run_windows(self, arguments):
        return run_in_prefix(self, WINDOWS_RUN, self.prefix, self.env, arguments, RUN_SECONDS)

    def korvel(self, *arguments):
        """(status, standard output, standard error) of korvel.exe run with the user's folders."""
        return self.run_windows(with_folders(program("units_start.exe"), self.variables,
                                             program("korvel.exe"), arguments))

    def end_prefix_processes(self):
        """Ends every process of the test's prefix through its server."""
        server = wine_server()
        if server:
            subprocess.run([server, "-k"], env=dict(self.env, WINEPREFIX=self.prefix),
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=RUN_SECONDS,
                           check=False)

    def test_ps_lists_an_agent_with_its_whole_command_line_and_its_programs_folder(self):
        tools = os.path.join(self.root, "agents", "tools")
        os.makedirs(tools)
        agent = os.path.join(tools, "claude.exe")
        shutil.copy(os.path.join(WINDOWS_BUILD, "tests", "child_words.exe"), agent)
        # The prefix is made before the agent starts, so that its minute of waiting is the list's.
        self.assertEqual(self.korvel("--version")[0], 0)
        words = ["--wait", "--host", "127.0.0.1", "--port", "1", "--token", "x", "mcp"]
        started = subprocess.Popen([WINDOWS_RUN, "--prefix", self.prefix, agent, *words],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   env=self.env)
        self.addCleanup(started.wait, RUN_SECONDS)
        self.addCleanup(self.end_prefix_processes)
        folder = backslashes(tools)
        # The line its starter gave it: the program's path quoted, then its words.
        line = '"%s" %s' % (backslashes(agent), " ".join(words))
        deadline = time.monotonic() + LISTED_SECONDS
        while True:
            status, out, err = self.korvel("ps")
            self.assertEqual((status, err), (0, ""), out)
            rows = [row for row in out.splitlines()[2:] if "claude.exe" in row]
            if rows or time.monotonic() > deadline:
                break
        self.assertTrue(out.startswith("%-8s %-30s COMMAND\n%s\n" % ("PID", "WORKING DIR", "-" * 80)),
                        out)
        self.assertEqual(len(rows), 1, out)
        pid = rows[0].split()[0]
        self.assertTrue(pid.isdigit(), rows)
        self.assertEqual(rows[0], "%-8s %-30s %s" % (pid, shortened(folder), line))

    def history_data_folder(self):
        """The node's data folder `history config --offline` reads (its pre-update copies')."""
        status, out, err = self.korvel("history", "config", "--offline")
        self.assertEqual(status, 0, out + err)
        for row in out.splitlines():
            if row.startswith("Pre-update databases in "):
                return row[len("Pre-update databases in "):-len("\\pre-update:")]
        self.fail(out)

    def test_the_nodes_data_folder_is_tessim_korvel_data_and_an_earlier_one_read_in_place(self):
        standard = os.path.join(self.roaming, "tessim", "Korvel", "data")
        earlier = os.path.join(self.roaming, "korvel", "data")
        self.assertEqual(self.history_data_folder(), backslashes(standard))
        os.makedirs(os.path.join(earlier, "pre-update"))
        self.assertEqual(self.history_data_folder(), backslashes(earlier))
        # Read where it is: nothing moved, nothing made in the new place.
        self.assertFalse(os.path.exists(os.path.join(self.roaming, "tessim")))
        self.assertEqual(os.listdir(earlier), ["pre-update"])
        os.makedirs(standard)
        self.assertEqual(self.history_data_folder(), backslashes(standard))

    def place_tailscale(self, program_files, name):
        """The stand-in Tailscale at its installer's place, answering the MagicDNS name `name`."""
        folder = os.path.join(self.system, program_files, "Tailscale")
        os.makedirs(folder)
        shutil.copy(program("stand_in_tailscale.exe"), os.path.join(folder, "tailscale.exe"))
        with open(os.path.join(folder, "status.json"), "w") as status:
            json.dump({"Self": {"DNSName": name + "."}}, status)

    def test_cert_finds_tailscale_in_program_files_then_in_its_32_bit_place(self):
        settings = os.path.join(self.root, "node", "config.toml")
        os.makedirs(os.path.dirname(settings))
        with open(settings, "w") as f:
            f.write('token = "t"\n')
        config = backslashes(settings)
        status, out, err = self.korvel("cert", "--config", config)
        self.assertEqual((status, out, err), (1, "", NOT_INSTALLED))

        self.place_tailscale("Program Files (x86)", "older.tail.ts.net")
        status, out, err = self.korvel("cert", "--config", config)
        self.assertEqual(status, 1, out + err)
        self.assertEqual(out, "Provisioning a TLS certificate for: older.tail.ts.net\n", err)
        # The stand-in's own words on the standard error it shares, then the command's.
        self.assertIn("Error: `tailscale cert older.tail.ts.net` failed.\n", err)

        self.place_tailscale("Program Files", "node.tail.ts.net")
        status, out, err = self.korvel("cert", "--config", config)
        self.assertEqual(out, "Provisioning a TLS certificate for: node.tail.ts.net\n", err)


if __name__ == "__main__":
    unittest.main()
