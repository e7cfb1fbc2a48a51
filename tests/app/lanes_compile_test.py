"""The compiler holds the lanes: each wait a command's body can reach builds in the body of a
waiting command and is refused in a local one, whatever the local body hands it (its context,
the application's scope, the connection's scope), and no body can make a waiting command, a
command's scope or a scope of its own to wait in. Each case is a small source compiled with the flags
of the tests' own sources (from the build's compile_commands.json), once per lane."""

import concurrent.futures
import json
import os
import shlex
import subprocess
import tempfile
import unittest

BUILD = os.environ.get("KORVEL_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..",
                                                        "build"))
REFERENCE = "tests/app/lanes_parts_test.cpp"
COMPILE_LIMIT = 300

HEADERS = """
#include <chrono>
#include <optional>

#include "app/api/call.h"
#include "app/commands/file_transfer.h"
#include "app/commands/node_request.h"
#include "app/connection/node_client.h"
#include "app/connection/runtime.h"
#include "app/discovery/scan.h"
#include "app/local_node/local_cli.h"
#include "app/local_node/local_runtime.h"
#include "app/local_node/node_service.h"
#include "app/shell/dialog_wait.h"
#include "app/state/app_state.h"
#include "app/state/cloud_request.h"
#include "app/state/connection_scope.h"
#include "app/state/connection_slot.h"
#include "app/state/pending_replies.h"
#include "app/stores/profiles.h"
#include "app/stores/store_calls.h"
#include "app/stores/store_folder.h"
#include "app/waits/child_run.h"
#include "app/waits/waiting_command_scope.h"
#include "app/waits/off_worker.h"
#include "app/waits/task_wait.h"

namespace korvel::app {
void body(%(context)s& context, const ReplyDeclaration& declared,
          const proto::ClientMessage& message, const DialogRequest& request,
          LocalRuntime& runtime, const NodeConnection& connection,
          const DownloadSource& source, const discovery::ScanSettings& settings) {
  (void)declared, (void)message, (void)request, (void)runtime, (void)connection;
  (void)source, (void)settings;
  %(statement)s;
}
}  // namespace korvel::app
"""

# What a local body could hand a wait in place of the command's scope.
CONNECTION = "context.connection.current().value()"
LOCAL_SCOPES = ("context.state.application", CONNECTION + "->scope->scope()",
                "*" + CONNECTION + "->scope")

# (the wait, the statement with SCOPE where the command's scope goes)
WAITS = [
    ("a node's reply", "(void)await_reply(context, declared, ReplyKey::tag(\"t\"), message)"),
    ("a node's reply, the owners' form",
     "(void)await_reply(SCOPE, context.connection, declared, "
     "ReplyKey::tag(\"t\"), message)"),
    ("room to send", "(void)send_request(context, message)"),
    ("room to send on the connection", "(void)context.connection.send(SCOPE, \"{}\")"),
    ("room in the node's writer",
     "(void)" + CONNECTION + "->client->send_text(\"{}\", SCOPE)"),
    ("a wait made on the connection",
     "WaitOnConnection made(SCOPE, *" + CONNECTION + "->scope)"),
    ("a node's reply, the table's own form",
     "(void)await_declared_reply(" + CONNECTION + "->scope->replies(), declared, "
     "ReplyKey::tag(\"t\"), [](TaskClock::time_point) { return Status<>(Unit{}); }, SCOPE)"),
    ("the network thread's work",
     "(void)context.state.runtime->run_in_scope(SCOPE, []() -> boost::asio::awaitable<int> "
     "{ co_return 1; }(), [](std::string) { return 0; })"),
    ("a node's reply on a connection",
     "(void)await_reply_on(SCOPE, connection, declared, ReplyKey::tag(\"t\"), \"{}\")"),
    ("a pause", "(void)pause_for(SCOPE, std::chrono::milliseconds(1))"),
    ("a dialog", "(void)await_dialog(SCOPE, context.shell, request)"),
    ("a file picker", "(void)await_picked_files(SCOPE, context.shell, false)"),
    ("a file's chunk",
     "(void)request_file_chunk(SCOPE, connection, source, 0)"),
    ("a transfer",
     "(void)TransferEnv{SCOPE, context.connection, context.state.store_locks, context.shell,"
     " context.state.named_paths}"),
    ("the local node's hand-over (the command line's run)",
     "(void)runtime.promote(SCOPE, false, std::nullopt)"),
    ("the local node's stop (the wait for its end)", "(void)runtime.stop(SCOPE)"),
    ("the local node's set-up (the command line's run)",
     "(void)runtime.set_up_and_start(SCOPE)"),
    ("the installed node's status (the command line's run)",
     "(void)installed_daemon_status(SCOPE)"),
    ("a scan", "(void)discovery::scan_for_nodes(SCOPE, settings)"),
    ("the search for this machine's node",
     "(void)discovery::probe_local_node(SCOPE, nullptr, nullptr)"),
    ("an HTTP call's turn",
     "(void)off_worker(SCOPE, context.state.http_services.account, [] { return 0; })"),
    ("a turn at an HTTP service", "(void)context.state.http_services.github.take_turn(SCOPE)"),
    ("a call to the account service",
     "(void)cloud_request(SCOPE, context.state.paths(), context.state.store_locks, "
     "context.state.http_services.account, context.log, \"GET\", \"/api/x\", std::nullopt)"),
    ("a store folder's turn",
     "(void)change_in_store_folder<int>(SCOPE, context.state.named_paths, "
     "context.state.store_locks.folder_turns(), \"f\", [] { return Result<int>(0); })"),
    ("a store folder's turn, asked of the line itself",
     "(void)context.state.store_locks.folder_turns().take_turn(SCOPE, \".\", std::chrono::seconds(1))"),
    ("a change of the profiles' file",
     "(void)update_profiles_file(SCOPE, context.state.named_paths, \"f\", {}, "
     "context.state.store_locks.folder_turns())"),
]

# The owners' waits, which take whatever scope the work they serve belongs to: a waiting body
# hands them its command's, and a body has no way to the application's or a connection's.
OWNER_WAITS = [
    ("an owner's pause", "(void)pause_in(SCOPE, std::chrono::milliseconds(1))"),
    ("an owner's condition",
     "std::mutex m; std::unique_lock held(m); TaskCondition c; "
     "(void)c.wait_until(held, TaskClock::now(), [] { return false; }, &SCOPE)"),
    ("another program",
     "(void)run_program_in_scope(SCOPE, platform::local_boundary::Program::on_path(\"true\"), "
     "{}, {})"),
    ("the bundled command line",
     "(void)run_local_cli(SCOPE, \"korvel\", {}, \"a run\", context.log)"),
]

# Statements no body builds: the dispatcher alone makes these.
NEVER = [
    ("a waiting command made by hand", "WaitingCommand made(context, *(WaitingCommandScope*)nullptr)"),
    ("a waiting command made by hand, as an aggregate",
     "WaitingCommand made{context, *(WaitingCommandScope*)nullptr}"),
    ("a command's scope made by hand", "WaitingCommandScope made(context.state.application)"),
    ("a scope made inside the application's",
     "WaitScope made(context.state.application, \"closing\")"),
    ("a scope made on its own", "WaitScope made(std::string(\"closing\"))"),
    ("the connection's scope handed out",
     "WaitScope& made = " + CONNECTION + "->scope->scope(); (void)made"),
]


def reference_command():
    with open(os.path.join(BUILD, "compile_commands.json")) as f:
        entries = json.load(f)
    for entry in entries:
        if entry["file"].endswith(REFERENCE):
            words = shlex.split(entry["command"]) if "command" in entry else entry["arguments"]
            return entry["directory"], words
    raise unittest.SkipTest("the build lists no compile command for " + REFERENCE)


def compile_command(words, source):
    """The reference command with `source` in place of its own, checking syntax and types only."""
    out = []
    skip = False
    for word in words:
        if skip:
            skip = False
            continue
        if word in ("-o", "-c", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if word.endswith(REFERENCE) or word in ("-MD", "-MMD"):
            continue
        out.append(word)
    return out + ["-fsyntax-only", source]


class CompilesBodies(unittest.TestCase):
    """Compiles small bodies: `SOURCE` with a context type and a statement put in."""
    SOURCE = HEADERS

    @classmethod
    def setUpClass(cls):
        cls.directory, cls.words = reference_command()
        cls.folder = tempfile.TemporaryDirectory(prefix="korvel-lanes-")

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def builds(self, cases):
        """For each (name, context type, statement): whether it compiles, and the compiler's
        words."""
        def one(index_case):
            index, (name, context, statement) = index_case
            path = os.path.join(self.folder.name, "case%d.cpp" % index)
            with open(path, "w") as f:
                f.write(self.SOURCE % {"context": context, "statement": statement})
            run = subprocess.run(compile_command(self.words, path), cwd=self.directory,
                                 capture_output=True, text=True, timeout=COMPILE_LIMIT)
            # A compiler that crashed or was killed proves nothing either way.
            self.assertGreaterEqual(run.returncode, 0, run.stderr)
            self.assertLessEqual(run.returncode, 1, run.stderr)
            return name, context, statement, run.returncode == 0, run.stderr
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            return list(pool.map(one, enumerate(cases)))


class CompilerHoldsTheLanes(CompilesBodies):
    def test_each_wait_builds_in_a_waiting_body_and_is_refused_in_a_local_one(self):
        cases = []
        for name, statement in WAITS:
            cases.append((name, "WaitingCommand", statement.replace("SCOPE", "context.scope")))
            scopes = LOCAL_SCOPES if "SCOPE" in statement else ("",)
            for scope in scopes:
                cases.append((name, "CommandContext", statement.replace("SCOPE", scope)))
        self.check_lanes(cases)

    def test_each_owners_wait_takes_no_scope_a_local_body_could_reach(self):
        cases = []
        for name, statement in OWNER_WAITS:
            cases.append((name, "WaitingCommand", statement.replace("SCOPE",
                                                                    "context.scope.waits()")))
            for scope in LOCAL_SCOPES:
                cases.append((name, "CommandContext", statement.replace("SCOPE", scope)))
        self.check_lanes(cases)

    def check_lanes(self, cases):
        for name, context, statement, built, errors in self.builds(cases):
            with self.subTest(wait=name, body=context, statement=statement):
                if context == "WaitingCommand":
                    self.assertTrue(built, errors)
                else:
                    self.assertFalse(built, "a local body builds " + statement)

    def test_only_the_dispatcher_makes_what_a_wait_asks_for(self):
        cases = [(name, context, statement) for name, statement in NEVER
                 for context in ("CommandContext", "WaitingCommand")]
        for name, context, statement, built, _ in self.builds(cases):
            with self.subTest(what=name, body=context):
                self.assertFalse(built, "a body builds " + statement)


if __name__ == "__main__":
    unittest.main()
