"""The names <windows.h> defines as macros of their A and W forms, and the guard that keeps such a
name in generated code."""

import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import windows_macros  # noqa: E402
from test_schemagen import Files  # noqa: E402
from windows_macros import NAMES, guard_windows_macros  # noqa: E402

NOTE = "// <windows.h> defines these names as macros of its A and W functions.\n"


def guards(*names):
    return NOTE + "".join("#ifdef %s\n#undef %s\n#endif\n" % (name, name) for name in names)


class Guard(unittest.TestCase):
    # (what, text, text guarded)
    CASES = [
        ("a name declared after the includes, guarded after the last",
         '#pragma once\n#include <string>\n#include "a.h"\n\nstruct CreateDirectory {};\n',
         '#pragma once\n#include <string>\n#include "a.h"\n\n' + guards("CreateDirectory")
         + "\nstruct CreateDirectory {};\n"),
        ("several names, each once, in order, however often named",
         "#include <x>\nvoid f(SendMessage, GetObject);\nGetObject g; SendMessage s;\n",
         "#include <x>\n\n" + guards("GetObject", "SendMessage")
         + "void f(SendMessage, GetObject);\nGetObject g; SendMessage s;\n"),
        ("a qualified name and a name in a template are names",
         "#include <x>\nusing T = Holder<client_message::CreateDirectory>;\n",
         "#include <x>\n\n" + guards("CreateDirectory")
         + "using T = Holder<client_message::CreateDirectory>;\n"),
        ("no include: after the pragma",
         "#pragma once\nstruct StartService;\n",
         "#pragma once\n\n" + guards("StartService") + "struct StartService;\n"),
        ("neither: at the top", "struct SearchPath;\n",
         guards("SearchPath") + "\nstruct SearchPath;\n"),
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
                body = files[name].split("#undef CreateDirectory\n#endif\n", 1)[1]
                self.assertNotIn("#include", body)
        for name in ("one.h", "detail/one_traits.h"):
            with self.subTest(name):
                self.assertNotIn("#undef", files[name])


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
