"""Checks the command line's declarations and writes their C++: the value sets, the typed value
of every command, the rows the tree is built from, and the readers that fill the values."""

import os
import re

from cli_steps import CliSteps, binders_name
from command_model import Use
from cpp_names import cpp_string

KIND_TYPES = {"text": "std::string", "path": "std::filesystem::path", "uuid": "Uuid",
              "bool": "bool", "port": "std::uint16_t", "u32": "std::uint32_t", "u64": "std::uint64_t",
              "count": "std::uint64_t", "words": "std::string"}
KIND_CONSTANTS = {"text": "kinds::kText", "path": "kinds::kPath", "uuid": "kinds::kUuid",
                  "bool": "kinds::kBoolean",
                  "port": "kinds::kPort", "u32": "kinds::kU32", "u64": "kinds::kU64",
                  "count": "kinds::kCount"}
REACHES = ("local", "connected", "endpoint", "unavailable")
# Where the token of a command on the endpoint reach comes from: "local" also reads the local
# node's, "session" takes only what the session that started the command passed, "settings"
# takes the node and token of the user's own session or machine (options, the session's socket,
# the local node's access file), "hook" reads as "local" but only once the command needs the node.
ENDPOINT_TOKENS = {"local": "Local", "session": "Session", "settings": "Settings", "hook": "Hook"}
INTEGER_LIMITS = {"port": 65535, "u32": 4294967295, "u64": 18446744073709551615,
                  "count": 18446744073709551615}


# The folders under the build tree's generated/ that the command line's files belong to: the
# parser's tree (the typed values, their rows and readers), the handler declarations and the
# handlers the compiler writes, and the dispatch from a parsed command to its handler.
TREE_FOLDER = "client/cli/gen"
HANDLERS_FOLDER = "client/commands/gen"
DISPATCH_FOLDER = "client/main/gen"


class CheckError(Exception):
    pass


def camel(name):
    return "".join(p[:1].upper() + p[1:] for p in re.split(r"[-_]", name) if p)


def snake(name):
    return name.replace("-", "_")


def file_stem(path):
    return snake(os.path.splitext(os.path.basename(path))[0])


class CliEmitter:
    def __init__(self, tree):
        self.tree = tree
        self.errors = []
        self.text_arrays = []   # lines of the piece arrays of the file being written
        self.helpers = []       # kind functions of word lists of the file being written
        self.counter = 0
        self.bound_steps = {}   # declaration file -> its CliSteps

    # ---- checks

    def fail(self, where, message):
        self.errors.append(f"{where}: {message}")

    def check(self):
        tree = self.tree
        if tree.root is None:
            self.fail(next(iter(tree.files), "?") + ":1", "no root declared")
            raise CheckError("\n".join(self.errors))
        seen = set()
        for name in tree.order:
            if name in seen:
                self.fail(tree.order_where, f"command '{name}' listed twice in the order")
            seen.add(name)
            if name not in tree.commands:
                self.fail(tree.order_where, f"the order names unknown command '{name}'")
        for name, command in tree.commands.items():
            if name not in seen:
                self.fail(command.where, f"command '{name}' is missing from the root's order")
        for s in tree.arg_sets.values():
            self.check_args(s.items, s.where, allow_placeholder=s.parameter)
        self.check_command(tree.root, [tree.commands[n] for n in tree.order if n in tree.commands])
        for fragment in tree.fragments:
            self.check_siblings(fragment.subcommands)
            for sub in fragment.subcommands:
                self.check_command(sub, sub.subcommands)
        for name in tree.order:
            if name in tree.commands:
                self.check_reach(tree.commands[name], None)
        if self.errors:
            raise CheckError("\n".join(self.errors))

    def check_reach(self, command, inherited):
        """Every command that can run says where: itself or a group around it."""
        if command.reach is not None and command.reach not in REACHES:
            self.fail(command.where, f"unknown reach '{command.reach}' "
                      "(local, connected, endpoint or unavailable)")
            return
        if command.token is not None:
            if command.reach == "connected":
                if command.token != "admin":
                    self.fail(command.where, f"unknown token source '{command.token}' for "
                              "reach=connected (admin)")
            elif command.reach != "endpoint":
                self.fail(command.where, "token= is for a command declared with reach=endpoint "
                          "or reach=connected")
            elif command.token not in ENDPOINT_TOKENS:
                self.fail(command.where, f"unknown token source '{command.token}' "
                          "(local, session, settings or hook)")
        reach = command.reach or inherited
        if self.is_leaf(command) or command.optional_sub:
            if reach is None:
                self.fail(command.where, f"command '{command.name}' has no reach: declare "
                          "reach=local, reach=connected, reach=endpoint or reach=unavailable")
                return
        if not self.is_leaf(command):
            for sub in command.subcommands:
                self.check_reach(sub, reach)

    @staticmethod
    def is_leaf(command):
        """A command that runs as it is: no subcommands, or subcommands left unread."""
        return not command.subcommands or bool(command.unread)

    def check_siblings(self, subcommands):
        names = {}
        for sub in subcommands:
            for name in [sub.name] + sub.aliases + sub.visible_aliases:
                if name in names:
                    self.fail(sub.where, f"duplicate subcommand name '{name}' "
                              f"(also at {names[name]})")
                names[name] = sub.where

    def check_command(self, command, subcommands):
        self.check_siblings(subcommands)
        if len(set(command.unread)) != len(command.unread):
            self.fail(command.where, "an unread subcommand is listed twice")
        self.check_args(self.expanded(command), command.where)
        if (command.is_group or command.optional_sub) and not (subcommands or command.unread):
            self.fail(command.where, f"group '{command.name}' has no subcommands")
        if subcommands and command.unread:
            self.fail(command.where, "a group either reads its subcommands or leaves them unread")
        if command is not self.tree.root and (command.subcommands or command.unread):
            if command.items:
                self.fail(command.where, "a group with subcommands takes no arguments here")
        for sub in subcommands:
            self.check_command(sub, sub.subcommands)

    def expanded(self, command):
        """The command's argument rows with every used set in place."""
        out = []
        for item in command.items:
            if isinstance(item, Use):
                s = self.tree.arg_sets.get(item.set_name)
                if s is None:
                    self.fail(item.where, f"unknown argument set '{item.set_name}'")
                    continue
                if s.struct and not item.field and not s.builder:
                    self.fail(item.where, f"set '{s.name}' is read into a struct: name its field")
                out.extend(s.items)
            else:
                out.append(item)
        return out

    def kind_of(self, arg):
        if arg.type in KIND_TYPES:
            return arg.type
        if arg.type in self.tree.sets:
            return "set"
        if arg.type in self.tree.parsed:
            return "parsed"
        return None

    def check_args(self, args, where, allow_placeholder=None):
        ids, longs, shorts = {}, {}, {}
        list_seen = None
        for arg in args:
            w = arg.where
            if arg.name in ids:
                self.fail(w, f"duplicate argument '{arg.name}' (also at {ids[arg.name]})")
            ids[arg.name] = w
            if arg.form == "counted":
                self.fail(w, "counted arguments are not supported by the parser")
            if self.kind_of(arg) is None:
                self.fail(w, f"unknown kind '{arg.type}'")
            if arg.form == "flag" and arg.type != "text":
                self.fail(w, "a flag takes no kind")
            if arg.required and arg.defaults:
                self.fail(w, f"argument '{arg.name}' is both required and defaulted")
            if arg.form == "flag" and (arg.required or arg.defaults):
                self.fail(w, f"flag '{arg.name}' cannot be required or defaulted")
            if arg.form == "positional":
                if arg.long or arg.short or arg.env:
                    self.fail(w, "a positional has no long, short name or environment variable")
                if list_seen:
                    self.fail(w, f"'{arg.name}' follows '{list_seen}', which takes every word")
                if arg.many:
                    list_seen = arg.name
            else:
                if arg.many or arg.raw or arg.last:
                    self.fail(w, "many, raw and last are for positionals")
                long = arg.long or arg.name.replace("_", "-")
                if long in longs:
                    self.fail(w, f"duplicate option --{long} (also at {longs[long]})")
                longs[long] = w
                if arg.short:
                    if arg.short in shorts or arg.short in "hV":
                        self.fail(w, f"duplicate short option -{arg.short}")
                    shorts[arg.short] = w
            if arg.absent_distinct and not (arg.repeat or arg.many):
                self.fail(w, "absent is for lists")
            if len(arg.defaults) > 1 and not (arg.repeat or arg.many):
                self.fail(w, "several defaults need a list")
            for d in arg.defaults:
                self.check_default(arg, d)
        for arg in args:
            if arg.required_unless and arg.required:
                self.fail(arg.where, f"'{arg.name}' is required and required_unless at once")
            for other in arg.conflicts + arg.requires + arg.required_unless:
                if other == f"${allow_placeholder}" and allow_placeholder:
                    continue
                if other not in ids:
                    self.fail(arg.where, f"'{arg.name}' names unknown argument '{other}'")
            # The parser takes a required argument as given when one it conflicts with is.
            for other in arg.conflicts:
                target = next((a for a in args if a.name == other), None)
                if arg.required:
                    arg.yields = True
                if target is not None and target.required:
                    target.yields = True
            if arg.required_if:
                other, value = arg.required_if
                target = next((a for a in args if a.name == other), None)
                if target is None:
                    self.fail(arg.where, f"'{arg.name}' names unknown argument '{other}'")
                elif not self.accepts(target, value):
                    self.fail(arg.where, f"'{other}' never takes the value '{value}'")

    def check_default(self, arg, text):
        if len(text.parts) != 1:
            self.fail(arg.where, "a default is one text or one product constant")
            return
        if text.parts[0][0] == "lit" and not self.accepts(arg, text.parts[0][1]):
            self.fail(arg.where, f"default '{text.parts[0][1]}' is not a value of '{arg.name}'")

    def accepts(self, arg, value):
        kind = self.kind_of(arg)
        if kind in INTEGER_LIMITS:
            digits = value[1:] if value.startswith("+") else value
            return digits.isdigit() and int(digits) <= INTEGER_LIMITS[kind]
        if kind == "words":
            return value in arg.enum
        if kind == "set":
            return value in [m[0] for m in self.tree.sets[arg.type].members]
        return True

    # ---- C++ types of the values

    def value_type(self, arg):
        kind = self.kind_of(arg)
        if kind == "set":
            return arg.type
        if kind == "parsed":
            return self.tree.parsed[arg.type].cpp_type
        return KIND_TYPES[arg.type]

    def is_list(self, arg):
        return arg.repeat or arg.many

    def field(self, arg):
        """(declaration, reading expression) of the struct field an argument fills."""
        t = self.value_type(arg)
        name, id_text = arg.name, cpp_string(arg.name)
        decl, expr = self.field_of(arg, t, name, id_text)
        return decl, expr.replace("<Uuid>", "<json::Uuid>")

    def field_of(self, arg, t, name, id_text):
        if arg.form == "flag":
            return f"bool {name} = false;", f"r.flag({id_text})"
        if self.is_list(arg):
            if arg.absent_distinct:
                return (f"std::optional<std::vector<{t}>> {name};",
                        f"r.optional_list<{t}>({id_text})")
            return f"std::vector<{t}> {name};", f"r.list<{t}>({id_text})"
        if (arg.required and not arg.yields) or arg.defaults:
            return f"{t} {name}{{}};", f"r.required<{t}>({id_text})"
        return f"std::optional<{t}> {name};", f"r.optional<{t}>({id_text})"

    def members(self, command):
        """(declaration, assignment) of each field of a command's value, in declaration order."""
        out = []
        for item in command.items:
            if isinstance(item, Use):
                s = self.tree.arg_sets[item.set_name]
                if s.struct and item.field:
                    struct = self.struct_name(s)
                    out.append((f"{struct} {item.field};",
                                f"value.{item.field} = fill_{s.name}(r);"))
                    continue
                for arg in s.items:
                    decl, expr = self.field(arg)
                    out.append((decl, f"value.{arg.name} = {expr};"))
            else:
                decl, expr = self.field(item)
                out.append((decl, f"value.{item.name} = {expr};"))
        return out

    def struct_name(self, s):
        return f"{s.namespace}::{s.struct}" if s.namespace else s.struct

    # ---- names of the generated types

    def type_of(self, command):
        return command.type_name or camel(command.name)

    def variant_of(self, command):
        return command.variant_name or camel(command.name) + "Command"

    def namespace_of(self, command):
        return command.namespace or snake(command.name)

    # ---- value_sets.h

    def value_sets_h(self):
        out = [HEADER, "#pragma once", "",
               "// The closed sets of names that arguments accept, in the order help lists them.",
               "", "#include <array>", "#include <string_view>", "",
               '#include "client/cli/value_set.h"', "", "namespace korvel::cli {", ""]
        for s in self.tree.sets.values():
            out.append(f"enum class {s.name} {{ {', '.join(camel(m[0]) for m in s.members)} }};")
        out.append("")
        for s in self.tree.sets.values():
            out += ["template <>", f"struct ValueSet<{s.name}> {{",
                    f"  static constexpr std::string_view name = {cpp_string(s.name)};",
                    f"  static constexpr std::array<SetMember, {len(s.members)}> members{{{{"]
            for name, help_text in s.members:
                out.append(f"      {{{cpp_string(name)}, {cpp_string(help_text.plain())}}},")
            out += ["  }};", "};", ""]
        out += ["}  // namespace korvel::cli", ""]
        return "\n".join(out)

    # ---- one header per declaration file, the invocation, and the header naming them all

    TYPE_INCLUDES = ["#include <cstdint>", "#include <filesystem>", "#include <optional>",
                     "#include <span>", "#include <string>", "#include <string_view>",
                     "#include <variant>", "#include <vector>", "",
                     '#include "client/cli/command.h"', '#include "client/cli/matches.h"',
                     '#include "client/cli/unread_group.h"', '#include "client/cli/value.h"',
                     '#include "client/cli/gen/value_sets.h"', '#include "protocol/json/uuid.h"']

    def used_files(self, path):
        """The other declaration files whose argument structs the commands of `path` hold."""
        used = set()

        def walk(command):
            for item in command.items:
                if isinstance(item, Use):
                    s = self.tree.arg_sets.get(item.set_name)
                    if s is not None and s.struct and item.field and s.where.file != path:
                        used.add(s.where.file)
            for sub in command.subcommands:
                walk(sub)

        for command in self.tops_of(path):
            walk(command)
        return sorted(used)

    def group_h(self, path):
        """The typed values of one declaration file's commands, sets and fragments."""
        out = [HEADER, "#pragma once", "",
               f"// The typed value of every command declared in {os.path.basename(path)}: one",
               "// struct per command, fields named after the argument identifiers, one variant",
               "// per group.", ""] + self.TYPE_INCLUDES
        out += [f'#include "client/cli/gen/{file_stem(f)}.h"' for f in self.used_files(path)]
        out += ["", "namespace korvel::cli {", ""]
        fills = []
        for s in self.tree.arg_sets.values():
            if not s.struct or s.where.file != path:
                continue
            body = [f"struct {s.struct} {{"]
            body += ["  " + self.field(a)[0] for a in s.items]
            body.append("};")
            out += self.in_namespace(s.namespace, body)
            if s.builder:
                note = (f" Where an argument conflicts with \"${s.parameter}\", the including "
                        "command names its own argument." if s.parameter else "")
                out.append(f"// The argument rows, for a command that includes them.{note}")
                out.append(f"std::span<const Arg> {s.builder}();")
            if s.reader:
                out.append(f"ReadResult<{self.struct_name(s)}> {s.reader}(Matches& matches);")
            out.append("")
            fills.append(f"{self.struct_name(s)} fill_{s.name}(FieldReader& r);")
        for fragment in self.tree.fragments:
            if fragment.where.file != path:
                continue
            out += self.group_types(fragment.namespace, fragment.subcommands,
                                    fragment.variant_name, alias_outside=True)
            out.append("// The subcommands as rows, for the group that includes them.")
            out.append(f"std::span<const Command* const> {fragment.builder}();")
            out.append(f"ReadResult<{fragment.variant_name}> {fragment.reader}(Matches& matches);")
            out.append("")
        top = self.tops_of(path)
        for command in top:
            if command.subcommands:
                ns = self.namespace_of(command)
                out += self.group_types(ns, command.subcommands, self.variant_of(command),
                                        alias_outside=True)
                out.append("")
        body = []
        for command in top:
            body += self.struct_of(command, self.variant_of(command))
        if body:
            out += self.in_namespace("commands", body)
            out.append("")
        if fills:
            out += ["namespace tree {", ""] + fills + ["", "}  // namespace tree", ""]
        out += ["}  // namespace korvel::cli", ""]
        return "\n".join(out)

    def invocation_h(self):
        """The global options and the chosen command, naming no command's type."""
        out = [HEADER, "#pragma once", "",
               "// The parsed invocation: the global options and the chosen top-level command.",
               ""] + self.TYPE_INCLUDES + ['#include "client/cli/parsed_command.h"', "",
                                          "namespace korvel::cli {", "",
                                          "using CliCommand = ParsedCommand;", ""]
        root = self.tree.root
        out.append("// Where each global option's value came from; none when it has no value.")
        out.append("struct GlobalSources {")
        for arg in root.items:
            out.append(f"  std::optional<ValueSource> {arg.name};")
        out += ["};", "", f"struct {self.tree.root_value} {{"]
        for arg in root.items:
            out.append("  " + self.field(arg)[0])
        out += ["  CliCommand command;", "  GlobalSources sources;", "};", "",
                f"inline constexpr std::size_t kTopLevelCommands = {len(self.tree.order)};", "",
                "// The whole tree, constant.", "const Command& cli_root_command();",
                "// The top-level command's name as typed without an alias.",
                "std::string_view cli_command_name(const CliCommand& command);",
                f"ReadResult<{self.tree.root_value}> cli_from_matches(Matches& matches);",
                "ReadResult<CliCommand> cli_command_from_matches(Matches& matches);", "",
                "}  // namespace korvel::cli", ""]
        return "\n".join(out)

    def commands_h(self):
        """Every declaration file's header, for code that looks at any command's value."""
        out = [HEADER, "#pragma once", "",
               "// The typed values of every command, one header per declaration file.", ""]
        out += [f'#include "client/cli/gen/{file_stem(f)}.h"' for f in self.tree.files]
        out += ['#include "client/cli/gen/invocation.h"', ""]
        return "\n".join(out)

    @staticmethod
    def in_namespace(ns, body):
        if not ns:
            return body
        return [f"namespace {ns} {{", "using json::Uuid;"] + body + [f"}}  // namespace {ns}"]

    def struct_of(self, command, variant):
        """The value struct of one command; a group holds its subcommand's value."""
        name = self.type_of(command)
        if command.unread:
            return [f"struct {name} {{", "  UnreadGroupCommand command;", "};"]
        if command.subcommands:
            held = f"std::optional<{variant}>" if command.optional_sub else variant
            return [f"struct {name} {{", f"  {held} command;", "};"]
        fields = [d for d, _ in self.members(command)]
        if not fields:
            return [f"struct {name} {{}};"]
        return [f"struct {name} {{"] + ["  " + f for f in fields] + ["};"]

    def group_types(self, ns, subcommands, variant, alias_outside=False):
        """Structs of a group's subcommands and the group's variant, nested groups first."""
        body = []
        for sub in subcommands:
            if sub.subcommands:
                inner = self.variant_of(sub)
                body += self.group_types(None, sub.subcommands, inner)
            body += self.struct_of(sub, self.variant_of(sub))
        alternatives = ", ".join(self.type_of(s) for s in subcommands)
        if alias_outside:
            out = self.in_namespace(ns, body)
            out.append(f"using {variant} = std::variant<" +
                       ", ".join(f"{ns}::{self.type_of(s)}" for s in subcommands) + ">;")
            return out
        body.append(f"using {variant} = std::variant<{alternatives}>;")
        return self.in_namespace(ns, body)

    # ---- rows and readers, one translation unit per declaration file

    def text_ref(self, text):
        if text is None or text.is_empty():
            return "{}"
        self.counter += 1
        name = f"kText{self.counter}"
        pieces = [cpp_string(p[1]) if p[0] == "lit" else f"product::{p[1]}" for p in text.parts]
        self.text_arrays.append(f"constexpr std::string_view {name}[] = {{{', '.join(pieces)}}};")
        return name

    def views_ref(self, views):
        if not views:
            return "{}"
        self.counter += 1
        name = f"kNames{self.counter}"
        self.text_arrays.append(
            f"constexpr std::string_view {name}[] = {{{', '.join(views)}}};")
        return name

    def kind_ref(self, arg):
        """The address of the argument's value kind, none for text."""
        kind = self.kind_of(arg)
        if arg.form == "flag":
            return "&kinds::kBoolean"
        if arg.type == "text":
            return None
        if kind == "set":
            return f"&choice_kind<{arg.type}>"
        if kind == "parsed":
            return f"&{self.tree.parsed[arg.type].rule}"
        if kind == "words":
            self.counter += 1
            words = ", ".join(f"{{{cpp_string(w)}, {{}}}}" for w in arg.enum)
            self.helpers.append(f"constexpr PossibleValue kWords{self.counter}[] = {{{words}}};")
            self.helpers.append(f"constexpr ValueKind kWordsKind{self.counter} = "
                                f"kinds::text_list(kWords{self.counter});")
            return f"&kWordsKind{self.counter}"
        return f"&{KIND_CONSTANTS[arg.type]}"

    def wants_long_help(self, arg):
        """An argument with a long help of its own shows it on the long page, and an option
        whose values have texts of their own lists them there."""
        if arg.hidden:
            return False
        if arg.long_help is not None:
            return True
        if arg.form == "flag" or self.kind_of(arg) != "set":
            return False
        return any(help_text.plain() for _, help_text in self.tree.sets[arg.type].members)

    def long_help_exists(self, command, args):
        return not self.is_empty(command.more) or any(self.wants_long_help(a) for a in args)

    @staticmethod
    def is_empty(text):
        return text is None or text.is_empty()

    def arg_row(self, arg, position):
        """The argument as the parser reads it, every derived name in place; fields left at
        their defaults are not written."""
        positional = arg.form == "positional"
        action = "SetTrue" if arg.form == "flag" else "Append" if self.is_list(arg) else "Set"
        defaults = [cpp_string(d.parts[0][1]) if d.parts[0][0] == "lit"
                    else f"product::{d.parts[0][1]}" for d in arg.defaults]
        fields = [(".id", cpp_string(arg.name))]
        if not positional:
            fields.append((".long_name", cpp_string(arg.long or arg.name.replace("_", "-"))))
        if arg.short:
            fields.append((".short_name", cpp_char(arg.short)))
        fields.append((".value_name", cpp_string(arg.value_name or arg.name.upper())))
        kind = self.kind_ref(arg)
        if kind:
            fields.append((".kind", kind))
        if action != "Set":
            fields.append((".action", f"ArgAction::{action}"))
        for attr, name in (("positional", ".positional"), ("many", ".multiple"),
                           ("raw", ".raw_trailing"), ("last", ".after_separator")):
            if (positional if attr == "positional" else getattr(arg, attr)):
                fields.append((name, "true"))
        if arg.min0:
            fields.append((".min_values", "0"))
        for attr in ("required", "hidden"):
            if getattr(arg, attr):
                fields.append((f".{attr}", "true"))
        if arg.delimiter:
            fields.append((".delimiter", cpp_char(arg.delimiter)))
        if defaults:
            fields.append((".defaults", self.views_ref(defaults)))
        elif arg.form == "flag":
            fields.append((".defaults", "prepared::kFalse"))
        if arg.env:
            fields.append((".env", cpp_string(arg.env)))
        if arg.hide_env_value:
            fields.append((".hide_env_value", "true"))
        if not self.is_empty(arg.help):
            fields.append((".help", self.text_ref(arg.help)))
        if arg.long_help is not None:
            fields.append((".long_help", cpp_string(arg.long_help.plain())))
        if arg.conflicts:
            fields.append((".conflicts_with",
                           self.views_ref([cpp_string(c) for c in arg.conflicts])))
        if arg.requires:
            fields.append((".requires_ids", self.views_ref([cpp_string(c) for c in arg.requires])))
        if arg.required_unless:
            fields.append((".required_unless_ids",
                           self.views_ref([cpp_string(c) for c in arg.required_unless])))
        if arg.required_if:
            fields.append((".required_if_id", cpp_string(arg.required_if[0])))
            fields.append((".required_if_value", cpp_string(arg.required_if[1])))
        if positional:
            fields.append((".position", str(position)))
        return "    Arg{" + ", ".join(f"{k} = {v}" for k, v in fields) + "},"

    def arg_rows(self, args):
        """The rows of a list of arguments, positionals numbered from one."""
        rows, position = [], 0
        for arg in args:
            if arg.form == "positional":
                position += 1
            rows.append(self.arg_row(arg, position))
        return rows

    def args_ref(self, args, label, extra=()):
        """Writes an argument table: the declared arguments, then `extra` (the flags every
        command gets)."""
        if not args and not extra:
            return "{}"
        name = f"k{camel(label)}Args"
        self.row_lines.append(f"constexpr Arg {name}[] = {{")
        self.row_lines += self.arg_rows(args)
        self.row_lines += [f"    {e}," for e in extra]
        self.row_lines.append("};")
        return name

    def command_args_ref(self, command, args, label):
        extra = ["kHelpFlagWithLong" if self.long_help_exists(command, args) else "kHelpFlag"]
        if command.version:
            extra.append("kVersionFlag")
        return self.args_ref(args, label, extra)

    def subcommands_ref(self, label, subs, unread=()):
        """Writes the subcommand list of a group: its subcommands, those left unread, and the
        "help" subcommand every group gets."""
        refs = [f"&{s}" for s in subs]
        for name in unread:
            row = f"{snake(label)}_unread_{snake(name)}_row"
            self.row_lines.append(f"constexpr Command {row}{{.name = {cpp_string(name)}, "
                                  ".args = kUnreadArgs};")
            refs.append(f"&{row}")
        if not refs:
            return "{}"
        name = f"k{camel(label)}Subcommands"
        self.row_lines.append(f"constexpr const Command* {name}[] = {{"
                              + ", ".join(refs + ["&kHelpCommand"]) + "};")
        return name

    def command_row(self, command, label, public=False, subs=None, group=False):
        """Writes the rows of a command and its subcommands (or the rows named `subs`); returns
        the row's name."""
        if subs is None:
            subs = [self.command_row(s, f"{label}_{snake(s.name)}") for s in command.subcommands]
        expanded = self.expanded(command)
        args = self.command_args_ref(command, expanded, label)
        sub_ref = self.subcommands_ref(label, subs, command.unread)
        name = f"{snake(label)}_row"
        fields = [(".name", cpp_string(command.name))]
        for field_name, text in ((".about", command.about), (".more", command.more),
                                 (".after_help", command.after)):
            if not self.is_empty(text):
                fields.append((field_name, self.text_ref(text)))
        if command.version:
            fields.append((".version", cpp_string(command.version)))
        if command.hidden:
            fields.append((".hidden", "true"))
        if command.aliases:
            fields.append((".aliases", self.views_ref([cpp_string(a) for a in command.aliases])))
        if command.visible_aliases:
            fields.append((".visible_aliases",
                           self.views_ref([cpp_string(a) for a in command.visible_aliases])))
        if command.is_group or group:
            fields += [(".subcommand_required", "true"), (".arg_required_else_help", "true")]
        fields.append((".args", args))
        if sub_ref != "{}":
            fields.append((".subcommands", sub_ref))
        if self.long_help_exists(command, expanded):
            fields.append((".long_help_exists", "true"))
        decl = f"constinit const Command {name}" if public else f"constexpr Command {name}"
        self.row_lines.append(f"{decl}{{" + ", ".join(f"{k} = {v}" for k, v in fields) + "};")
        return name

    def reader(self, command, label, parent, value_type, ns=""):
        """Writes the reader of a command whose value becomes `parent`; returns its name. `ns`
        qualifies the types of the group the command belongs to."""
        name = f"read_{snake(label)}"
        lines = [f"ReadResult<{parent}> {name}(Matches& m) {{"]
        if command.unread:
            lines += ["  auto command = read_unread_group(m);",
                      "  if (!command) return std::move(command.error());",
                      f"  return {parent}({value_type}{{std::move(*command)}});"]
        elif command.subcommands:
            top = parent == "CliCommand"
            inner = self.namespace_of(command) + "::" if top else ns
            variant = self.variant_of(command) if top else inner + self.variant_of(command)
            table = self.reader_table(command, label, variant, inner)
            if command.optional_sub:
                lines += [f"  {value_type} value;", "  if (m.subcommand) {",
                          f"    auto command = read_subcommand<{variant}>(m, "
                          f"std::span({table}));",
                          "    if (!command) return std::move(command.error());",
                          "    value.command = std::move(*command);", "  }",
                          f"  return {parent}(std::move(value));"]
            else:
                lines += [f"  auto command = read_subcommand<{variant}>(m, "
                          f"std::span({table}));",
                          "  if (!command) return std::move(command.error());",
                          f"  return {parent}({value_type}{{std::move(*command)}});"]
        else:
            members = self.members(command)
            if not members:
                lines = [f"ReadResult<{parent}> {name}(Matches&) {{",
                         f"  return {parent}({value_type}{{}});"]
            else:
                lines += ["  FieldReader r(m);", f"  {value_type} value;"]
                lines += ["  " + assign for _, assign in members]
                lines.append(f"  return r.finish({parent}(std::move(value)));")
        lines.append("}")
        self.reader_lines += lines + [""]
        return name

    def reader_table(self, command, label, variant, ns_prefix):
        names = []
        for sub in command.subcommands:
            names.append((sub.name, self.reader(sub, f"{label}_{snake(sub.name)}", variant,
                                                ns_prefix + self.type_of(sub), ns_prefix)))
        table = f"k{camel(label)}Readers"
        self.reader_lines += [f"constexpr SubcommandReader<{variant}> {table}[] = {{"]
        self.reader_lines += [f"    {{{cpp_string(n)}, {r}}}," for n, r in names]
        self.reader_lines += ["};", ""]
        return table

    def file_cpp(self, path):
        """The rows and readers of one declaration file's commands, fragments and sets."""
        self.text_arrays, self.helpers, self.row_lines, self.reader_lines = [], [], [], []
        # Names count from one in every file, so a change to one file leaves the others as they
        # were (and unbuilt).
        self.counter = 0
        fills, public = [], []
        for s in self.tree.arg_sets.values():
            if s.where.file != path:
                continue
            if s.struct:
                fills += self.set_reader(s)
                if s.reader:
                    public += [f"ReadResult<{self.struct_name(s)}> {s.reader}(Matches& matches) {{",
                               "  FieldReader r(matches);",
                               f"  return r.finish(tree::fill_{s.name}(r));", "}", ""]
            if s.builder:
                rows_name = self.args_ref(s.items, f"set_{s.name}")
                public += [f"std::span<const Arg> {s.builder}() {{",
                           f"  return tree::{rows_name};", "}", ""]
        tops = []
        for item in self.tree.files.get(path, []):
            if isinstance(item, str):
                command = self.tree.commands[item]
                label = snake(command.name)
                self.command_row(command, label, public=True)
                self.reader(command, label, "CliCommand", f"commands::{self.type_of(command)}")
                tops.append(label)
                continue
            fragment = item
            subs = [self.command_row(s, f"{fragment.name}_{snake(s.name)}")
                    for s in fragment.subcommands]
            table = self.subcommands_ref(fragment.name, subs)
            public += [f"std::span<const Command* const> {fragment.builder}() {{",
                       f"  return tree::{table};", "}", ""]
            holder = Holder(fragment.subcommands)
            table = self.reader_table(holder, fragment.name, fragment.variant_name,
                                      fragment.namespace + "::")
            public += [f"ReadResult<{fragment.variant_name}> {fragment.reader}(Matches& matches) {{",
                       f"  return read_subcommand<{fragment.variant_name}>(matches, "
                       f"std::span(tree::{table}));", "}", ""]
        out = [HEADER, f'#include "client/cli/gen/{file_stem(path)}.h"',
               '#include "client/cli/gen/tree_parts.h"', "", "namespace korvel::cli::tree {", ""]
        out += fills
        out += ["namespace {", ""] + self.text_arrays + [""] + self.helpers + [""]
        out += [line for line in self.row_lines if not line.startswith("constinit ")] + [""]
        out += self.reader_lines + ["}  // namespace", ""]
        out += [line for line in self.row_lines if line.startswith("constinit ")] + [""]
        for label in tops:
            out += [f"ReadResult<CliCommand> read_top_{label}(Matches& m) {{",
                    f"  return read_{label}(m);", "}", ""]
        out += ["}  // namespace korvel::cli::tree", ""]
        if public:
            out += ["namespace korvel::cli {", ""] + public + ["}  // namespace korvel::cli", ""]
        return "\n".join(out)

    def set_reader(self, s):
        struct = self.struct_name(s)
        lines = [f"{struct} fill_{s.name}(FieldReader& r) {{", f"  {struct} value;"]
        lines += [f"  value.{a.name} = {self.field(a)[1]};" for a in s.items]
        return lines + ["  return value;", "}", ""]

    # ---- the parts every generated file shares, and the root

    def tree_parts_h(self):
        out = [HEADER, "#pragma once", "",
               "// What the generated translation units of the tree share.", "",
               '#include "client/cli/command.h"', '#include "client/cli/gen/invocation.h"',
               '#include "core/product.h"', '#include "client/cli/unread_group.h"',
               '#include "client/cli/value_rules.h"', "", "namespace korvel::cli::tree {", ""]
        for name in self.tree.order:
            label = snake(name)
            out.append(f"extern const Command {label}_row;")
            out.append(f"ReadResult<CliCommand> read_top_{label}(Matches& m);")
        out += ["", "}  // namespace korvel::cli::tree", ""]
        return "\n".join(out)

    def root_cpp(self):
        self.text_arrays, self.helpers, self.row_lines, self.reader_lines = [], [], [], []
        self.counter = 0
        root = self.tree.root
        saved = root.subcommands
        tops = [snake(n) for n in self.tree.order]
        self.command_row(root, "root", subs=[f"tree::{t}_row" for t in tops], group=True)
        out = [HEADER, '#include "client/cli/gen/tree_parts.h"', "", "namespace korvel::cli {",
               "namespace {", ""]
        out += self.text_arrays + self.helpers + self.row_lines
        out += ["", "struct TopLevelReader {", "  std::string_view name;",
                "  ReadResult<CliCommand> (*read)(Matches&);", "};", "",
                f"constexpr TopLevelReader kReaders[] = {{"]
        out += [f"    {{{cpp_string(n)}, tree::read_top_{snake(n)}}}," for n in self.tree.order]
        out += ["};", "",
                "static_assert(std::size(kReaders) == kTopLevelCommands);", "",
                "}  // namespace", "",
                "const Command& cli_root_command() {", "  return root_row;", "}", "",
                "std::string_view cli_command_name(const CliCommand& command) {",
                "  return command.name();", "}", "",
                "ReadResult<CliCommand> cli_command_from_matches(Matches& matches) {",
                "  auto chosen = matches.take_subcommand();",
                "  if (!chosen) return missing_subcommand_error();",
                "  for (std::size_t index = 0; index < std::size(kReaders); ++index) {",
                "    if (kReaders[index].name != chosen->first) continue;",
                "    auto command = kReaders[index].read(chosen->second);",
                "    if (command) command->place(index, kReaders[index].name);",
                "    return command;", "  }",
                "  return unknown_subcommand_error(chosen->first);", "}", "",
                f"ReadResult<{self.tree.root_value}> cli_from_matches(Matches& matches) {{",
                f"  {self.tree.root_value} value;",
                "  value.sources = GlobalSources{" +
                ", ".join(f"matches.value_source({cpp_string(a.name)})" for a in root.items) +
                "};", "  FieldReader r(matches);"]
        out += [f"  value.{a.name} = {self.field(a)[1]};" for a in root.items]
        out += ["  auto globals = r.finish(std::move(value));",
                "  if (!globals) return std::move(globals.error());",
                "  auto command = cli_command_from_matches(matches);",
                "  if (!command) return std::move(command.error());",
                "  globals->command = std::move(*command);", "  return std::move(*globals);",
                "}", "", "}  // namespace korvel::cli", ""]
        root.subcommands = saved
        return "\n".join(out)

    # ---- handlers and the dispatch table

    def leaf_type(self, top, command):
        if command is top:
            return f"cli::commands::{self.type_of(top)}"
        return f"cli::{self.namespace_of(top)}::{self.type_of(command)}"

    def leaves(self, top, command, inherited, words):
        """(command, reach, words typed) of every command under `command` that runs."""
        reach = command.reach or inherited
        if self.is_leaf(command) or command.optional_sub:
            yield command, reach, words
        if not self.is_leaf(command):
            for sub in command.subcommands:
                yield from self.leaves(top, sub, reach, words + [sub.name])

    def tops_of(self, path):
        return [self.tree.commands[item] for item in self.tree.files.get(path, [])
                if isinstance(item, str)]

    def handlers_h(self, path):
        """The handler every command of one declaration file that runs must have."""
        out = [HEADER, "#pragma once", "",
               "// The handlers of the commands declared in "
               f"{os.path.basename(path)}, one per command that runs",
               "// here or on a node. A handler's body lives with the command's behaviour; "
               "one left out",
               "// fails the link.", "",
               "#include <boost/asio/awaitable.hpp>", "",
               f'#include "client/cli/gen/{file_stem(path)}.h"',
               '#include "client/commands/context.h"',
               '#include "core/result/result.h"', "", "namespace korvel::commands {", ""]
        for top in self.tops_of(path):
            for command, reach, words in self.leaves(top, top, None, [top.name]):
                t = self.leaf_type(top, command)
                title = f"// korvel {' '.join(words)}"
                if reach == "local" and command.awaits:
                    out += [title, f"boost::asio::awaitable<Status<>> run(const {t}& args, "
                                   "LocalContext& context);"]
                elif reach == "local":
                    out += [title, f"Status<> run(const {t}& args, LocalContext& context);"]
                elif reach == "connected":
                    out += [title, f"boost::asio::awaitable<Status<>> run(const {t}& args, "
                                   "ConnectedContext& context);"]
                elif reach == "endpoint":
                    out += [title, f"boost::asio::awaitable<Status<>> run(const {t}& args, "
                                   "EndpointContext& context);"]
        out += self.steps_of(path).declarations()
        out += ["", "}  // namespace korvel::commands", ""]
        return "\n".join(out)

    def reach_call(self, t, expr, reach, indent, endpoint=None, awaits=False):
        """Statements that run a leaf on its reach; `endpoint` is the (name, token source) of the
        command that declared the endpoint reach; `awaits`: a local handler is awaited."""
        if reach == "unavailable":
            return [f"{indent}co_return not_available(cli.command, context);"]
        if reach == "local":
            run = "co_await commands::run(args, local)" if awaits else "commands::run(args, local)"
            lines = [f"{indent}{{", f"{indent}  const {t}& args = {expr};",
                     f"{indent}  commands::LocalContext local = local_context(cli, context);"]
            if awaits:
                # Named: GCC 12 destroys temporaries made inside a co_await expression twice.
                lines.append(f"{indent}  const Status<> done = {run};")
                run = "done"
            return lines + [f"{indent}  co_return local_outcome({run}, context);", f"{indent}}}"]
        if reach == "endpoint":
            name, token = endpoint
            return [f"{indent}{{", f"{indent}  const {t}& args = {expr};",
                    f"{indent}  EndpointHandler handler = "
                    "[&args](commands::EndpointContext& node) {",
                    f"{indent}    return commands::run(args, node);", f"{indent}  }};",
                    f"{indent}  static constexpr EndpointReach reach{{{cpp_string(name)}, "
                    f"EndpointToken::{ENDPOINT_TOKENS[token]}}};",
                    f"{indent}  co_return co_await endpoint_reach(cli, context, reach, "
                    "std::move(handler));",
                    f"{indent}}}"]
        # The node's admin token: options, profile, then the node's own config file.
        source = ", TokenSource::Admin" if endpoint and endpoint[1] == "admin" else ""
        return [f"{indent}{{", f"{indent}  const {t}& args = {expr};",
                f"{indent}  ConnectedHandler handler = "
                "[&args](commands::ConnectedContext& node) {",
                f"{indent}    return commands::run(args, node);", f"{indent}  }};",
                f"{indent}  co_return co_await connected_reach(cli, context, std::move(handler)"
                f"{source});",
                f"{indent}}}"]

    def route(self, top, command, expr, inherited, indent, words, endpoint=None):
        """Statements that take the value `expr` of `command` to the reach of its chosen leaf.
        An endpoint is named after the words of the command that declares its reach."""
        reach = command.reach or inherited
        if command.reach == "endpoint":
            endpoint = (" ".join(words), command.token or "local")
        elif command.reach == "connected" and command.token:
            endpoint = (None, command.token)
        if self.is_leaf(command):
            return self.reach_call(self.leaf_type(top, command), expr, reach, indent, endpoint,
                                   command.awaits)
        lines = []
        # A subcommand reached through a pointer is dereferenced before its member is named.
        held = f"({expr}).command" if expr.startswith("*") else f"{expr}.command"
        if command.optional_sub:
            lines.append(f"{indent}if (!{held}) {{")
            lines += self.reach_call(self.leaf_type(top, command), expr, reach, indent + "  ",
                                    endpoint)
            lines.append(f"{indent}}}")
            held = f"*{held}"
        last = len(command.subcommands) - 1
        for i, sub in enumerate(command.subcommands):
            self.route_counter += 1
            var = f"value{self.route_counter}"
            t = self.leaf_type(top, sub)
            unavailable_leaf = self.is_leaf(sub) and (sub.reach or reach) == "unavailable"
            if i < last and unavailable_leaf:
                lines.append(f"{indent}if (std::holds_alternative<{t}>({held})) {{")
                lines += self.reach_call(t, var, "unavailable", indent + "  ")
                lines.append(f"{indent}}}")
            elif i < last:
                lines.append(f"{indent}if (const auto* {var} = std::get_if<{t}>(&{held})) {{")
                lines += self.route(top, sub, f"*{var}", reach, indent + "  ", words + [sub.name],
                                    endpoint)
                lines.append(f"{indent}}}")
            elif unavailable_leaf:
                # The last alternative needs no value when it only says it is unavailable.
                lines += self.reach_call(t, var, "unavailable", indent)
            else:
                lines.append(f"{indent}const auto& {var} = std::get<{t}>({held});")
                lines += self.route(top, sub, var, reach, indent, words + [sub.name], endpoint)
        return lines

    def steps_of(self, path):
        """The commands of a declaration file bound to a step, read once."""
        if path not in self.bound_steps:
            self.bound_steps[path] = CliSteps(self, path)
        return self.bound_steps[path]

    def dispatch_cpp(self, path):
        """The reaches of one declaration file's top-level commands."""
        out = [HEADER, f'#include "{HANDLERS_FOLDER}/handlers_{file_stem(path)}.h"',
               f'#include "{DISPATCH_FOLDER}/dispatch_parts.h"']
        out += self.steps_of(path).includes() + [""]
        out += self.steps_of(path).handlers()
        out += ["namespace korvel::entry::gen {", ""]
        for top in self.tops_of(path):
            self.route_counter = 0
            out.append(f"boost::asio::awaitable<Outcome> dispatch_{snake(top.name)}("
                       "const cli::Cli& cli, AppContext& context) {")
            if all(reach == "unavailable" for _, reach, _ in self.leaves(top, top, None, [])):
                out.append("  co_return not_available(cli.command, context);")
            else:
                out.append(f"  const auto& value = *cli.command.get_if<{self.leaf_type(top, top)}>"
                           "();")
                out += self.route(top, top, "value", None, "  ", [top.name])
            out += ["}", ""]
        out += ["}  // namespace korvel::entry::gen", ""]
        return "\n".join(out)

    def dispatch_parts_h(self):
        out = [HEADER, "#pragma once", "",
               "// The reach of each top-level command, in the order of the CliCommand variant.",
               "", "#include <boost/asio/awaitable.hpp>", "", '#include "client/main/reaches.h"',
               "", "namespace korvel::entry::gen {", ""]
        out += [f"boost::asio::awaitable<Outcome> dispatch_{snake(n)}(const cli::Cli& cli, "
                "AppContext& context);" for n in self.tree.order]
        out += ["", "}  // namespace korvel::entry::gen", ""]
        return "\n".join(out)

    def dispatch_root_cpp(self):
        names = ", ".join(f"&gen::dispatch_{snake(n)}" for n in self.tree.order)
        return "\n".join([
            HEADER, '#include "client/main/dispatch.h"', "", "#include <iterator>",
            "", f'#include "{DISPATCH_FOLDER}/dispatch_parts.h"', "",
            "namespace korvel::entry {", "namespace {", "",
            "using Reach = boost::asio::awaitable<Outcome> (*)(const cli::Cli&, AppContext&);",
            f"constexpr Reach kReaches[] = {{{names}}};",
            "static_assert(std::size(kReaches) == cli::kTopLevelCommands);", "",
            "}  // namespace", "",
            "boost::asio::awaitable<Outcome> dispatch_command(const cli::Cli& cli, "
            "AppContext& context) {",
            "  return kReaches[cli.command.index()](cli, context);", "}", "",
            "}  // namespace korvel::entry", ""])

    def outputs(self):
        """File name -> text, of every folder."""
        files = {}
        for folder_files in self.outputs_by_folder().values():
            files.update(folder_files)
        return files

    def outputs_by_folder(self):
        """Folder (TREE_FOLDER, HANDLERS_FOLDER, DISPATCH_FOLDER) -> file name -> text."""
        self.check()
        tree = {"value_sets.h": self.value_sets_h(), "commands.h": self.commands_h(),
                "tree_parts.h": self.tree_parts_h(), "root.cpp": self.root_cpp()}
        dispatch = {"dispatch_parts.h": self.dispatch_parts_h()}
        tree["invocation.h"] = self.invocation_h()
        dispatch["dispatch.cpp"] = self.dispatch_root_cpp()
        handlers = {}
        for path in self.tree.files:
            tree[f"tree_{file_stem(path)}.cpp"] = self.file_cpp(path)
            handlers[f"handlers_{file_stem(path)}.h"] = self.handlers_h(path)
            tree[f"{file_stem(path)}.h"] = self.group_h(path)
            dispatch[f"dispatch_{file_stem(path)}.cpp"] = self.dispatch_cpp(path)
            handlers[binders_name(file_stem(path))] = self.steps_of(path).binders(file_stem(path))
        if self.errors:
            raise CheckError("\n".join(self.errors))
        return {TREE_FOLDER: tree, HANDLERS_FOLDER: handlers, DISPATCH_FOLDER: dispatch}


class Holder:
    """A fragment seen as a group for the reader table."""

    def __init__(self, subcommands):
        self.subcommands = subcommands
        self.optional_sub = False


def cpp_char(c):
    if not c:
        return "0"
    return "'\\''" if c == "'" else f"'{c}'"


HEADER = "// Generated by tools/schemagen/commandgen.py from the command declarations; do not edit."
