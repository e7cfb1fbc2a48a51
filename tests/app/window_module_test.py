"""The window shell is a module loaded only when a window is to be opened: a headless start and a
start that hands its arguments to a running instance load none of GTK, WebKitGTK and the
libraries they bring, and a window start whose module is missing or refused ends with a clear
error and status 1, never a crash."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from headless_harness import APP, App, Home, WAIT
import process_end

MODULE = "libkorvel_window_shell.so"
# The libraries of the window and the web view, and the module that brings them.
WINDOW_LIBRARY = re.compile(
    r"/lib(gtk-3|gdk-3|gdk_pixbuf-2\.0|webkit2gtk-4\.1|javascriptcoregtk-4\.1|soup-3\.0|"
    r"cairo|pango-1\.0|atk-1\.0|harfbuzz|X11|wayland-client|epoxy|korvel_window_shell)[.-]")


def mapped_files(pid):
    """The files mapped into the running process `pid`."""
    with open("/proc/%d/maps" % pid) as f:
        return {fields[5] for fields in (line.split() for line in f) if len(fields) >= 6}


def without_display(env):
    env = dict(env)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY"):
        env.pop(name, None)
    return env


@unittest.skipIf(os.environ.get("KORVEL_WINDOW_LIBRARIES_AT_START") == "1",
                 "this build links the window libraries at start (the sanitized build)")
class StartsWithoutAWindow(unittest.TestCase):
    def setUp(self):
        self.home = Home()
        self.addCleanup(self.home.cleanup)

    def test_a_headless_start_maps_none_of_the_window_libraries(self):
        app = App(self.home)
        try:
            self.assertTrue(app.ready.get("ready"), app.ready)
            # Commands are answered, so the program is well into its run when its maps are read.
            self.assertIn("ok", app.call("get_app_version"))
            mapped = mapped_files(app.proc.pid)
            self.assertTrue(any("/libc.so" in name for name in mapped), sorted(mapped))
            self.assertEqual(sorted(n for n in mapped if WINDOW_LIBRARY.search(n)), [])
        finally:
            app.close()

    def test_a_start_that_hands_over_to_a_running_instance_loads_none_of_them(self):
        running = App(self.home)
        try:
            # The loader's own record of every object it loads, the module's included.
            env = without_display(self.home.env)
            env["LD_DEBUG"] = "files"
            done = subprocess.run([APP, "korvel://open/project"], env=env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE, timeout=WAIT)
            process_end.no_signal(done, "korvel_app (second start)")
            self.assertEqual(done.returncode, 0)
            loaded = set(re.findall(r"file=(\S+)", done.stderr.decode("utf-8", "replace")))
            self.assertTrue(any("libc.so" in name for name in loaded), sorted(loaded))
            self.assertEqual(sorted(n for n in loaded if WINDOW_LIBRARY.search("/" + n)), [])
            # The running instance took the arguments.
            running.wait_other(lambda line: line.get("event") == "deep-link://new-url")
        finally:
            running.close()


class AWindowStartWithoutItsModule(unittest.TestCase):
    """A copy of the program in a folder of its own, beside a module as each case leaves it,
    started for a window with no display to open one on."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="korvel-window-module-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        os.chmod(self.folder, 0o700)
        self.app = os.path.join(self.folder, "korvel_app")
        shutil.copy2(APP, self.app)
        self.module = os.path.join(self.folder, MODULE)
        self.built_module = os.path.join(os.path.dirname(os.path.realpath(APP)), MODULE)

    def start_window(self):
        home = Home()
        try:
            done = subprocess.run([self.app], env=without_display(home.env),
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE, timeout=WAIT)
        finally:
            home.cleanup()
        process_end.no_signal(done, "korvel_app (window start)")
        return done.returncode, done.stderr.decode("utf-8", "replace")

    def test_a_missing_or_refused_module_fails_the_start_clearly(self):
        def absent():
            pass

        def not_a_shared_object():
            with open(self.module, "w") as f:
                f.write("x" * 256)  # long enough to have its header read

        def another_module():
            # A module of this program, but not the window shell: the TLS module.
            tls = os.path.join(os.path.dirname(self.built_module), "libkorvel_tls.so")
            shutil.copy2(tls, self.module)

        def writable_by_the_group():
            shutil.copy2(self.built_module, self.module)
            os.chmod(self.module, 0o775)

        def a_symbolic_link_to_a_module_the_group_may_write():
            elsewhere = os.path.join(self.folder, "elsewhere.so")
            shutil.copy2(self.built_module, elsewhere)
            os.chmod(elsewhere, 0o775)
            os.symlink(elsewhere, self.module)

        failure = "korvel_app: cannot load the window shell module %s: " % self.module
        cases = [
            ("absent", absent, "No such file or directory"),
            ("not a shared object", not_a_shared_object, "invalid ELF header"),
            ("another module", another_module,
             "the file is not a window shell module of this program"),
            ("writable by the group", writable_by_the_group,
             "another account may write it (mode 0775)"),
            ("a symbolic link to a module the group may write",
             a_symbolic_link_to_a_module_the_group_may_write,
             "another account may write it (mode 0775)"),
        ]
        for what, leave, cause in cases:
            with self.subTest(what):
                if os.path.lexists(self.module):
                    os.remove(self.module)
                leave()
                status, errors = self.start_window()
                self.assertEqual(status, 1, errors)
                self.assertTrue(errors.startswith(failure), errors)
                self.assertIn(cause, errors)
                self.assertEqual(errors.count("\n"), 1, errors)

    def test_the_module_beside_the_program_is_the_one_loaded(self):
        # With the module beside it the copy gets as far as the display, which there is none of.
        shutil.copy2(self.built_module, self.module)
        status, errors = self.start_window()
        self.assertEqual(status, 1, errors)
        self.assertEqual(errors, "korvel_app: cannot open a display (use --headless without one)\n")


if __name__ == "__main__":
    unittest.main()
