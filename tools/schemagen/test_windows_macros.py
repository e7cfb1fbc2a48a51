"""The names <windows.h> defines as macros of their A and W forms, and the guard that keeps such a
name in generated code."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import windows_macros  # noqa: E402
from test_schemagen import Files  # noqa: E402
from windows_macros import NAMES, guard_windows_macros  # noqa: E402

NOTE = "// <windows.h> defines these names as macros of its A and W functions.\n"
RESTORE = "// Their macros as they were before this file.\n"


def guards(*names):
    return NOTE + "".join('#pragma push_macro("%s")\n#undef %s\n' % (name, name) for name in names)


def restores(*names):
    """The end of a guarded text: the macros popped in the reverse of the order pushed."""
    return "\n" + RESTORE + "".join('#pragma pop_macro("%s")\n' % name
                                    for name in reversed(names))


class Guard(unittest.TestCase):
    # (what, text, text guarded)
    CASES = [
        ("a name declared after the includes, guarded after the last",
         '#pragma once\n#include <string>\n#include "a.h"\n\nstruct CreateDirectory {};\n',
         '#pragma once\n#include <string>\n#include "a.h"\n\n' + guards("CreateDirectory")
         + "\nstruct CreateDirectory {};\n" + restores("CreateDirectory")),
        ("several names, each once, in order, however often named",
         "#include <x>\nvoid f(SendMessage, GetObject);\nGetObject g; SendMessage s;\n",
         "#include <x>\n\n" + guards("GetObject", "SendMessage")
         + "void f(SendMessage, GetObject);\nGetObject g; SendMessage s;\n"
         + restores("GetObject", "SendMessage")),
        ("a qualified name and a name in a template are names",
         "#include <x>\nusing T = Holder<client_message::CreateDirectory>;\n",
         "#include <x>\n\n" + guards("CreateDirectory")
         + "using T = Holder<client_message::CreateDirectory>;\n" + restores("CreateDirectory")),
        ("no include: after the pragma",
         "#pragma once\nstruct StartService;\n",
         "#pragma once\n\n" + guards("StartService") + "struct StartService;\n"
         + restores("StartService")),
        ("neither: at the top", "struct SearchPath;\n",
         guards("SearchPath") + "\nstruct SearchPath;\n" + restores("SearchPath")),
        ("no newline at the end: the text's last line stays whole", "#include <x>\nGetMessage m;",
         "#include <x>\n\n" + guards("GetMessage") + "GetMessage m;\n"
         + restores("GetMessage").rstrip("\n")),
    ]
    UNCHANGED = [
        ("no name of the list", '#include "a.h"\nstruct Directory {};\n'),
        ("the A and W forms, which are no macros", "#include <x>\nauto f = &CreateDirectoryW;\n"
                                                  "auto g = &CreateDirectoryA;\n"),
        ("names that only hold one", "#include <x>\nstruct CreateDirectoryTree; int MySearchPath;\n"
                                     "int createDirectory; int create_directory;\n"),
        ("names in comments and literals alone",
         '#include <x>\n// CreateDirectory\n/* SearchPath\n StartService */\n'
         'auto a = "CreateDirectory { .. }";\nauto b = R"x(SearchPath "StartService)x";\n'
         "auto c = 'G';\n"),
    ]

    def test_a_name_of_the_list_is_undefined_after_the_includes(self):
        for what, text, guarded in self.CASES:
            with self.subTest(what):
                self.assertEqual(guard_windows_macros(text), guarded)

    def test_a_text_that_names_none_is_unchanged(self):
        for what, text in self.UNCHANGED:
            with self.subTest(what):
                self.assertEqual(guard_windows_macros(text), text)


class Generated(unittest.TestCase):
    def test_each_generated_file_that_names_a_macro_guards_it_and_only_those(self):
        files = Files(one="record Plain\n  x: u8\n",
                      two="client create_directory no_reply\n  path: string\n"
                          "server directory_created\n  path: string\n",
                      tags="tags server\n  directory_created unknown\n"
                           "tags client\n  create_directory unknown\n").generate()
        named = sorted(n for n, text in files.items() if "client_message::CreateDirectory" in text
                       or "struct CreateDirectory" in text)
        self.assertIn("two.h", named)
        self.assertIn("messages.h", named)
        for name in named:
            with self.subTest(name):
                self.assertEqual(files[name].count("#undef CreateDirectory\n"), 1)
                body = files[name].split("#undef CreateDirectory\n", 1)[1]
                self.assertNotIn("#include", body)
                self.assertTrue(files[name].endswith('#pragma pop_macro("CreateDirectory")\n'))
        for name in ("one.h", "detail/one_traits.h"):
            with self.subTest(name):
                self.assertNotIn("#undef", files[name])


@unittest.skipIf(shutil.which(windows_macros.COMPILER) is None,
                 "mingw-w64's g++ is not installed (scripts/setup installs it)")
class CompiledForWindows(unittest.TestCase):
    """Guarded files compiled with the SDK's headers: each holds its own names, and the SDK's
    macros are back after it, wherever <windows.h> is included."""

    # A guarded file that includes another: the guards nest.
    INNER = ("#pragma once\n#include <string>\n\nnamespace fixture {\n"
             "struct CreateDirectory { std::string path; };\n}  // namespace fixture\n")
    OUTER = ('#pragma once\n#include "inner.h"\n\nnamespace fixture {\n'
             "struct GetObject { CreateDirectory made; };\n"
             "inline CreateDirectory create(std::string path) { return CreateDirectory{path}; }\n"
             "inline GetObject wrapped() { return GetObject{create(\"x\")}; }\n"
             "}  // namespace fixture\n")
    # What follows the includes: the file's names used, and the SDK's macros called.
    USE = ("static_assert(sizeof(fixture::wrapped()) > 0);\n"
           "#if !defined(CreateDirectory) || !defined(GetObject)\n"
           "#error the macro is gone\n#endif\n"
           "inline BOOL make_folder() { return CreateDirectory(TEXT(\"x\"), nullptr); }\n"
           "inline int read_object(HGDIOBJ o, LOGFONT* f) {\n"
           "  return GetObject(o, sizeof *f, f);\n}\n")
    # (what, the includes in order)
    ORDERS = [
        ("<windows.h> before", ["<windows.h>", '"outer.h"']),
        ("<windows.h> after", ['"outer.h"', "<windows.h>"]),
        ("on both sides", ["<winsock2.h>", '"outer.h"', "<windows.h>", "<ws2tcpip.h>"]),
    ]

    def test_the_files_names_hold_and_the_sdks_macros_are_back_after_it(self):
        with tempfile.TemporaryDirectory() as folder:
            for name, text in (("inner.h", self.INNER), ("outer.h", self.OUTER)):
                with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
                    f.write(guard_windows_macros(text))
            for what, includes in self.ORDERS:
                for unicode in (False, True):
                    with self.subTest(what, unicode=unicode):
                        source = "".join("#include %s\n" % i for i in includes) + self.USE
                        run = subprocess.run(
                            [windows_macros.COMPILER, "-std=c++20", "-fsyntax-only",
                             "-D_WIN32_WINNT=0x0A00", "-I", folder,
                             *(["-DUNICODE", "-D_UNICODE"] if unicode else []), "-x", "c++", "-"],
                            input=source, capture_output=True, text=True, timeout=120)
                        self.assertEqual(run.returncode, 0, run.stderr[-3000:])


class TheList(unittest.TestCase):
    def test_it_holds_the_names_of_the_programs_and_of_the_protocol_that_collide(self):
        for name in ("CreateDirectory", "SearchPath", "StartService", "GetMessage", "CreateFile",
                     "MessageBox", "GetObject", "LoadString"):
            self.assertIn(name, NAMES)
        for name in ("CreateDirectoryW", "CreateDirectoryA", "CreateDirectoryTree", "min"):
            self.assertNotIn(name, NAMES)

    @unittest.skipIf(shutil.which(windows_macros.COMPILER) is None,
                     "mingw-w64's g++ is not installed (scripts/setup installs it)")
    def test_it_is_the_list_the_windows_headers_define(self):
        found = windows_macros.names_in_headers()
        self.assertEqual(sorted(found - NAMES), [], "missing: windows_macros.py --write")
        self.assertEqual(sorted(NAMES - found), [], "no longer defined: windows_macros.py --write")


if __name__ == "__main__":
    unittest.main()
