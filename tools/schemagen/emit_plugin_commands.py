"""Writes the C++ of the shell's plugin commands, one header and one source per declaration
file, as the desktop's commands are written (emit_desktop_commands.py), with the plugins' own
rules: a command is found by its key, "plugin:" + the plugin + "|" + the command; every value is
read leniently, a value of another JSON type counting as absent, as does every key of a byte
payload; a `late` parameter keeps its outcome, so that its handler refuses it only where it looks
at it; and the handlers live in app/shell/plugins/."""

import re

from command_parser import DeclarationError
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

    def check_name(self, c):
        if c.key is None or not re.fullmatch(r"plugin:[a-z]+(-[a-z]+)*\|[a-z0-9_]{1,39}", c.key):
            raise DeclarationError(f"{c.where}: a plugin command is declared in a plugin block")


def plugin_families_cpp(paths):
    """The root of the plugins' table: the rows of every declaration file."""
    return families_cpp(paths, "plugin_family_command_rows",
                        "app/shell/plugins/gen/plugin_families.cpp")
