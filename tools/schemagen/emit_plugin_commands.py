"""Writes the C++ of the shell's plugin commands, one header and one source per declaration
file, as the desktop's commands are written (emit_desktop_commands.py), with the plugins' own
rules: a command is found by its key, "plugin:" + the plugin + "|" + the command; every value is
read leniently, a value of another JSON type counting as absent, as does every key of a byte
payload; a `late` parameter keeps its outcome, so that its handler refuses it only where it looks
at it; a command bound to a step or a constant answer has no handler of its own
(plugin_steps.py); and the handlers and steps live in app/shell/plugins/."""

import re

import plugin_steps
from declaration_error import DeclarationError
from emit_desktop_commands import DesktopEmitter, families_cpp
from value_checks import Reading


class PluginEmitter(DesktopEmitter):
    GEN_DIR = "app/shell/plugins/gen"
    HANDLERS = "plugins"
    HANDLERS_DIR = "app/shell/plugins/"
    # Every value is read leniently; the reader's locals are named apart from its own
    # `payload`, a plugin argument's name too.
    READING = Reading(lenient=True)
    LOCAL_SUFFIX = "_arg"
    # A plugin's commands are few: its readers stay in its one source.
    READERS_WEIGHT = None

    def invoke(self, c):
        """A bound command reads its arguments as every other, then runs its step or answers."""
        if c.binding is None:
            return super().invoke(c)
        return [f"app::Answer invoke_{c.name}(app::{self.context_type(c)}& context) {{",
                f"  auto args = read_{c.name}_args(context.call.payload);",
                "  if (!args) return app::Answer::error(std::move(args.error().message));",
                plugin_steps.bound_call(c, self.HANDLERS), "}", ""]

    def handlers_h(self):
        """The handlers of the commands that have their own, then the steps the others run."""
        bound = [c for c in self.table.commands if c.binding is not None]
        commands, self.table.commands = self.table.commands, [c for c in self.table.commands
                                                              if c.binding is None]
        try:
            out = super().handlers_h()
        finally:
            self.table.commands = commands
        steps = {f"{s.plugin} {s.name}": s for c in bound if c.binding.step
                 for s in [c.binding.step]}
        lines = plugin_steps.declarations(steps, self.step_type, self.context_type)
        if not lines:
            return out
        if not out:
            out = [f"namespace korvel::app::{self.HANDLERS} {{", "",
                   f"}}  // namespace korvel::app::{self.HANDLERS}", ""]
        close = out.index(f"}}  // namespace korvel::app::{self.HANDLERS}")
        note = ["// The steps the group's commands are bound to by declaration; a step's body lives "
                "with the", f"// plugin's other bodies in {self.HANDLERS_DIR}."]
        return out[:close] + note + lines + out[close:]

    def step_type(self, p):
        """A parameter's type as a step declared outside the arguments' namespace takes it."""
        t = self.field_type(p)
        return "desktop::" + t if t.startswith("ArgResult<") else t

    def check_name(self, c):
        if c.key is None or not re.fullmatch(r"plugin:[a-z]+(-[a-z]+)*\|[a-z0-9_]{1,39}", c.key):
            raise DeclarationError(f"{c.where}: a plugin command is declared in a plugin block")


def plugin_families_cpp(paths):
    """The root of the plugins' table: the rows of every declaration file."""
    return families_cpp(paths, "plugin_family_command_rows",
                        "app/shell/plugins/gen/plugin_families.cpp",
                        "app/shell/plugins/plugin_families.h")
