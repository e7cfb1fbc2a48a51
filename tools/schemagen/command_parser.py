"""Reads command declaration files (.kc) into the command model.

A declaration reads like the tables that describe the commands: a block line, then one
indented line per argument row. Words are separated by blanks; texts are in double quotes
with JSON escapes, and "${kName}" inside a text names a product constant.

The command line:

    text RoleHelp "Free-form role label"          a text that rows name as help=@RoleHelp
    set GuideTopic                                a value set, one member a line
      setup "Connect to a daemon"
    parsed expiry Expiry rule=expiry_kind         a kind with a rule of the program's own
    args update_source                            argument rows that commands `use`
      from option help="Remote manifest base URL"
    args Target struct=Target ns=agents builder=target_arg_rows reader=read_target
      project option uuid help="Project id"       ... read into a struct of their own
    root korvel about="Korvel CLI client" version=1.2.3 value=Cli
      host option env=KORVEL_HOST help="Daemon host address"
      order new ls send                           the top-level commands, in help order
    command new about="Create a session" more="Second paragraph" alias=old hidden
                                                  (awaits: a local command's handler is a
                                                  coroutine on the program's runtime)
      dir option short=d default="." help="Working directory"
      session positional uuid required
      tags positional repeat many value=TAG
      use Target field=target
    group docs about="..." unread=list,search     a group: needs a subcommand
    group profile reach=local about="..."          where its commands run: local (this machine),
                                                  connected (on a node), endpoint (a server
                                                  on the node's address) or unavailable; the
                                                  subcommands inherit it
    command enable runs=set_plugin_enabled(id,true)   no handler to write: it hands its argument
                                                  `id` and `true` to the step, declared with
                                                  the types its commands give (cli_steps.py)
    group profile reach=local step=profiles       every command of the group runs the shared
      command list body=list                      step with its body (by default its name):
                                                  on_profiles(args, context, &list)
    command mcp reach=endpoint token=session       the endpoint's token: only the session's
                                                  (--token, KORVEL_TOKEN), or by default also
                                                  the local node's; token=settings: the node
                                                  and token of the user's own session or machine
      command list about="..."
    subcommands node_members ns=node_members variant=NodeMembersCommand builder=... reader=...
      command admit about="..."

Argument row: ID FORM [KIND] [OPTIONS]. FORM is positional, option, flag or counted. KIND is
text (the default), path, uuid, port, u32, u64, count, words(a,b,c), a set or a parsed kind.
Options: long= short= value= default= (repeatable) env= help= long_help= (what --help shows
instead of help=, which -h keeps: a plain text, no ${kName}) conflicts=a,b requires=a
required_if=id:value required_unless=a,b (required unless one of them is given; the field stays
optional) delimiter=, and the words required hidden repeat many raw last min0 absent
hide_env_value.

Agent tools:

    property session string description="Session or agent id"   a shared property
    tool korvel_read_session scope=agent description="..." [mutating]
      session use=session required
      rows u64 description="..." default=80 clamp=1..1000 late   TYPE: a schema type

    tools step=team                               the step every tool of the file runs its
                                                  body through
    tool team_assign scope=agent body=assign       ... a tool's own step=, and its body where it
                                                  is not the name without "korvel_"

A list property may have rows of its own under it: the members of each of its records, listed
as an object schema for its items ("required" names the required ones).

Property words: required; late (kept as a checked outcome the handler decides on); trim (a text is
taken trimmed, and a blank one counts as absent; each text of a list of strings likewise, a blank
one left out); nonblank (a blank text counts as absent, the text is kept as sent); lenient (a
value of another JSON type counts as absent); untyped (the listing gives no "type": any JSON
value); absent (a list left out stays none, apart from an empty one); listed (with late: enum=,
minimum= and maximum= show in the listing only, and the handler judges them); skip_others (a list
drops its elements of another type); loose (a list sent as anything but an array counts as absent,
an array with an element of another type is refused); as_sent (with late: the handler gets the
JSON value as sent and judges its shape, the listing shows the declared type). Property keys
besides the schema's: item_invalid="...{}..." (the text for a list element of another type, {} the
element as compact JSON); listed_type=KIND (the JSON type the listing shows, the value read as
declared). Every tool gets a handler declaration and a route; `server NAME families=a,b
[tools=c:x,y]` composes a server's catalogue and routes from its families, then the tools x and y
of family c (in c's order).

Desktop commands:

    family app
      command read_app_log in_task_pool            a command with a handler in this build;
                                                   in_task_pool: its body runs as a task of
                                                   the worker pool, which may wait, and it is
                                                   answered when the task ends
        limit u32 optional                         TYPE: a schema type (records, enums,
        [app]                                      lists, maps, ...); an injected parameter
      command open_ssh_terminal in_task_pool unavailable
                                                   no handler: its arguments are read, then it
                                                   answers that it is not available
      command ssh_delete in_task_pool sends=delete_ssh_connection
        id string as_uuid="invalid id: "           no handler: the arguments fill the request's
        node_id string optional as_node_id         fields of the same names, and the request goes
                                                   to the node; the answer is null
      command delete_project in_task_pool sends=delete_project reply=project_deleted limit=15s
          after_send timed_out="..." closed="..." on_error=any
                                                   (one line) waits for the reply of that tag
                                                   and answers with the fields its request
                                                   declares (answer= in the schema; the flag
                                                   record_order: one field in its record's
                                                   order); a handler instead calls
                                                   desktop::await_NAME_reply(context, request)
      command git_log in_task_pool sends=git_log reply=declared on_error=ignored
                                                   the reply its sends= request declares in the
                                                   schema; limit= and the texts come from the
                                                   family's line (family git limit=60s
                                                   timed_out="..." closed="..." lost="..."),
                                                   where the family's waits share them; a row's
                                                   own win; on_error= is the row's own
      command kill_session in_task_pool reply=session_killed limit=15s timed_out="..." closed="..."
          lost="..." on_error=unnamed_or_key       (one line) a reply its request pairs by id
                                                   (by= in the schema): the handler calls
                                                   desktop::await_NAME_reply(context, id, request)
                                                   with the id (a sender fills a text id field
                                                   itself); reply=by_id waits for whatever the
                                                   handler's id finds. lost=
                                                   fails the wait when the connection goes
                                                   away (else it waits for its limit);
                                                   on_error= (every reply= names it) says
                                                   which of the node's "error" texts fail it:
                                                   ignored, any, unnamed or unnamed_or_key
                                                   (docs/glossary.md)
      command get_profiles in_task_pool answers=list<ConnectionProfile> answer_max_items=1024
                                                   what its handler answers: null, a schema
                                                   type, {key: SHAPE, key?: SHAPE} (key? may be
                                                   left out), list<{...}>, or SHAPE | SHAPE
                                                   (answer_types.py); every command with a
                                                   handler says it, for the reference page. An
                                                   answer that holds a list (one at most)
                                                   states its most items, answer_max_items=N:
                                                   the handler takes it as the constant
                                                   desktop::kGetProfilesAnswerMaxItems and says
                                                   in its answer what passes it
      command send_pty_input in_task_pool body=bytes headers=korvel-session-id:uuid
        [raw_request]                              a handler handed the raw request says what it
                                                   reads there: the body as bytes (a JSON array
                                                   of bytes as "args", or "body_base64") and the
                                                   headers it names with their texts' types
                                                   ("headers":{NAME:VALUE})
      command cloud_api in_task_pool waits         its body waits (on the node, the network, a
                                                   dialog or a lock): it runs in the pool's
                                                   waiting lane (so does every command with a
                                                   reply= or a sends=), refused once too many
                                                   wait. Only such a command's handler is given
                                                   the context the waits ask for
                                                   (app::WaitingCommand); one on_calling_thread
                                                   gets that thread's (app::CallingThreadCommand,
                                                   with which a UI call runs at once); any
                                                   other's gets a plain one, so a body that waits
                                                   undeclared fails the build

Every value parameter of a desktop command states its bound (argument_bounds.py): max_bytes=N
or a named size (line secret path url text file) on a string and on each text of a
list<string>, max_items=N on every list and map (its most items, judged before one of them is
read), with in_flight=N where what its items start (a race, dials, lookups) is bounded by it,
and range=LOW..HIGH on a number (safe: 2^53 - 1), unless clamp= brings it into one.

A sender's parameter may also say: as_uuid= on a list<string> (each text a UUID, the first fault
under that label); as_timestamp=LABEL (the text read as a time, else LABEL and the reader's
text); empty_none (an empty text counts as absent, alone or with as_uuid); to=FIELD (it fills
the request's field of that name); spread=a,b (a record whose members a and b fill the request's
fields of their names, and nothing else); as_enum=LABEL on a string (the text names a member
of the field's enum by its exact key, else LABEL and the text); default=N on an optional unsigned
number (an absent one fills the field with N) and clamp=LOW..HIGH (the number brought into that
range). `checks=a,b` on the command row checks those parameters' texts before the others';
`logs` logs an info line under the command's name before anything is checked, and `logs=a,b`
gives it those parameters' texts or numbers as fields ("none" for one left out);
`sets=FIELD:VARIANT` gives the request's field that variant, without members, of its tagged enum. An unsigned parameter fills an unsigned field at
least as wide.

The shell's plugin commands, keyed "plugin:NAME|COMMAND":

    plugin path
      command join on_calling_thread               a command with a handler in app/shell/plugins/;
                                                   on_calling_thread: its body runs on the
                                                   thread that hands the call over, answered
                                                   before the hand-over returns; it must not wait
                                                   (in_task_pool waits: one that waits, as for
                                                   the desktop's commands)
        paths list<string>                         TYPE: a schema type, read leniently: a value of
                                                   another JSON type counts as absent
      command remove on_calling_thread
        rid u64
        item json late                             read with the others, but refused only where
                                                   the handler looks at it
    plugin window
      step act close minimize                      a body the commands share, with its words
      step show_one                                (plugin_steps.py)
      command close on_calling_thread act=close    runs act(context, WindowAct::close, params)
      command notify on_calling_thread runs=show_one
                                                   runs show_one(context, params)
      command cancel on_calling_thread answers=null
                                                   answers that JSON, once its arguments are read
"""

import json
import re

import cli_steps
import plugin_steps
from command_model import (Arg, ArgSet, CliTree, Command, DesktopCommand, DesktopTable,
                           Fragment, Param, Parsed, Property, Reply, Text, Tool, ToolTable,
                           Use, ValueSet, Where)
from argument_bounds import check_bounds, read_bounds, whole_number
from declaration_error import DeclarationError
from schema_parser import strip_comment, tokenize_rest

# reply=declared: the reply the row's sends= request declares in the schema, found by the emitter.
DECLARED_REPLY = "declared"


FORMS = {"positional", "option", "flag", "counted"}
PLAIN_KINDS = {"text", "path", "uuid", "port", "u32", "u64", "count"}
ARG_WORDS = {"required", "hidden", "repeat", "many", "raw", "last", "min0", "absent",
             "hide_env_value", "chomp"}
ARG_KEYS = {"long", "short", "value", "default", "env", "help", "long_help", "conflicts",
            "requires", "required_if", "required_unless", "delimiter", "as", "sets", "true_when",
            "reads", "what"}
INJECTED = {"state", "shell_open", "app", "window", "raw_request"}
IDENT = re.compile(r"[A-Za-z_][A-Za-z0-9_-]*")


def unquote(word, where):
    if word.startswith('"'):
        try:
            value = json.loads(word)
        except json.JSONDecodeError:
            raise DeclarationError(f"{where}: bad text {word}")
        if not isinstance(value, str):
            raise DeclarationError(f"{where}: bad text {word}")
        return value
    return word


def split_line(words, where):
    """Bare words and key=value options of a line, values unquoted; keys may repeat."""
    bare, opts = [], {}
    for w in words:
        m = re.fullmatch(r"([a-z_]+)=(.*)", w, re.S)
        if m and not w.startswith('"'):
            opts.setdefault(m.group(1), []).append(m.group(2))
        else:
            bare.append(w)
    return bare, opts


def one(opts, key, where):
    values = opts.pop(key, None)
    if values is None:
        return None
    if len(values) > 1:
        raise DeclarationError(f"{where}: {key}= given twice")
    return values[0]


def answer_bound(answers, items, where):
    """The most items of the list a handler's answer holds (answer_max_items=N): every answer
    that holds a list states it, one that holds none does not, and an answer holds one list."""
    lists = len(re.findall(r"\blist<", answers or ""))
    if lists and items is None:
        raise DeclarationError(f"{where}: an answer's list states its most items: "
                               "answer_max_items=N")
    if items is not None and not lists:
        raise DeclarationError(f"{where}: answer_max_items= is for an answer that holds a list")
    if lists > 1:
        raise DeclarationError(f"{where}: an answer holds one list, bounded by its "
                               "answer_max_items=")
    return None if items is None else whole_number(items, "answer_max_items", where)


def clamp_range(text, where):
    """clamp=LOW..HIGH as (low, high); none when not given."""
    if text is None:
        return None
    m = re.fullmatch(r"(\d+)\.\.(\d+)", text)
    if not m or int(m.group(1)) > int(m.group(2)):
        raise DeclarationError(f"{where}: clamp= takes LOW..HIGH")
    return int(m.group(1)), int(m.group(2))


def no_more(opts, where):
    if opts:
        raise DeclarationError(f"{where}: unknown option {sorted(opts)[0]}=")


# The words a tool property may carry; each sets the property's flag of that name (the module's
# notes say what each means).
PROPERTY_WORDS = ("required", "late", "trim", "nonblank", "lenient", "untyped", "absent", "listed",
                  "skip_others", "loose", "as_sent")


class Reader:
    def __init__(self):
        self.tree = CliTree()
        self.tools = ToolTable()
        self.desktop = DesktopTable()
        self.plugins = DesktopTable()
        # (name, [families in catalogue order], where, (family, [tool names]) taken or None)
        self.servers = []
        self.pending_texts = []  # (Text holder, attribute, raw, where): @names resolved at end

    # ---- texts

    def text(self, raw, where):
        """A Text from a quoted word, or a reference to a declared text."""
        if raw.startswith("@"):
            name = raw[1:]
            holder = Text([])
            self.pending_texts.append((holder, name, where))
            return holder
        value = unquote(raw, where)
        parts = []
        pos = 0
        for m in re.finditer(r"\$\{([A-Za-z_][A-Za-z0-9_]*)\}", value):
            if m.start() > pos:
                parts.append(("lit", value[pos:m.start()]))
            parts.append(("const", m.group(1)))
            pos = m.end()
        if pos < len(value) or not parts:
            parts.append(("lit", value[pos:]))
        return Text(parts)

    def resolve_texts(self):
        for holder, name, where in self.pending_texts:
            if name not in self.tree.texts:
                raise DeclarationError(f"{where}: unknown text @{name}")
            holder.parts = list(self.tree.texts[name].parts)

    # ---- files

    def read(self, path, text):
        lines = []
        for number, raw in enumerate(text.splitlines(), 1):
            body = strip_comment(raw).rstrip()
            if not body.strip():
                continue
            indent = len(body) - len(body.lstrip(" "))
            if "\t" in body[:indent + 1] or indent % 2:
                raise DeclarationError(f"{path}:{number}: indent with two spaces a level")
            lines.append((indent // 2, tokenize_rest(body.strip()), Where(path, number)))
        self.file = path
        self.tree.files.setdefault(path, [])
        i = 0
        while i < len(lines):
            depth, words, where = lines[i]
            if depth != 0:
                raise DeclarationError(f"{where}: indented line without a block")
            j = i + 1
            while j < len(lines) and lines[j][0] > 0:
                j += 1
            self.top(words, where, lines[i + 1:j])
            i = j

    def children(self, body):
        """Splits a block's body into its direct children with their own bodies."""
        out = []
        i = 0
        base = body[0][0] if body else 0
        while i < len(body):
            depth, words, where = body[i]
            if depth != base:
                raise DeclarationError(f"{where}: unexpected indentation")
            j = i + 1
            while j < len(body) and body[j][0] > base:
                j += 1
            out.append((words, where, body[i + 1:j]))
            i = j
        return out

    def top(self, words, where, body):
        keyword = words[0]
        if keyword == "text":
            if len(words) != 3:
                raise DeclarationError(f"{where}: expected 'text NAME \"...\"'")
            self.unique(self.tree.texts, words[1], where, "text")
            self.tree.texts[words[1]] = self.text(words[2], where)
        elif keyword == "set":
            self.value_set(words, where, body)
        elif keyword == "parsed":
            bare, opts = split_line(words[1:], where)
            if len(bare) != 2 or "rule" not in opts:
                raise DeclarationError(f"{where}: expected 'parsed NAME CPP_TYPE rule=FUNCTION'")
            self.unique(self.tree.parsed, bare[0], where, "parsed kind")
            self.tree.parsed[bare[0]] = Parsed(bare[0], bare[1], one(opts, "rule", where), where)
            no_more(opts, where)
        elif keyword == "args":
            self.arg_set(words, where, body)
        elif keyword == "root":
            self.root(words, where, body)
        elif keyword in ("command", "group"):
            command = self.command(words, where, body)
            self.unique(self.tree.commands, command.name, where, "top-level command")
            self.tree.commands[command.name] = command
            self.tree.files[self.file].append(command.name)
        elif keyword == "subcommands":
            self.fragment(words, where, body)
        elif keyword == "property":
            prop = self.property(words[1:], where)
            self.unique(self.tools.shared, prop.name, where, "property")
            self.tools.shared[prop.name] = prop
        elif keyword == "tool":
            self.tool(words, where, body)
        elif keyword == "tools":
            self.family_step(words, where, body)
        elif keyword == "server":
            bare, opts = split_line(words[1:], where)
            families = one(opts, "families", where)
            if len(bare) != 1 or not families:
                raise DeclarationError(f"{where}: expected 'server NAME families=a,b,...'")
            taken = self.taken_tools(one(opts, "tools", where), where)
            no_more(opts, where)
            self.servers.append((bare[0], families.split(","), where, taken))
        elif keyword == "family":
            self.family(words, where, body)
        elif keyword == "plugin":
            self.plugin(words, where, body)
        else:
            raise DeclarationError(f"{where}: unknown declaration '{keyword}'")

    @staticmethod
    def taken_tools(text, where):
        """`tools=FAMILY:a,b`, the tools a server takes from a family it does not list whole, as
        (family, [names]); none when not given."""
        if text is None:
            return None
        family, _, names = text.partition(":")
        if not family or not names or "" in names.split(","):
            raise DeclarationError(f"{where}: expected 'tools=FAMILY:a,b,...'")
        return family, names.split(",")

    @staticmethod
    def unique(table, name, where, what):
        if name in table:
            raise DeclarationError(f"{where}: duplicate {what} '{name}'")

    # ---- the command line

    def value_set(self, words, where, body):
        if len(words) != 2:
            raise DeclarationError(f"{where}: expected 'set NAME'")
        members = []
        for member, mwhere, sub in self.children(body):
            if sub or len(member) > 2:
                raise DeclarationError(f"{mwhere}: expected 'member [\"help\"]'")
            if any(m[0] == member[0] for m in members):
                raise DeclarationError(f"{mwhere}: duplicate member '{member[0]}'")
            members.append((member[0], self.text(member[1], mwhere) if len(member) > 1
                            else Text([("lit", "")])))
        if not members:
            raise DeclarationError(f"{where}: set {words[1]} has no members")
        self.unique(self.tree.sets, words[1], where, "set")
        self.tree.sets[words[1]] = ValueSet(words[1], members, where)

    def arg_set(self, words, where, body):
        bare, opts = split_line(words[1:], where)
        if len(bare) != 1:
            raise DeclarationError(f"{where}: expected 'args NAME [struct=...]'")
        s = ArgSet(bare[0], [], struct=one(opts, "struct", where), namespace=one(opts, "ns", where),
                   builder=one(opts, "builder", where), reader=one(opts, "reader", where),
                   parameter=one(opts, "param", where), where=where)
        no_more(opts, where)
        for row, rwhere, sub in self.children(body):
            if sub:
                raise DeclarationError(f"{rwhere}: an argument row has no body")
            s.items.append(self.arg(row, rwhere))
        self.unique(self.tree.arg_sets, s.name, where, "argument set")
        self.tree.arg_sets[s.name] = s

    def root(self, words, where, body):
        if self.tree.root is not None:
            raise DeclarationError(f"{where}: a second root")
        bare, opts = split_line(words[1:], where)
        if len(bare) != 1:
            raise DeclarationError(f"{where}: expected 'root NAME about=...'")
        self.tree.root_value = one(opts, "value", where) or "Cli"
        command = self.command_head(bare[0], opts, where)
        command.is_group = True
        for row, rwhere, sub in self.children(body):
            if row[0] == "order":
                if self.tree.order_where is None:
                    self.tree.order_where = rwhere
                self.tree.order.extend(row[1:])
            else:
                command.items.append(self.arg(row, rwhere))
        self.tree.root = command

    def command_head(self, name, opts, where):
        about = one(opts, "about", where)
        command = Command(name=name, about=self.text(about, where) if about else Text([]),
                          where=where)
        for key, attr in (("more", "more"), ("after", "after")):
            value = one(opts, key, where)
            if value is not None:
                setattr(command, attr, self.text(value, where))
        command.version = one(opts, "version", where)
        command.aliases = opts.pop("alias", [])
        command.visible_aliases = opts.pop("visible_alias", [])
        command.type_name = one(opts, "type", where)
        command.variant_name = one(opts, "variant", where)
        command.namespace = one(opts, "ns", where)
        command.reach = one(opts, "reach", where)
        command.token = one(opts, "token", where)
        command.tools = one(opts, "tools", where)
        command.tool = one(opts, "tool", where)
        unread = one(opts, "unread", where)
        command.unread = unread.split(",") if unread else []
        return command

    def command(self, words, where, body):
        bare, opts = split_line(words[1:], where)
        if not bare:
            raise DeclarationError(f"{where}: {words[0]} without a name")
        command = self.command_head(bare[0], opts, where)
        command.runs = self.bound_step(opts, where, words[0])
        command.step = one(opts, "step", where)
        command.body = one(opts, "body", where)
        command.sends = self.sent_requests(opts, where)
        if command.body is not None and words[0] != "command":
            raise DeclarationError(f"{where}: body= is for a command, not a {words[0]}")
        command.is_group = words[0] == "group"
        for flag in bare[1:]:
            if flag == "hidden":
                command.hidden = True
            elif flag == "awaits" and not command.is_group:
                command.awaits = True
            elif flag == "optional" and command.is_group:
                command.optional_sub = True
                command.is_group = False
            else:
                raise DeclarationError(f"{where}: unknown word '{flag}'")
        no_more(opts, where)
        for row, rwhere, sub in self.children(body):
            if row[0] in ("command", "group"):
                command.subcommands.append(self.command(row, rwhere, sub))
            elif sub:
                raise DeclarationError(f"{rwhere}: an argument row has no body")
            elif row[0] == "use":
                bare_use, use_opts = split_line(row[1:], rwhere)
                if len(bare_use) != 1:
                    raise DeclarationError(f"{rwhere}: expected 'use NAME [field=NAME]'")
                command.items.append(Use(bare_use[0], one(use_opts, "field", rwhere), rwhere))
                no_more(use_opts, rwhere)
            else:
                command.items.append(self.arg(row, rwhere))
        if command.optional_sub:
            command.is_group = False
        return command

    @staticmethod
    def bound_step(opts, where, keyword):
        """The step a command's handler only hands its values to (runs=STEP(ARG,...))."""
        runs = cli_steps.read_runs(one(opts, "runs", where), where)
        if runs is not None and keyword != "command":
            raise DeclarationError(f"{where}: runs= is for a command, not a {keyword}")
        return runs

    def fragment(self, words, where, body):
        bare, opts = split_line(words[1:], where)
        if len(bare) != 1:
            raise DeclarationError(f"{where}: expected 'subcommands NAME ns=... variant=...'")
        fragment = Fragment(bare[0], one(opts, "ns", where) or bare[0],
                            one(opts, "variant", where), one(opts, "builder", where),
                            one(opts, "reader", where), where=where)
        no_more(opts, where)
        if not (fragment.variant_name and fragment.builder and fragment.reader):
            raise DeclarationError(f"{where}: subcommands need variant=, builder= and reader=")
        for row, rwhere, sub in self.children(body):
            if row[0] not in ("command", "group"):
                raise DeclarationError(f"{rwhere}: expected a command")
            fragment.subcommands.append(self.command(row, rwhere, sub))
        self.tree.fragments.append(fragment)
        self.tree.files[self.file].append(fragment)

    def arg(self, words, where):
        if len(words) < 2 or not IDENT.fullmatch(words[0]) or words[1] not in FORMS:
            raise DeclarationError(f"{where}: expected 'ID FORM [KIND] [OPTIONS]' "
                                   f"with FORM one of {', '.join(sorted(FORMS))}")
        arg = Arg(name=words[0], form=words[1], where=where)
        bare, opts = split_line(words[2:], where)
        if bare and bare[0] not in ARG_WORDS:
            kind = bare.pop(0)
            m = re.fullmatch(r"words\((.*)\)", kind)
            if m:
                arg.type, arg.enum = "words", [w for w in m.group(1).split(",") if w]
                if not arg.enum:
                    raise DeclarationError(f"{where}: words() without a word")
            else:
                arg.type = kind
        for word in bare:
            if word not in ARG_WORDS:
                raise DeclarationError(f"{where}: unknown word '{word}'")
            attr = {"absent": "absent_distinct"}.get(word, word)
            setattr(arg, attr, True)
        arg.long = one(opts, "long", where)
        arg.short = one(opts, "short", where)
        arg.value_name = one(opts, "value", where)
        arg.defaults = [self.text(d, where) for d in opts.pop("default", [])]
        arg.env = one(opts, "env", where)
        help_text = one(opts, "help", where)
        arg.help = self.text(help_text, where) if help_text is not None else None
        long_help = one(opts, "long_help", where)
        if long_help is not None:
            if help_text is None:
                raise DeclarationError(f"{where}: long_help= needs the short help= beside it")
            if long_help.startswith("@") or "${" in long_help:
                raise DeclarationError(f"{where}: long_help= takes a plain text")
            arg.long_help = self.text(long_help, where)
        for key, attr in (("conflicts", "conflicts"), ("requires", "requires"),
                          ("required_unless", "required_unless")):
            value = one(opts, key, where)
            if value:
                setattr(arg, attr, value.split(","))
        rule = one(opts, "required_if", where)
        if rule is not None:
            if ":" not in rule:
                raise DeclarationError(f"{where}: required_if= takes ID:VALUE")
            arg.required_if = tuple(rule.split(":", 1))
        arg.delimiter = one(opts, "delimiter", where)
        self.tool_rules(arg, opts, where)
        no_more(opts, where)
        if arg.short is not None and len(arg.short) != 1:
            raise DeclarationError(f"{where}: short= takes one character")
        if arg.delimiter is not None and len(arg.delimiter) != 1:
            raise DeclarationError(f"{where}: delimiter= takes one character")
        return arg

    @staticmethod
    def tool_rules(arg, opts, where):
        """How the argument of a command over a tool reaches the tool, where not by its name."""
        arg.tool_as = one(opts, "as", where)
        sets = one(opts, "sets", where)
        if sets is not None:
            if arg.form != "flag" or "=" not in sets:
                raise DeclarationError(f"{where}: sets= is for flags and takes NAME=VALUE")
            arg.sets = tuple(sets.split("=", 1))
            if arg.sets[1] not in ("true", "false", "[]"):
                raise DeclarationError(f"{where}: sets= gives true, false or [] (an empty list)")
        arg.true_when = one(opts, "true_when", where)
        if arg.true_when is not None and arg.true_when not in arg.enum:
            raise DeclarationError(f"{where}: true_when= names one of the argument's words")
        arg.reads = one(opts, "reads", where)
        arg.reads_what = one(opts, "what", where)
        if (arg.reads is None) != (arg.reads_what is None) or \
                (arg.reads is not None and arg.type != "path"):
            raise DeclarationError(f"{where}: a path reads= a text and names it with what=")
        if arg.chomp and arg.reads is None:
            raise DeclarationError(f"{where}: chomp is for a file that reads= a text")

    # ---- agent tools

    def property(self, words, where):
        bare, opts = split_line(words, where)
        if not bare:
            raise DeclarationError(f"{where}: a property without a name")
        name = bare[0]
        base = one(opts, "use", where)
        if base is not None:
            if base not in self.tools.shared:
                raise DeclarationError(f"{where}: unknown shared property '{base}'")
            shared = self.tools.shared[base]
            prop = Property(**{**shared.__dict__, "name": name, "where": where})
            rest = bare[1:]
        else:
            if len(bare) < 2:
                raise DeclarationError(f"{where}: expected 'NAME TYPE [OPTIONS]'")
            prop = Property(name=name, type=bare[1], where=where)
            rest = bare[2:]
        for word in rest:
            if word in PROPERTY_WORDS:
                setattr(prop, word, True)
            else:
                raise DeclarationError(f"{where}: unknown word '{word}'")
        description = one(opts, "description", where)
        if description is not None:
            prop.description = unquote(description, where)
        enum = one(opts, "enum", where)
        if enum is not None:
            prop.enum = enum.split(",")
        for key in ("minimum", "maximum", "min_length", "max_length", "max_items", "max_bytes"):
            value = one(opts, key, where)
            if value is not None:
                if not re.fullmatch(r"-?\d+", value):
                    raise DeclarationError(f"{where}: {key}= takes a whole number")
                setattr(prop, key, int(value))
        prop.default = one(opts, "default", where) or prop.default
        prop.clamp = clamp_range(one(opts, "clamp", where), where) or prop.clamp
        for key in ("missing", "invalid", "too_long", "out_of_range"):
            value = one(opts, key, where)
            if value is not None:
                setattr(prop, key, unquote(value, where))
        self.element_text(prop, opts, where)
        self.listed_type(prop, opts, where)
        no_more(opts, where)
        return prop

    @staticmethod
    def element_text(prop, opts, where):
        """item_invalid="...{}...": a list element of another type refuses the call with this
        text, {} standing for the element as compact JSON."""
        text = one(opts, "item_invalid", where)
        if text is None:
            return
        prop.item_invalid = unquote(text, where)
        if prop.item_invalid.count("{}") != 1:
            raise DeclarationError(f"{where}: item_invalid= names the element once, as {{}}")

    @staticmethod
    def listed_type(prop, opts, where):
        """listed_type=KIND: the listing shows that JSON type in place of the type's own; the
        value is still read as its declared type."""
        kind = one(opts, "listed_type", where)
        if kind is None:
            return
        if kind not in ("integer", "number", "string", "boolean", "array", "object"):
            raise DeclarationError(f"{where}: listed_type= is a JSON type")
        prop.listed_type = kind

    def tool(self, words, where, body):
        bare, opts = split_line(words[1:], where)
        if not bare:
            raise DeclarationError(f"{where}: a tool without a name")
        tool = Tool(name=bare[0], scope=one(opts, "scope", where) or "",
                    description=unquote(one(opts, "description", where) or '""', where),
                    where=where)
        for word in bare[1:]:
            if word != "mutating":
                raise DeclarationError(f"{where}: unknown word '{word}'")
            tool.mutating = True
        tool.step = one(opts, "step", where)
        tool.body = self.body_name(one(opts, "body", where), where)
        tool.sends = self.sent_requests(opts, where)
        no_more(opts, where)
        for row, rwhere, sub in self.children(body):
            tool.properties.append(self.property_with_members(row, rwhere, sub))
        self.tools.tools.append(tool)

    @staticmethod
    def sent_requests(opts, where):
        """sends=a,b on a command or a tool: the node requests paired by kind its body sends
        (subject_cases.py checks them against the schema)."""
        text = one(opts, "sends", where)
        if text is None:
            return []
        names = text.split(",")
        if not all(re.fullmatch(r"[a-z][a-z0-9_]*", n) for n in names) or len(set(names)) != len(names):
            raise DeclarationError(f"{where}: sends= names requests, each once: sends=a,b")
        return names

    @staticmethod
    def body_name(name, where):
        """body=NAME: a C++ function name, qualified by its namespaces where they differ."""
        if name is not None and not re.fullmatch(r"[A-Za-z_]\w*(::[A-Za-z_]\w*)*", name):
            raise DeclarationError(f"{where}: body= names a function")
        return name

    def family_step(self, words, where, body):
        """`tools step=WORD`: the step of every tool of this file that names none of its own."""
        bare, opts = split_line(words[1:], where)
        step = one(opts, "step", where)
        if bare or body or not step:
            raise DeclarationError(f"{where}: expected 'tools step=WORD'")
        no_more(opts, where)
        if self.file in self.tools.steps:
            raise DeclarationError(f"{where}: the tools' step is named twice (also at "
                                   f"{self.tools.steps[self.file][1]})")
        self.tools.steps[self.file] = (step, where)

    def property_with_members(self, words, where, body):
        """A property; the rows under a list property are the members of each of its records."""
        prop = self.property(words, where)
        for row, rwhere, sub in self.children(body):
            if sub:
                raise DeclarationError(f"{rwhere}: a member row has no body")
            prop.members.append(self.property(row, rwhere))
        return prop

    # ---- desktop commands

    def family(self, words, where, body):
        bare, opts = split_line(words, where)
        uses = one(opts, "uses", where)
        # The wait texts the family's replies share, written once: a row's own win.
        shared = {key: one(opts, key, where) for key in self.SHARED_WAIT_OPTIONS}
        no_more(opts, where)
        if len(bare) != 2:
            raise DeclarationError(f"{where}: expected 'family NAME [uses=OWNER,...] "
                                   "[limit=... timed_out=\"...\" closed=\"...\" lost=\"...\"]'")
        words = bare
        if uses is not None:
            self.desktop.uses[words[1]] = (uses.split(","), where)
        for row, rwhere, sub in self.children(body):
            bare, opts = split_line(row, rwhere)
            sends = one(opts, "sends", rwhere)
            asks = one(opts, "asks", rwhere)
            if asks is not None and (sends is not None or "reply" not in opts):
                raise DeclarationError(f"{rwhere}: asks= names the request a handler of its "
                                       "own waits on with reply=; a sender's is its sends=")
            if "reply" in opts:
                for key, value in shared.items():
                    if value is not None and key not in opts:
                        opts[key] = [value]
            reply = self.reply(bare, opts, rwhere)
            if reply is not None and reply.tag == DECLARED_REPLY and sends is None:
                raise DeclarationError(f"{rwhere}: reply=declared is the reply its sends= "
                                       "request declares")
            waits = "waits" in bare
            if waits:
                bare.remove("waits")
            checks = self.check_order(opts, sends, rwhere)
            logs = self.log_line(bare, opts, sends, rwhere)
            sets = self.fixed_fields(opts, sends, rwhere)
            answers = one(opts, "answers", rwhere)
            if answers is not None and answers.startswith('"'):
                answers = unquote(answers, rwhere)
            answer_items = answer_bound(answers, one(opts, "answer_max_items", rwhere), rwhere)
            headers = one(opts, "headers", rwhere)
            body = one(opts, "body", rwhere)
            no_more(opts, rwhere)
            if answers is not None and (sends is not None or len(bare) == 4):
                raise DeclarationError(f"{rwhere}: answers= is the answer a handler writes; a "
                                       "sender's and an unavailable command's are the rows' own")
            if headers is not None and not all(re.fullmatch(r"[A-Za-z0-9-]+:[a-z0-9]+", h)
                                               for h in headers.split(",")):
                raise DeclarationError(f"{rwhere}: headers= names each header with the type of "
                                       "its text: headers=NAME:TYPE,...")
            if body is not None and body != "bytes":
                raise DeclarationError(f"{rwhere}: body= says the call's body is bytes: "
                                       "body=bytes")
            if bare[0] != "command" or len(bare) not in (3, 4) or \
                    (len(bare) == 4 and bare[3] != "unavailable"):
                raise DeclarationError(f"{rwhere}: expected 'command NAME "
                                       "in_task_pool|on_calling_thread "
                                       "[unavailable] [sends=REQUEST]'")
            if sends is not None and len(bare) == 4:
                raise DeclarationError(f"{rwhere}: a command that sends a request is available")
            if reply is not None and len(bare) == 4:
                raise DeclarationError(f"{rwhere}: a command that waits for a reply is available")
            if (waits or reply is not None or sends is not None) and bare[2] != "in_task_pool":
                raise DeclarationError(f"{rwhere}: a command that waits runs in_task_pool")
            if reply is not None and reply.tag is None and sends is not None:
                raise DeclarationError(f"{rwhere}: a reply matched by id needs a handler that "
                                       "gives the id, so the command cannot only send")
            command = DesktopCommand(bare[1], bare[2], words[1], unavailable=len(bare) == 4,
                                     sends=sends, checks=checks, reply=reply, logs=logs,
                                     sets=sets, waits=waits, asks=asks, answers=answers,
                                     answer_max_items=answer_items,
                                     headers=headers.split(",") if headers else [], body=body,
                                     where=rwhere)
            for prow, pwhere, psub in self.children(sub):
                if psub:
                    raise DeclarationError(f"{pwhere}: a parameter row has no body")
                command.params.append(self.param(prow, pwhere))
            raw = any(p.injected == "raw_request" for p in command.params)
            if (headers is not None or body is not None) != raw or (raw and body is None):
                raise DeclarationError(f"{rwhere}: a command handed the raw request says what it "
                                       "reads there (body=bytes, and headers=NAME,... if any); "
                                       "no other command says so")
            self.check_sender_rules(command)
            self.desktop.commands.append(command)

    def check_order(self, opts, sends, where):
        """The parameters a thin sender checks before the others (checks=a,b)."""
        checks = one(opts, "checks", where)
        if checks is None:
            return []
        if sends is None:
            raise DeclarationError(f"{where}: checks= is for a command that sends a request")
        return checks.split(",")

    @staticmethod
    def log_line(bare, opts, sends, where):
        """The info line a thin sender logs under its name before it checks anything: `logs`
        alone, or `logs=a,b` with those parameters' texts as its fields. Takes its words out of
        `bare` and `opts`."""
        names = one(opts, "logs", where)
        if "logs" in bare:
            bare.remove("logs")
            if names is not None:
                raise DeclarationError(f"{where}: logs is given twice")
            names = ""
        if names is None:
            return None
        if sends is None:
            raise DeclarationError(f"{where}: logs is for a command that sends a request")
        fields = names.split(",") if names else []
        if "" in fields:
            raise DeclarationError(f"{where}: expected 'logs' or 'logs=a,b'")
        return fields

    @staticmethod
    def fixed_fields(opts, sends, where):
        """The request's fields a thin sender gives one fixed variant of their tagged enum
        (sets=FIELD:VARIANT, repeatable), as (field, variant)."""
        pairs = []
        for text in opts.pop("sets", []):
            field, _, variant = text.partition(":")
            if not re.fullmatch(r"[a-z_][a-z0-9_]*", field) or \
                    not re.fullmatch(r"[a-z_][a-z0-9_]*", variant):
                raise DeclarationError(f"{where}: expected 'sets=FIELD:VARIANT'")
            pairs.append((field, variant))
        if pairs and sends is None:
            raise DeclarationError(f"{where}: sets= is for a command that sends a request")
        return pairs

    def check_sender_rules(self, command):
        """The rules that only say how a thin sender fills its request."""
        names = [p.name for p in command.params]
        for name in command.checks:
            if name not in names:
                raise DeclarationError(f"{command.where}: checks= names no parameter '{name}'")
        self.check_logged(command)
        if command.sends is None:
            for p in command.params:
                if p.to is not None or p.as_timestamp is not None or p.spread:
                    raise DeclarationError(f"{p.where}: to=, spread= and as_timestamp= are for a "
                                           "command that sends a request")
                if p.as_enum is not None or p.default is not None or p.clamp is not None:
                    raise DeclarationError(f"{p.where}: as_enum=, default= and clamp= are for a "
                                           "command that sends a request")

    LOGGED_TYPES = ("string", "u8", "u16", "u32", "u64")

    def check_logged(self, command):
        """A logged parameter is a text or an unsigned number, its field that text or the
        number's decimal digits, or "none" for one left out."""
        params = {p.name: p for p in command.params if not p.injected}
        for name in command.logs or []:
            p = params.get(name)
            if p is None:
                raise DeclarationError(f"{command.where}: logs= names no parameter '{name}'")
            if p.type not in self.LOGGED_TYPES:
                raise DeclarationError(f"{p.where}: a logged parameter is a string or an "
                                       "unsigned number")

    REPLY_OPTIONS = ("limit", "timed_out", "closed", "lost", "on_error")
    SHARED_WAIT_OPTIONS = ("limit", "timed_out", "closed", "lost")
    ERROR_RULES = ("ignored", "any", "unnamed", "unnamed_or_key")

    def reply(self, bare, opts, where):
        """The reply a command row declares: reply=TAG (or reply=by_id) with limit=N s|ms,
        timed_out="...", closed="..." and on_error=RULE, and optionally lost="..." and the flag
        after_send. Takes its words out of `bare` and `opts`."""
        after_send, record_order = self.reply_flags(bare)
        tag = one(opts, "reply", where)
        given = {key: one(opts, key, where) for key in self.REPLY_OPTIONS}
        if tag is None:
            if after_send or record_order or any(v is not None for v in given.values()):
                raise DeclarationError(f"{where}: limit=, timed_out=, closed=, lost=, on_error= "
                                       "and after_send belong to a reply=")
            return None
        for key in ("limit", "timed_out", "closed"):
            if given[key] is None:
                raise DeclarationError(f"{where}: a reply= needs {key}=")
        if given["on_error"] is None:
            raise DeclarationError(f"{where}: a reply= names which node errors fail it: "
                                   f"on_error= one of {', '.join(self.ERROR_RULES)}")
        m = re.fullmatch(r"([1-9][0-9]*)(s|ms)", given["limit"])
        if not m:
            raise DeclarationError(f"{where}: limit= is a whole number of s or ms")
        limit_ms = int(m.group(1)) * (1000 if m.group(2) == "s" else 1)
        rule = given["on_error"]
        if rule not in self.ERROR_RULES:
            raise DeclarationError(f"{where}: on_error= is one of {', '.join(self.ERROR_RULES)}")
        if tag not in ("by_id", DECLARED_REPLY) and not re.fullmatch(r"[a-z][a-z0-9_]*", tag):
            raise DeclarationError(f"{where}: reply= is a reply's tag, by_id or declared")
        lost = given["lost"]
        return Reply(None if tag == "by_id" else tag, limit_ms, unquote(given["timed_out"], where),
                     unquote(given["closed"], where),
                     None if lost is None else unquote(lost, where), rule, after_send, where,
                     record_order)

    @staticmethod
    def reply_flags(bare):
        """The reply's flags, taken out of `bare`: after_send (the limit counts from the queued
        send) and record_order (a sender's answer of one field in its record's key order)."""
        flags = []
        for flag in ("after_send", "record_order"):
            flags.append(flag in bare)
            if flag in bare:
                bare.remove(flag)
        return flags

    def param(self, words, where):
        if len(words) == 1 and re.fullmatch(r"\[(\w+)\]", words[0]):
            injected = words[0][1:-1]
            if injected not in INJECTED:
                raise DeclarationError(f"{where}: unknown injected parameter '{injected}'")
            return Param(injected, required=True, injected=injected, where=where)
        bare, opts = split_line(words, where)
        as_uuid = one(opts, "as_uuid", where)
        as_timestamp = one(opts, "as_timestamp", where)
        to = one(opts, "to", where)
        spread = one(opts, "spread", where)
        as_enum = one(opts, "as_enum", where)
        default, clamp = self.number_rules(opts, where)
        bounds = Param("")
        read_bounds(bounds, opts, one, where)
        no_more(opts, where)
        flags = {w for w in bare[2:] if w in ("as_node_id", "nonblank", "or_empty", "empty_none")}
        bare = [w for w in bare if w not in flags]
        as_node_id = "as_node_id" in flags
        if len(bare) not in (2, 3) or (len(bare) == 3 and bare[2] != "optional"):
            raise DeclarationError(f"{where}: expected 'NAME TYPE [optional] [as_uuid=LABEL] "
                                   "[as_timestamp=LABEL] [to=FIELD] [spread=A,B] [as_node_id] "
                                   "[nonblank] "
                                   "[or_empty] [empty_none]' or '[injected]'")
        param = Param(bare[0], bare[1], required=len(bare) == 2, where=where,
                      as_uuid=None if as_uuid is None else unquote(as_uuid, where),
                      as_node_id=as_node_id, nonblank="nonblank" in flags,
                      or_empty="or_empty" in flags, empty_none="empty_none" in flags,
                      as_timestamp=None if as_timestamp is None else unquote(as_timestamp, where),
                      to=to, spread=[] if spread is None else spread.split(","),
                      as_enum=None if as_enum is None else unquote(as_enum, where),
                      default=default, clamp=clamp, max_bytes=bounds.max_bytes,
                      max_items=bounds.max_items, in_flight=bounds.in_flight,
                      minimum=bounds.minimum, maximum=bounds.maximum)
        self.check_conversion(param, where)
        self.check_number_rules(param, where)
        if (as_node_id or param.nonblank) and \
                param.type != "string":
            raise DeclarationError(f"{where}: as_uuid, as_node_id and nonblank take a string "
                                   "parameter")
        if (param.nonblank or param.or_empty) and param.required:
            raise DeclarationError(f"{where}: nonblank and or_empty are for optional parameters")
        if as_node_id and (param.required or param.as_uuid is not None):
            raise DeclarationError(f"{where}: as_node_id is an optional parameter of its own rule")
        check_bounds(param)
        return param

    @staticmethod
    def number_rules(opts, where):
        """default=N (a whole number) and clamp=LOW..HIGH of a number parameter."""
        default = one(opts, "default", where)
        if default is not None and not re.fullmatch(r"[0-9]+", default):
            raise DeclarationError(f"{where}: default= takes a whole number")
        return default, clamp_range(one(opts, "clamp", where), where)

    @staticmethod
    def check_number_rules(param, where):
        """default= fills what an absent unsigned number leaves; clamp= bounds it; as_enum= reads
        a text that is always there."""
        if (param.default is not None or param.clamp is not None) and \
                param.type not in ("u8", "u16", "u32", "u64"):
            raise DeclarationError(f"{where}: default= and clamp= take an unsigned parameter")
        if param.default is not None and param.required:
            raise DeclarationError(f"{where}: default= is for an optional parameter")
        if param.default is not None and param.clamp is not None and \
                not param.clamp[0] <= int(param.default) <= param.clamp[1]:
            raise DeclarationError(f"{where}: default= lies outside clamp=")
        if param.as_enum is not None and (param.type != "string" or not param.required):
            raise DeclarationError(f"{where}: as_enum= takes a required string parameter")

    def check_conversion(self, param, where):
        """A text turned into a UUID (or a list of texts into UUIDs) or into a timestamp."""
        if param.as_uuid is not None and param.type not in ("string", "list<string>"):
            raise DeclarationError(f"{where}: as_uuid, as_node_id and nonblank take a string "
                                   "parameter")
        if param.as_timestamp is not None and (param.type != "string" or
                                               param.as_uuid is not None):
            raise DeclarationError(f"{where}: as_timestamp takes a string parameter")
        if param.empty_none and (param.required or param.type != "string" or param.nonblank):
            raise DeclarationError(f"{where}: empty_none is for an optional text")

    # ---- the shell's plugin commands

    def plugin(self, words, where, body):
        if len(words) != 2 or not re.fullmatch(r"[a-z]+(-[a-z]+)*", words[1]):
            raise DeclarationError(f"{where}: expected 'plugin NAME' (a-z words joined by -)")
        steps = self.plugins.steps.setdefault(words[1], {})
        for row, rwhere, sub in self.children(body):
            if row[0] == "step" and not sub:
                plugin_steps.read_step(row, rwhere, words[1], steps)
                continue
            bare, opts = split_line(row, rwhere)
            binding = plugin_steps.read_binding(opts, rwhere, steps)
            no_more(opts, rwhere)
            waits = "waits" in bare
            if waits:
                bare.remove("waits")
            if bare[0] != "command" or len(bare) != 3:
                raise DeclarationError(f"{rwhere}: expected 'command NAME "
                                       "in_task_pool|on_calling_thread [waits]'")
            if waits and bare[2] != "in_task_pool":
                raise DeclarationError(f"{rwhere}: a command that waits runs in_task_pool")
            if not re.fullmatch(r"[a-z0-9_]{1,39}", bare[1]):
                raise DeclarationError(f"{rwhere}: a plugin command name is 1 to 39 bytes of a-z, "
                                       "0-9 and _")
            ident = "plugin_" + words[1].replace("-", "_") + "_" + bare[1]
            command = DesktopCommand(ident, bare[2], words[1],
                                     key=f"plugin:{words[1]}|{bare[1]}", waits=waits,
                                     where=rwhere)
            for prow, pwhere, psub in self.children(sub):
                if psub:
                    raise DeclarationError(f"{pwhere}: a parameter row has no body")
                command.params.append(self.plugin_param(prow, pwhere))
            command.binding = binding
            plugin_steps.check_bound(steps, command)
            self.plugins.commands.append(command)
        plugin_steps.check_named(steps)

    def plugin_param(self, words, where):
        bare, opts = split_line(words, where)
        bounds = Param("")
        read_bounds(bounds, opts, one, where)
        no_more(opts, where)
        late = "late" in bare[2:]
        bare = [w for w in bare if w != "late"]
        if len(bare) not in (2, 3) or (len(bare) == 3 and bare[2] != "optional"):
            raise DeclarationError(f"{where}: expected 'NAME TYPE [optional] [late]'")
        if late and len(bare) == 3:
            raise DeclarationError(f"{where}: late is for a required parameter")
        param = Param(bare[0], bare[1], required=len(bare) == 2, late=late, where=where,
                      max_bytes=bounds.max_bytes, max_items=bounds.max_items,
                      in_flight=bounds.in_flight, minimum=bounds.minimum,
                      maximum=bounds.maximum)
        check_bounds(param)
        return param


def read_files(paths):
    reader = Reader()
    for path in paths:
        with open(path, encoding="utf-8") as f:
            reader.read(path, f.read())
    reader.resolve_texts()
    return reader
