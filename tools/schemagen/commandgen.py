#!/usr/bin/env python3
"""Compiles command declarations (.kc) into C++.

usage: commandgen.py cli OUT_DIR FILE...       the command line's tree: OUT_DIR/client/cli/gen/,
                                                  its handler declarations:
                                                  OUT_DIR/client/commands/gen/, and the dispatch
                                                  to them: OUT_DIR/client/main/gen/
       commandgen.py tools NAME OUT_DIR FILE... agent tools: OUT_DIR/NAME.{h,cpp}
       commandgen.py desktop NAME OUT_DIR FILE... desktop commands: OUT_DIR/NAME.{h,cpp}
       commandgen.py desktop_root all OUT_DIR FILE... the list of every desktop family
       commandgen.py desktop_sources all OUT_DIR FILE... prints, writing nothing, the sources
                                                  each desktop family's declaration file compiles
                                                  to ("FAMILY PATH" a line): a large family's
                                                  argument readers are in parts of their own
       commandgen.py desktop_reference all OUT_DIR FILE... the reference page of every desktop
                                                  command: OUT_DIR/docs/headless-commands.md
       commandgen.py plugins NAME OUT_DIR FILE... the shell's plugin commands: OUT_DIR/NAME.{h,cpp}
       commandgen.py plugins_root all OUT_DIR FILE... the list of every plugin declaration file
       commandgen.py server NAME OUT_DIR FILE...  a tool server's catalogue and routes, composed
                                                  of the tool families it names
Schema files (.ks) among the FILEs declare the types that tool and desktop parameters name; the
desktop's node-message routes (.ke) among them name, on the reference page, the events a reply
comes as.
A fault in a declaration is reported as FILE:LINE: message, and nothing is written.
"""

import os
import sys

from command_parser import read_files
from declaration_error import DeclarationError
from emit_agent_tools import ToolEmitter, server_outputs
from emit_cli_commands import HANDLERS_FOLDER, CheckError, CliEmitter
from emit_desktop_commands import DesktopEmitter, families_cpp, family_sources
from emit_desktop_reference import ReferenceEmitter
from emit_plugin_commands import PluginEmitter, plugin_families_cpp
from emit_tool_commands import ToolCommandEmitter
from event_routes import read_routes
from param_types import load_schema
from schemagen import write_generated


def outputs(mode, name, paths):
    if mode == "desktop_root":
        return families_cpp([p for p in paths if not p.endswith(".ks")])
    if mode == "plugins_root":
        return plugin_families_cpp([p for p in paths if not p.endswith(".ks")])
    schema = load_schema([p for p in paths if p.endswith(".ks")])
    routes = [p for p in paths if p.endswith(".ke")]
    reader = read_files([p for p in paths if not p.endswith((".ks", ".ke"))])
    if mode == "cli":
        cli = CliEmitter(reader.tree)
        folders = cli.outputs_by_folder()
        folders[HANDLERS_FOLDER].update(ToolCommandEmitter(cli).outputs())
        return {os.path.join(folder, f): t for folder, files in folders.items()
                for f, t in files.items()}
    if mode == "tools":
        return ToolEmitter(reader.tools, name, schema).outputs()
    if mode == "server":
        return server_outputs(reader.servers, name)
    if mode == "desktop":
        return DesktopEmitter(reader.desktop, name, schema).outputs()
    if mode == "desktop_reference":
        return ReferenceEmitter(reader.desktop, schema, read_routes(routes)).outputs()
    if mode == "plugins":
        return PluginEmitter(reader.plugins, name, schema).outputs()
    raise DeclarationError(f"unknown mode '{mode}'")


def main(argv):
    args = argv[1:]
    if len(args) < 3 or args[0] not in ("cli", "tools", "desktop", "desktop_root",
                                       "desktop_reference", "desktop_sources", "plugins",
                                       "plugins_root", "server"):
        print(__doc__, file=sys.stderr)
        return 2
    mode, rest = args[0], args[1:]
    name = None
    if mode != "cli":
        name, rest = rest[0], rest[1:]
    if len(rest) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    out_dir, paths = rest[0], sorted(rest[1:])
    if mode == "desktop_sources":
        try:
            listed = family_sources(paths)
        except DeclarationError as e:
            print(e, file=sys.stderr)
            return 1
        for family, sources in sorted(listed.items()):
            for source in sources:
                print(family, source)
        return 0
    return write_generated(out_dir, lambda: outputs(mode, name, paths),
                           (DeclarationError, CheckError))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
