"""The check of both programs' sources on small trees: what each row of its table refuses, where
it stands and where it is let through, in each program."""
import pathlib
import re
import sys
import unittest

from small_tree import run_check

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools" / "layout"))
import check_sources  # noqa: E402


def check(files):
    """The check's status and the faults it printed, on a tree of `files` (path -> text)."""
    return run_check("check_sources.py", files)


def check_program_rows(files):
    """As `check`, without the faults of the row of a process's end outside platform/, which has
    tests of its own: the program rows' tests hold waitpid to their rows alone."""
    status, faults = check(files)
    faults = [f for f in faults if not f.endswith(PROCESS_END)]
    return (1 if faults else 0), faults


def check_without_environment_row(files):
    """As `check`, without the faults of the row of the environment read above platform/, which
    has tests of its own: the local boundary's and the user folders' tests read the environment
    to reach their own rows."""
    status, faults = check(files)
    faults = [f for f in faults if not f.endswith(ENVIRONMENT_READ)]
    return (1 if faults else 0), faults


def in_function(code):
    return "void f() {\n  %s\n}\n" % code


def fault(what, instead=None):
    return what + (" (%s)" % instead if instead else "")


BUS = fault("a call that blocks on the session bus or the toolkit",
            "the shell's bus loop answers it, or a thread of app/waits/")
BUS_CLIENT = fault("a call that blocks on the session bus or the toolkit")
CONDITION = fault("a condition variable", "a TaskCondition, with a deadline and a scope")
CONDITION_CLIENT = fault("a condition variable")
SLEEP = fault("a sleep", "pause_for ends with its scope")
SLEEP_CLIENT = fault("a sleep", "scope::pause_blocking ends at a signal")
FRONT_END = fault("a blocking write to the front end",
                  "app/waits/line_writer writes it off the worker")
WAITPID = fault("a wait for a child process that blocks (waitpid without WNOHANG)")
TERMINAL = fault("a terminal mode changed outside the program's room")
TERMINAL_CLIENT = fault("a terminal mode changed outside the program's room",
                        "scope::EchoOff gives it back")
PROGRAM = fault("another program run outside the program's room",
                "run_program_in_scope ends it with its scope")
PROGRAM_CLIENT = fault("another program run outside the program's room",
                       "scope::run_program ends it at a signal")
SERVICES = fault("services whose systemctl runs outlive the command",
                 "query_services_in_scope ends them with its scope")
SERVICES_CLIENT = fault("services whose systemctl runs outlive the command",
                        "scope::service_backend ends them")
SIGNAL = fault("a signal handled outside the program's end at a signal",
               "app/lifetime/exit_signals")
SIGNAL_CLIENT = fault("a signal handled outside the program's end at a signal",
                      "scope::CommandEnding")
LOOP = fault("a loop of its own", "ConnectionRuntime::run_in_scope")
LOOP_CLIENT = fault("a loop of its own", "scope::run_on_own_loop stops it at a signal")
TIMER = fault("a timer in a command's body", "it pauses with pause_for, which its scope ends")
TIMER_CLIENT = fault("a timer in a command's body",
                     "it pauses with CommandScope::pause or its tool call's scope, which the "
                     "scope's end ends")
OWNERS = fault("an owner's condition in a command's body",
               "it waits through what its command is given")
OWNERS_CLIENT = fault("an owner's condition in a command's body",
                      "it waits through its command's scope")
TEST_SCOPES = fault("the tests' own scopes, included in the program",
                    "only the dispatcher makes a command's scope")
TEST_SCOPES_CLIENT = fault("the tests' own scopes, included in the program",
                           "only the entry makes a command's scope")
CURRENT = fault("the current connection asked for outside its owners",
                "what a command starts holds the connection it works on")
STARTED = "a program started outside the local boundary (declare the child and start it there)"
PATH_READ = "PATH read outside the local boundary (find a program with its lookup)"
HANDED_ON = "the process environment handed on outside the local boundary"
LAUNCHED = ("a program launched by a library, which finds it on PATH unchecked (start it through "
            "the local boundary: its desktop handler, or a declared child)")
ACCEPTED = "a listener's accept outside the local boundary, where its peer is checked"
WHOLE_LOG = fault("the whole log in the code of a node's messages, whose lines are the node's "
                  "(write them through the PeerLog it is given, which limits every one)")

# A form refused outside the program's room: (the code, the desktop's fault, the command line's
# fault or None where the form is the command line's to make).
PROGRAM_FORMS = [
    ("g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);", BUS, BUS_CLIENT),
    ("auto* reply = g_dbus_connection_call_sync(bus, a, b);", BUS, BUS_CLIENT),
    ("std::condition_variable wake;", CONDITION, CONDITION_CLIENT),
    ("std::condition_variable_any wake;", CONDITION, CONDITION_CLIENT),
    ("std::this_thread::sleep_for(std::chrono::milliseconds(20));", SLEEP, SLEEP_CLIENT),
    ("std::this_thread::sleep_until(at);", SLEEP, SLEEP_CLIENT),
    ("::usleep(10000);", SLEEP, SLEEP_CLIENT),
    ("sleep(1);", SLEEP, SLEEP_CLIENT),
    ("std::fwrite(line.data(), 1, line.size(), out_);", FRONT_END, None),
    ("std::fflush(out_);", FRONT_END, None),
    ("fputs(\"x\", stdout);", FRONT_END, None),
    ("std::printf(\"%s\", text);", FRONT_END, None),
    ("std::fprintf(stdout, \"%s\", text);", FRONT_END, None),
    ("std::cout << line;", FRONT_END, None),
    ("::write(STDOUT_FILENO, data, size);", FRONT_END, None),
    ("write(1, data, size);", FRONT_END, None),
    ("waitpid(pid, &status, 0);", WAITPID, WAITPID),
    ("::waitpid(pid,\n          &status, 0);", WAITPID, WAITPID),
    ("::tcsetattr(0, TCSANOW, &quiet);", TERMINAL, TERMINAL_CLIENT),
    ("cfmakeraw(&modes);", TERMINAL, TERMINAL_CLIENT),
    ("auto run = platform::run_program(tool, {\"version\"});", PROGRAM, PROGRAM_CLIENT),
    ("return run(*platform::make_service_backend());", SERVICES, SERVICES_CLIENT),
    ("auto services = platform::make_systemd_backend();", SERVICES, SERVICES_CLIENT),
    ("::sigaction(SIGINT, &action, nullptr);", SIGNAL, SIGNAL_CLIENT),
    ("std::signal(SIGTERM, SIG_IGN);", SIGNAL, SIGNAL_CLIENT),
    ("asio::io_context loop;", LOOP, LOOP_CLIENT),
]

# (the code, where it stands, the fault or None where it passes): the places and forms a row
# names beyond the programs' rooms, and what only looks like a refused form.
CASES = [
    # Where a program makes what a row refuses, and why it may.
    ("std::cout << line;", "client/main/entry.cpp", None),
    ("std::fputs(\"\", stderr);", "client/tool_framework/x.cpp", None),
    ("std::condition_variable ended;", "client/update/off_loop.h", CONDITION_CLIENT),
    ("::sigaction(number, &action, nullptr);", "app/lifetime/exit_signals.cpp", None),
    ("::sigaction(number, &action, nullptr);", "app/lifetime/exit.cpp", SIGNAL),
    ("asio::io_context runtime(1);", "client/main/entry.cpp", None),
    ("asio::io_context loop;", "client/main/other.cpp", LOOP_CLIENT),
    ("asio::io_context io{1};", "app/connection/runtime.cpp", None),
    ("boost::asio::io_context io_;", "app/connection/context_threads.h", None),
    ("asio::io_context io{1};", "app/connection/route_race.cpp", LOOP),
    ("auto c = owners.connection.current();", "client/commands/s.cpp", None),
    # A command's body: a timer and an owner's condition, in each program.
    ("asio::steady_timer pause(executor);", "client/commands/team.cpp", TIMER_CLIENT),
    ("asio::steady_timer pause(executor);", "client/commands/factory/x.cpp", TIMER_CLIENT),
    ("asio::steady_timer timer(executor, how_long);", "client/mcp/families/session.cpp",
     TIMER_CLIENT),
    ("boost::asio::steady_timer t(executor);", "client/tool_framework/x.cpp", TIMER_CLIENT),
    ("asio::steady_timer t(executor);", "app/commands/handlers/x.cpp", TIMER),
    ("asio::system_timer t(executor);", "app/shell/plugins/x.cpp", TIMER),
    ("TaskCondition wake;", "client/commands/x.cpp", OWNERS_CLIENT),
    # Below the bodies, an owner's timer ends with the runtime its scope stops.
    ("asio::steady_timer wake(executor);", "client/main/update_check.cpp", None),
    ("asio::steady_timer wake(executor);", "app/connection/x.cpp", None),
    ("TaskCondition wake;", "app/local_node/x.cpp", None),
    # The tests' scopes.
    ('#include "client/scope/scopes_for_tests.h"', "client/commands/x.cpp", TEST_SCOPES_CLIENT),
    ('#include "client/scope/scopes_for_tests.h"', "client/main/x.cpp", TEST_SCOPES_CLIENT),
    ('#include "client/scope/scopes_for_tests.h"', "client/scope/x.cpp", TEST_SCOPES_CLIENT),
    ('#include "client/scope/command_scope.h"', "client/commands/x.cpp", None),
    # The programs' own forms.
    ("KORVEL_TRY(scope::pause_blocking(kPoll));", "client/install/x.cpp", None),
    ("auto run = scope::run_program(tool, {\"version\"});", "client/install/x.cpp", None),
    ("auto ran = run_program_in_scope(scope, tool, {\"version\"}, options);",
     "app/discovery/x.cpp", None),
    ("return run(*scope::service_backend(context.io.scope));", "client/commands/x.cpp", None),
    ("files::copy_file_durably(from, to, scope::stop_descriptor(scope));", "client/x.cpp", None),
    ("scope::run_on_own_loop(steps);", "client/node_doctor/x.cpp", None),
    ("pause_for(context.scope, 50ms);", "app/local_node/x.cpp", None),
    # What only looks like a refused form.
    ("::waitpid(pid_, &status, WNOHANG);", "app/local_node/x.cpp", None),
    ("::waitpid(pid_,\n  &status, WNOHANG);", "app/local_node/x.cpp", None),
    ("::waitpid(pid_,\n  &status, WNOHANG);", "client/install/x.cpp", None),
    ("std::fprintf(stderr, \"korvel_app: %s\\n\", text);", "app/local_node/x.cpp", None),
    ("std::cerr << failure;", "app/local_node/x.cpp", None),
    ("connection.write(text, deadline);", "app/local_node/x.cpp", None),
    ("out.write(1, data);", "app/local_node/x.cpp", None),
    ("// std::this_thread::sleep_for(1s) would hold the worker", "app/local_node/x.cpp", None),
    ("// std::this_thread::sleep_for(kPoll) would not end at a signal", "client/x.cpp", None),
    ("/* g_bus_get_sync( in a comment */", "app/local_node/x.cpp", None),
    ("log(\"waitpid(pid, &status, 0) in a text\");", "app/local_node/x.cpp", None),
    ("log(\"sleep(1) in a text\");", "client/x.cpp", None),
    ("auto s = R\"(std::condition_variable)\";", "app/local_node/x.cpp", None),
    ("session.signal(kind);", "client/commands/x.cpp", None),
    ("~StopHandle() override { signal(); }", "app/github_app/x.h", None),
    ("void StopHandle::signal() {}", "app/github_app/x.cpp", None),
    ("on_ending_signal(2);", "client/commands/x.cpp", None),
    # Each folder of a program outside its room.
    ("std::this_thread::sleep_for(kPoll);", "app/x.cpp", SLEEP),
    ("::usleep(1000);", "client/node_doctor/x.cpp", SLEEP_CLIENT),
    ("sleep(1);", "client/main/x.cpp", SLEEP_CLIENT),
    ("std::this_thread::sleep_until(at);", "client/update/x.h", SLEEP_CLIENT),
    ("cfmakeraw(&modes);", "client/commands/x.cpp", TERMINAL_CLIENT),
    ("::sigaction(SIGINT, &action, nullptr);", "client/main/x.cpp", SIGNAL_CLIENT),
    ("asio::io_context loop;", "client/commands/local_node/x.cpp", LOOP_CLIENT),
    ("return run(*platform::make_service_backend());", "client/commands/local_node/x.cpp",
     SERVICES_CLIENT),
    # The rooms, where these belong.
    ("::tcsetattr(fd_, TCSANOW, &saved);", "client/scope/terminal_mode.cpp", None),
    ("::sigaction(signal, &action, nullptr);", "client/scope/command_ending.cpp", None),
    ("asio::steady_timer timer(executor, pause);", "client/scope/command_scope.cpp", None),
    # The code of a node's messages writes its lines as the node's, in every arm made later too.
    ("void note(AppLog* log);", "app/connection/event_loop.cpp", WHOLE_LOG),
    ("if (env.log) env.log->log_from_peer(level, kTarget, text);", "app/connection/event_loop.h",
     WHOLE_LOG),
    ("AppLog& log = *route.log;", "app/connection/session_arms.cpp", WHOLE_LOG),
    ("void note(AppLog* log);", "app/connection/new_kind_arms.cpp", WHOLE_LOG),
    ("void note(AppLog* log);", "app/connection/new_kind_bodies.h", WHOLE_LOG),
    ("void note(AppLog* log);", "app/connection/message_events.cpp", WHOLE_LOG),
    ("env.log.log(LogLevel::info, kTarget, \"event: session killed\");",
     "app/connection/session_arms.cpp", None),
    ("// an AppLog is not named here", "app/connection/cluster_arms.cpp", None),
    ("context.log.log(LogLevel::info, kTarget, \"connect: connected\");",
     "app/connection/connect_operation.cpp", None),
    ("void note(AppLog* log);", "app/connection/route_race.cpp", None),
    ("void note(AppLog* log);", "app/connection/arms_table.cpp", None),
    # The shared sources and other trees are no program's.
    ("std::this_thread::sleep_for(kPoll);", "platform/x.cpp", None),
    ("std::this_thread::sleep_for(kPoll);", "tests/app/x.cpp", None),
]


class ProgramRules(unittest.TestCase):
    def test_a_form_is_refused_in_each_program_outside_its_room(self):
        for code, desktop, command_line in PROGRAM_FORMS:
            for path, what in (("app/shell/x.cpp", desktop), ("client/install/x.cpp",
                                                                command_line)):
                with self.subTest(code=code, path=path):
                    expected = (1, ["%s:2: %s" % (path, what)]) if what else (0, [])
                    self.assertEqual(check_program_rows({path: in_function(code)}), expected)

    def test_the_same_forms_pass_in_the_rooms_and_outside_the_programs(self):
        for code, _, _ in PROGRAM_FORMS:
            with self.subTest(code=code):
                text = in_function(code)
                self.assertEqual(check_program_rows({"app/waits/x.cpp": text, "app/waits/deep/y.h": text,
                                        "client/scope/x.cpp": text, "platform/z.cpp": text,
                                        "app/shell/notes.md": text}), (0, []))

    def test_each_line_where_it_stands(self):
        for code, path, what in CASES:
            with self.subTest(code=code, path=path):
                expected = (1, ["%s:2: %s" % (path, what)]) if what else (0, [])
                self.assertEqual(check_program_rows({path: in_function(code)}), expected)

    def test_an_owners_condition_is_refused_in_a_commands_body_only(self):
        body = "void f() {\n  TaskCondition wake;\n  Handover<int> given;\n}\n"
        status, faults = check({"app/commands/handlers/x.cpp": body,
                                "app/shell/plugins/y.cpp": body,
                                "app/connection/z.cpp": body, "app/state/w.h": body})
        self.assertEqual(status, 1)
        self.assertEqual(faults, [
            "app/commands/handlers/x.cpp:2: " + OWNERS,
            "app/commands/handlers/x.cpp:3: " + OWNERS,
            "app/shell/plugins/y.cpp:2: " + OWNERS,
            "app/shell/plugins/y.cpp:3: " + OWNERS,
        ])

    def test_the_current_connection_is_refused_outside_its_owners(self):
        code = ("void f() {\n  auto c = owners.connection.current();\n"
                "  if (slot->current ( )) {}\n  auto held = owners.connection.held(scope);\n"
                "  auto at = cursor.current_line();\n}\n")
        status, faults = check({"app/commands/handlers/x.cpp": code,
                                "app/commands/y.cpp": code, "app/shell/plugins/z.cpp": code,
                                "app/github_app/u.cpp": code, "app/waits/t.h": code,
                                "app/state/connection_slot.cpp": code,
                                "app/state/connection_slot.h": code,
                                "app/connection/w.cpp": code, "app/state/v.cpp": code,
                                "client/commands/s.cpp": code})
        self.assertEqual(status, 1)
        self.assertEqual(faults, [
            "app/commands/y.cpp:2: " + CURRENT,
            "app/commands/y.cpp:3: " + CURRENT,
            "app/commands/handlers/x.cpp:2: " + CURRENT,
            "app/commands/handlers/x.cpp:3: " + CURRENT,
            "app/github_app/u.cpp:2: " + CURRENT,
            "app/github_app/u.cpp:3: " + CURRENT,
            "app/shell/plugins/z.cpp:2: " + CURRENT,
            "app/shell/plugins/z.cpp:3: " + CURRENT,
            "app/state/v.cpp:2: " + CURRENT,
            "app/state/v.cpp:3: " + CURRENT,
            "app/waits/t.h:2: " + CURRENT,
            "app/waits/t.h:3: " + CURRENT,
        ])

    def test_the_tests_own_scopes_are_refused_anywhere_in_the_program(self):
        include = '#include "app/waits/scopes_for_tests.h"\n'
        status, faults = check({"app/waits/x.cpp": include, "app/shell/y.h": "\n" + include,
                                "tests/app/z.cpp": include, "bench/b.cpp": include,
                                "fuzz/f.cpp": include})
        self.assertEqual(status, 1)
        self.assertEqual(faults, ["app/shell/y.h:2: " + TEST_SCOPES,
                                  "app/waits/x.cpp:1: " + TEST_SCOPES])

    def test_every_fault_of_a_file_is_named_with_its_line(self):
        text = ("#include <condition_variable>\n"
                "std::condition_variable a;\n"
                "void f() { std::this_thread::sleep_for(1s); }\n"
                "void g() { waitpid(p, nullptr, 0); }\n"
                "void h() { platform::run_program(p, {}); std::this_thread::sleep_for(1s); }\n")
        status, faults = check({"app/log/x.h": text})
        self.assertEqual(status, 1)
        self.assertEqual(faults, ["app/log/x.h:2: " + CONDITION, "app/log/x.h:3: " + SLEEP,
                                  "app/log/x.h:4: " + WAITPID, "app/log/x.h:4: " + PROCESS_END,
                                  "app/log/x.h:5: " + SLEEP,
                                  "app/log/x.h:5: " + PROGRAM])


class TheTable(unittest.TestCase):
    def test_every_program_of_a_row_is_a_program_and_every_exception_says_why(self):
        for rule in check_sources.RULES:
            with self.subTest(rule=rule.what):
                named = set(rule.instead) | set(rule.not_for) | set(rule.also)
                self.assertLessEqual(named, set(check_sources.PROGRAMS))
                self.assertFalse(set(rule.not_for) & set(rule.also))
                for why in rule.not_for.values():
                    self.assertGreater(len(why), 20, "say why")
                for places, why in rule.also.values():
                    self.assertTrue(places)
                    self.assertGreater(len(why), 20, "say why")

    def test_every_place_a_row_names_is_in_this_tree(self):
        for rule in check_sources.RULES:
            places = [place for places, _ in rule.also.values() for place in places]
            for place in places + list(rule.places):
                with self.subTest(rule=rule.what, place=place):
                    path = ROOT / place
                    if place.endswith("."):
                        self.assertTrue(list(path.parent.glob(path.name + "*")), place)
                    else:
                        self.assertTrue(path.exists(), place)
        for program in check_sources.PROGRAMS.values():
            for place in (program.tree, program.room) + program.bodies:
                with self.subTest(place=place):
                    self.assertTrue((ROOT / place).is_dir(), place)


LOCAL_BOUNDARY_FORMS = [
    ('const char* path = std::getenv("PATH");', PATH_READ),
    ('auto path = platform::environment_value("PATH");', PATH_READ),
    ('auto path = environment( "PATH" );', PATH_READ),
    ("::posix_spawnp(&pid, name, &actions, nullptr, argv, envp);", STARTED),
    ("posix_spawn(&pid, argv[0], nullptr, nullptr, argv, envp);", STARTED),
    ("const auto child = ::fork();", STARTED),
    ("::execvp(argv.front(), argv.data());", STARTED),
    ("execve(file, argv, envp);", STARTED),
    ("std::system(command.c_str());", STARTED),
    ("FILE* out = popen(command, \"r\");", STARTED),
    ("::execveat(fd, \"\", argv, envp, AT_EMPTY_PATH);", STARTED),
    ("::syscall(SYS_execveat, fd, \"\", argv, envp, AT_EMPTY_PATH);", STARTED),
    ("pid = ::clone(run, stack, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);", STARTED),
    ("run(argv, environ);", HANDED_ON),
    ("run(argv,\n      environ);", HANDED_ON),
    ("const auto fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);", ACCEPTED),
    ("auto fd = accept(listener, nullptr, nullptr);", ACCEPTED),
    ("auto [ec, s] = co_await net::accept_cloexec(acceptor);", ACCEPTED),
    ("auto [ec, s] = co_await acceptor_.async_accept(kNoThrow);", ACCEPTED),
]

# A library's own launch of a program: refused in every source, the local boundary's included.
LIBRARY_LAUNCH_FORMS = [
    "g_app_info_launch_default_for_uri(uri, context, &error);",
    "g_app_info_launch(info, nullptr, context, &error);",
    "g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &pid, &e);",
    'GSubprocess* p = g_subprocess_new(G_SUBPROCESS_FLAGS_NONE, &e, "gio", nullptr);',
    "gtk_show_uri_on_window(window, uri, GDK_CURRENT_TIME, &error);",
]

LOCAL_BOUNDARY_LOOKALIKES = [
    "for (char** e = environ; *e != nullptr; ++e) names.push_back(*e);",
    "extern char** environ;",
    "auto [ec] = co_await ws.async_accept(request, kNoThrow);",
    "auto copy = shape.clone();",
    "std::filesystem::path p = std::filesystem::current_path();",
    "// ::fork() here would copy the threads' locks",
    "/* execvp( in a comment */",
    'log("posix_spawn(&pid, ...) failed");',
    "GAppLaunchContext* launch = g_app_launch_context_new();",
    "auto copy = g_spawn_check_exit_status_text;",
    "bool accept_edits = true;",
    'fields.push_back("PATH");',
]


class LocalBoundary(unittest.TestCase):
    def test_a_raw_form_outside_the_room_is_refused_where_it_stands(self):
        for code, what in LOCAL_BOUNDARY_FORMS:
            for path in ("app/shell/x.cpp", "client/install/x.cpp", "net/x.cpp", "protocol/x.h"):
                with self.subTest(code=code, path=path):
                    self.assertEqual(check_without_environment_row({path: in_function(code)}),
                                     (1, ["%s:2: %s" % (path, what)]))

    def test_the_same_forms_in_the_room_and_in_the_tests_pass(self):
        for code, _ in LOCAL_BOUNDARY_FORMS:
            for path in ("platform/local_boundary/child_start.cpp", "tests/x/y_test.cpp",
                         "testnode/node.cpp", "bench/x.cpp", "fuzz/x.cpp", "x.cpp"):
                with self.subTest(code=code, path=path):
                    self.assertEqual(check_without_environment_row({path: in_function(code)}), (0, []))

    def test_a_librarys_own_launch_is_refused_in_every_source_and_passes_in_the_tests(self):
        for code in LIBRARY_LAUNCH_FORMS:
            for path in ("app/shell/gtk/gtk_shell.cpp", "platform/local_boundary/x.cpp",
                         "client/x.cpp"):
                with self.subTest(code=code, path=path):
                    self.assertEqual(check_without_environment_row({path: in_function(code)}),
                                     (1, ["%s:2: %s" % (path, LAUNCHED)]))
            for path in ("tests/x/y_test.cpp", "testnode/node.cpp"):
                with self.subTest(code=code, path=path):
                    self.assertEqual(check_without_environment_row({path: in_function(code)}), (0, []))

    def test_what_only_looks_like_a_raw_form_passes(self):
        for code in LOCAL_BOUNDARY_LOOKALIKES:
            with self.subTest(code=code):
                self.assertEqual(check_without_environment_row({"client/x/y.cpp": in_function(code)}), (0, []))


ENVIRONMENT_READ = ("the environment read beside its door outside platform/ "
                    "(platform/environment_variables.h: environment_value, environment_variables)")

# The environment read beside its door, with the line of each read.
ENVIRONMENT_READ_FORMS = [
    ('const char* url = std::getenv("KORVEL_GITHUB_URL");', [2]),
    ('if (const char* x = ::secure_getenv("NO_COLOR")) use(x);', [2]),
    ("auto v = getenv(name.c_str());", [2]),
    ("for (char** e = environ; *e != nullptr; ++e) names.push_back(*e);", [2]),
    ("extern char** environ;\nauto first = ::environ[0];", [2, 3]),
]

ENVIRONMENT_READ_LOOKALIKES = [
    'auto url = platform::environment_value("KORVEL_GITHUB_URL");',
    "for (const auto& [name, value] : platform::environment_variables()) use(name);",
    "auto copy = plan.environ;",
    "auto copy = plan->environ;",
    "int environment = 0;",
    "auto copy = my_getenv(name);",
    "// std::getenv(name) would read the ANSI code page on Windows",
    'log("getenv(NO_COLOR) was empty");',
]


class EnvironmentReads(unittest.TestCase):
    def test_a_read_beside_the_door_is_refused_outside_platform_where_it_stands(self):
        for code, lines in ENVIRONMENT_READ_FORMS:
            for path in ("app/commands/handlers/x.cpp", "client/cli/x.cpp", "net/x.h",
                         "node_life/x.cpp", "app/shell/x.cpp", "core/x.cpp", "core/files/x.h"):
                with self.subTest(code=code, path=path):
                    self.assertEqual(check({path: in_function(code)}),
                                     (1, ["%s:%d: %s" % (path, line, ENVIRONMENT_READ)
                                          for line in lines]))

    def test_the_door_the_toolkits_host_and_the_tests_read_it(self):
        for code, _ in ENVIRONMENT_READ_FORMS:
            for path in ("platform/environment_variables_linux.cpp", "platform/x.cpp",
                         "app/shell/gtk/gtk_shell.cpp", "tools/x.cpp",
                         "tests/x/y_test.cpp", "testnode/node.cpp"):
                with self.subTest(code=code, path=path):
                    self.assertEqual(check({path: in_function(code)}), (0, []))

    def test_the_doors_calls_and_what_only_looks_like_a_read_pass(self):
        for code in ENVIRONMENT_READ_LOOKALIKES:
            with self.subTest(code=code):
                self.assertEqual(check({"app/x/y.cpp": in_function(code)}), (0, []))


USER_FOLDER_READ = ("HOME or an XDG folder read outside the user's folders' resolver (ask "
                    "platform/user_folders.h, which refuses another account's folder)")

# HOME or an XDG folder taken from the environment, directly or through a wrapper handed its name.
USER_FOLDER_FORMS = [
    'const char* home = std::getenv("HOME");',
    'auto runtime = platform::environment_value("XDG_RUNTIME_DIR");',
    'if (const char* x = ::secure_getenv( "XDG_CONFIG_HOME" )) use(x);',
    'auto data = xdg("XDG_DATA_HOME", ".local/share");',
    'auto folder = env_folder(\n    "XDG_STATE_HOME");',
]

USER_FOLDER_LOOKALIKES = [
    'return Error{"neither XDG_DATA_HOME nor HOME names a folder"};',
    '// std::getenv("HOME") is the resolver\'s alone',
    '/* getenv("XDG_RUNTIME_DIR") */',
    'const char* home = std::getenv("HOMEDRIVE");',
    'auto text = environment_value("XDG");',
    'fields.push_back("HOME_PAGE");',
]


class UserFolders(unittest.TestCase):
    def test_a_read_outside_the_resolver_is_refused_where_it_stands(self):
        for code in USER_FOLDER_FORMS:
            for path in ("app/shell/x.cpp", "client/settings/x.cpp", "platform/service_linux.cpp",
                         "platform/local_boundary/session_bus_linux.cpp", "core/files/x.cpp"):
                with self.subTest(code=code, path=path):
                    line = 2 if "\n" not in code else 3
                    self.assertEqual(check_without_environment_row({path: in_function(code)}),
                                     (1, ["%s:%d: %s" % (path, line, USER_FOLDER_READ)]))

    def test_the_resolver_and_the_tests_read_them(self):
        for code in USER_FOLDER_FORMS:
            for path in ("platform/user_folders_linux.cpp", "platform/user_folders.h",
                         "tests/x/y_test.cpp", "testnode/node.cpp"):
                with self.subTest(code=code, path=path):
                    self.assertEqual(check_without_environment_row({path: in_function(code)}), (0, []))

    def test_what_only_names_them_in_words_passes(self):
        for code in USER_FOLDER_LOOKALIKES:
            with self.subTest(code=code):
                self.assertEqual(check_without_environment_row({"app/x/y.cpp": in_function(code)}), (0, []))


RAW_SOCKET = ("a raw socket call outside net/ and platform/ (open, connect or listen through a "
              "door of platform/)")
SOCKET_TABLE = ("a read of the machine's whole socket table (ask the kernel for the one socket: "
                "platform/local_boundary/socket_owner.h)")

RAW_SOCKET_FORMS = [
    "const auto fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);",
    "if (::bind(fd, address, size) != 0) return;",
    "::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);",
    "ok = ::listen(fd, 8) == 0;",
    "ok = ::connect (fd, a, n) == 0 &&\n       ::listen(fd, 1) == 0;",
]

RAW_SOCKET_LOOKALIKES = [
    "asio::connect(stream, results);",
    "co_await socket.async_connect(endpoint, kNoThrow);",
    "acceptor.listen(8);",
    "auto call = std::bind(&Shell::close, this);",
    "std::uint64_t HeadlessShell::listen(UiCaller, std::string_view, std::string_view) {}",
    "// ::connect() would block here",
    'log("::socket( failed");',
]


class SocketDoors(unittest.TestCase):
    def test_a_raw_socket_call_is_refused_outside_net_and_platform(self):
        for code in RAW_SOCKET_FORMS:
            for path in ("app/shell/x.cpp", "client/install/x.cpp", "release/http/x.cpp",
                         "core/x.h"):
                with self.subTest(code=code, path=path):
                    status, faults = check({path: in_function(code)})
                    self.assertEqual(status, 1)
                    self.assertTrue(faults)
                    self.assertTrue(all(f.startswith(path + ":2: ") or f.startswith(path + ":3: ")
                                        for f in faults), faults)
                    self.assertTrue(all(f.endswith(RAW_SOCKET) for f in faults), faults)

    def test_the_doors_and_what_only_looks_like_a_socket_call_pass(self):
        for code in RAW_SOCKET_FORMS:
            for path in ("net/cloexec_socket.h", "platform/loopback_probe_linux.cpp",
                         "platform/local_boundary/hand_over_linux.cpp", "tests/x/y_test.cpp",
                         "testnode/node.cpp", "bench/x.cpp"):
                with self.subTest(code=code, path=path):
                    self.assertEqual(check({path: in_function(code)}), (0, []))
        for code in RAW_SOCKET_LOOKALIKES:
            with self.subTest(code=code):
                self.assertEqual(check({"app/shell/x.cpp": in_function(code)}), (0, []))

    def test_the_whole_socket_table_is_read_nowhere(self):
        for code in ('auto table = files::read_whole_file("/proc/net/tcp", use, bytes);',
                     'constexpr const char* kTables[] = {"/proc/net/tcp", "/proc/net/tcp6"};'):
            # Above platform/ it is a read of /proc too.
            for path, also in (("platform/local_boundary/socket_owner_linux.cpp", []),
                               ("net/x.cpp", [PROC_READ]), ("app/x.cpp", [PROC_READ])):
                with self.subTest(code=code, path=path):
                    self.assertEqual(check({path: in_function(code)}),
                                     (1, ["%s:2: %s" % (path, what)
                                          for what in [SOCKET_TABLE] + also]))
        for code in ('read("/proc/net/unix");', 'read("/proc/net/tcp_metrics_x");'):
            with self.subTest(code=code):
                self.assertEqual(check({"platform/x.cpp": in_function(code)}), (0, []))


DISCOVERY_GATHER = ("a plain gather in the discovery code, all of a list at once whatever its "
                    "length (a list a peer or the network chose goes through gather_at_most and "
                    "the scan's scheduler; gather_fixed takes a list of a length the code fixed)")


class DiscoveryGather(unittest.TestCase):
    def test_a_plain_gather_over_any_list_is_refused_in_the_discovery_code(self):
        for code in ("auto found = co_await gather(std::move(probes));",
                     "co_return co_await detail::gather(std::move(peers));",
                     "auto all = co_await gather<int>(\n    std::move(work));"):
            for path in ("app/discovery/scan.cpp", "app/discovery/probes.h"):
                with self.subTest(code=code, path=path):
                    self.assertEqual(check({path: in_function(code)}),
                                     (1, ["%s:2: %s" % (path, DISCOVERY_GATHER)]))

    def test_the_bounded_forms_its_body_and_other_code_pass(self):
        for code in ("auto found = co_await gather_at_most(kSocketsInFlight, n, probe);",
                     "auto both = co_await gather_fixed(std::move(own));",
                     "gather_peers(list);", "// gather(everything) would flood",
                     'log("gather(");'):
            with self.subTest(code=code):
                self.assertEqual(check({"app/discovery/scan.cpp": in_function(code)}), (0, []))
        plain = in_function("co_await gather(std::move(work));")
        for path in ("app/discovery/gather.h", "app/connection/x.cpp", "tests/app/x_test.cpp",
                     "bench/x.cpp"):
            with self.subTest(path=path):
                self.assertEqual(check({path: plain}), (0, []))


# The synchronous forms of outside calls, as the declared list gives them, and the toolkit's
# whole-data calls, as the session's offers give them.
OUTSIDE_CALLS = (ROOT / "core" / "outside_calls.h").read_text()
SESSION_OFFERS = (ROOT / "core" / "session_offers.h").read_text()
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
    ("::poll(fds, 1, -1);", "protocol/x.cpp", "client/scope/x.cpp", "a poll with no time-out"),
    ("auto m = co_await node.next(node::Deadline::none());", "client/commands/x.cpp",
     "node/taken_check.cpp", "a wait on the node with no deadline"),
]


# (the code, a file outside the reader, the reader or None where no module may make it, what
# the check calls it)
WHOLE_DATA_FORMS = [
    ("gtk_clipboard_request_text(c, on_text, read);", "app/shell/gtk/gtk_shell.cpp",
     "app/shell/gtk/clipboard_reads.cpp",
     "a clipboard transfer taken whole (gtk_clipboard_request_*)"),
    ("gtk_clipboard_request_targets(c, on_targets, read);", "app/shell/gtk/gtk_desktop.cpp",
     "app/shell/gtk/clipboard_reads.cpp",
     "a clipboard transfer taken whole (gtk_clipboard_request_*)"),
    ("gtk_selection_convert(w, s, t, time);", "app/shell/gtk/x.cpp", None,
     "a selection transfer taken whole (gtk_selection_convert)"),
    ("gtk_drag_get_data(w, context, target, time);", "app/shell/gtk/x.cpp", None,
     "a drag's data taken whole (gtk_drag_get_data)"),
    ("gdk_selection_property_get(window, &data, &type, &format);", "app/shell/gtk/x.cpp", None,
     "a selection's property read whole (gdk_selection_property_get)"),
]


class OutsideCallForms(unittest.TestCase):
    def test_each_form_is_refused_outside_its_wrapper_and_passes_inside(self):
        for code, outside, wrapper, what in SYNCHRONOUS_FORMS + WHOLE_DATA_FORMS:
            with self.subTest(code=code, outside=outside):
                files = {"core/outside_calls.h": OUTSIDE_CALLS,
                         "core/session_offers.h": SESSION_OFFERS, outside: in_function(code)}
                if wrapper is not None:
                    files[wrapper] = in_function(code)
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


RAW_FILE = ("a raw file call outside the file and folder door (open, make, move, copy or remove "
            "it through core/files/: Folder, open_named_file, write_named_output, "
            "copy_file_durably)")
FILE_USES = (ROOT / "core" / "files" / "file_uses.h").read_text()

RAW_FILE_FORMS = [
    'int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);',
    'int fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0600);',
    "int fd = ::openat(folder, name, O_PATH | O_NOFOLLOW);",
    "long fd = syscall(SYS_openat2, dir, name, &how, sizeof how); fd = openat2(dir, name, &how);",
    'int fd = creat("x", 0600);',
    'FILE* f = std::fopen(path.c_str(), "rb");',
    "std::ifstream in(path, std::ios::binary);",
    "std::ofstream out(path);",
    "std::fstream both(path);",
    "void write_to(std::basic_ofstream<char>& out);",
    "::rename(from.c_str(), to.c_str());",
    "std::rename(from, to);",
    "rename(from, to);",
    "::renameat(a, from, b, to);",
    "renameat2(a, from, b, to, RENAME_NOREPLACE);",
    "::unlink(path.c_str());",
    "unlinkat(folder, name, 0);",
    "::mkdir(path.c_str(), 0700);",
    "mkdirat(folder, name, 0700);",
    "::rmdir(path.c_str());",
    "::chmod(path.c_str(), 0600);",
    "fchmod(fd, 0600);",
    "fchmodat(folder, name, 0600, 0);",
    "::symlink(target, path);",
    "::link(from, to);",
    "linkat(a, from, b, to, 0);",
    "::truncate(path, 0);",
    "int fd = mkstemp(name.data());",
    "::mkfifo(path, 0600);",
    "mknod(path, S_IFCHR, dev);",
    "DIR* d = opendir(path);",
    "std::filesystem::rename(from, to);",
    "fs::remove(path, ignored);",
    "fs::remove_all(path);",
    "std::filesystem::create_directory(path);",
    "fs::create_directories(path, error);",
    "fs::copy_file(from, to);",
    "std::filesystem::copy_file(from, to, error);",
    "copy_file(from, to);",
    "fs::copy(from, to);",
    "fs::permissions(path, fs::perms(0600));",
    "std::filesystem::create_symlink(target, link);",
    "fs::resize_file(path, 0);",
    "int fd = ::open(\n    path.c_str(),\n    O_RDONLY);",
]

# Members and helpers that share a name with a raw call, and the reads of std::filesystem.
RAW_FILE_LOOKALIKES = [
    "auto folder = files::Folder::open(path, files::uses::kDataFolder);",
    "KORVEL_TRY(folder.rename(from, to, files::OnNameHeld::refuse));",
    "(void)folder->remove(name);",
    "file.truncate(0);",
    "remove();",
    "auto node = co_await open(context);",
    "HandshakeLink& link() override { return *link_; }",
    "void open(char bracket) { stack.push_back(bracket); }",
    "Status<> remove(const std::string& name) override;",
    "auto end = std::remove(names.begin(), names.end(), name);",
    "bool there = fs::exists(path) && fs::is_regular_file(path);",
    "auto entries = fs::directory_iterator(path, error);",
    "// ::unlink(path) would follow a link here",
    'log("std::ofstream out(path) failed");',
    "files::remove_named_file(path, files::uses::kNodeStateFolder);",
    "bool remove_aside = true; int mkdir_mode = 0700;",
]


def each_on_its_line(forms):
    """A function holding the forms one after another, and the line each starts on."""
    lines, starts = [], []
    for code in forms:
        starts.append(len(lines) + 2)
        lines.extend(code.split("\n"))
    return "void f() {\n%s\n}\n" % "\n".join("  " + line for line in lines), starts


class FileDoor(unittest.TestCase):
    def test_a_raw_file_call_is_refused_outside_the_door_where_it_stands(self):
        text, starts = each_on_its_line(RAW_FILE_FORMS)
        for path in ("app/commands/x.cpp", "client/install/x.cpp", "platform/x_linux.cpp",
                     "platform/local_boundary/x.cpp", "release/http/x.cpp", "core/x.h"):
            with self.subTest(path=path):
                status, faults = check({path: text})
                self.assertEqual(status, 1)
                self.assertEqual(sorted({f for f in faults if f.endswith(RAW_FILE)}),
                                 sorted("%s:%d: %s" % (path, line, RAW_FILE) for line in starts))

    def test_the_door_the_build_tools_and_the_tests_make_them(self):
        text, _ = each_on_its_line(RAW_FILE_FORMS)
        files = {path: text for path in (
            "core/files/folder_linux.cpp", "core/files/store.cpp", "tests/x/y_test.cpp",
            "testnode/node.cpp", "bench/x.cpp", "fuzz/x.cpp", "devtools/proto/main.cpp",
            "tools/assetgen/assetgen.cpp")}
        status, faults = check(files)
        self.assertEqual([f for f in faults if f.endswith(RAW_FILE)], [])

    def test_the_door_is_its_bodies_by_name_not_its_folder(self):
        # A file of the door's folder that is not one of its bodies, a deeper folder of it, or a
        # name that only starts like a body's, is held to the row as any source is.
        text, starts = each_on_its_line(RAW_FILE_FORMS)
        for path in ("core/files/new_helper.cpp", "core/files/deep/x.h",
                     "core/files/folder_linux.cpp.orig.cpp", "core/files/store_extra.cpp"):
            with self.subTest(path=path):
                status, faults = check({path: text})
                self.assertEqual(status, 1)
                self.assertEqual(sorted({f for f in faults if f.endswith(RAW_FILE)}),
                                 sorted("%s:%d: %s" % (path, line, RAW_FILE) for line in starts))

    def test_every_body_of_the_door_is_in_this_tree_and_in_its_folder(self):
        self.assertTrue(check_sources.DOOR_BODIES)
        for body in check_sources.DOOR_BODIES:
            with self.subTest(body=body):
                self.assertTrue(body.startswith("core/files/"), body)
                self.assertTrue((ROOT / body).is_file(), body)

    def test_a_source_the_doors_header_names_is_let_through_and_no_other(self):
        header = ("struct RawFileException { std::string_view source; };\n"
                  "inline constexpr std::array kRawFileExceptions{\n"
                  '    RawFileException{.source = "core/text/generate.cpp", .because = "a tool"},\n'
                  "};\n"
                  '// "core/text/other.cpp" is named in a comment only\n')
        code = in_function("std::ofstream out(path);")
        files = {"core/files/file_uses.h": header, "core/text/generate.cpp": code,
                 "core/text/other.cpp": code, "core/text/generate_x.cpp": code}
        self.assertEqual(check(files), (1, ["core/text/generate_x.cpp:2: " + RAW_FILE,
                                            "core/text/other.cpp:2: " + RAW_FILE]))

    def test_what_only_looks_like_a_raw_file_call_passes(self):
        text, _ = each_on_its_line(RAW_FILE_LOOKALIKES)
        self.assertEqual(check({"client/x/y.cpp": text}), (0, []))

    def test_every_source_let_through_is_in_this_tree_and_says_why(self):
        named = check_sources.raw_file_exceptions(str(ROOT))
        self.assertTrue(named)
        for source in named:
            with self.subTest(source=source):
                self.assertTrue((ROOT / source).is_file(), source)
                self.assertFalse(source.startswith("core/files/"), "the door needs no exception")
        reasons = re.findall(r'\.because\s*=\s*((?:"[^"]*"\s*)+)', FILE_USES)
        self.assertEqual(len(reasons), len(named))
        for reason in reasons:
            self.assertGreater(len(reason), 40, "say why")


DOOR_HELPER = fault("a path helper of the file door that takes no use (open the folder or the file "
                    "through core/files/: Folder, open_named_file, read_whole_file, status_at, "
                    "set_aside_unreadable, each with its row of file_uses.h)")
DOOR_HELPER_FORMS = [
    "files::create_parent_folders(file);",
    "auto w = files::write_owner_only_file(path, bytes);",
    "auto r = files::replace_owner_only_file(path, text, files::TempOnFailure::remove);",
    "(void)files::make_store_folders(folder, 0700);",
    "auto t = files::read_utf8_file(path, 4096);",
    "auto b = files::read_file_bytes(path);",
    "auto u = read_utf8_text_file(path);",
    "auto x = files::read_bounded_file(path, 64, bytes, from);",
    "if (platform::path_exists(path)) {}",
    "auto a = files::keep_aside(path);",
    "files::remove_stale_temporaries(target);",
]
DOOR_HELPER_LOOKALIKES = [
    "auto t = files::read_whole_file(path, files::uses::kNodeVersionStamp);",
    "if (files::entry_is_there(path, files::uses::kServiceProgramFolder)) {}",
    "auto a = files::set_aside_unreadable(path, files::uses::kDataFolder);",
    "if (cache.path_exists(key)) {}",
    "auto t = store->read_utf8_file_count;",
    "auto n = my_keep_aside(path);",
]


class DoorHelpers(unittest.TestCase):
    def test_a_helper_without_a_use_is_refused_above_the_door_where_it_stands(self):
        text, starts = each_on_its_line(DOOR_HELPER_FORMS)
        for path in ("app/stores/x.cpp", "client/install/x.cpp", "platform/x_linux.cpp",
                     "net/tls_module/x.cpp", "core/files/new_call.cpp"):
            with self.subTest(path=path):
                status, faults = check({path: text})
                self.assertEqual(status, 1)
                self.assertEqual(sorted(f for f in faults if f.endswith(DOOR_HELPER)),
                                 sorted("%s:%d: %s" % (path, line, DOOR_HELPER)
                                        for line in starts))

    def test_the_doors_bodies_the_tests_and_the_door_calls_with_a_use_pass(self):
        text, _ = each_on_its_line(DOOR_HELPER_FORMS)
        for path in ("core/files/store.cpp", "core/files/text_file.cpp", "tests/x/y_test.cpp",
                     "testnode/access_file.cpp"):
            with self.subTest(path=path):
                status, faults = check({path: text})
                self.assertEqual([f for f in faults if f.endswith(DOOR_HELPER)], [])
        text, _ = each_on_its_line(DOOR_HELPER_LOOKALIKES)
        self.assertEqual(check({"app/x.cpp": text}), (0, []))


LOADED_CODE = fault("code loaded outside the program door (load it from a checked path: "
                    "platform/local_boundary/program_module.h)")
PROCESS_END = fault("a process's end outside platform/ (end it through platform/child_process.h "
                    "or platform/processes.h)")
OWN_PROGRAM = fault("the program's own path asked outside its one call (running_program_path, "
                    "platform/local_boundary/own_program.h)")


class OutsideEveryDoor(unittest.TestCase):
    CASES = [
        # (code, fault, where it is refused, where it passes)
        ('void* h = ::dlopen("libcurl-gnutls.so.4", RTLD_NOW);', LOADED_CODE,
         ("release/http/x.cpp", "net/x.cpp", "platform/x_linux.cpp", "core/files/x.cpp"),
         ("platform/local_boundary/program_module_linux.cpp", "tests/x/y_test.cpp")),
        ("void* h = dlopen(name, RTLD_NOW);", LOADED_CODE,
         ("app/shell/gtk/x.cpp",), ("platform/local_boundary/program_module_linux.cpp",)),
        ("::waitpid(pid, &status, WNOHANG);", PROCESS_END,
         ("client/install/x.cpp", "core/files/x.cpp", "release/x.cpp"),
         ("platform/child_process_linux.cpp", "platform/local_boundary/x.cpp")),
        ("::kill(-pid, SIGKILL);", PROCESS_END,
         ("client/install/x.cpp", "core/files/run_temporary.cpp"),
         ("platform/processes_linux.cpp", "tests/x/y_test.cpp")),
        ('auto self = fs::read_symlink("/proc/self/exe", ec);', OWN_PROGRAM,
         ("app/shell/x.cpp", "client/settings/x.cpp", "core/files/x.cpp",
          "platform/local_boundary/program_module_linux.cpp"),
         ("platform/local_boundary/own_program_linux.cpp", "tests/x/y_test.cpp")),
    ]

    def test_each_form_is_refused_outside_its_door_and_passes_inside(self):
        for code, what, refused, passed in self.CASES:
            for path in refused:
                with self.subTest(code=code, path=path):
                    status, faults = check({path: in_function(code)})
                    self.assertEqual(status, 1)
                    self.assertIn("%s:2: %s" % (path, what), faults)
            for path in passed:
                with self.subTest(code=code, path=path):
                    _, faults = check({path: in_function(code)})
                    self.assertNotIn("%s:2: %s" % (path, what), faults)

    def test_what_only_looks_like_them_passes(self):
        for code, path in (("process.kill(SIGTERM);", "client/install/x.cpp"),
                           ("child->kill();", "client/install/x.cpp"),
                           ("my_dlopen(name);", "client/install/x.cpp"),
                           ("platform::end_process(pid, platform::EndRequest::ask);",
                            "client/install/x.cpp"),
                           ('auto p = platform::local_boundary::running_program_path();',
                            "client/install/x.cpp"),
                           ('auto f = "/proc/self/fd/" + std::to_string(fd);',
                            "platform/local_boundary/x.cpp")):
            with self.subTest(code=code):
                self.assertEqual(check({path: in_function(code)}), (0, []))
DOOR_HANDLE = fault("a door's folder or file handle reached above the door (ask the door: "
                    "status_of, a read, a listing, a copy)")
DOOR_HANDLE_FORMS = [
    "::fstatat(folder.handle(), name, &info, AT_SYMLINK_NOFOLLOW);",
    "copy(source->handle(), copy.handle ( ));",
    "const int fd = files::NativeAccess::handle(file);",
]


class DoorHandles(unittest.TestCase):
    def test_a_door_handle_is_refused_above_the_door_and_reached_beneath_it(self):
        text, starts = each_on_its_line(DOOR_HANDLE_FORMS)
        for path in ("app/commands/x.cpp", "client/install/x.cpp", "core/x.cpp", "net/x.h"):
            with self.subTest(path=path):
                status, faults = check({path: text})
                self.assertEqual(status, 1)
                self.assertEqual(sorted({f for f in faults if f.endswith(DOOR_HANDLE)}),
                                 sorted("%s:%d: %s" % (path, line, DOOR_HANDLE) for line in starts))
        for path in ("core/files/folder_linux.cpp", "platform/child_process_linux.cpp"):
            with self.subTest(path=path):
                _, faults = check({path: text})
                self.assertEqual([f for f in faults if f.endswith(DOOR_HANDLE)], [])

    def test_what_only_looks_like_a_door_handle_passes(self):
        text, _ = each_on_its_line([
            "auto h = handle_of(file);",
            "window.handle_event();",
            "// folder.handle() in a comment",
            'log("folder.handle()");',
        ])
        self.assertEqual(check({"app/x/y.cpp": text}), (0, []))


WINDOW_LOOK = fault("a look at a path on the window's thread, which its file system may hold for "
                    "good (look through NamedPathCalls before the window's call)")
COMMAND_LOOK = fault("a look at a path in a command's work, on a worker its pool's end waits for "
                     "(look through NamedPathCalls, core/threads/named_path_calls.h, and name the "
                     "source in its kNamedPathSources)")
NAMED_PATH = fault("a call on a path named from outside on a thread its owner waits for (make it "
                   "through NamedPathCalls, core/threads/named_path_calls.h, and name the source "
                   "in its kNamedPathSources)")
PATH_LOOK_FORMS = [
    "if (g_file_test(path, G_FILE_TEST_IS_DIR)) {}",
    "struct stat info {}; ::stat(path, &info);",
    "lstat(path, &info);",
    "access(path, R_OK);",
    "GFileInfo* i = g_file_query_info(file, attrs, flags, nullptr, nullptr);",
    "bool d = std::filesystem::is_directory(path, ec);",
    "bool e = std::filesystem::exists(path);",
    "auto c = fs::weakly_canonical(path, ec);",
]
PATH_LOOK_LOOKALIKES = [
    "const auto parent = std::filesystem::path(text).parent_path();",
    "auto s = file.status();",
    "state.stat_count++;",
    "int n = my_stat(path);",
    "gtk_file_chooser_set_current_folder(chooser, folder);",
]
NAMED_PATH_CALLS_HEADER = (
    "struct NamedPathSource { std::string_view source; std::string_view because; };\n"
    "inline constexpr NamedPathSource kNamedPathSources[] = {\n"
    '{"app/commands/handlers/host_files.cpp", "its write runs in a call on a named path"},\n'
    '{"client/", "a command\'s own end ends the process"},\n'
    "};\n"
    '// "app/shell/other.cpp" is named in a comment only\n')


class PathsNamedFromOutside(unittest.TestCase):
    def test_a_look_at_a_path_is_refused_on_the_windows_thread_where_it_stands(self):
        text, starts = each_on_its_line(PATH_LOOK_FORMS)
        status, faults = check({"app/shell/gtk/x.cpp": text})
        self.assertEqual(status, 1)
        self.assertEqual(sorted(f for f in faults if f.endswith(WINDOW_LOOK)),
                         sorted("app/shell/gtk/x.cpp:%d: %s" % (line, WINDOW_LOOK)
                                for line in starts))

    def test_the_same_looks_pass_off_the_windows_thread_and_lookalikes_pass_on_it(self):
        text, _ = each_on_its_line(PATH_LOOK_FORMS)
        lookalikes, _ = each_on_its_line(PATH_LOOK_LOOKALIKES)
        status, faults = check({"app/shell/plugins/x.cpp": text, "core/files/x.cpp": text,
                                "app/shell/gtk/y.cpp": lookalikes})
        self.assertEqual([f for f in faults if f.endswith(WINDOW_LOOK)], [])

    def test_the_doors_named_path_calls_pass_only_in_the_sources_the_header_names(self):
        code = in_function('auto f = files::open_named_file(path, files::uses::kUserOutput);\n'
                           '  auto w = write_named_output(path, bytes, use);')
        files = {"core/threads/named_path_calls.h": NAMED_PATH_CALLS_HEADER,
                 "app/commands/handlers/host_files.cpp": code, "client/commands/x.cpp": code,
                 "core/files/named_output_linux.cpp": code, "app/shell/other.cpp": code,
                 "app/commands/handlers/host_files_x.cpp": code}
        status, faults = check(files)
        self.assertEqual(sorted(f for f in faults if f.endswith(NAMED_PATH)), [
            "app/commands/handlers/host_files_x.cpp:2: " + NAMED_PATH,
            "app/commands/handlers/host_files_x.cpp:3: " + NAMED_PATH,
            "app/shell/other.cpp:2: " + NAMED_PATH, "app/shell/other.cpp:3: " + NAMED_PATH])

    def test_a_look_in_a_commands_work_passes_only_in_the_sources_the_header_names(self):
        text, starts = each_on_its_line(PATH_LOOK_FORMS)
        files = {"core/threads/named_path_calls.h": NAMED_PATH_CALLS_HEADER,
                 "app/commands/handlers/host_files.cpp": text, "app/shell/plugins/x.cpp": text,
                 "app/commands/y.cpp": text, "app/connection/z.cpp": text,
                 "client/commands/w.cpp": text}
        status, faults = check(files)
        self.assertEqual(sorted(f for f in faults if f.endswith(COMMAND_LOOK)), sorted(
            "%s:%d: %s" % (path, line, COMMAND_LOOK)
            for path in ("app/commands/y.cpp", "app/shell/plugins/x.cpp") for line in starts))

    def test_every_source_the_header_names_is_in_this_tree_and_says_why(self):
        text = (ROOT / check_sources.NAMED_PATH_CALLS).read_text()
        named = check_sources.named_path_sources(str(ROOT))
        self.assertTrue(named)
        for source in named:
            with self.subTest(source=source):
                self.assertTrue((ROOT / source).exists(), source)
        reasons = re.findall(r'^\{"[^"]+",\s*"([^"]+)"\},\s*$', text, re.M)
        self.assertEqual(len(reasons), len(named))
        for reason in reasons:
            self.assertGreater(len(reason), 30, "say why")


STORE_TURN = ("a write of a store whose writers take turns outside its turn (change it through "
              "core/files/store_turn.h: StoreTurn or change_store_text)")
SMALL_STORE_LIST = """
inline constexpr StoreEntry kTaken{
    .file = "taken.toml",
    .sealing = StoreSealing::none,
    .writers = StoreWriters::in_turn,
};
inline constexpr StoreEntry kOwn{
    .file = "own.toml",
    .sealing = StoreSealing::none,
};
"""
STORE_WRITES = [
    "auto a = files::write_store_text(files::stores::kTaken, path, text);",
    "auto b = write_store_text_through_link(stores::kTaken,\n    path, text);",
    "auto c = files::write_store_text(\n    files::stores::kTaken, path, *text);",
]
STORE_WRITES_ELSEWHERE = [
    "auto d = files::write_store_text(files::stores::kOwn, path, text);",
    "auto e = files::read_store_text(files::stores::kTaken, path);",
    "// write_store_text(files::stores::kTaken, path, text) in a comment",
    "auto f = files::write_store_text(files::stores::kTakenAside, path, text);",
]


class StoreTurns(unittest.TestCase):
    def test_a_write_of_a_store_in_turn_is_refused_outside_the_turn_where_it_stands(self):
        text, starts = each_on_its_line(STORE_WRITES + STORE_WRITES_ELSEWHERE)
        for path in ("client/install/x.cpp", "app/stores/x.cpp", "core/files/store.cpp",
                     "client/history/x.cpp"):
            with self.subTest(path=path):
                status, faults = check({"core/files/store_list.h": SMALL_STORE_LIST,
                                        path: text})
                self.assertEqual(status, 1)
                self.assertEqual(faults, ["%s:%d: %s" % (path, line, STORE_TURN)
                                          for line in starts[:len(STORE_WRITES)]])

    def test_the_turns_module_and_the_tests_write_it(self):
        text, _ = each_on_its_line(STORE_WRITES)
        files = {"core/files/store_list.h": SMALL_STORE_LIST, "core/files/store_turn.cpp": text,
                 "tests/files/x_test.cpp": text}
        self.assertEqual(check(files), (0, []))

    def test_the_node_settings_are_taken_in_turn_by_the_list_of_this_tree(self):
        self.assertIn("kNodeConfig", check_sources.stores_in_turn(str(ROOT)))


ROW_OUTSIDE = ("a use of the file door made outside its table (add its row, with an id, to the "
               "table of core/files/file_uses.h)")
ACCOUNT = ("an account asked for outside the account's body (files::this_account, "
           "files::owner_passes, files::runs_as_root: core/files/account.h)")
ROW_FORMS = [
    "constexpr files::FolderUse kSettingsFolder{\n    .purpose = \"settings\",\n};",
    "const FileUse use{.purpose = \"a file\", .bound = max_bytes};",
    "files::FileUse use = {.purpose = \"x\"};",
    "auto opened = folder.open_file(name, files::FileUse{.purpose = \"x\"});",
    "inline constexpr FolderUse kBeside {.purpose = \"beside the table\"};",
]
ROW_LOOKALIKES = [
    "const files::FileUse& use = files::uses::kServiceLog;",
    "Status<> put(const files::FileUse& use) { return Unit{}; }",
    "std::array<FolderUse, 3> rows{{}};",
    "FileUse fresh = use;",
    "// FileUse use{.purpose = \"in a comment\"};",
]
ACCOUNT_FORMS = [
    "const auto me = ::getuid();",
    "if (geteuid() != 0) return;",
    "ok = owner == ::geteuid() || owner == 0;",
    "::getresuid(&real, &effective, &saved);",
    "::getpwuid_r(::getuid(), &entry, buffer, size, &found);",
]
ACCOUNT_LOOKALIKES = [
    "const auto me = files::this_account();",
    "const uid_t uid = status.getuid_value;",
    "auto owner = entry.getuid();",
    "::getpwuid_r(files::this_account().value, &entry, buffer, size, &found);",
    'log("getuid() failed");',
]


class RowsAndAccount(unittest.TestCase):
    def test_a_use_made_beside_the_table_is_refused_everywhere_the_table_and_its_type_aside(self):
        text, starts = each_on_its_line(ROW_FORMS)
        for path in ("client/install/cert.cpp", "core/files/text_file.cpp",
                     "core/files/file_uses.h", "app/shell/x.cpp", "platform/x_linux.cpp"):
            with self.subTest(path=path):
                self.assertEqual(check({path: text}),
                                 (1, ["%s:%d: %s" % (path, line, ROW_OUTSIDE) for line in starts]))
        table = ("inline constexpr std::array<FolderUse, std::size_t(FolderUseId::count)> "
                 "kFolderUses{{\n    {\n        .id = FolderUseId::node,\n    },\n}};\n"
                 "inline constexpr const FolderUse& kNodeFolder = kFolderUses[0];\n")
        self.assertEqual(check({"core/files/file_uses.h": table,
                                "core/files/file_use.h": "struct FileUse {\n};\n",
                                "tests/files/x_test.cpp": text}), (0, []))
        lookalikes, _ = each_on_its_line(ROW_LOOKALIKES)
        self.assertEqual(check({"client/x.cpp": lookalikes}), (0, []))

    def test_this_account_is_asked_for_in_the_accounts_body_alone(self):
        text, starts = each_on_its_line(ACCOUNT_FORMS)
        for path in ("net/dial.cpp", "platform/local_boundary/program.cpp", "core/files/folder.h",
                     "client/install/pairing.cpp", "app/commands/handlers/host_files.cpp"):
            with self.subTest(path=path):
                self.assertEqual(check({path: text}),
                                 (1, ["%s:%d: %s" % (path, line, ACCOUNT) for line in starts]))
        self.assertEqual(check({"core/files/account_linux.cpp": text,
                                "core/files/account.h": text, "tests/x/y_test.cpp": text}),
                         (0, []))
        lookalikes, _ = each_on_its_line(ACCOUNT_LOOKALIKES)
        self.assertEqual(check({"platform/x.cpp": lookalikes}), (0, []))


ENGINE_SIGNAL = fault("a signal of the web engine connected that its table does not name as the "
                      "shell's (add its row to app/shell/gtk/engine_table.h, with the shell's "
                      "answer)")
SMALL_ENGINE_TABLE = """inline constexpr EngineSignal kEngineSignals[] = {
{"view", "print", true, "refused", "tests/x.py"},
{"view", "mouse-target-changed", false, "a notice", "none: a notice"},
{"context", "download-started", true, "refused", "tests/x.py"},
{"content", "script-message-received", true, "the page's calls", "tests/x.py"},
};
"""
# Connects the table lets through: its connected rows on their owners, and other objects' signals.
ENGINE_CONNECTS_LET = [
    'g_signal_connect(rec->view, "print", G_CALLBACK(&on_print), rec);',
    'g_signal_connect(view, "print", G_CALLBACK(&on_print), answers);',
    'g_signal_connect(web_context_, "download-started", G_CALLBACK(&on), this);',
    'g_signal_connect(content, "script-message-received::korvel", G_CALLBACK(&on), rec);',
    'g_signal_connect(rec->window, "destroy", G_CALLBACK(&on_destroy), rec);',
    'g_signal_connect(dialog, "response", G_CALLBACK(&on_response), open);',
]
# Connects it refuses: a row left unconnected, a signal with no row, a row of another owner.
ENGINE_CONNECTS_REFUSED = [
    'g_signal_connect(rec->view, "mouse-target-changed", G_CALLBACK(&on), rec);',
    'g_signal_connect(view, "permission-request", G_CALLBACK(&on), answers);',
    'g_signal_connect_after(G_OBJECT(rec->view),\n    "enter-fullscreen", G_CALLBACK(&on), rec);',
    'g_signal_connect(web_context_, "print", G_CALLBACK(&on), this);',
    'g_signal_connect(download, "decide-destination", G_CALLBACK(&on), nullptr);',
]


class EngineSignals(unittest.TestCase):
    def test_a_connect_the_table_does_not_name_is_refused_where_it_stands(self):
        text, starts = each_on_its_line(ENGINE_CONNECTS_REFUSED + ENGINE_CONNECTS_LET)
        status, faults = check({"app/shell/gtk/engine_table.h": SMALL_ENGINE_TABLE,
                                "app/shell/gtk/x.cpp": text})
        self.assertEqual(status, 1)
        self.assertEqual(faults, ["app/shell/gtk/x.cpp:%d: %s" % (line, ENGINE_SIGNAL)
                                  for line in starts[:len(ENGINE_CONNECTS_REFUSED)]])

    def test_the_connects_it_names_pass_and_the_tests_connect_any(self):
        let, _ = each_on_its_line(ENGINE_CONNECTS_LET)
        refused, _ = each_on_its_line(ENGINE_CONNECTS_REFUSED)
        self.assertEqual(check({"app/shell/gtk/engine_table.h": SMALL_ENGINE_TABLE,
                                "app/shell/gtk/x.cpp": let, "tests/app/x.cpp": refused}),
                         (0, []))

    def test_the_table_of_this_tree_names_the_shells_connects(self):
        connected = check_sources.engine_signals(str(ROOT))
        for row in (("view", "decide-policy"), ("view", "print"), ("context", "download-started"),
                    ("content", "script-message-received"), ("download", "decide-destination")):
            self.assertIn(row, connected)
        self.assertNotIn(("view", "mouse-target-changed"), connected)


POSIX_HEADER = ("a POSIX header where a Windows build compiles the source as it is (a public "
                "header of core/ or platform/, or a source above platform/: reach the system "
                "through a door of platform/, whose Linux body includes it)")
POSIX_TYPE = ("a POSIX type where a Windows build compiles the source as it is (a public header "
              "of core/ or platform/, or a source above platform/: a handle, an account, a "
              "process, a stop or a file's identity is a type of its door)")
LINUX_HEADER = ("a Linux body's header included where a Windows build compiles the source as it "
                "is (include the door's own header)")
LINUX_LIBRARY = ("a Linux desktop's library included where a Windows build compiles the source as "
                 "it is (reach the system's service through a door of platform/, whose Linux body "
                 "includes it)")
LINUX_BODY = ("a Linux body outside platform/ and the file door, the bodies a Windows build "
              "replaces (move the system's call behind a door of platform/)")
PROC_READ = "/proc read above platform/ (ask a door of platform/ for what it holds)"

# Where a Windows build compiles a source as it is: the public headers of the ground, and every
# source above platform/ (a detail/ folder there, and a top folder no row names, included).
PORTABLE_PLACES = ("core/files/store.h", "core/x.h", "core/detail.h",
                   "platform/local_boundary/program.h", "platform/keyring/x.h", "protocol/x.cpp",
                   "net/detail/page_buffer.h", "node_life/x.cpp", "tunnel/quic/x.cpp",
                   "app/local_node/x.h", "client/settings/x.cpp", "new_top/x.cpp")
# The bodies a Windows build replaces or leaves out, and what no program is built from.
BODY_PLACES = ("core/files/store.cpp", "core/text/x.cpp", "core/files/x_linux.h",
               "core/files/detail/x.h", "platform/detail/deep/x.h", "platform/x_linux.cpp",
               "platform/local_boundary/x.cpp", "tests/x/y_test.cpp", "bench/x.cpp",
               "fuzz/x.cpp", "testnode/x.cpp", "devtools/proto/x.cpp", "tools/x/x.cpp")

POSIX_HEADER_FORMS = [
    "#include <sys/stat.h>", "#include <sys/socket.h>", "#include <unistd.h>",
    "#include <fcntl.h>", "#include <signal.h>", "#include <poll.h>", "#include <dirent.h>",
    "#include <pwd.h>", "#include <grp.h>", "#include <termios.h>", "#include <dlfcn.h>",
    "#include <spawn.h>", "#include <netinet/in.h>", "#include <netinet/tcp.h>",
    "#include <arpa/inet.h>", "#include <netdb.h>", "#include <ifaddrs.h>",
    "#include <linux/sock_diag.h>", "#  include  <sys/types.h>", "#include <ucontext.h>",
    "#include <net/if.h>", "#include <netpacket/packet.h>", "#include <pthread.h>",
    "#include <sched.h>", "#include <semaphore.h>", "#include <syslog.h>",
    "#include <asm/types.h>", "#include <link.h>", "#include <strings.h>", "#include <err.h>",
    "#include <endian.h>", "#include <libgen.h>", "#include <mqueue.h>",
]
# The libraries a Linux desktop alone has.
LINUX_LIBRARY_FORMS = [
    "#include <avahi-client/client.h>", "#include <avahi-common/simple-watch.h>",
    "#include <gio/gio.h>", "#include <glib.h>", "#include <glib-object.h>",
    "#include <glib/gstdio.h>", "#include <gobject/gobject.h>", "#include <gtk/gtk.h>",
    "#include <gdk/gdkx.h>", "#include <webkit2/webkit2.h>",
    "#include <JavaScriptCore/JavaScript.h>", "#include <libsecret/secret.h>",
    "#include <systemd/sd-daemon.h>", "#include <X11/Xlib.h>", "#  include <gio/gunixfdlist.h>",
]
POSIX_TYPE_FORMS = [
    "mode_t mode = 0600;", "Result<uid_t> unix_peer_uid(Socket& peer);", "gid_t group;",
    "pid_t child_ = -1;", "dev_t device;", "ino_t inode;", "sigset_t blocked;",
    "ssize_t got = read(x);", "bool check_private(const struct stat& info);",
    "struct  stat info{};", "using NativeHandle = int;", "explicit UniqueFd(int fd);",
    "InputFileBuffer(Handle in, int stop_fd);", "int descriptor() const;",
    "int listen_socket = -1;", "int fd_ = -1;", "void read_some(int input_fd, char* to);",
    "void copy(int from,\n          int out_fd);",
]
# What only looks like one of them, in the same places.
POSIX_LOOKALIKES = [
    "#include <filesystem>", "#include <system_error>", "#include <csignal>",
    "#include <boost/asio/signal_set.hpp>", '#include "core/files/sys/x.h"',
    "// #include <unistd.h> is the body's", "std::uint32_t mode_bits;", "int fd_count = 0;",
    "int socket_count = 0;", "int descriptors = 2;", "struct status_info s;",
    "auto stat = status_of(entry);", "NativeHandle handle;", "using NativeHandle = void*;",
    'log("pid_t in a text");', "/* mode_t in a comment */", "files::FileMode mode;",
    "std::intptr_t fd;",
    # The C library's own headers, which Windows has as well.
    "#include <string.h>", "#include <errno.h>", "#include <time.h>", "#include <locale.h>",
    "#include <limits.h>", "#include <stdio.h>",
    # Our own folders and other libraries' that only begin with such a name.
    '#include "net/tls.h"', '#include "app/shell/gtk/gtk_shell.h"', "#include <gtkmm/window.h>",
    "#include <glibmm.h>", "#include <boost/asio/ip/network_v4.hpp>", "#include <netinet_x.h>",
    "// #include <gio/gio.h> in the door's body",
]

LINUX_HEADER_FORMS = ['#include "platform/user_folders_linux.h"',
                      '#include "core/files/file_status_linux.h"', "#include <x_linux.h>"]


NARROW_PATH_TEXT = ("a path and text turned into each other through their narrow forms, which "
                    "read and write a code page on Windows (core/files/path_text.h: path_utf8, "
                    "path_of_utf8)")

# (code, its lines) of a path turned into text, or text into a path, through the narrow forms.
NARROW_PATH_TEXT_FORMS = [
    ('log("reading " + path.string());', [2]),
    ("use(entry.path().string(), config_path.string());", [2, 2]),
    ("use(dir.filename().string(), path_.generic_string());", [2, 2]),
    ("use(install_path->string());", [2]),
    ("use(target.parent_path()\n      .string());", [2]),
    ("auto path = std::filesystem::path(std::string(text));", [2]),
    ("auto path = fs::path( std::string(text));", [2]),
    ("const fs::path typed{std::string(text)};", [2]),
    ("const std::filesystem::path named(std::string(text));", [2]),
]

# What only looks like them: the conversions of path_text.h, other types' text, and words.
NARROW_PATH_TEXT_LOOKALIKES = [
    "use(files::path_utf8(path), files::path_of_utf8(text));",
    "use(name.string_view(), paths.string(), pathname.size());",
    'auto path = std::filesystem::path(L"C:\\\\x");',
    "// path.string() reads a code page on Windows",
    'log("std::filesystem::path(std::string(text))");',
]


class NarrowPathText(unittest.TestCase):
    def test_a_narrow_form_is_refused_where_it_stands_in_a_source_a_windows_build_takes(self):
        for code, lines in NARROW_PATH_TEXT_FORMS:
            for path in ("client/cli/x.cpp", "core/files/x_windows.cpp", "platform/x.h",
                         "node/x.cpp", "release/http/x.cpp"):
                with self.subTest(code=code, path=path):
                    self.assertEqual(check({path: in_function(code)}),
                                     (1, ["%s:%d: %s" % (path, line, NARROW_PATH_TEXT)
                                          for line in lines]))

    def test_a_linux_body_the_desktop_the_tools_and_the_tests_may_use_them(self):
        for code, _ in NARROW_PATH_TEXT_FORMS:
            for path in ("core/files/folder_linux.cpp", "platform/x_linux.h", "app/stores/x.cpp",
                         "tools/x.cpp", "tests/x/y_test.cpp"):
                with self.subTest(code=code, path=path):
                    self.assertEqual(check({path: in_function(code)}), (0, []))

    def test_the_conversions_and_what_only_looks_like_a_narrow_form_pass(self):
        for code in NARROW_PATH_TEXT_LOOKALIKES:
            with self.subTest(code=code):
                self.assertEqual(check({"client/x.cpp": in_function(code)}), (0, []))


ERROR_WORDS = ("a failure told apart by its words (give the error a kind of its own and ask "
               "error.is(...): core/result/error_kind.h)")

# (code, its lines) of a caller that tells a failure by its words.
ERROR_WORDS_FORMS = [
    ("if (sent.error().message == kWriterGone) return lost();", [2]),
    ("if (kTooDeep != error.message) return;", [2]),
    ('return chain.message == "writing standard output" &&\n'
     '       chain.causes.front() == closed_text();', [2, 3]),
    ('if (reply.error().message.find("timed out") != std::string::npos) return;', [2]),
    ('bool mine = kept.error().message.rfind("failed to ", 0) == 0;', [2]),
    ('if (failure->message.starts_with("error: ")) log();', [2]),
    ("if (error.full_text() == expected) return;", [2]),
    ("if (error.cause_text().contains(word)) return;", [2]),
    ("if (error.causes[0] != text) return;", [2]),
    # A system error's words and an exception's.
    ("if (ec.message() == expected) return;", [2]),
    ('if (std::string(failure.what()).find("denied") != std::string::npos) return;', [2]),
    ("if (kTooLarge != thrown.what()) throw;", [2]),
    ("if (text == kConnectionLostText) return lost;", [2]),
    ("if (kApplicationClosingText == cause) return closing;", [2]),
    # Through a view of the words, or a search of another name.
    ('if (std::string_view(failure.message).starts_with("error: ")) log();', [2]),
    ('if (reply.error().message.find_first_of(":") == 0) return;', [2]),
    # The words held under a name of their own, searched or compared later in the block.
    ("std::string& text = refusal.message;\n  if (ready) {\n"
     "    if (text.starts_with(shown)) text.erase(0, shown.size());\n  }", [4]),
    ("const std::string fault = parsed.error().full_text();\n"
     "  if (std::string_view(fault).starts_with(kLead)) return;", [3]),
    ("auto words = error.causes.front();\n  return words == expected || kWords != words;", [3, 3]),
]

# What only looks like them: a kind asked, words passed on or shown, and words in comments.
ERROR_WORDS_LOOKALIKES = [
    "if (sent.error().is(SendFailure::writer_gone)) return lost();",
    "return Error{error.message + \": \" + error.full_text()};",
    "const bool same = error.message.size() == 0;",
    "if (reply.message.empty()) return;",
    "log(error.causes.front());",
    "log(ec.message() + \": \" + thrown.what());",
    "// error.message == kWriterGone was the old way",
    'log("if (error.message == kWriterGone)");',
    "auto text = std::string(kConnectionLostText);",
    # Words held and passed on or shown, and a name that holds them only in its own block.
    "std::string text = error.message;\n  log(text + \" (\" + std::to_string(text.size()) + \")\");",
    "{\n    auto text = error.full_text();\n    log(text);\n  }\n"
    "  std::string text = line();\n  if (text.starts_with(\"#\")) return;",
]


class ErrorWords(unittest.TestCase):
    def test_a_failure_told_by_its_words_is_refused_where_it_stands_in_any_source(self):
        for code, lines in ERROR_WORDS_FORMS:
            for path in ("app/connection/x.cpp", "client/main/x.cpp", "core/files/x_linux.cpp",
                         "node/x.h"):
                with self.subTest(code=code, path=path):
                    self.assertEqual(check({path: in_function(code)}),
                                     (1, ["%s:%d: %s" % (path, line, ERROR_WORDS)
                                          for line in lines]))

    def test_a_kind_asked_and_what_only_looks_like_words_compared_pass_and_the_tests_compare(self):
        for code in ERROR_WORDS_LOOKALIKES:
            with self.subTest(code=code):
                self.assertEqual(check({"client/x.cpp": in_function(code)}), (0, []))
        code, _ = ERROR_WORDS_FORMS[0]
        self.assertEqual(check({"tests/app/x_test.cpp": in_function(code)}), (0, []))


WAIT_WORDS = ("an error's words searched or cut, or a wait's end told by its texts (branch on the "
              "error's kind; carry the parts a text is made of apart)")

# (code, its lines) of a caller that searches or cuts an error's words, or tells a wait's end by
# the texts its reply declares.
WAIT_WORDS_FORMS = [
    # The words a wait's error holds, taken under a name and searched later in the block.
    ("const std::string text = std::move(killed).error();\n"
     "  if (text.find(kOwnerNotKnownYet) == std::string::npos) return;", [3]),
    ('if (reply.error().find("owner") != std::string::npos) return;', [2]),
    ('if (why.words.starts_with("session ")) return;', [2]),
    ('if (why.words == "timed out") return;', [2]),
    ("if (text == desktop::kill_session_reply().timed_out_text) return;", [2]),
    ("if (declared.closed_text != text) return;", [2]),
    ("if (text == declared->lost_text) return;", [2]),
    # Cut: the words after a path, of an error's message or a name that holds them.
    ("return error.message.substr(shown.size() + 2);", [2]),
    ("auto text = failure.full_text();\n  return text.substr(shown.size());", [3]),
    # The door that made the refusal cuts it no more than its callers do.
    ("std::string& text = refusal.message;\n  text = \"it \" + text.substr(shown + 1);", [3]),
    ("std::string cause = std::move(opened).error();\n  return cause.rfind(\": \", 0) == 0;", [3]),
]

# What only looks like them: kinds asked, words passed on or shown whole, other texts cut.
WAIT_WORDS_LOOKALIKES = [
    "if (!why.refused_as(protocol::NodeRefusalKind::owner_not_known_yet)) return;",
    "if (why.kind == ReplyErrorKind::timed_out) return;",
    "return Answer::error(std::move(reply).error().words);",
    "if (turn.error() == TurnLine::NoTurn::closed) return;",
    "auto error = opened.error();\n  if (error != SystemCondition::not_found) return;",
    "return std::string(declared.timed_out_text);",
    "if (name == entry.display_text) return;",
    "return line.substr(2);",
    "auto text = error.full_text();\n  log(text.size());",
]


class WaitWords(unittest.TestCase):
    def test_an_errors_words_searched_or_cut_or_a_waits_end_told_by_its_texts_is_refused(self):
        for code, lines in WAIT_WORDS_FORMS:
            for path in ("app/commands/handlers/x.cpp", "client/main/x.cpp", "node/x.h",
                         "core/files/open_file.cpp"):
                with self.subTest(code=code, path=path):
                    self.assertEqual(check({path: in_function(code)}),
                                     (1, ["%s:%d: %s" % (path, line, WAIT_WORDS)
                                          for line in lines]))

    def test_kinds_asked_and_words_passed_on_whole_pass(self):
        for code in WAIT_WORDS_LOOKALIKES:
            with self.subTest(code=code):
                self.assertEqual(check({"app/commands/x.cpp": in_function(code)}), (0, []))


class WindowsBuild(unittest.TestCase):
    def faults_in_every_place(self, code):
        """The faults the check prints, sorted, with `code` at the top of a source in each of the
        portable places and the body places."""
        status, faults = check({path: code + "\n" for path in PORTABLE_PLACES + BODY_PLACES})
        return status, sorted(faults)

    def in_the_portable_places(self, line, what):
        return 1, sorted("%s:%d: %s" % (path, line, what) for path in PORTABLE_PLACES)

    def test_a_posix_header_or_type_is_refused_where_a_windows_build_compiles_the_source(self):
        for forms, what in ((POSIX_HEADER_FORMS, POSIX_HEADER), (POSIX_TYPE_FORMS, POSIX_TYPE),
                            (LINUX_HEADER_FORMS, LINUX_HEADER),
                            (LINUX_LIBRARY_FORMS, LINUX_LIBRARY)):
            for code in forms:
                with self.subTest(code=code):
                    self.assertEqual(self.faults_in_every_place(code),
                                     self.in_the_portable_places(code.count("\n") + 1, what))

    def test_the_toolkits_host_includes_its_libraries_and_nothing_of_posix(self):
        host = ("app/shell/gtk/gtk_shell.cpp", "app/shell/gtk/deep/x.h")
        for code in LINUX_LIBRARY_FORMS:
            with self.subTest(code=code):
                self.assertEqual(check({path: code + "\n" for path in host}), (0, []))
        # The rest of the shell and of its folder's neighbours is held to the rule.
        code = "#include <gtk/gtk.h>\n#include <unistd.h>\n"
        status, faults = check({path: code for path in host + ("app/shell/dbus/x.cpp",
                                                                  "app/shell/gtkish/x.cpp")})
        self.assertEqual((status, sorted(faults)),
                         (1, ["app/shell/dbus/x.cpp:1: " + LINUX_LIBRARY,
                              "app/shell/dbus/x.cpp:2: " + POSIX_HEADER,
                              "app/shell/gtk/deep/x.h:2: " + POSIX_HEADER,
                              "app/shell/gtk/gtk_shell.cpp:2: " + POSIX_HEADER,
                              "app/shell/gtkish/x.cpp:1: " + LINUX_LIBRARY,
                              "app/shell/gtkish/x.cpp:2: " + POSIX_HEADER]))

    def test_what_only_looks_like_them_passes_there(self):
        for code in POSIX_LOOKALIKES + ['#include "client/settings/linux_paths.h"',
                                        '// #include "platform/user_folders_linux.h"']:
            with self.subTest(code=code):
                self.assertEqual(self.faults_in_every_place(code), (0, []))

    def test_each_site_of_a_file_is_named_with_its_line(self):
        text = ("#include <string>\n#include <unistd.h>\n#include \"core/files/open_file.h\"\n"
                "\nclass Program {\n public:\n  int descriptor() const;\n  dev_t device_;\n"
                "  ino_t inode_;\n  pid_t start(int stop_fd);\n};\n")
        self.assertEqual(check({"platform/local_boundary/program.h": text}),
                         (1, ["platform/local_boundary/program.h:2: " + POSIX_HEADER,
                              "platform/local_boundary/program.h:7: " + POSIX_TYPE,
                              "platform/local_boundary/program.h:8: " + POSIX_TYPE,
                              "platform/local_boundary/program.h:9: " + POSIX_TYPE,
                              # Once a line, however many it holds.
                              "platform/local_boundary/program.h:10: " + POSIX_TYPE]))

    def test_a_linux_body_stands_in_platform_and_the_file_door_alone(self):
        body = "#include <unistd.h>\nint main_fd_of(int fd) { return fd; }\n"
        status, faults = check({path: body for path in (
            "client/settings/config_dir_linux.cpp", "net/x_linux.cpp", "core/threads/x_linux.cpp",
            "platform/x_linux.cpp", "platform/local_boundary/x_linux.cpp",
            "core/files/x_linux.cpp", "core/files/deep/x_linux.cpp", "tests/x/y_linux.cpp",
            "testnode/x_linux.cpp")})
        self.assertEqual(status, 1)
        self.assertEqual(sorted(f for f in faults if f.endswith(LINUX_BODY)), [
            "client/settings/config_dir_linux.cpp:1: " + LINUX_BODY,
            "core/threads/x_linux.cpp:1: " + LINUX_BODY,
            "net/x_linux.cpp:1: " + LINUX_BODY,
        ])
        # Its POSIX is refused above platform/ besides, and nowhere in the ground's bodies.
        self.assertEqual(sorted(f for f in faults if not f.endswith(LINUX_BODY)), [
            "client/settings/config_dir_linux.cpp:1: " + POSIX_HEADER,
            "client/settings/config_dir_linux.cpp:2: " + POSIX_TYPE,
            "net/x_linux.cpp:1: " + POSIX_HEADER,
            "net/x_linux.cpp:2: " + POSIX_TYPE,
        ])
        self.assertEqual(check({"client/settings/linux_x.cpp": "\n", "app/x_linux.h": "\n",
                                "app/x_linux.cpp.in": "\n"}), (0, []))

    def test_proc_is_read_beneath_platform_alone(self):
        for code in ('auto status = files::read_whole_file("/proc/self/status", use, bytes);',
                     'const std::string folder = "/proc";',
                     'auto mounts = read(std::string("/proc/") + pid + "/mountinfo");'):
            with self.subTest(code=code):
                text = in_function(code)
                self.assertEqual(check({"app/shell/x.cpp": text, "net/x.cpp": text,
                                        "client/install/detail/x.h": text,
                                        "platform/processes_linux.cpp": text,
                                        "platform/x.cpp": text, "core/files/x.cpp": text,
                                        "tests/x/y_test.cpp": text, "tools/x.cpp": text}),
                                 (1, ["app/shell/x.cpp:2: " + PROC_READ,
                                      "client/install/detail/x.h:2: " + PROC_READ,
                                      "net/x.cpp:2: " + PROC_READ]))
        for code in ('auto p = "/process";', 'auto p = "/procedures/x";', 'auto p = "/var/proc/x";',
                     '// "/proc/self/status" is the door\'s to read'):
            with self.subTest(code=code):
                self.assertEqual(check({"app/shell/x.cpp": in_function(code)}), (0, []))

    def test_the_public_headers_are_the_grounds_headers_but_its_bodies(self):
        for path, public in (("core/a.h", True), ("core/files/store_list.h", True),
                             ("core/detail.h", True), ("platform/keyring/k.h", True),
                             ("platform/local_boundary/hand_over.h", True),
                             ("core/files/file_status_linux.h", False),
                             ("platform/detail/y.h", False), ("core/files/detail/deep/z.h", False),
                             ("core/a.cpp", False), ("core/a.hpp", False), ("net/a.h", False),
                             ("tests/core/a.h", False), ("platformish/a.h", False)):
            with self.subTest(path=path):
                self.assertEqual(check_sources.public_header(path), public)


LINUX_CRYPTO = ("Nettle, Hogweed or GMP included outside the Linux body of the cryptographic "
                "primitives (compute through core/cryptography/crypto_primitives.h)")
WINDOWS_CRYPTO = ("libgcrypt included outside the Windows body of the cryptographic primitives "
                  "(compute through core/cryptography/crypto_primitives.h)")
LINUX_CRYPTO_BODY = "platform/cryptography/crypto_primitives_linux.cpp"
WINDOWS_CRYPTO_BODY = "platform/cryptography/crypto_primitives_windows.cpp"


class CryptographyLibraries(unittest.TestCase):
    # Callers of every floor, the other system's body, and a body of another door beside them.
    CALLERS = ("core/secure_random.cpp", "identity/ed25519_sign.cpp", "release/x.cpp",
               "client/history/sealed_values.cpp", "devtools/release_sign/main.cpp",
               "platform/cryptography/other_linux.cpp", "core/cryptography/crypto_primitives.h")

    def test_each_library_is_included_by_its_own_body_alone(self):
        for code, what, body in (
                ("#include <nettle/sha2.h>", LINUX_CRYPTO, LINUX_CRYPTO_BODY),
                ("#include <nettle/eddsa.h>", LINUX_CRYPTO, LINUX_CRYPTO_BODY),
                ("#  include <gmp.h>", LINUX_CRYPTO, LINUX_CRYPTO_BODY),
                ("#include <hogweed.h>", LINUX_CRYPTO, LINUX_CRYPTO_BODY),
                ("#include <gcrypt.h>", WINDOWS_CRYPTO, WINDOWS_CRYPTO_BODY),
                ("#include <gpg-error.h>", WINDOWS_CRYPTO, WINDOWS_CRYPTO_BODY)):
            with self.subTest(code=code):
                other = WINDOWS_CRYPTO_BODY if body == LINUX_CRYPTO_BODY else LINUX_CRYPTO_BODY
                places = self.CALLERS + (body, other)
                status, faults = check({path: code + "\n" for path in places})
                self.assertEqual((status, sorted(f for f in faults if f.endswith(what))),
                                 (1, sorted("%s:1: %s" % (path, what)
                                            for path in self.CALLERS + (other,))))

    def test_the_tests_and_what_only_looks_like_them_pass(self):
        self.assertEqual(check({"tests/x/y_test.cpp": "#include <nettle/sha2.h>\n"}), (0, []))
        for code in ('#include "core/cryptography/crypto_primitives.h"', "#include <nettlex/a.h>",
                     "// #include <gmp.h> is the body's", "#include <gcrypt_x.h>"):
            with self.subTest(code=code):
                self.assertEqual(check({"release/x.cpp": code + "\n"}), (0, []))


WINDOWS_MACRO = ("a name <windows.h> defines as a macro of its A and W functions, which would "
                 "rename it on Windows (name it otherwise; a call of the Windows function names its "
                 "W form)")


class WindowsMacroNames(unittest.TestCase):
    PLACES = ("client/node_doctor/x.h", "app/x.cpp", "net/x.cpp", "core/files/x.cpp",
              "platform/local_boundary/child_start.h", "platform/x_windows.cpp",
              "platform/x_linux.cpp")

    def test_a_name_the_header_turns_into_its_a_or_w_form_is_refused_in_every_source(self):
        for code in ("enum class SearchPath { of_checked_folders };",
                     "return {{RepairKind::StartService, name}};",
                     "if (!CreateDirectory(path, nullptr)) return last_error();",
                     "struct GetMessage;", "using Box = Holder<client_message::CreateDirectory>;"):
            with self.subTest(code=code):
                status, faults = check({path: in_function(code) for path in self.PLACES + (
                    "tests/x/y_test.cpp", "bench/x.cpp")})
                self.assertEqual((status, sorted(faults)),
                                 (1, sorted("%s:2: %s" % (path, WINDOWS_MACRO)
                                            for path in self.PLACES)))

    def test_its_w_form_and_names_that_only_hold_one_pass(self):
        for code in ("if (!CreateDirectoryW(path.c_str(), nullptr)) return last_error();",
                     "PathEntries search_path = PathEntries::without_relative_entries;",
                     "RepairKind::StartNamedService; int SearchPaths; int createDirectory;",
                     'log("StartService failed"); // SearchPath is the header\'s',
                     "/* GetMessage */ int get_message;"):
            with self.subTest(code=code):
                self.assertEqual(check_without_windows_call_row(
                    {path: in_function(code) for path in self.PLACES}), (0, []))


WINDOWS_HEADER = ("a Windows header where a Windows build compiles the source as it is (a public "
                  "header of core/ or platform/, or a source above platform/: reach the system "
                  "through a door of platform/, whose Windows body includes it)")
WINDOWS_BODY_HEADER = ("a Windows body's header included where a Windows build compiles the source "
                       "as it is (include the door's own header)")
WINDOWS_CALL = ("a Windows system call outside a Windows body of a door (make it in the door's "
                "`*_windows.cpp` beneath platform/ or the file door, behind the door's header)")


def check_without_windows_call_row(files):
    """As `check`, without the faults of the row of a Windows system call outside a Windows body,
    which has tests of its own: the macros' tests name the W forms to reach their own row."""
    status, faults = check(files)
    faults = [f for f in faults if not f.endswith(WINDOWS_CALL)]
    return (1 if faults else 0), faults


class WindowsRawForms(unittest.TestCase):
    """The Windows system's raw forms are held where the POSIX ones are: its headers out of what a
    Windows build compiles as it is, its calls in a Windows body of a door alone."""
    WINDOWS_BODIES = ("platform/x_windows.cpp", "platform/local_boundary/x_windows.cpp",
                      "platform/x_windows.h", "core/files/x_windows.cpp")
    # Everywhere else a source of the programs stands, a Linux body and a Windows-named source
    # above platform/ included.
    ELSEWHERE = ("client/settings/x.cpp", "app/windows/detached_windows.cpp", "net/x.cpp",
                 "node/x_windows.cpp", "core/text/x.cpp", "core/files/x.cpp",
                 "platform/x_linux.cpp", "platform/local_boundary/child_start.h")

    def test_a_windows_header_is_refused_where_a_windows_build_compiles_the_source(self):
        for code in ("#include <windows.h>", "#include <winsock2.h>", "#include <ws2tcpip.h>",
                     "#include <shlobj.h>", "#include <winternl.h>", "#include <aclapi.h>",
                     "#include <wincred.h>", "#include <io.h>", "#  include  <sddl.h>",
                     "#include <WebView2.h>"):
            with self.subTest(code=code):
                status, faults = check({path: code + "\n" for path in PORTABLE_PLACES
                                        + BODY_PLACES + self.WINDOWS_BODIES})
                self.assertEqual((status, sorted(faults)),
                                 (1, sorted("%s:1: %s" % (path, WINDOWS_HEADER)
                                            for path in PORTABLE_PLACES)))

    def test_a_windows_bodys_header_is_included_by_bodies_alone(self):
        code = '#include "platform/local_boundary/child_start_windows.h"'
        status, faults = check({path: code + "\n" for path in PORTABLE_PLACES + BODY_PLACES
                                + self.WINDOWS_BODIES})
        self.assertEqual((status, sorted(faults)),
                         (1, sorted("%s:1: %s" % (path, WINDOWS_BODY_HEADER)
                                    for path in PORTABLE_PLACES)))
        # A header above platform/ that only ends so is the program's own.
        self.assertEqual(check({"app/main.cpp": '#include "app/windows/detached_windows.h"\n'}),
                         (0, []))

    def test_a_windows_call_is_refused_outside_a_windows_body_where_it_stands(self):
        for code in ("HANDLE h = CreateFileW(name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, 0);",
                     "::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, 0, 0, "
                     "&si, &pi);",
                     "ShellExecuteExW(&info);", "auto module = LoadLibraryExW(path, nullptr, 0);",
                     "const wchar_t* home = _wgetenv(L\"USERPROFILE\");",
                     "GetEnvironmentVariableW(L\"KORVEL_TOKEN\", buffer, 64);",
                     "MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING);",
                     "NtCreateFile(&h, access, &attributes, &io, nullptr, 0, 0, 0, 0, 0, 0);",
                     "FILE* f = _wfopen(name, L\"wb\");",
                     "SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &path);",
                     "CreateNamedPipeW(name, PIPE_ACCESS_DUPLEX, 0, 1, 0, 0, 0, nullptr);",
                     "CredReadW(target, CRED_TYPE_GENERIC, 0, &credential);",
                     "GetExtendedTcpTable(table, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0);"):
            with self.subTest(code=code):
                status, faults = check_without_windows_macro_row(
                    {path: in_function(code) for path in self.ELSEWHERE + self.WINDOWS_BODIES
                     + ("tests/x/y_test.cpp", "tools/x/x.cpp")})
                self.assertEqual((status, sorted(faults)),
                                 (1, sorted("%s:2: %s" % (path, WINDOWS_CALL)
                                            for path in self.ELSEWHERE)))

    def test_what_only_looks_like_a_windows_call_passes(self):
        for code in ('log("CreateFileW failed");', "// CreateProcessW is the body's",
                     "files.CreateFileW(name);", "holder->LoadLibraryExW(path);",
                     "int CreateFileWCount = 0;", "auto x = MyCreateFileW(name);",
                     "/* _wgetenv(L\"X\") */ int y;"):
            with self.subTest(code=code):
                self.assertEqual(check({path: in_function(code) for path in self.ELSEWHERE}),
                                 (0, []))

    def test_a_windows_body_is_no_public_header_and_no_source_kept_as_it_is(self):
        for path in ("platform/x_windows.h", "core/files/x_windows.h"):
            with self.subTest(path=path):
                self.assertFalse(check_sources.public_header(path))
        for path in ("platform/x_windows.cpp", "core/files/x_windows.cpp"):
            with self.subTest(path=path):
                self.assertFalse(check_sources.kept_source(path))
        self.assertTrue(check_sources.kept_source("app/windows/detached_windows.cpp"))


def check_without_windows_macro_row(files):
    """As `check`, without the faults of the row of the macros' names: a call's A form is refused
    there, its W form here."""
    status, faults = check(files)
    faults = [f for f in faults if not f.endswith(WINDOWS_MACRO)]
    return (1 if faults else 0), faults


if __name__ == "__main__":
    unittest.main()
