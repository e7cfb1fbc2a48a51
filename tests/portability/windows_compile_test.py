"""The compile for Windows of the ground's public headers and of the sources a Windows build keeps,
on small trees: which files each set compiles, with what on the include path, and how it names a
file that does not compile."""
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parent / "windows_compile.py"
sys.path.insert(0, str(SCRIPT.parent))
import windows_compile  # noqa: E402

COMPILER = windows_compile.find_compiler()
SKIPPED = windows_compile.SKIPPED


def run(files, generated=None, path=None, kind="headers"):
    """The status and the lines printed by the compile of the set `kind`, on a checkout of `files`
    and a build whose generated folder holds `generated` (path -> text each)."""
    top = pathlib.Path(tempfile.mkdtemp(prefix="windows-headers-test-"))
    try:
        for folder, tree in (("checkout", files), ("build/generated", generated or {})):
            (top / folder).mkdir(parents=True)
            for name, text in tree.items():
                (top / folder / name).parent.mkdir(parents=True, exist_ok=True)
                (top / folder / name).write_text(text)
        env = dict(os.environ) if path is None else dict(os.environ, PATH=path)
        result = subprocess.run([sys.executable, str(SCRIPT), kind, str(top / "checkout"),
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
            result = subprocess.run([sys.executable, str(SCRIPT), "headers", str(top),
                                     str(top / "build")],
                                    capture_output=True, text=True, timeout=60)
            self.assertEqual(result.returncode, 1)
            self.assertIn("no generated folder", result.stdout)
        finally:
            shutil.rmtree(top)


# A source that stands alone on Windows with the libraries a Windows build takes, GnuTLS's iovec
# among them, and a header of the build's.
LIBRARIES = """#include <brotli/decode.h>
#include <curl/curl.h>
#include <gmp.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <nettle/sha2.h>
#include <ngtcp2/ngtcp2.h>
#include <png.h>
#include "core/gen/names.h"
std::size_t gathered(const giovec_t& part) { return part.iov_len; }
"""
BROKEN = "#include <string>\nstd::string broken() { return 1; }\n"


@unittest.skipIf(COMPILER is None, "mingw-w64's g++ is not installed (scripts/setup installs it)")
class WindowsSources(unittest.TestCase):
    def test_sources_that_stand_alone_on_windows_pass_with_the_generated_ones(self):
        self.assertEqual(run({"net/tls.cpp": LIBRARIES, "core/a.cpp": PORTABLE,
                              "platform/local_boundary/b.cpp": PORTABLE},
                             dict(GENERATED, **{"protocol/m.cpp": PORTABLE}), kind="sources"),
                         (0, ["4 sources a Windows build keeps compile for Windows alone"]))

    def test_each_kept_source_that_does_not_compile_is_named_and_the_rest_are_not_compiled(self):
        status, lines = run({
            "app/shell/gtk/x.cpp": BROKEN, "app/shell/gtk/deep/x.cpp": BROKEN,
            "platform/x_linux.cpp": BROKEN, "core/files/x_linux.cpp": BROKEN,
            "tools/x/x.cpp": BROKEN, "devtools/x.cpp": BROKEN, "tests/x/y_test.cpp": BROKEN,
            "bench/x.cpp": BROKEN, "testnode/x.cpp": BROKEN, "net/x.h": BROKEN,
            "app/shell/x.cpp": BROKEN, "client/settings/x_linux.cpp": BROKEN,
            "core/files/x.cpp": BROKEN, "platform/local_boundary/x.cpp": BROKEN,
            # A library only a Linux desktop has is found by no folder.
            "app/discovery/x.cpp": "#include <avahi-client/client.h>\n",
        }, dict(GENERATED, **{"protocol/x.cpp": BROKEN, "devtools/types/x.cpp": BROKEN}),
            kind="sources")
        self.assertEqual(status, 1)
        named = [line.split(" does not compile for Windows alone: ")[0] for line in lines[:-1]]
        self.assertEqual(named, ["app/discovery/x.cpp", "app/shell/x.cpp",
                                 "client/settings/x_linux.cpp", "core/files/x.cpp",
                                 "platform/local_boundary/x.cpp", "generated/protocol/x.cpp"])
        self.assertIn("app/shell/x.cpp:2:", lines[1])
        # The build's files named from the build, which is beside the checkout here.
        self.assertIn("generated/protocol/x.cpp:2:", lines[5])
        self.assertIn("fatal error: avahi-client/client.h: No such file", lines[0])
        self.assertEqual(lines[-1], "6 of 6 sources a Windows build keeps do not compile for "
                                    "Windows alone")


class GnutlsStandIn(unittest.TestCase):
    def system(self, gnutls_header):
        top = pathlib.Path(tempfile.mkdtemp(prefix="windows-compile-system-"))
        self.addCleanup(shutil.rmtree, top)
        (top / "include" / "gnutls").mkdir(parents=True)
        (top / "include" / "gnutls" / "gnutls.h").write_text(gnutls_header)
        (top / "include" / "gnutls" / "x509.h").write_text("#include <gnutls/gnutls.h>\n")
        (top / "include" / "x86_64-linux-gnu" / "curl").mkdir(parents=True)
        return top

    def test_the_main_header_takes_the_windows_form_and_the_others_are_the_systems(self):
        top = self.system("int a;\n" + windows_compile.GNUTLS_LINUX_IOVEC + "int b;\n")
        self.assertIsNone(windows_compile.library_folders(str(top / "made"),
                                                          str(top / "include")))
        self.assertEqual((top / "made" / "gnutls" / "gnutls.h").read_text(),
                         "int a;\n" + windows_compile.GNUTLS_WINDOWS_IOVEC + "int b;\n")
        self.assertEqual(os.readlink(top / "made" / "gnutls" / "x509.h"),
                         str(top / "include" / "gnutls" / "x509.h"))
        # A library in the architecture's folder is found there; one not installed is left out.
        self.assertEqual(os.readlink(top / "made" / "curl"),
                         str(top / "include" / "x86_64-linux-gnu" / "curl"))
        self.assertEqual(sorted(os.listdir(top / "made")), ["curl", "gnutls"])

    def test_a_main_header_without_the_linux_form_is_a_fault(self):
        for text in ("typedef struct { void *iov_base; size_t iov_len; } giovec_t;\n",
                     windows_compile.GNUTLS_LINUX_IOVEC * 2):
            with self.subTest(text=text):
                top = self.system(text)
                fault = windows_compile.library_folders(str(top / "made"), str(top / "include"))
                self.assertIn("gnutls/gnutls.h: no Linux form of giovec_t to replace", fault)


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
