"""The command line's commands bound to a shared step by declaration.

A command whose handler would only hand some of its values and fixed words to a step the group
shares names the step on its row instead:

    command enable runs=set_plugin_enabled(id,true) about="..."
    command pause runs=team_action("pause",none,team) about="..."

Each argument of the step is the command's argument of that name, `true` or `false`, a quoted
text, or `none` (nothing, where another command of the step gives an optional value). The
generator writes the command's handler, which runs the step on the command's context with those
values, and declares the step with the types its commands give it: a text as `std::string_view`,
a flag as `bool`, an argument as its value's type, or as optional where one of the commands gives
`none` or an optional value there. The step's body is written by hand beside the group's other
handlers. Every command bound to one step of a file runs on the same reach.

A command whose handler would only run one of the steps below with a body of its own names the
step with step= (or its group for all its commands) and the body with body= where the body is not
the command's name:

    group profile reach=local step=profiles
      command add about="..."                      on_profiles(args, context, &add)
    command start step=service_control about="..."  ... ServiceControl::start ...

The generator writes the handler: in the dispatch source where the step needs nothing local to a
source, else in client/commands/gen/FILE_binders.inc, which the group's source includes after its
step and bodies."""

import json
import re
from dataclasses import dataclass

from cpp_names import cpp_string
from declaration_error import DeclarationError

RUNS = re.compile(r"([a-z][a-z0-9_]*)\((.*)\)")
WORD = re.compile(r"[a-z_][a-z0-9_]*")
TEXT = re.compile(r'"(?:[^"\\]|\\.)*"')


@dataclass
class Runs:
    step: str
    values: list  # ("field", name) | ("flag", "true") | ("text", '"..."') | ("none", None)
    where: object


def read_runs(text, where):
    """runs=STEP(ARG,...) of a command row; none when not given."""
    if text is None:
        return None
    m = RUNS.fullmatch(text)
    if not m:
        raise DeclarationError(f"{where}: expected 'runs=STEP(ARG,...)' without blanks")
    values = []
    for part in split_values(m.group(2)):
        if part in ("true", "false"):
            values.append(("flag", part))
        elif part == "none":
            values.append(("none", None))
        elif TEXT.fullmatch(part):
            values.append(("text", part))
        elif WORD.fullmatch(part):
            values.append(("field", part))
        else:
            raise DeclarationError(f"{where}: a step's value is an argument's name, true, "
                                   f"false, none or a quoted text, not {part or 'nothing'}")
    return Runs(m.group(1), values, where)


def split_values(text):
    """The comma-separated values of a step call; a quoted text may hold commas."""
    if text == "":
        return []
    out, current, quoted, i = [], "", False, 0
    while i < len(text):
        ch = text[i]
        if quoted and ch == "\\":
            current += text[i:i + 2]
            i += 2
            continue
        if ch == '"':
            quoted = not quoted
        if ch == "," and not quoted:
            out.append(current)
            current = ""
        else:
            current += ch
        i += 1
    return out + [current]


@dataclass(frozen=True)
class Step:
    # The expression the handler runs: {body} is the body, `args` and `context` the handler's
    call: str
    # The reach its commands run on
    reach: str
    # Whether the handler is written beside the step, in the group's source; else in the
    # dispatch source, which then includes these headers
    in_source: bool = True
    includes: tuple = ()
    # Whether the call is awaited, by a handler that is a coroutine
    awaits: bool = False


STEPS = {
    # The path of "profiles.toml" in the configuration folder, then `BODY(args, path, out)`.
    "profiles": Step("on_profiles(args, context, &{body})", "local"),
    # The service's state changed as the word `BODY` of install::ServiceControl says, on a
    # service backend made as the command runs.
    "service_control": Step("install::run_daemon_control(install::ServiceControl::{body}, "
                            "*platform::make_service_backend(), context.io.out)", "local",
                            in_source=False,
                            includes=("client/install/daemon_control.h", "platform/service.h")),
}

BODY = re.compile(r"[a-z_][a-z0-9_]*(::[a-z_][a-z0-9_]*)*")


def binders_name(path_stem):
    """The generated file of the handlers written beside their step, under client/commands/gen."""
    return f"{path_stem}_binders.inc"


@dataclass
class StepBound:
    command: object
    type: str     # the command's C++ value type
    step: Step
    word: str     # the step's name
    body: str
    awaits: bool
    where: object  # the row that names the step
    top: str       # the top-level command it is under


# The context of a handler on each reach.
CONTEXTS = {"local": "LocalContext", "connected": "ConnectedContext",
            "endpoint": "EndpointContext"}


@dataclass
class Bound:
    command: object
    type: str     # the command's C++ value type
    reach: str
    awaits: bool  # the handler is a coroutine


class CliSteps:
    """The bound commands of one declaration file and the steps they share."""

    def __init__(self, cli, path):
        self.cli = cli
        self.bound = []
        self.steps = {}  # step name -> [Bound]
        self.with_body = []  # [StepBound]
        for top in cli.tops_of(path):
            self.bind_bodies(top, top, None, None)
            for command, reach, _ in cli.leaves(top, top, None, [top.name]):
                if command.runs is None:
                    continue
                if reach not in CONTEXTS or command.tool is not None:
                    cli.fail(command.where, "runs= is for a command with a handler: one that "
                             "runs here, on a node or on its endpoint, over no tool")
                    continue
                awaits = reach != "local" or command.awaits
                b = Bound(command, cli.leaf_type(top, command), reach, awaits)
                self.bound.append(b)
                self.steps.setdefault(command.runs.step, []).append(b)
        for fragment in cli.tree.fragments:
            if fragment.where.file == path:
                self.refuse_in(fragment.subcommands)

        tops = {b.top for b in self.with_body if b.step.in_source}
        if len(tops) > 1:
            first = next(b for b in self.with_body if b.step.in_source)
            other = next(b for b in self.with_body if b.step.in_source and b.top != first.top)
            cli.fail(other.where, f"the commands of a file bound to a step written beside it "
                     f"belong to one group, as those at {first.where}; this is another group")

    def bind_bodies(self, top, command, reach, named):
        """The commands under `command` that run a step with a body; `named` is the command that
        names the step for them (the nearest one that does)."""
        reach = command.reach or reach
        if command.step is not None and command.step not in STEPS:
            self.cli.fail(command.where, f"unknown step '{command.step}' (one of "
                          f"{', '.join(sorted(STEPS))})")
            return
        if command.step is not None:
            named = command
        elif command.body is not None and named is None:
            self.cli.fail(command.where, "body= needs a step, on the command or its group")
        if not self.cli.is_leaf(command):
            for sub in command.subcommands:
                self.bind_bodies(top, sub, reach, named)
        if named is not None and (self.cli.is_leaf(command) or command.optional_sub):
            self.bind_body(top, command, reach, named)

    def bind_body(self, top, command, reach, named):
        """A command that runs the step `named` names, with its body."""
        word = named.step
        step = STEPS[word]
        body = command.body or command.name.replace("-", "_")
        if not BODY.fullmatch(body):
            self.cli.fail(command.where, f"body= names a function or a word, not '{body}'")
            return
        if command.runs is not None or command.tool is not None:
            self.cli.fail(command.where, f"a command runs one step: step '{word}' (at "
                          f"{named.where}) or {'runs=' if command.runs else 'tool='}")
            return
        if reach != step.reach:
            self.cli.fail(command.where, f"step '{word}' runs on the {step.reach} reach; this "
                          f"command runs on the {reach or 'no'} reach")
            return
        awaits = reach != "local" or command.awaits
        if awaits != step.awaits:
            self.cli.fail(command.where, f"step '{word}' is {'' if step.awaits else 'not '}"
                          f"awaited; this command's handler is {'' if awaits else 'not '}"
                          "a coroutine")
            return
        self.with_body.append(StepBound(command, self.cli.leaf_type(top, command), step, word,
                                        body, awaits, named.where, top.name))

    def refuse_in(self, commands):
        """Subcommands a group includes from elsewhere get their handlers written by hand."""
        for command in commands:
            for key, value in (("runs=", command.runs), ("step=", command.step),
                               ("body=", command.body)):
                if value is not None:
                    self.cli.fail(command.where, f"{key} is for a command of a group, not of "
                                  "included subcommands")
            self.refuse_in(command.subcommands)

    def parameters(self, name):
        """The step's parameters as (type, name), from every command bound to it; faults go to
        the emitter."""
        rows = self.steps[name]
        first = rows[0]
        for b in rows[1:]:
            if (b.reach, b.awaits) != (first.reach, first.awaits):
                self.cli.fail(b.command.where, f"step '{name}' runs on the {first.reach} reach "
                              f"(at {first.command.where}); this command runs on the {b.reach} "
                              "reach")
            if len(b.command.runs.values) != len(first.command.runs.values):
                self.cli.fail(b.command.where, f"step '{name}' takes "
                              f"{len(first.command.runs.values)} values (at "
                              f"{first.command.where}), not {len(b.command.runs.values)}")
                return []
        out = []
        for i in range(len(first.command.runs.values)):
            out.append(self.parameter(name, rows, i))
        return out

    def parameter(self, name, rows, i):
        """The type and name of the step's value `i`: a fixed value's type, or the arguments'
        value type, optional where a command gives none or an optional value."""
        given = [(b, *b.command.runs.values[i]) for b in rows]
        fixed = [g for g in given if g[1] in ("flag", "text")]
        fields = [(b, self.field_type(b.command, value), value)
                  for b, kind, value in given if kind == "field"]
        fault = None
        if fixed and len(fixed) != len(given):
            fault = "a fixed value by some commands and an argument or none by others"
        elif fixed and len({kind for _, kind, _ in fixed}) > 1:
            fault = "a flag by some commands and a text by others"
        elif fixed:
            return ("bool" if fixed[0][1] == "flag" else "std::string_view"), ""
        elif not fields:
            fault = "none by every command"
        elif len({unwrap(t) for _, t, _ in fields}) > 1:
            fault = " and ".join(sorted({unwrap(t) for _, t, _ in fields}))
        if fault:
            self.cli.fail(rows[-1].command.where, f"step '{name}' is given {fault} as its value "
                          f"{i + 1}")
            return "", ""
        t = unwrap(fields[0][1])
        optional = len(fields) != len(given) or any(f != t for _, f, _ in fields)
        return (f"const std::optional<{t}>&" if optional else f"const {t}&"), fields[0][2]

    def field_type(self, command, name):
        arg = next((a for a in self.cli.expanded(command) if a.name == name), None)
        if arg is None:
            self.cli.fail(command.where, f"runs= names no argument '{name}' of the command")
            return "int"
        decl, _ = self.cli.field(arg)
        return decl.split(f" {name}", 1)[0]

    def declarations(self):
        """The header lines declaring every step of the file."""
        out = []
        for name, rows in self.steps.items():
            b = rows[0]
            result = "boost::asio::awaitable<Status<>>" if b.awaits else "Status<>"
            params = [f"{CONTEXTS[b.reach]}& context"]
            params += [f"{t} {n}".rstrip() for t, n in self.parameters(name)]
            out.append(f"{result} {name}({', '.join(params)});")
        if not out:
            return []
        return ["", "// The steps commands of this file are bound to by declaration; a step's "
                "body lives with", "// the group's other handlers."] + out

    def step_handler(self, b):
        """The handler of a command that runs a step with its body."""
        call = b.step.call.format(body=b.body)
        args = " args" if re.search(r"\bargs\b", call) else ""
        head = f"run(const {b.type}&{args}, {CONTEXTS[b.step.reach]}& context)"
        if b.awaits:
            return [f"boost::asio::awaitable<Status<>> {head} {{", f"  co_return co_await {call};",
                    "}", ""]
        return [f"Status<> {head} {{", f"  return {call};", "}", ""]

    def includes(self):
        """The headers the steps written in the dispatch source need."""
        names = sorted({h for b in self.with_body if not b.step.in_source
                        for h in b.step.includes})
        return [f'#include "{h}"' for h in names]

    def binders(self, stem):
        """The handlers written beside their step, included by the group's source."""
        out = ["// Generated by tools/schemagen/commandgen.py from the command declarations; do "
               "not edit.", "// The handlers of the commands of "
               f"{stem}.kc that run a step with their body; the source of", "// the step "
               "includes this file after the step and its bodies.", ""]
        for b in self.with_body:
            if b.step.in_source:
                out += self.step_handler(b)
        return "\n".join(out)

    def handlers(self):
        """The handler of every bound command: its values handed to its step."""
        out = []
        for b in self.with_body:
            if not b.step.in_source:
                out += self.step_handler(b)
        for b in self.bound:
            values = ["context"] + [self.value(v) for v in b.command.runs.values]
            call = f"{b.command.runs.step}({', '.join(values)})"
            args = " args" if any(kind == "field" for kind, _ in b.command.runs.values) else ""
            head = f"run(const {b.type}&{args}, {CONTEXTS[b.reach]}& context)"
            if b.awaits:
                out += [f"boost::asio::awaitable<Status<>> {head} {{",
                        f"  co_return co_await {call};", "}", ""]
            else:
                out += [f"Status<> {head} {{", f"  return {call};", "}", ""]
        if not out:
            return []
        return ["namespace korvel::commands {", ""] + out + ["}  // namespace korvel::commands",
                                                            ""]

    @staticmethod
    def value(v):
        kind, value = v
        if kind == "field":
            return f"args.{value}"
        if kind == "none":
            return "std::nullopt"
        if kind == "text":
            return cpp_string(json.loads(value))
        return value


def unwrap(t):
    """The value type inside an optional."""
    m = re.fullmatch(r"std::optional<(.*)>", t)
    return m.group(1) if m else t
