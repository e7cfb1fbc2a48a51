"""The compile of the ground's public headers for Windows, on small trees: which headers it
compiles, with what on the include path, and how it names a header that does not compile."""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parent / "windows_headers.py"
sys.path.insert(0, str(SCRIPT.parent))
import windows_headers  # noqa: E402

COMPILER = windows_headers.find_compiler()
SKIPPED = windows_headers.SKIPPED


def run(files, generated=None, path=None):
    """The status and the lines printed by the compile, on a checkout of `files` and a build
    whose generated folder holds `generated` (path -> text each)."""
    top = pathlib.Path(tempfile.mkdtemp(prefix="windows-headers-test-"))
    try:
        for folder, tree in (("checkout", files), ("build/generated", generated or {})):
            (top / folder).mkdir(parents=True)
            for name, text in tree.items():
                (top / folder / name).parent.mkdir(parents=True, exist_ok=True)
                (top / folder / name).write_text(text)
        env = dict(os.environ) if path is None else dict(os.environ, PATH=path)
        result = subprocess.run([sys.executable, str(SCRIPT), str(top / "checkout"),
                                 str(top / "build")], capture_output=True, text=True, timeout=200,
                                env=env)
        # Its end is its own: a status, never a signal.
        assert result.returncode >= 0, result
        return result.returncode, result.stdout.splitlines()
    finally:
        shutil.rmtree(top)


# A header that stands alone on Windows: the standard library with its threads, a generated header
# of the build, and the header-only libraries by their own folders.
PORTABLE = """#pragma once
#include <filesystem>
#include <mutex>
#include <stop_token>
#include <thread>
#include <boost/container/static_vector.hpp>
#include <fmt/format.h>
#include <toml++/toml.h>
#include "core/gen/names.h"
inline std::string named() { return fmt::format("{}", kName); }
"""
GENERATED = {"core/gen/names.h": "#pragma once\ninline constexpr const char* kName = \"x\";\n"}
ALL_TYPES = "#pragma once\n#include <sys/types.h>\ninline uid_t owner() { return 0; }\n"


@unittest.skipIf(COMPILER is None, "mingw-w64's g++ is not installed (scripts/setup installs it)")
class WindowsHeaders(unittest.TestCase):
    def test_public_headers_that_stand_alone_on_windows_pass(self):
        self.assertEqual(run({"core/a.h": PORTABLE, "platform/local_boundary/b.h": PORTABLE},
                             GENERATED),
                         (0, ["2 public headers of core/ and platform/ compile for Windows alone"]))

    def test_each_header_that_does_not_compile_is_named_in_order_with_its_first_error(self):
        status, lines = run({
            "core/a.h": PORTABLE,
            # A POSIX type mingw's headers lack.
            "platform/local_boundary/hand_over.h": ALL_TYPES.replace("sys/types.h", "cstdint"),
            # A header that needs what an earlier include brought: it does not stand alone.
            "core/files/leans.h": "#pragma once\ninline std::string leans() { return {}; }\n",
            # A Linux system header: no Linux include folder comes in with the libraries.
            "platform/socket_open.h": "#pragma once\n#include <sys/socket.h>\n",
        }, GENERATED)
        self.assertEqual(status, 1)
        self.assertEqual(len(lines), 4, lines)
        leans, socket_open, hand_over, summary = lines
        self.assertTrue(leans.startswith("core/files/leans.h does not compile for Windows alone: "
                                         "core/files/leans.h:2:13: error: "), leans)
        self.assertIn("'string' in namespace 'std' does not name a type", leans)
        self.assertTrue(socket_open.startswith(
            "platform/socket_open.h does not compile for Windows alone: "
            "platform/socket_open.h:2:10: fatal error: sys/socket.h: No such file"), socket_open)
        self.assertTrue(hand_over.startswith(
            "platform/local_boundary/hand_over.h does not compile for Windows alone: "
            "platform/local_boundary/hand_over.h:3:8: error: 'uid_t' does not name a type"),
            hand_over)
        self.assertEqual(summary,
                         "3 of 4 public headers of core/ and platform/ do not compile for Windows "
                         "alone")

    def test_the_bodies_and_what_is_above_the_ground_are_not_compiled(self):
        broken = "#pragma once\n#include <sys/socket.h>\nuid_t x;\n"
        self.assertEqual(run({"core/a.h": PORTABLE, "core/files/store_linux.h": broken,
                              "platform/detail/x.h": broken, "core/files/detail/deep/y.h": broken,
                              "platform/x.cpp": broken, "net/x.h": broken,
                              "tests/core/x.h": broken}, GENERATED),
                         (0, ["1 public headers of core/ and platform/ compile for Windows alone"]))

    def test_a_tree_without_public_headers_or_a_generated_folder_fails(self):
        status, lines = run({"net/x.h": "#pragma once\n"}, GENERATED)
        self.assertEqual(status, 1)
        self.assertTrue(lines[-1].endswith(": no public header in core/ or platform/"), lines)
        top = pathlib.Path(tempfile.mkdtemp(prefix="windows-headers-test-"))
        try:
            (top / "core").mkdir()
            (top / "core" / "a.h").write_text("#pragma once\n")
            result = subprocess.run([sys.executable, str(SCRIPT), str(top), str(top / "build")],
                                    capture_output=True, text=True, timeout=60)
            self.assertEqual(result.returncode, 1)
            self.assertIn("no generated folder", result.stdout)
        finally:
            shutil.rmtree(top)


class WithoutTheCompiler(unittest.TestCase):
    def test_the_test_is_skipped_and_says_what_installs_the_compiler(self):
        empty = tempfile.mkdtemp(prefix="windows-headers-path-")
        try:
            status, lines = run({"core/a.h": ALL_TYPES}, GENERATED, path=empty)
        finally:
            os.rmdir(empty)
        self.assertEqual(status, SKIPPED)
        self.assertEqual(len(lines), 1, lines)
        self.assertIn("is not installed; scripts/setup installs it", lines[0])


if __name__ == "__main__":
    unittest.main()
