"""The steps a plugin's commands are bound to by declaration, and the constant answers.

A plugin block declares the shared body functions its commands run, one `step` line each:

    plugin window
      step act close minimize toggle_maximize start_dragging
      step measure position size
      step show_one

and a command row names its step: `act=close` runs `act(context, WindowAct::close, ...)` (a step
with words takes one of them, as a member of the enum the generator writes for it, named after
the plugin and the step), `runs=show_one` runs a step without words, and `answers=JSON` answers
that JSON text and runs nothing. A bound command's arguments are read as every other's first; the
step then gets the context, its word, and the command's parameters in their declared order, so
every command bound to one step declares the same parameters. The generator declares each step
and its enum; the step's body is written by hand beside the plugin's other bodies."""

import json
import re
from dataclasses import dataclass, field
from typing import Optional

from cpp_names import cpp_string
from declaration_error import DeclarationError

STEP_NAME = re.compile(r"[a-z][a-z0-9_]*")
# Words a row already uses for itself, and the name of the handlers' own overloads.
RESERVED = {"runs", "answers", "run", "command", "step"}


@dataclass
class Step:
    name: str
    plugin: str
    words: list
    where: object
    rows: list = field(default_factory=list)  # the commands bound to it, in declaration order


@dataclass
class Binding:
    """What a plugin command runs instead of a handler of its own."""
    step: Optional[Step] = None
    word: Optional[str] = None
    answers: Optional[str] = None  # the compact JSON text it answers


def read_step(words, where, plugin, steps):
    """A `step NAME [WORD ...]` line of a plugin block, added to `steps` (name -> Step)."""
    if len(words) < 2 or not STEP_NAME.fullmatch(words[1]):
        raise DeclarationError(f"{where}: expected 'step NAME [WORD ...]' (a-z, 0-9 and _)")
    name = words[1]
    if name in RESERVED:
        raise DeclarationError(f"{where}: '{name}' cannot name a step")
    if name in steps:
        raise DeclarationError(f"{where}: duplicate step '{name}' (also at {steps[name].where})")
    members = words[2:]
    for word in members:
        if not STEP_NAME.fullmatch(word):
            raise DeclarationError(f"{where}: a step's word is a-z, 0-9 and _, not '{word}'")
    if len(set(members)) != len(members):
        raise DeclarationError(f"{where}: step '{name}' lists a word twice")
    steps[name] = Step(name, plugin, members, where)


def read_binding(opts, where, steps):
    """The step or answer a command row names; takes its options out of `opts`. None for a
    command with a handler of its own."""
    found = []
    answers = opts.pop("answers", None)
    if answers is not None:
        found.append(("answers", answers))
    runs = opts.pop("runs", None)
    if runs is not None:
        found.append(("runs", runs))
    for key in [k for k in opts if k in steps]:
        found.append((key, opts.pop(key)))
    if not found:
        return None
    if len(found) > 1 or len(found[0][1]) > 1:
        raise DeclarationError(f"{where}: a command runs one step or gives one answer")
    key, (value,) = found[0]
    if key == "answers":
        return Binding(answers=constant_answer(value, where))
    if key == "runs":
        step = steps.get(value)
        if step is None:
            raise DeclarationError(f"{where}: runs= names no step '{value}' of this plugin")
        if step.words:
            raise DeclarationError(f"{where}: step '{value}' takes a word: {value}=WORD (one of "
                                   f"{', '.join(step.words)})")
        return Binding(step=step)
    step = steps[key]
    if not step.words:
        raise DeclarationError(f"{where}: step '{key}' takes no word: runs={key}")
    if value not in step.words:
        raise DeclarationError(f"{where}: step '{key}' has no word '{value}' (one of "
                               f"{', '.join(step.words)})")
    return Binding(step=step, word=value)


def constant_answer(text, where):
    """answers=JSON as the compact text of that value."""
    try:
        value = json.loads(text)
    except json.JSONDecodeError:
        raise DeclarationError(f"{where}: answers= takes a JSON value, not {text}")
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def check_bound(steps, command):
    """Records a bound command on its step; every command of one step declares the same
    parameters, as the step takes them in that order. A fixed answer judges no late one."""
    binding = command.binding
    if binding is not None and binding.answers is not None:
        for p in command.params:
            if p.late:
                raise DeclarationError(f"{p.where}: a command with a fixed answer has no body "
                                       "to judge a late parameter")
    if binding is None or binding.step is None:
        return
    step = binding.step
    if step.rows:
        first = step.rows[0]
        if signature(first) != signature(command):
            raise DeclarationError(f"{command.where}: step '{step.name}' takes the parameters "
                                   f"of {first.key} ({describe(first)}), not {describe(command)}")
        # The step is handed the context of the commands bound to it, so they all run alike.
        if runs(first) != runs(command):
            raise DeclarationError(f"{command.where}: step '{step.name}' runs {runs(first)} as "
                                   f"{first.key} does, not {runs(command)}")
    step.rows.append(command)


def check_named(steps):
    """A step no command names is a fault, as its body would never run."""
    for step in steps.values():
        if not step.rows:
            raise DeclarationError(f"{step.where}: no command runs step '{step.name}'")
    for step in steps.values():
        used = {c.binding.word for c in step.rows}
        for word in step.words:
            if word not in used:
                raise DeclarationError(f"{step.where}: no command runs step '{step.name}' with "
                                       f"word '{word}'")


def signature(command):
    return [(p.name, p.type, p.required, p.late) for p in command.params]


def runs(command):
    return command.runs_on + (" waits" if command.waits else "")


def describe(command):
    if not command.params:
        return "none"
    return ", ".join(f"{p.name} {p.type}" + ("" if p.required else " optional") +
                     (" late" if p.late else "") for p in command.params)


def camel(name):
    return "".join(p[:1].upper() + p[1:] for p in re.split(r"[-_]", name) if p)


def enum_name(step):
    """The enum of a step's words, named after its plugin and the step (`WindowAct`)."""
    return camel(step.plugin) + camel(step.name)


def declarations(steps, field_type, context_type):
    """The header lines of the steps: each step's enum, then its declaration, handed the context
    of the commands bound to it."""
    out = []
    for step in steps.values():
        params = [f"{context_type(step.rows[0])}& context"]
        if step.words:
            out += [f"// The words of the {step.plugin} plugin's step {step.name}.",
                    f"enum class {enum_name(step)} {{ {', '.join(step.words)} }};"]
            params.append(f"{enum_name(step)} {step.name}")
        params += [f"const {field_type(p)}& {p.name}" for p in step.rows[0].params]
        out.append(f"Answer {step.name}({', '.join(params)});")
    return out + ([""] if out else [])


def bound_call(command, handlers):
    """The statement that answers a bound command once its arguments are read."""
    binding = command.binding
    if binding.answers is not None:
        return f"  return app::Answer::json_text({cpp_string(binding.answers)});"
    step = binding.step
    values = ["context"]
    if binding.word is not None:
        values.append(f"app::{handlers}::{enum_name(step)}::{binding.word}")
    values += [f"args->{p.name}" for p in command.params]
    return f"  return app::{handlers}::{step.name}({', '.join(values)});"
