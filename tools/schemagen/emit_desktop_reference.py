"""Writes the reference page of the desktop's commands from their declarations, as a script's
author reads them on the headless lines: each family, and in it each command with the keys of
its arguments (their types, whether they may be left out, and the forms and bounds the reader
holds them to), what it answers, and what it sends the node. A command the page names is one the
program has, and the other way round: the build writes the page, and a test compares it with the
committed one."""

from answer_types import read_answer, shape_names, shape_words
from command_model import DesktopTable
from declaration_error import DeclarationError
from emit_desktop_commands import DesktopEmitter, camel_key
from event_routes import BodyRow, EventRow
from reference_types import TypeDefinitions, linked, names_in

PAGE = "docs/headless-commands.md"
INTRO = """# The desktop commands

Generated from the command declarations (`app/commands/declarations/*.kc`) by
`tools/schemagen/commandgen.py`; the build writes it, and a test holds this page to what it
writes. How to call a command, the lines around it and the errors every command may answer are
in [headless.md](headless.md).

A command is called with `{"id":N,"cmd":"NAME","args":{...}}` and answered once, with
`{"id":N,"ok":VALUE}` or `{"id":N,"err":"TEXT"}`; a command that reads headers or a body of bytes
says so, and takes them as `"headers":{"NAME":"VALUE"}` and as its `"args"` (a JSON array of
bytes, 0 to 255) or `"body_base64"` (their Base64) on the same line. An argument below marked
*optional* may be left out (or given as null); every other one must be given. A named type links
to its definition under [Types](#types); an answer written {`KEY`: TYPE, ...} is an object of
those keys, of which one marked *optional* may be left out. A text is at most the bytes its line
says ("one line": 1,024 bytes), a list at most its items, and a value outside its form answers
"invalid args `KEY` for command `NAME`: ...". A command that sends the node a request and answers
null once it is queued leaves the node's reply to come as an event (in headless mode, a line
`{"event":"NAME",...}`), named below as the line carries it, with the node's message it comes
of; a command that waits for the reply answers with it.

The end of the program is the line `{"op":"exit"}` (or the end of the input): it answers no
command, and the commands not yet answered then answer "the application is closing".
"""


def byte_bound(n):
    return "one line" if n == 1024 else f"at most {n:,} bytes"


def forms(param):
    """The forms and bounds the reader holds an argument to, in words."""
    out = []
    if param.as_uuid is not None:
        out.append("a UUID (its fault answers \"" + param.as_uuid.strip() + " ...\")"
                   if param.as_uuid.strip() else "a UUID")
    if param.as_node_id:
        out.append("a node's id; absent, null or \"\" is none")
    if param.as_timestamp is not None:
        out.append("a time's text")
    if param.as_enum is not None:
        out.append("a member's name of the request's field")
    if param.enum:
        out.append("one of " + ", ".join(f'"{v}"' for v in param.enum))
    if param.minimum is not None:
        out.append(f"at least {param.minimum}")
    if param.maximum is not None:
        out.append(f"at most {param.maximum}")
    if param.clamp is not None:
        out.append(f"brought into {param.clamp[0]} to {param.clamp[1]}")
    if param.default is not None:
        out.append(f"absent: {param.default}")
    if param.max_items is not None:
        out.append(f"at most {param.max_items:,} items")
    if param.max_bytes is not None:
        out.append(byte_bound(param.max_bytes) + (" each" if param.type.startswith("list<") else ""))
    if param.empty_none:
        out.append("\"\" counts as absent")
    if param.nonblank:
        out.append("white space alone counts as absent")
    if param.trim:
        out.append("trimmed")
    if param.lenient:
        out.append("a value of another JSON type counts as absent")
    return out


class ReferenceEmitter(DesktopEmitter):
    """Reads the declarations as the desktop's emitter does (and so refuses what it refuses),
    then writes the page."""

    def __init__(self, table, schema, routes=None):
        # Every family at once: the state each family's handlers are handed is no part of it.
        super().__init__(DesktopTable(commands=table.commands, steps=table.steps), "reference",
                         schema)
        self.routes = routes or {}

    def events_of(self, tag):
        """The events the desktop raises of the node's message `tag`, by the name a line
        carries, in the order its routes name them."""
        route = self.routes.get(tag)
        names = []
        for row in route.rows if route else []:
            for name in ([row.event] if isinstance(row, EventRow) else
                         row.emits if isinstance(row, BodyRow) else []):
                if name not in names:
                    names.append(name)
        return names

    def answer_text(self, c):
        if c.unavailable:
            return (f"no value: its answer is the error \"{c.name} is not available in this "
                    "build\", once its arguments are read.")
        if c.sends is None:
            bound = ("" if c.answer_max_items is None else
                     f"; its list holds at most {c.answer_max_items:,} items")
            return shape_words(self.shapes[c.name]) + bound + "."
        if c.reply is None:
            variants = {v.tag: v for v in self.types.s.messages.get("client", [])}
            request = variants.get(c.sends)
            replies = request.reply.tags + request.reply.refused if request and request.reply else []
            heard = [(r, self.events_of(r)) for r in replies]
            heard = [f"`{r}` as " + " and ".join(f"`{e}`" for e in events)
                     for r, events in heard if events]
            events = (", and the node's reply comes as an event: " + "; or ".join(heard)
                      if heard else "")
            return f"null once the node's request `{c.sends}` is queued{events}."
        limit = c.reply.limit_ms / 1000
        limit_text = f"{limit:g} s"
        fields = [self.reply_field(c, f) for f in self.answer_paths(c)]
        value = ("null" if not fields else f"the reply's {fields[0]}" if len(fields) == 1 else
                 "an object of the reply's " + ", ".join(fields))
        return (f"{value}, once the node's request `{c.sends}` has its reply `{c.reply.tag}`; "
                f"after {limit_text} without one, \"{c.reply.timed_out}\".")

    def reply_type(self, c, path):
        """The type of a field of the reply a sender answers with, by its path ("a.b")."""
        variant = next((v for v in self.types.s.messages.get("server", [])
                        if v.tag == c.reply.tag), None)
        fields = variant.record.fields if variant is not None and variant.record else []
        found = None
        for key in path.split("."):
            found = next((f for f in fields if f.key == key), None)
            if found is None:
                return None
            record = self.types.s.declared(found.type.name)
            fields = getattr(record, "fields", [])
        return found.type

    def reply_field(self, c, path):
        t = self.reply_type(c, path)
        if t is None:
            return f"`{path}`"
        self.named.update(names_in(t))
        return f"`{path}`: {linked(t)}"

    def error_text(self, c, shown):
        """The errors a command answers beside the refusals of its arguments' forms."""
        out = []
        if shown:
            out.append(f"\"invalid args `KEY` for command `{c.key or c.name}`: ...\" for an "
                       "argument outside its form")
        if c.sends is not None or c.reply is not None:
            out.append("\"not connected to daemon\" without a node")
        if c.reply is not None:
            texts = [c.reply.timed_out, c.reply.closed] + ([c.reply.lost] if c.reply.lost else [])
            out += [f"\"{t}\"" for t in texts if t]
            if c.reply.on_error != "ignored":
                out.append("the node's error text")
        if c.sends is None and not c.unavailable:
            out.append("its handler's own refusal, a sentence that names the fault")
        return out

    def command_lines(self, c):
        out = [f"### `{c.key or c.name}`", ""]
        shown = [p for p in c.params if not p.injected]
        if shown:
            for p in shown:
                self.named.update(names_in(self.parsed[id(p)]))
                words = [linked(self.parsed[id(p)])] + ([] if p.required else ["*optional*"]) + \
                    forms(p)
                out.append(f"- `{camel_key(p.name)}`: " + "; ".join(words))
        elif c.body is None:
            out.append("- no arguments")
        for header in c.headers:
            name, _, kind = header.partition(":")
            out.append(f"- header `{name}`: `{kind}`, as `\"headers\":{{\"{name}\":\"...\"}}`")
        if c.body is not None:
            out.append("- body: bytes, as `\"args\"` (a JSON array of bytes) or "
                       "`\"body_base64\"`")
        out += ["", "Answers " + self.answer_text(c), ""]
        errors = self.error_text(c, shown)
        if errors:
            out += ["Errors: " + "; ".join(errors) + ".", ""]
        return out

    def read_answers(self):
        """The answer of every command with a handler, as its row declares it."""
        self.shapes = {}
        for c in self.table.commands:
            if c.sends is not None or c.unavailable:
                continue
            if c.answers is None:
                raise DeclarationError(f"{c.where}: '{c.name}' has a handler and says nothing of "
                                       "its answer: answers=SHAPE (null, a type, {key: TYPE})")
            self.shapes[c.name] = read_answer(c.answers, c.where, self.types)
            self.named.update(shape_names(self.shapes[c.name]))

    def outputs(self):
        self.check()
        self.named = set()
        self.read_answers()
        lines = INTRO.split("\n")
        families = {}
        for c in self.table.commands:
            families.setdefault(c.family, []).append(c)
        for family in sorted(families):
            lines += [f"## {family}", ""]
            for c in sorted(families[family], key=lambda c: c.key or c.name):
                lines += self.command_lines(c)
        lines += TypeDefinitions(self.types.s).section(sorted(self.named))
        while lines and lines[-1] == "":
            lines.pop()
        return {PAGE: "\n".join(lines) + "\n"}
