"""Reads the desktop's node-message routes (.ke) and checks them against the schema.

A route file holds one row a line; words are separated by blanks, a reason is a text in double
quotes, and "#" starts a comment:

    event session_claimed korvel:session-claimed null=claimed_by,claim_id
    event read_mark_list korvel:read-marks set=replace:true
    body session_killed note_session_killed
    body error cluster_message_body emits=korvel:error
    body fs_chunk complete_file_chunk shapes_answer
    ignore keepalive_ack "the connection's own pongs say the node is alive"
    ignore auth_result quiet "only the handshake reads it"
    unasked team_roster "only the command line asks for a roster"

A list that a node's messages grow in the desktop is declared beside them, with its cap; the
cap has no default, and a list row names the node messages (or "output_frame", a terminal's
binary frame) that add to it:

    list sessions cap=10000 grown_by=session_created,session_list "the session cache"

`event` makes the message a front-end event. Its payload is the message's fields, keys sorted,
its tag left out, unless the row says otherwise:
    wire            the message in its wire form, "type" first
    binary          the bytes under "data_base64" instead of "data"
    from=KEY        the keys of the object under KEY (none when it is not an object)
    with=KEY        ... and KEY of the message beside them, null when the message has none
    drop=KEY,..     without these keys
    null=KEY,..     these keys null where the wire left them out
    false=KEY,..    these keys false where the wire left them out
    empty=KEY,..    these keys [] where the wire left them out
    set=KEY:VALUE   KEY always VALUE (true, false or a text)
    profile         "profile": the name of the connection's profile, or null
    background=KEY,..
                    a connection to another saved profile passes the message on too, as a
                    "korvel:profile-event" whose kind is the event's name without "korvel:" and
                    whose data holds these keys in this order (null where the wire left one
                    out), then the row's set= keys
`body` hands the message to a hand-written function of the router; `emits=` names the events
that function raises, which it takes from the generated names; `shapes_answer` says that it
hands the answer of a request to its waiter itself (see below). `ignore` drops the message on
purpose, with the reason; `quiet` leaves no line in the log. `unasked` ignores, in the same words,
a message that answers only requests the desktop never asks (its commands wait for none of them).

A message may have several rows; they take effect in the order written. Every node message of
the schema is routed or ignored, and a row names only messages of the schema.

A node message that a request of the schema declares as its answer (`reply=` or `refused=`,
see schema_parser.py) first wakes the command waiting for it, found by its tag or by the id
both carry: a reply hands the waiter the message, a refusal fails it with its "message". One
without rows ends there; its rows, if it has any, take effect after (a reply's always, a
refusal's only when no command took it). A `body` row of such a message that says
`shapes_answer` completes the waiter itself, in place of all that: its answer is shaped by code
(a file's chunk). An `ignore` row names no such message, and an `unasked` row only such a
message: it wakes no command and is dropped as an ignored one is.
"""

import re
import shlex
from dataclasses import dataclass, field

from cpp_names import CPP_KEYWORDS
from declaration_error import DeclarationError

EVENT_NAME = re.compile(r"korvel:[a-z0-9]+(-[a-z0-9]+)*")
KEY = re.compile(r"[a-z_][a-z0-9_]*")
FUNCTION = re.compile(r"[a-z_][a-z0-9_]*")
FILLS = ("null", "false", "empty")


@dataclass
class EventRow:
    event: str
    shape: str = "fields"  # fields, wire or binary
    source: str = ""        # from=
    beside: str = ""        # with=
    drop: list = field(default_factory=list)
    fills: list = field(default_factory=list)  # (key, "null" | "false" | "empty")
    sets: list = field(default_factory=list)   # (key, True | False | text)
    profile: bool = False
    background: list = field(default_factory=list)


@dataclass
class BodyRow:
    function: str
    emits: list = field(default_factory=list)
    shapes_answer: bool = False  # it completes the waiter of the request the message answers


@dataclass
class IgnoreRow:
    reason: str
    quiet: bool = False
    unasked: bool = False  # it answers requests that the desktop never asks


@dataclass
class GrownList:
    name: str
    cap: int
    grown_by: list
    what: str
    where: str = ""


# What grows a list without being a node message of the schema: a terminal's binary frame.
BINARY_GROWERS = ("output_frame",)


@dataclass
class Route:
    tag: str
    rows: list = field(default_factory=list)
    where: str = ""


def constant_name(event):
    """korvel:agent-shell -> agent_shell: the name of the event's constant."""
    name = event[len("korvel:"):].replace("-", "_")
    return name + "_" if name in CPP_KEYWORDS else name


def keys(value, where, option):
    out = value.split(",")
    for key in out:
        if not KEY.fullmatch(key):
            raise DeclarationError(f"{where}: {option}= names '{key}', not a key")
    return out


def event_name(word, where):
    if not EVENT_NAME.fullmatch(word):
        raise DeclarationError(f"{where}: '{word}' is not an event name (korvel:words-in-kebab)")
    return word


def parse_event(words, where):
    if len(words) < 1:
        raise DeclarationError(f"{where}: an event row names the event")
    row = EventRow(event_name(words[0], where))
    for word in words[1:]:
        if word in ("wire", "binary"):
            if row.shape != "fields":
                raise DeclarationError(f"{where}: two payload shapes")
            row.shape = word
            continue
        if word == "profile":
            row.profile = True
            continue
        option, equals, value = word.partition("=")
        if not equals or not value:
            raise DeclarationError(f"{where}: unknown word '{word}'")
        if option in FILLS:
            row.fills += [(key, option) for key in keys(value, where, option)]
        elif option == "drop":
            row.drop += keys(value, where, option)
        elif option == "background":
            row.background += keys(value, where, option)
        elif option in ("from", "with"):
            [key] = keys(value, where, option)
            if option == "from":
                row.source = key
            else:
                row.beside = key
        elif option == "set":
            key, colon, constant = value.partition(":")
            if not colon or not KEY.fullmatch(key) or not constant:
                raise DeclarationError(f"{where}: set= takes KEY:VALUE")
            row.sets.append((key, {"true": True, "false": False}.get(constant, constant)))
        else:
            raise DeclarationError(f"{where}: unknown option {option}=")
    if row.beside and not row.source:
        raise DeclarationError(f"{where}: with= goes with from=")
    if row.shape == "wire" and (row.source or row.drop or row.fills or row.sets or row.profile
                                or row.background):
        raise DeclarationError(f"{where}: a wire payload takes no other option")
    return row


def parse_body(words, where):
    if not words or not FUNCTION.fullmatch(words[0]):
        raise DeclarationError(f"{where}: a body row names its function")
    row = BodyRow(words[0])
    for word in words[1:]:
        if word == "shapes_answer":
            row.shapes_answer = True
            continue
        option, equals, value = word.partition("=")
        if option != "emits" or not equals:
            raise DeclarationError(f"{where}: unknown word '{word}'")
        row.emits += [event_name(name, where) for name in value.split(",")]
    return row


def parse_ignore(words, where, unasked=False):
    quiet = bool(words) and words[0] == "quiet"
    if quiet:
        words = words[1:]
    if len(words) != 1 or not words[0].strip():
        raise DeclarationError(f"{where}: an ignore row gives its reason as one text")
    return IgnoreRow(words[0], quiet, unasked)


def parse_unasked(words, where):
    return parse_ignore(words, where, unasked=True)


def parse_list(words, where):
    """list NAME cap=N grown_by=TAG,.. "what it holds": every word required, none defaulted."""
    if not words or not KEY.fullmatch(words[0]):
        raise DeclarationError(f"{where}: a list row names its list")
    options, texts = {}, []
    for word in words[1:]:
        option, equals, value = word.partition("=")
        if equals and option in ("cap", "grown_by"):
            if option in options or not value:
                raise DeclarationError(f"{where}: {option}= given twice or empty")
            options[option] = value
        elif " " in word or not equals:
            texts.append(word)
        else:
            raise DeclarationError(f"{where}: unknown option {option}=")
    if "cap" not in options:
        raise DeclarationError(f"{where}: list '{words[0]}' states no cap= (a cap has no default)")
    if not options["cap"].isdigit() or int(options["cap"]) < 1:
        raise DeclarationError(f"{where}: cap= takes a whole number of entries, at least 1")
    if "grown_by" not in options:
        raise DeclarationError(f"{where}: list '{words[0]}' names no grown_by= messages")
    if len(texts) != 1:
        raise DeclarationError(f"{where}: a list row says what it holds in one text")
    return GrownList(words[0], int(options["cap"]), keys(options["grown_by"], where, "grown_by"),
                     texts[0], where)


def read_lists(paths):
    """The list rows of the route files, in the order written; each name once."""
    lists = {}
    for path in paths:
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
        for number, raw in enumerate(lines, 1):
            where = f"{path}:{number}"
            words = shlex.split(raw, comments=True)
            if not words or words[0] != "list":
                continue
            grown = parse_list(words[1:], where)
            if grown.name in lists:
                raise DeclarationError(f"{where}: list '{grown.name}' declared twice "
                                       f"(first at {lists[grown.name].where})")
            lists[grown.name] = grown
    return list(lists.values())


def check_lists(lists, server_tags):
    declared = set(server_tags) | set(BINARY_GROWERS)
    for grown in lists:
        for tag in grown.grown_by:
            if tag not in declared:
                raise DeclarationError(f"{grown.where}: '{tag}' is not a node message")


KINDS = {"event": parse_event, "body": parse_body, "ignore": parse_ignore,
         "unasked": parse_unasked}


def read_routes(paths):
    """{tag: Route} of the route files, in the order the rows first name each tag."""
    routes = {}
    for path in paths:
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
        for number, raw in enumerate(lines, 1):
            where = f"{path}:{number}"
            try:
                words = shlex.split(raw, comments=True)
            except ValueError as e:
                raise DeclarationError(f"{where}: {e}") from e
            if not words or words[0] == "list":
                continue
            if words[0] not in KINDS or len(words) < 2:
                raise DeclarationError(f"{where}: expected 'event', 'body' or 'ignore' and a tag")
            kind, tag = words[0], words[1]
            row = KINDS[kind](words[2:], where)
            route = routes.setdefault(tag, Route(tag, where=where))
            route.rows.append(row)
            ignored = [r for r in route.rows if isinstance(r, IgnoreRow)]
            if ignored and len(route.rows) > 1:
                raise DeclarationError(
                    f"{where}: '{tag}' is ignored and routed too (first at {route.where})")
    return routes


def unasked(route):
    """True when the route drops a reply because the desktop asks none of its requests."""
    return route is not None and any(isinstance(r, IgnoreRow) and r.unasked for r in route.rows)


def check_routes(routes, server_tags, where, answering=()):
    """Every node message routed, ignored or the answer of a request (`answering`), every row a
    node message of the schema."""
    declared = set(server_tags)
    for route in routes.values():
        if route.tag not in declared:
            raise DeclarationError(f"{route.where}: '{route.tag}' is not a node message")
        if route.tag in answering and any(isinstance(r, IgnoreRow) and not r.unasked
                                          for r in route.rows):
            raise DeclarationError(f"{route.where}: '{route.tag}' answers a request: the command "
                                   "waiting for it takes it, so no row ignores it")
        if route.tag not in answering and any(isinstance(r, IgnoreRow) and r.unasked
                                              for r in route.rows):
            raise DeclarationError(f"{route.where}: '{route.tag}' answers no request, so it is "
                                   "ignored, not unasked")
        if route.tag not in answering and any(isinstance(r, BodyRow) and r.shapes_answer
                                              for r in route.rows):
            raise DeclarationError(f"{route.where}: '{route.tag}' answers no request, so no "
                                   "body shapes its answer")
    missing = [tag for tag in server_tags if tag not in routes and tag not in answering]
    if missing:
        raise DeclarationError(
            f"{where}: node message '{missing[0]}' is neither routed nor ignored"
            + (f" ({len(missing) - 1} more)" if len(missing) > 1 else ""))
    functions = {}
    for route in routes.values():
        for row in route.rows:
            if isinstance(row, BodyRow):
                functions.setdefault(row.function, set()).update(row.emits)
    return functions
