"""The compiler holds the lanes for the UI calls too: a call a windowed shell carries over to its
user-interface thread builds in the body of a waiting command (handed the command's scope) and
in the body of a command that runs on the calling thread (handed its context, the proof that it
runs on the shell's own thread), and is refused in a local body of the pool, whatever that body
hands it; and no body can make the calling thread's context or its right of its own. Each case
is a small source compiled with the flags of the tests' own sources, once per kind of body."""

import unittest

from lanes_compile_test import CompilesBodies

HEADERS = """
#include "app/api/call.h"
#include "app/shell/notification_activation.h"
#include "app/shell/shell.h"
#include "app/shell/ui_caller.h"
#include "app/state/app_state.h"
#include "app/waits/waiting_command_scope.h"
#include "app/windows/detached_windows.h"
#include "app/windows/push_to_talk.h"

namespace korvel::app {
void body(%(context)s& context, const WindowSpec& window_form) {
  (void)window_form;
  %(statement)s;
}
}  // namespace korvel::app
"""

# What each kind of body hands a UI call where the right to make it goes.
RIGHTS = {"WaitingCommand": "context.scope", "CallingThreadCommand": "context"}
# What a local body of the pool could hand one instead: nothing, its own context, the
# application's scope.
LOCAL_RIGHTS = ("", "context", "context.state.application")

# (the call, the statement with UI where the right goes)
UI_CALLS = [
    ("the clipboard's text", "(void)context.shell.clipboard_text(UI)"),
    ("a window's state", "(void)context.shell.window_state(UI, \"main\")"),
    ("a window made", "(void)context.shell.create_window(UI, window_form)"),
    ("the main window brought forward", "bring_main_window_forward(context.shell, UI)"),
    ("the push-to-talk overlay shown",
     "(void)show_push_to_talk(context.shell, UI, context.log)"),
]

# Statements no body builds: the dispatcher alone makes the calling thread's context, and the
# shell's own thread is proven by that context alone.
NEVER = [
    ("the calling thread's context made by hand", "CallingThreadCommand made(context)"),
    ("the calling thread's context made by hand, as an aggregate",
     "CallingThreadCommand made{context}"),
    ("a right with nothing to prove it", "UiCaller made"),
    ("a right with nothing to prove it, braced", "UiCaller made{}"),
    ("the calling thread's right from a plain context",
     "UiCaller made(*(CommandContext*)&context)"),
]


def with_right(statement, right):
    """The statement with `right` handed where UI stands, or nothing handed at all."""
    if right:
        return statement.replace("UI", right)
    return statement.replace("(UI, ", "(").replace(", UI,", ",").replace(", UI)", ")").replace(
        "(UI)", "()")


class UiCallsKeepTheirLanes(CompilesBodies):
    SOURCE = HEADERS

    def test_a_ui_call_builds_with_a_right_to_make_it_and_is_refused_in_a_local_body(self):
        cases = []
        for name, statement in UI_CALLS:
            for context, right in RIGHTS.items():
                cases.append((name, context, with_right(statement, right)))
            for right in LOCAL_RIGHTS:
                cases.append((name, "CommandContext", with_right(statement, right)))
        for name, context, statement, built, errors in self.builds(cases):
            with self.subTest(call=name, body=context, statement=statement):
                if context in RIGHTS:
                    self.assertTrue(built, errors)
                else:
                    self.assertFalse(built, "a local body builds " + statement)

    def test_no_body_makes_the_right_of_the_shells_own_thread(self):
        cases = [(name, context, statement) for name, statement in NEVER
                 for context in ("CommandContext", "WaitingCommand", "CallingThreadCommand")]
        for name, context, statement, built, _ in self.builds(cases):
            with self.subTest(what=name, body=context):
                self.assertFalse(built, "a body builds " + statement)


if __name__ == "__main__":
    unittest.main()
