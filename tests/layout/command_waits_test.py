"""The check of the command line's waits on small trees: what it lets through and what it
refuses, and where."""
import unittest

from small_tree import run_check


def check(files):
    """The check's status and the faults it printed, on a tree of `files` (path -> text)."""
    return run_check("check_command_waits.py", files)


SLEEP = "a sleep outside the command's scope (scope::pause_blocking ends at a signal)"
TERMINAL = "a terminal mode changed outside the command's scope (scope::EchoOff gives it back)"
SIGNAL = "a signal handled outside the command's scope (scope::CommandEnding)"
TIMER = "a timer in a command's body (it pauses with CommandScope::pause, which its scope ends)"
TEST_SCOPE = "a scope made for tests (only the entry makes a command's scope)"
PROGRAM = "another program run outside the command's scope (scope::run_program ends it at a signal)"
SERVICES = "services whose systemctl runs outlive the command (scope::service_backend ends them)"
COPY = "a copy that runs on at a signal (files::copy_file_durably with scope::stop_descriptor)"
LOOP = ("a loop of its own outside the command's scope (scope::run_on_own_loop stops it at a "
        "signal)")

# (the line, where it stands, the fault or None when it passes)
CASES = [
    ("std::this_thread::sleep_for(kPoll);", "client/install/x.cpp", SLEEP),
    ("::usleep(1000);", "client/node_doctor/x.cpp", SLEEP),
    ("sleep(1);", "client/main/x.cpp", SLEEP),
    ("std::this_thread::sleep_until(at);", "client/update/x.h", SLEEP),
    ("::tcsetattr(0, TCSANOW, &quiet);", "client/install/x.cpp", TERMINAL),
    ("cfmakeraw(&modes);", "client/commands/x.cpp", TERMINAL),
    ("::sigaction(SIGINT, &action, nullptr);", "client/main/x.cpp", SIGNAL),
    ("std::signal(SIGTERM, SIG_IGN);", "client/install/x.cpp", SIGNAL),
    ("asio::steady_timer pause(executor);", "client/commands/team.cpp", TIMER),
    ("asio::steady_timer pause(executor);", "client/commands/factory/x.cpp", TIMER),
    ("asio::steady_timer timer(executor, how_long);", "client/mcp/families/session.cpp", TIMER),
    ("boost::asio::steady_timer t(executor);", "client/tool_framework/x.cpp", TIMER),
    ('#include "client/scope/scopes_for_tests.h"', "client/commands/x.cpp", TEST_SCOPE),
    ('#include "client/scope/scopes_for_tests.h"', "client/main/x.cpp", TEST_SCOPE),
    ('#include "client/scope/command_scope.h"', "client/commands/x.cpp", None),
    # Below the bodies, an owner's timer ends with the runtime the scope stops.
    ("asio::steady_timer wake(executor);", "client/main/update_check.cpp", None),
    # The scope's own room is where these belong.
    ("::tcsetattr(fd_, TCSANOW, &saved);", "client/scope/terminal_mode.cpp", None),
    ("::sigaction(signal, &action, nullptr);", "client/scope/command_ending.cpp", None),
    ("asio::steady_timer timer(executor, pause);", "client/scope/command_scope.cpp", None),
    # The desktop has its own check.
    ("std::this_thread::sleep_for(kPoll);", "app/x.cpp", None),
    ("KORVEL_TRY(scope::pause_blocking(kPoll));", "client/install/x.cpp", None),
    ("// std::this_thread::sleep_for(kPoll) would not end at a signal", "client/x.cpp", None),
    ("log(\"sleep(1) in a text\");", "client/x.cpp", None),
    ("session.signal(kind);", "client/commands/x.cpp", None),
    ("on_ending_signal(2);", "client/commands/x.cpp", None),
    # Blocking steps that hold the command's thread end at a signal only through the scope's.
    ("auto run = platform::run_program(tool, {\"version\"});", "client/install/x.cpp", PROGRAM),
    ("auto run = scope::run_program(tool, {\"version\"});", "client/install/x.cpp", None),
    ("return run(*platform::make_service_backend());", "client/commands/local_node/x.cpp",
     SERVICES),
    ("auto services = platform::make_systemd_backend();", "client/install/x.cpp", SERVICES),
    ("return run(*scope::service_backend(context.io.scope));", "client/commands/x.cpp", None),
    ("std::filesystem::copy_file(from, to, error);", "client/install/x.cpp", COPY),
    ("fs::copy_file(from, to);", "client/history/x.cpp", COPY),
    ("files::copy_file_durably(from, to, scope::stop_descriptor(scope));", "client/x.cpp", None),
    ("asio::io_context loop;", "client/commands/local_node/x.cpp", LOOP),
    ("asio::io_context runtime(1);", "client/main/entry.cpp", None),
    ("scope::run_on_own_loop(steps);", "client/node_doctor/x.cpp", None),
]


class CommandWaitsCheck(unittest.TestCase):
    def test_each_line_where_it_stands(self):
        for line, path, fault in CASES:
            with self.subTest(line=line, path=path):
                status, printed = check({path: "void f() {\n  " + line + "\n}\n"})
                if fault is None:
                    self.assertEqual((status, printed), (0, []))
                else:
                    self.assertEqual((status, printed), (1, ["%s:2: %s" % (path, fault)]))


if __name__ == "__main__":
    unittest.main()
