"""The model of command declarations: what command_parser produces and the command emitters
read. Three tables share it: the command line's tree, the agent tools and the desktop's
command table. Every value they declare is a Value: a command-line argument, a tool's property
and a desktop command's parameter share its name, type, presence and reading rules; each adds
the words of its own surface."""

from dataclasses import dataclass, field
from typing import Optional


@dataclass
class Where:
    file: str
    line: int

    def __str__(self):
        return f"{self.file}:{self.line}"


# ---- a declared value, whichever surface reads it


@dataclass
class Value:
    """One value a command or tool declares: a member of a call's JSON arguments, read as its
    schema type, or an argument of the command line, read from its words as its kind."""
    name: str
    # a schema type (string u64 bool list<string> Record ...); on the command line a kind
    type: str = ""
    required: bool = False
    default: Optional[str] = None    # the value an absent one takes, as written
    clamp: Optional[tuple] = None    # (low, high): a number brought into this range
    late: bool = False               # kept as a checked outcome; the handler refuses it in turn
    nonblank: bool = False           # a text of white space only counts as absent
    lenient: bool = False            # a value of another JSON type counts as absent
    # What a reader judges a value of the right type by (value_checks.py); a surface's
    # declarations set only the words that surface reads.
    trim: bool = False               # a text is trimmed; a blank one counts as absent
    enum: list = field(default_factory=list)  # the allowed values
    minimum: Optional[int] = None
    maximum: Optional[int] = None
    max_items: Optional[int] = None  # the most elements a list may hold
    max_bytes: Optional[int] = None  # a longer UTF-8 text is refused
    # the most of what a list's elements start (dials, lookups) under way at once
    in_flight: Optional[int] = None
    where: Optional[Where] = None


# ---- the command line


@dataclass
class Text:
    """A text of the tree: literal pieces and named product constants, joined in order."""
    parts: list  # ('lit', str) or ('const', name)

    def plain(self):
        return "".join(p[1] for p in self.parts if p[0] == "lit")

    def is_empty(self):
        return not self.parts or (len(self.parts) == 1 and self.parts[0] == ("lit", ""))


@dataclass
class ValueSet:
    name: str
    members: list  # (name, help Text)
    where: Where


@dataclass
class Parsed:
    """A value kind with a rule of the program's own."""
    name: str
    cpp_type: str
    rule: str         # the hand-written function returning its ValueKind
    where: Where


@dataclass(kw_only=True)
class Arg(Value):
    """An argument of the command line: its name is its id, its type its kind (text path uuid
    port u32 u64 count | words | set name | parsed), and the words a kind of words takes are its
    allowed values (`enum`). Its defaults are texts, several for a list, each a literal or a
    named product constant, so `default` stays unused; the rest are the parser's own words. The
    command-line parser judges argv words with its own rules and texts, so clamp, late,
    nonblank, lenient, trim and the bounds and limits are never set on an argument."""
    form: str                       # positional | option | flag | counted
    type: str = "text"
    repeat: bool = False            # values of every occurrence accumulate (a list)
    many: bool = False              # positional: one or more words
    raw: bool = False               # positional: every further word as typed
    last: bool = False              # positional: given only after a "--" separator
    min0: bool = False              # may be left out although listed as many
    absent_distinct: bool = False   # a list that is none when not given
    # required unless an argument it conflicts with is given, so its value may be absent
    yields: bool = False
    long: Optional[str] = None
    short: Optional[str] = None
    value_name: Optional[str] = None
    defaults: list = field(default_factory=list)  # Text
    env: Optional[str] = None
    hide_env_value: bool = False
    hidden: bool = False
    delimiter: Optional[str] = None
    help: Optional[Text] = None
    long_help: Optional[Text] = None  # the text of --help, where it says more than help=
    conflicts: list = field(default_factory=list)
    requires: list = field(default_factory=list)
    required_if: Optional[tuple] = None  # (other id, raw value)
    required_unless: list = field(default_factory=list)  # required unless one of these is given
    # Of a command over a tool: how the value reaches the tool's arguments, when not by name
    tool_as: Optional[str] = None    # fills the tool's argument of this name
    sets: Optional[tuple] = None     # a flag: (argument, value) it gives when set ("true", "[]")
    true_when: Optional[str] = None  # words: the tool's bool is whether this word was given
    reads: Optional[str] = None      # a file whose text is that argument's, when not given
    reads_what: Optional[str] = None  # names that text where standard input cannot be read
    chomp: bool = False              # with reads: the line ends at the text's end are dropped


@dataclass
class Use:
    """Rows of an argument set placed at this point of a command."""
    set_name: str
    field: Optional[str]            # the struct field holding them, for a set with a struct
    where: Where


@dataclass
class ArgSet:
    name: str
    items: list                      # Arg
    struct: Optional[str] = None     # C++ type when the set is read into a struct of its own
    namespace: Optional[str] = None
    builder: Optional[str] = None    # public function appending the rows to a command
    reader: Optional[str] = None     # public function reading the struct
    parameter: Optional[str] = None  # name of the builder's extra text parameter
    where: Optional[Where] = None


@dataclass
class Command:
    name: str
    about: Text
    more: Optional[Text] = None      # second paragraph of the long description
    after: Optional[Text] = None
    version: Optional[str] = None
    aliases: list = field(default_factory=list)
    visible_aliases: list = field(default_factory=list)
    hidden: bool = False
    awaits: bool = False             # a local command whose handler runs on the program's runtime
    is_group: bool = False           # needs a subcommand and prints its help alone
    optional_sub: bool = False       # subcommands that may be left out
    unread: list = field(default_factory=list)  # subcommands accepted without being read
    type_name: Optional[str] = None
    variant_name: Optional[str] = None
    namespace: Optional[str] = None
    reach: Optional[str] = None       # local | connected | endpoint | unavailable; inherited
    token: Optional[str] = None      # endpoint reach: "session" or "local" (the default)
    tools: Optional[str] = None      # the tool family its commands over a tool run; inherited
    tool: Optional[str] = None       # the tool it runs, handing its values over by name
    runs: Optional[object] = None    # the step its handler runs (cli_steps.Runs)
    step: Optional[str] = None       # the shared step its handler runs a body through
    body: Optional[str] = None       # the body or word it gives that step
    items: list = field(default_factory=list)   # Arg and Use, in declaration order
    subcommands: list = field(default_factory=list)
    sends: list = field(default_factory=list)   # the node requests paired by kind it sends
    where: Optional[Where] = None


@dataclass
class Fragment:
    """Subcommands that another group includes through a public builder and reader."""
    name: str
    namespace: str
    variant_name: str
    builder: str
    reader: str
    subcommands: list = field(default_factory=list)
    where: Optional[Where] = None


@dataclass
class CliTree:
    texts: dict = field(default_factory=dict)      # name -> Text
    sets: dict = field(default_factory=dict)       # name -> ValueSet
    parsed: dict = field(default_factory=dict)     # name -> Parsed
    arg_sets: dict = field(default_factory=dict)   # name -> ArgSet
    root: Optional[Command] = None
    root_value: str = "Cli"
    order: list = field(default_factory=list)      # top-level names, as the root lists them
    order_where: Optional[Where] = None
    commands: dict = field(default_factory=dict)   # top-level name -> Command
    fragments: list = field(default_factory=list)
    files: dict = field(default_factory=dict)      # file -> list of top-level names and fragments


# ---- agent tools


@dataclass
class Property(Value):
    description: str = ""
    min_length: Optional[int] = None  # min_length= and max_length= are only listed
    max_length: Optional[int] = None
    # enum=, minimum=, maximum= and max_items= are listed as well as judged; default=, clamp=
    # and max_bytes= are the reader's alone
    missing: Optional[str] = None    # message for a missing or mistyped required value
    invalid: Optional[str] = None    # message for a present value of the wrong shape
    too_long: Optional[str] = None
    out_of_range: Optional[str] = None  # message for a number below minimum= or above maximum=
    untyped: bool = False            # the listing names no JSON type: any value is taken
    absent: bool = False             # a list left out stays none, apart from an empty one
    listed: bool = False             # enum=, minimum= and maximum= are listed; the handler judges
    skip_others: bool = False        # a list drops its elements of another type
    item_invalid: Optional[str] = None  # a list element of another type: this text, {} the element
    listed_type: Optional[str] = None   # the JSON type the listing shows, read as declared
    loose: bool = False              # a list sent as another JSON kind counts as absent
    as_sent: bool = False            # held as the JSON value sent; the handler judges its shape
    members: list = field(default_factory=list)  # a list's records: the properties of each item


@dataclass
class Tool:
    name: str
    scope: str
    description: str
    mutating: bool = False
    properties: list = field(default_factory=list)
    # The step its handler runs its body through (none: the handler is written by hand), and
    # that body's name when it is not the tool's own without "korvel_"
    step: Optional[str] = None
    body: Optional[str] = None
    sends: list = field(default_factory=list)   # the node requests paired by kind it sends
    where: Optional[Where] = None


@dataclass
class ToolTable:
    shared: dict = field(default_factory=dict)  # property name -> Property
    tools: list = field(default_factory=list)
    steps: dict = field(default_factory=dict)   # file -> (the step of its tools, Where)


# ---- desktop commands


@dataclass
class Param(Value):
    """A desktop command's parameter: its key is the camelCase form of its snake_case name; a
    sender's parameter says how it fills the request. The plugins' surface reads every one
    leniently (value_checks.Reading)."""
    required: bool = True
    injected: Optional[str] = None   # state shell_open app window raw_request
    as_uuid: Optional[str] = None    # a text turned into a UUID; its fault follows this label
    as_node_id: bool = False         # an optional node id: absent, null or "" is none
    or_empty: bool = False           # absent fills the request's field with its empty value
    empty_none: bool = False         # with as_uuid: an empty text counts as absent
    as_timestamp: Optional[str] = None  # a text read as a timestamp; its fault follows this label
    to: Optional[str] = None         # the request's field it fills, when not of its own name
    spread: list = field(default_factory=list)  # members of a record filling fields of their names
    as_enum: Optional[str] = None    # a text naming a member of the field's enum; else this label


@dataclass
class Reply:
    """The reply a command waits for, and how its wait ends without one."""
    tag: Optional[str]               # the reply's tag; none when it is matched by the id given
    limit_ms: int
    timed_out: str                   # the command's text when the limit passes
    closed: str                      # when a newer wait under the same key takes its place
    lost: Optional[str] = None       # when the connection goes away; none waits for the limit
    on_error: str = "ignored"        # ignored any unnamed unnamed_or_key: node errors that fail it
    after_send: bool = False         # the limit counts from the queued send
    where: Optional[Where] = None
    record_order: bool = False       # a sender's answer of one field in its record's key order


@dataclass
class DesktopCommand:
    name: str
    runs_on: str                     # in_task_pool | on_calling_thread
    family: str
    params: list = field(default_factory=list)
    unavailable: bool = False        # answered with "<name> is not available in this build"
    sends: Optional[str] = None      # the one request it hands to the node, built from its params
    asks: Optional[str] = None       # the request paired by kind its own handler waits on
    checks: list = field(default_factory=list)  # params whose texts are checked first, in order
    key: Optional[str] = None        # the name calls use when it is not `name` ("plugin:path|join")
    reply: Optional[Reply] = None    # the reply it waits for
    logs: Optional[list] = None      # logged under its name with these params first; none: not
    sets: list = field(default_factory=list)  # (field, variant): fields given a fixed variant
    waits: bool = False              # waits on a service (a reply= command waits on the node)
    binding: Optional[object] = None  # a plugin command's step or answer (plugin_steps.Binding)
    answers: Optional[str] = None    # what its handler answers, as answer_types.py reads it
    answer_max_items: Optional[int] = None  # the most items of the list its answer holds
    headers: list = field(default_factory=list)  # the raw request's headers its handler reads
    body: Optional[str] = None       # "bytes": its handler reads the raw request's body as bytes
    where: Optional[Where] = None


@dataclass
class DesktopTable:
    commands: list = field(default_factory=list)
    uses: dict = field(default_factory=dict)  # family -> the state owners its handlers are handed
    steps: dict = field(default_factory=dict)  # plugin -> {name: plugin_steps.Step}
