"""The check of blocking calls on small trees: what it lets through and what it refuses."""
import pathlib
import unittest

from small_tree import run_check


def check(files):
    """The check's status and the faults it printed, on a tree of `files` (path -> text)."""
    return run_check("check_waits.py", files)


REFUSED = [
    ("g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);",
     "a call that blocks on the session bus or the toolkit"),
    ("auto* reply = g_dbus_connection_call_sync(bus, a, b);",
     "a call that blocks on the session bus or the toolkit"),
    ("std::condition_variable wake;", "a condition variable"),
    ("std::condition_variable_any wake;", "a condition variable"),
    ("std::this_thread::sleep_for(std::chrono::milliseconds(20));", "a sleep"),
    ("::usleep(10000);", "a sleep"),
    ("std::fwrite(line.data(), 1, line.size(), out_);", "a blocking write to the front end"),
    ("std::fflush(out_);", "a blocking write to the front end"),
    ("fputs(\"x\", stdout);", "a blocking write to the front end"),
    ("std::printf(\"%s\", text);", "a blocking write to the front end"),
    ("std::fprintf(stdout, \"%s\", text);", "a blocking write to the front end"),
    ("std::cout << line;", "a blocking write to the front end"),
    ("::write(STDOUT_FILENO, data, size);", "a blocking write to the front end"),
    ("write(1, data, size);", "a blocking write to the front end"),
    ("waitpid(pid, &status, 0);",
     "a wait for a child process that blocks (waitpid without WNOHANG)"),
    ("::waitpid(pid,\n          &status, 0);",
     "a wait for a child process that blocks (waitpid without WNOHANG)"),
]

LET_THROUGH = [
    "::waitpid(pid_, &status, WNOHANG);",
    "::waitpid(pid_,\n  &status, WNOHANG);",
    "std::fprintf(stderr, \"korvel_app: %s\\n\", text);",
    "std::cerr << failure;",
    "connection.write(text, deadline);",
    "out.write(1, data);",
    "// std::this_thread::sleep_for(1s) would hold the worker",
    "/* g_bus_get_sync( in a comment */",
    "log(\"waitpid(pid, &status, 0) in a text\");",
    "auto s = R\"(std::condition_variable)\";",
    "TaskCondition wake;",
    "pause_for(context.scope, 50ms);",
]


class Waits(unittest.TestCase):
    def test_a_blocking_call_outside_the_room_of_waits_is_refused_where_it_stands(self):
        for code, what in REFUSED:
            with self.subTest(code=code):
                status, faults = check({"app/shell/x.cpp": "void f() {\n  %s\n}\n" % code})
                self.assertEqual(status, 1)
                self.assertEqual(faults, ["app/shell/x.cpp:2: " + what])

    def test_the_same_calls_in_the_room_of_waits_and_outside_the_program_pass(self):
        for code, _ in REFUSED:
            with self.subTest(code=code):
                text = "void f() {\n  %s\n}\n" % code
                status, faults = check({"app/waits/x.cpp": text, "app/waits/deep/y.h": text,
                                        "platform/z.cpp": text, "app/shell/notes.md": text})
                self.assertEqual((status, faults), (0, []))

    def test_calls_that_do_not_block_pass(self):
        for code in LET_THROUGH:
            with self.subTest(code=code):
                status, faults = check({"app/local_node/x.cpp": "void f() {\n  %s\n}\n" % code})
                self.assertEqual((status, faults), (0, []))

    def test_an_owners_condition_is_refused_in_a_commands_body_only(self):
        body = "void f() {\n  TaskCondition wake;\n  Handover<int> given;\n}\n"
        what = "an owner's condition in a command's body (it waits through what its command is given)"
        status, faults = check({"app/commands/handlers/x.cpp": body,
                                "app/shell/plugins/y.cpp": body,
                                "app/connection/z.cpp": body, "app/state/w.h": body})
        self.assertEqual(status, 1)
        self.assertEqual(faults, [
            "app/commands/handlers/x.cpp:2: " + what,
            "app/commands/handlers/x.cpp:3: " + what,
            "app/shell/plugins/y.cpp:2: " + what,
            "app/shell/plugins/y.cpp:3: " + what,
        ])

    def test_the_current_connection_is_refused_outside_its_owners(self):
        code = ("void f() {\n  auto c = owners.connection.current();\n"
                "  if (slot->current ( )) {}\n  auto held = owners.connection.held(scope);\n"
                "  auto at = cursor.current_line();\n}\n")
        what = ("the current connection asked for outside its owners (what a command starts "
                "holds the connection it works on)")
        status, faults = check({"app/commands/handlers/x.cpp": code,
                                "app/commands/y.cpp": code, "app/shell/plugins/z.cpp": code,
                                "app/github_app/u.cpp": code, "app/waits/t.h": code,
                                "app/state/connection_slot.cpp": code,
                                "app/state/connection_slot.h": code,
                                "app/connection/w.cpp": code, "app/state/v.cpp": code,
                                "client/commands/s.cpp": code})
        self.assertEqual(status, 1)
        self.assertEqual(faults, [
            "app/commands/y.cpp:2: " + what,
            "app/commands/y.cpp:3: " + what,
            "app/commands/handlers/x.cpp:2: " + what,
            "app/commands/handlers/x.cpp:3: " + what,
            "app/github_app/u.cpp:2: " + what,
            "app/github_app/u.cpp:3: " + what,
            "app/shell/plugins/z.cpp:2: " + what,
            "app/shell/plugins/z.cpp:3: " + what,
            "app/state/v.cpp:2: " + what,
            "app/state/v.cpp:3: " + what,
            "app/waits/t.h:2: " + what,
            "app/waits/t.h:3: " + what,
        ])

    def test_the_tests_own_scopes_are_refused_anywhere_in_the_program(self):
        include = '#include "app/waits/scopes_for_tests.h"\n'
        status, faults = check({"app/waits/x.cpp": include, "app/shell/y.h": "\n" + include,
                                "tests/app/z.cpp": include, "bench/b.cpp": include,
                                "fuzz/f.cpp": include})
        self.assertEqual(status, 1)
        self.assertEqual(faults, [
            "app/shell/y.h:2: the tests' own scopes, included in the program",
            "app/waits/x.cpp:1: the tests' own scopes, included in the program",
        ])

    def test_every_fault_of_a_file_is_named_with_its_line(self):
        text = ("#include <condition_variable>\n"
                "std::condition_variable a;\n"
                "void f() { std::this_thread::sleep_for(1s); }\n"
                "void g() { waitpid(p, nullptr, 0); }\n")
        status, faults = check({"app/log/x.h": text})
        self.assertEqual(status, 1)
        self.assertEqual(faults, [
            "app/log/x.h:2: a condition variable",
            "app/log/x.h:3: a sleep",
            "app/log/x.h:4: a wait for a child process that blocks (waitpid without WNOHANG)",
        ])


# The synchronous forms of outside calls, as the declared list gives them: a line that makes one,
# a module outside its wrappers and one of its wrappers.
OUTSIDE_CALLS = (pathlib.Path(__file__).resolve().parents[2] / "core" / "outside_calls.h").read_text()
# (the code, a file outside its wrappers, a file of its wrapper or None where no module may make
# it any more, what the check calls it)
SYNCHRONOUS_FORMS = [
    ("gtk_dialog_run(GTK_DIALOG(dialog));", "app/shell/gtk/x.cpp", None,
     "a dialog's nested loop (gtk_dialog_run)"),
    ("gtk_native_dialog_run(GTK_NATIVE_DIALOG(d));", "app/shell/gtk/x.cpp", None,
     "a file picker's nested loop (gtk_native_dialog_run)"),
    ("gchar* got = gtk_clipboard_wait_for_text(c);", "app/shell/gtk/x.cpp", None,
     "a clipboard read's nested loop (gtk_clipboard_wait_for_*)"),
    ("gtk_clipboard_store(c);", "app/shell/gtk/x.cpp", None,
     "the clipboard's store, a nested loop of up to 10 s (gtk_clipboard_store)"),
    ("avahi_simple_poll_loop(poll);", "app/connection/x.cpp", "app/discovery/x.cpp",
     "avahi's loop with no end (avahi_simple_poll_loop)"),
    ("secret_password_lookup_sync(&s, c, &e, nullptr);", "platform/keyring/x.cpp", None,
     "a blocking keyring call (libsecret's *_sync)"),
    ("::poll(fds, 1, -1);", "platform/x.cpp", "core/files/x.cpp", "a poll with no time-out"),
    ("auto m = co_await node.next(node::Deadline::none());", "client/commands/x.cpp",
     "node/taken_check.cpp", "a wait on the node with no deadline"),
]


class OutsideCallForms(unittest.TestCase):
    def test_each_form_is_refused_outside_its_wrapper_and_passes_inside(self):
        for code, outside, wrapper, what in SYNCHRONOUS_FORMS:
            with self.subTest(code=code):
                text = "void f() {\n  %s\n}\n" % code
                files = {"core/outside_calls.h": OUTSIDE_CALLS, outside: text}
                if wrapper is not None:
                    files[wrapper] = text
                status, faults = check(files)
                self.assertEqual(status, 1)
                self.assertEqual(len(faults), 1, faults)
                said = (" outside the module that wraps it" if wrapper is not None
                        else ", which no module makes any more")
                self.assertTrue(faults[0].startswith("%s:2: %s%s" % (outside, what, said)),
                                faults)

    def test_a_poll_with_a_time_out_and_a_bounded_wait_pass(self):
        text = ("void f() {\n  ::poll(fds, 1, 500);\n"
                "  co_await node.next(node::Deadline::after(limit));\n}\n")
        status, faults = check({"core/outside_calls.h": OUTSIDE_CALLS, "client/x.cpp": text})
        self.assertEqual((status, faults), (0, []))


if __name__ == "__main__":
    unittest.main()
