"""The check of the local boundary on small trees: what it lets through and what it refuses."""
import unittest

from small_tree import run_check

STARTED = "a program started outside the local boundary (declare the child and start it there)"
PATH_READ = "PATH read outside the local boundary (find a program with its lookup)"
HANDED_ON = "the process environment handed on outside the local boundary"
ACCEPTED = "a listener's accept outside the local boundary, where its peer is checked"

REFUSED = [
    ('const char* path = std::getenv("PATH");', PATH_READ),
    ('auto path = platform::environment_value("PATH");', PATH_READ),
    ('auto path = environment( "PATH" );', PATH_READ),
    ("::posix_spawnp(&pid, name, &actions, nullptr, argv, envp);", STARTED),
    ("posix_spawn(&pid, argv[0], nullptr, nullptr, argv, envp);", STARTED),
    ("const pid_t child = ::fork();", STARTED),
    ("::execvp(argv.front(), argv.data());", STARTED),
    ("execve(file, argv, envp);", STARTED),
    ("std::system(command.c_str());", STARTED),
    ("FILE* out = popen(command, \"r\");", STARTED),
    ("run(argv, environ);", HANDED_ON),
    ("int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);", ACCEPTED),
    ("int fd = accept(listener, nullptr, nullptr);", ACCEPTED),
    ("auto [ec, s] = co_await net::accept_cloexec(acceptor);", ACCEPTED),
    ("auto [ec, s] = co_await acceptor_.async_accept(kNoThrow);", ACCEPTED),
]

LET_THROUGH = [
    'const char* home = std::getenv("HOME");',
    "for (char** e = environ; *e != nullptr; ++e) names.push_back(*e);",
    "extern char** environ;",
    "auto [ec] = co_await ws.async_accept(request, kNoThrow);",
    "auto copy = shape.clone();",
    "std::filesystem::path p = std::filesystem::current_path();",
    "// ::fork() here would copy the threads' locks",
    "/* execvp( in a comment */",
    'log("posix_spawn(&pid, ...) failed");',
    "bool accept_edits = true;",
    'fields.push_back("PATH");',
]


def check(files):
    return run_check("check_local_boundary.py", files)


class LocalBoundary(unittest.TestCase):
    def test_a_raw_form_outside_the_room_is_refused_where_it_stands(self):
        for code, what in REFUSED:
            with self.subTest(code=code):
                status, faults = check({"app/shell/x.cpp": "void f() {\n  %s\n}\n" % code})
                self.assertEqual((status, faults), (1, ["app/shell/x.cpp:2: " + what]))

    def test_the_same_forms_in_the_room_and_in_the_tests_pass(self):
        for code, _ in REFUSED:
            for path in ("platform/local_boundary/child_start.cpp", "tests/x/y_test.cpp",
                         "testnode/node.cpp"):
                with self.subTest(code=code, path=path):
                    self.assertEqual(check({path: "void f() {\n  %s\n}\n" % code}), (0, []))

    def test_what_only_looks_like_a_raw_form_passes(self):
        for code in LET_THROUGH:
            with self.subTest(code=code):
                self.assertEqual(check({"client/x/y.cpp": "void f() {\n  %s\n}\n" % code}),
                                 (0, []))


if __name__ == "__main__":
    unittest.main()
